// Resampling of an in-memory image by linear interpolation or super-sampling (area
// averaging), with explicit factors and offsets so that one call can produce one
// strip of a larger result: destination = factor * (source - offset), in the
// square-pixel model (pixel i covers [i, i + 1), its centre is i + 0.5).
//
// Both methods are separable: every source row is first resampled horizontally
// into float (kept in a small ring, since consecutive destination rows share
// source rows), then the rows are combined vertically and stored.

#include "ZImage.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "DAzido/ToolkitModule.h"
#include "DAzido/ZException.h"
#include "DAzido/ZOmp.h"
#include "ZImagePixel.h"

using namespace ZImagePixel;

namespace
{
// Source taps of every destination coordinate along one axis; samples outside the
// source repeat its edge.
struct Taps
{
    std::vector<int> first;  // per destination coordinate, into index/weight; one extra entry
    std::vector<int> index;  // source coordinates
    std::vector<float> weight;
    int window = 1;          // largest span of source coordinates of one destination coordinate

    int Count(int i) const { return first[i + 1] - first[i]; }
};

Taps LinearTaps(int srcSize, int dstSize, double factor, double offset)
{
    Taps t;
    t.first.reserve(size_t(dstSize) + 1);
    t.index.reserve(size_t(dstSize) * 2);
    t.weight.reserve(size_t(dstSize) * 2);
    for (int i = 0; i < dstSize; ++i) {
        t.first.push_back(int(t.index.size()));
        // Source position of the destination pixel's centre, in source pixel units.
        double u = (i + 0.5) / factor + offset - 0.5;
        u = std::clamp(u, -1.0, double(srcSize));
        const double f = std::floor(u);
        const double frac = u - f;
        const int i0 = std::clamp(int(f), 0, srcSize - 1);
        const int i1 = std::clamp(int(f) + 1, 0, srcSize - 1);
        if (i0 == i1 || frac == 0.0) {
            t.index.push_back(i0);
            t.weight.push_back(1.0f);
        } else {
            t.index.push_back(i0);
            t.weight.push_back(float(1.0 - frac));
            t.index.push_back(i1);
            t.weight.push_back(float(frac));
            t.window = std::max(t.window, 2);
        }
    }
    t.first.push_back(int(t.index.size()));
    return t;
}

Taps AreaTaps(int srcSize, int dstSize, double factor, double offset)
{
    Taps t;
    t.first.reserve(size_t(dstSize) + 1);
    for (int i = 0; i < dstSize; ++i) {
        t.first.push_back(int(t.index.size()));
        // The destination pixel's footprint in the source, cut to the source.
        const double a0 = i / factor + offset;
        const double b0 = (i + 1) / factor + offset;
        const double a = std::clamp(a0, 0.0, double(srcSize));
        const double b = std::clamp(b0, 0.0, double(srcSize));
        if (!(b > a)) {
            // Entirely outside: the nearest edge pixel.
            t.index.push_back(a0 <= 0.0 ? 0 : srcSize - 1);
            t.weight.push_back(1.0f);
            continue;
        }
        const int lo = int(std::floor(a));
        const int hi = std::min(int(std::ceil(b)), srcSize); // exclusive
        const double scale = 1.0 / (b - a);
        const int start = int(t.index.size());
        for (int k = lo; k < hi; ++k) {
            const double overlap = std::min(b, double(k + 1)) - std::max(a, double(k));
            if (overlap <= 0.0)
                continue;
            t.index.push_back(k);
            t.weight.push_back(float(overlap * scale));
        }
        const int span = t.index.back() - t.index[size_t(start)] + 1;
        t.window = std::max(t.window, span);
    }
    t.first.push_back(int(t.index.size()));
    return t;
}

template <typename D>
inline D StoreSample(float v)
{
    if constexpr (std::is_same_v<D, float>) {
        return v;
    } else {
        constexpr float full = float(Depth<D>::full);
        const float t = v > 0.0f ? (v < full ? v : full) : 0.0f;
        return D(RoundEvenSmall(t));
    }
}

// Horizontal pass of one source row into dstWidth * C floats.
template <typename S, int C>
void ResampleRow(const S* __restrict src, float* __restrict out, const Taps& tx, int dstWidth)
{
    const int* first = tx.first.data();
    const int* index = tx.index.data();
    const float* weight = tx.weight.data();
    for (int x = 0; x < dstWidth; ++x) {
        float acc[C] = {};
        for (int k = first[x]; k < first[x + 1]; ++k) {
            const S* p = src + std::ptrdiff_t(index[k]) * C;
            const float w = weight[k];
            for (int c = 0; c < C; ++c)
                acc[c] += w * float(p[c]);
        }
        for (int c = 0; c < C; ++c)
            out[x * C + c] = acc[c];
    }
}

template <typename S, int C>
void ResampleImage(const ZImage& source, ZImage& dest, const Taps& tx, const Taps& ty)
{
    const int dstWidth = dest.Width();
    const int dstHeight = dest.Height();
    const int rowFloats = dstWidth * C;
    const int ring = std::clamp(ty.window, 1, 8);
    const int threads = std::max(1, std::min(ToolkitModule::threadCount, dstHeight));
    // Per thread: the ring of horizontally resampled rows, then the accumulator.
    ZOmpBuffers<float> buffers((ring + 1) * rowFloats, threads);

#pragma omp parallel num_threads(threads)
    {
        const int team = omp_get_num_threads();
        const int t = omp_get_thread_num();
        const int y0 = int(int64_t(dstHeight) * t / team);
        const int y1 = int(int64_t(dstHeight) * (t + 1) / team);
        float* rows = buffers[t];
        float* acc = rows + std::ptrdiff_t(ring) * rowFloats;
        int tags[8];
        std::fill(tags, tags + 8, -1);

        for (int y = y0; y < y1; ++y) {
            const int k0 = ty.first[size_t(y)];
            const int k1 = ty.first[size_t(y) + 1];
            for (int k = k0; k < k1; ++k) {
                const int r = ty.index[size_t(k)];
                const int slot = r % ring;
                float* h = rows + std::ptrdiff_t(slot) * rowFloats;
                if (tags[slot] != r) {
                    ResampleRow<S, C>(reinterpret_cast<const S*>(source.Line(r)), h, tx, dstWidth);
                    tags[slot] = r;
                }
                // Each row is used at once, before another one can take its slot.
                const float w = ty.weight[size_t(k)];
                if (k == k0) {
#pragma omp simd
                    for (int i = 0; i < rowFloats; ++i)
                        acc[i] = w * h[i];
                } else {
#pragma omp simd
                    for (int i = 0; i < rowFloats; ++i)
                        acc[i] += w * h[i];
                }
            }
            S* out = reinterpret_cast<S*>(dest.Line(y));
#pragma omp simd
            for (int i = 0; i < rowFloats; ++i)
                out[i] = StoreSample<S>(acc[i]);
        }
    }
}
} // namespace

