#include "kernel/compositing/ZICRenderLinear.h"

#include "DAzido/ZException.h"
#include "ZImage/cache/ZImageCached.h"

#include <cstdint>
#include <limits>
#include <type_traits>

namespace ZICRenderLinearDetail
{
// A quotient stored at the output's depth: integers rounded half up (the quotient
// widened to double), floats as they are.
template <class T>
inline T Store(float q)
{
    if constexpr (std::is_same_v<T, float>)
        return q;
    else
    {
        const double v = double(q) + 0.5;
        constexpr double top = double(std::numeric_limits<T>::max());
        return v >= top ? T(top) : v > 0.0 ? T(v) : T(0);
    }
}

// Adds n pixels of a piece row, from piece column i0, to the sums of output column c0 on.
// Per column: red, green and blue times weight, weight, and the sum of the mask terms of
// the samples that are not transparent.
template <class T, bool Masked>
inline void Accumulate(const T* __restrict px, const uint8_t* __restrict mask, float* __restrict sums, int i0,
                       int c0, int n)
{
    px += 4 * i0;
    if constexpr (Masked)
        mask += i0;
    float* b = sums + 5 * c0;
    for (int i = 0; i < n; ++i, px += 4, b += 5)
    {
        const float a = static_cast<float>(px[3]);
        float w = a;
        if (a > 0.0f)
        {
            if constexpr (Masked)
            {
                const double term = double(mask[i]) + 1e-10;
                b[4] = static_cast<float>(term + double(b[4]));
                w = static_cast<float>(term * double(a));
            }
            else
                b[4] += 1.0f;
        }
        b[0] += static_cast<float>(px[0]) * w;
        b[1] += static_cast<float>(px[1]) * w;
        b[2] += static_cast<float>(px[2]) * w;
        b[3] += w;
    }
}

template <class T>
void BlendRow(const std::vector<BlendPiece*>& list, ZImageCached& output, int r, float* sums)
{
    const int W = output.Width();
    std::fill(sums, sums + 5 * size_t(W), 0.0f);
    for (const BlendPiece* p : list)
    {
        const int k = r - p->y;
        ZCachedLine image(*p->image, k, false);
        const T* px = image.As<T>();
        const int w = p->image->Width();
        if (p->weightMask)
        {
            ZCachedLine mask(*p->weightMask, k, false);
            ZICRenderDetail::ForEachRun(p->x, w, W, [&](int i0, int c0, int n) {
                Accumulate<T, true>(px, mask.Data(), sums, i0, c0, n);
            });
        }
        else
            ZICRenderDetail::ForEachRun(p->x, w, W, [&](int i0, int c0, int n) {
                Accumulate<T, false>(px, nullptr, sums, i0, c0, n);
            });
    }
    // The output row is taken only now: a row that failed above is left untouched.
    ZCachedLine out(output, r, true);
    T* o = out.As<T>();
    for (int c = 0; c < W; ++c)
    {
        const float* b = sums + 5 * c;
        if (!(b[3] > 0.0f))
            continue;
        T* q = o + 4 * c;
        q[0] = Store<T>(b[0] / b[3]);
        q[1] = Store<T>(b[1] / b[3]);
        q[2] = Store<T>(b[2] / b[3]);
        q[3] = Store<T>(b[3] / b[4]);
    }
}
} // namespace ZICRenderLinearDetail

ZICRenderLinear::ZICRenderLinear(const BlendPieces* pieces, ZImageCached* output,
                                 const std::atomic<bool>* abortFlag, ZICPauseGate* pauseGate)
    : ZICRenderAlgorithm(abortFlag, pauseGate), m_pieces(pieces), m_output(output)
{
    stepCount();
}

int ZICRenderLinear::stepCount() { return RowStepCount(m_output->Height()); }

void ZICRenderLinear::run()
{
    const int W = m_output->Width();
    const int H = m_output->Height();
    if (H <= 0)
        return;
    ZImageCached& out = *m_output;
    const char* method = "ZICRenderLinear::run";
    switch (m_output->BitsPerComponent())
    {
    case 8:
        RunRows(m_pieces, H, 5 * W, method, [&](const std::vector<BlendPiece*>& list, int r, float* b) {
            ZICRenderLinearDetail::BlendRow<uint8_t>(list, out, r, b);
        });
        break;
    case 16:
        RunRows(m_pieces, H, 5 * W, method, [&](const std::vector<BlendPiece*>& list, int r, float* b) {
            ZICRenderLinearDetail::BlendRow<uint16_t>(list, out, r, b);
        });
        break;
    case 32:
        RunRows(m_pieces, H, 5 * W, method, [&](const std::vector<BlendPiece*>& list, int r, float* b) {
            ZICRenderLinearDetail::BlendRow<float>(list, out, r, b);
        });
        break;
    default:
        // Writing nothing and returning would pass for a finished blend.
        ZTHROW_TR("ZException", "Invalid Bitmap");
    }
}