void ZImage::Resize(ZImage& dest, int width, int height, int interpolation, double xFactor,
                    double yFactor, double xOffset, double yOffset) const
{
    if (!m_bitmap)
        ZTHROW(QString());
    // Re-creating the destination would free the pixels being read.
    if (&dest == this)
        ZTHROW("Invalid Parameter");
    const int srcWidth = m_bitmap->Width;
    const int srcHeight = m_bitmap->Height;
    if (width == srcWidth && height == srcHeight) {
        dest.Copy(*this);
        return;
    }
    dest.Create(width, height, m_bitmap->Type, m_bitmap->BitsPerComponent, true, nullptr, 0);

    if (xFactor == 0.0)
        xFactor = double(width) / srcWidth;
    if (yFactor == 0.0)
        yFactor = double(height) / srcHeight;
    if (interpolation == InterpolationAuto)
        interpolation = (xFactor > 1.0 || yFactor > 1.0) ? InterpolationLinear : InterpolationSuper;

    int channels = 0;
    switch (m_bitmap->Type) {
    case Grey: channels = 1; break;
    case RGB: channels = 3; break;
    case RGBA: channels = 4; break;
    default: return; // other layouts: the destination stays cleared
    }
    const int bits = m_bitmap->BitsPerComponent;
    // What cannot be resampled leaves the cleared destination.
    if (bits != 8 && bits != 16 && bits != 32)
        return;
    if (interpolation != InterpolationLinear && interpolation != InterpolationSuper)
        return;
    if (!(std::isfinite(xFactor) && xFactor > 0.0 && std::isfinite(yFactor) && yFactor > 0.0)
        || !std::isfinite(xOffset) || !std::isfinite(yOffset))
        return;
    if (width <= 0 || height <= 0 || srcWidth <= 0 || srcHeight <= 0)
        return;

    const bool linear = interpolation == InterpolationLinear;
    const Taps tx = linear ? LinearTaps(srcWidth, width, xFactor, xOffset)
                           : AreaTaps(srcWidth, width, xFactor, xOffset);
    const Taps ty = linear ? LinearTaps(srcHeight, height, yFactor, yOffset)
                           : AreaTaps(srcHeight, height, yFactor, yOffset);

    auto run = [&](auto sample) {
        using S = decltype(sample);
        switch (channels) {
        case 1: ResampleImage<S, 1>(*this, dest, tx, ty); break;
        case 3: ResampleImage<S, 3>(*this, dest, tx, ty); break;
        default: ResampleImage<S, 4>(*this, dest, tx, ty); break;
        }
    };
    if (bits == 8)
        run(uint8_t{});
    else if (bits == 16)
        run(uint16_t{});
    else
        run(float{});
}

void ZImage::ResizeInPlace(int width, int height, int interpolation)
{
    if (!m_bitmap)
        ZTHROW(QString());
    ZImage resized;
    Resize(resized, width, height, interpolation, 0.0, 0.0, 0.0, 0.0);
    // This image becomes the new, owning one; an outside buffer is left untouched.
    Free();
    m_bitmap = resized.m_bitmap;
    m_ownsPixels = true;
    resized.m_bitmap = nullptr;
}
