// Scale space, extrema, orientations and descriptors of the keypoint extractor.

#include "kernel/detect/SiftContext.h"
#include "ZMath/Solve3.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace SiftExtractDetail
{
// Both kernels are symmetric and their weights sum to 1 (this one to 1.0001), so blurring keeps
// the mean brightness and the differences between levels stay centred on zero.
constexpr float InitialKernel[9] = {0.02f, 0.0514f, 0.1183f, 0.1951f, 0.2305f,
                                    0.1951f, 0.1183f, 0.0514f, 0.02f};
constexpr float LevelKernel[7] = {0.04f, 0.1f, 0.22f, 0.28f, 0.22f, 0.1f, 0.04f};
constexpr int StripWidth = 8;

// Reads n + Taps - 1 values from in, so the caller pads the row on both sides first. in and out
// must not overlap. Taps is a template argument so that the inner loop has a fixed length.
template <int Taps>
inline void ConvolveRow(const float* __restrict in, float* __restrict out, int n, const float* k)
{
    for (int c = 0; c < n; ++c) {
        float s = 0.0f;
        for (int t = 0; t < Taps; ++t)
            s += k[t] * in[c + t];
        out[c] = s;
    }
}

// Strip of StripWidth interleaved columns: out[r][j] = sum_t k[t] in[r + t][j].
template <int Taps>
inline void ConvolveStrip(const float* __restrict in, float* __restrict out, int rows, const float* k)
{
    for (int r = 0; r < rows; ++r) {
        float s[StripWidth] = {};
        for (int t = 0; t < Taps; ++t) {
            const float* src = in + (r + t) * StripWidth;
            for (int j = 0; j < StripWidth; ++j)
                s[j] += k[t] * src[j];
        }
        for (int j = 0; j < StripWidth; ++j)
            out[r * StripWidth + j] = s[j];
    }
}

// The cell is clamped but the fractions are taken afterwards, so a position outside the picture is
// extrapolated from the edge cell instead of being held at the edge value. The image needs at
// least two rows and two columns.
inline float Bilinear(const SiftImage* img, float y, float x)
{
    int r = static_cast<int>(y);
    int c = static_cast<int>(x);
    r = std::clamp(r, 0, img->rows - 2);
    c = std::clamp(c, 0, img->cols - 2);
    const float fy = y - r, fx = x - c;
    const float* p0 = img->pixels[r];
    const float* p1 = img->pixels[r + 1];
    return (1.0f - fy) * ((1.0f - fx) * p0[c] + fx * p0[c + 1]) + fy * ((1.0f - fx) * p1[c] + fx * p1[c + 1]);
}

// Smallest odd number that is at least v and at least 1: 6 gives 7, 5 stays 5, -3 gives 1. Window
// loops start here and step by 2 because Gradients fills odd rows and columns only.
inline int FirstOdd(int v) { return v <= 1 ? 1 : (v | 1); }
} // namespace SiftExtractDetail

// Hands out one shared scratch buffer, so a later call may overwrite what an earlier caller left
// in it, and growing does not copy the contents. An outgrown buffer stays in the pool until that
// is released; at least doubling the length keeps the sum of all outgrown buffers below the size
// of the current one.
float* SiftContext::WorkBuffer(int floats)
{
    if (floats > m_workLength) {
        const int length = std::max(2 * m_workLength, floats);
        m_work = static_cast<float*>(AllocFromPool(length * int(sizeof(float)), WorkPool));
        m_workLength = length;
    }
    return m_work;
}

// Blurs in place, first along the rows and then down the columns, repeating the edge pixels
// outwards by half the kernel. A taps value other than 9 is run as 7, so the kernel must have one
// of these two lengths.
void SiftContext::Blur(SiftImage* img, const float* kernel, int taps)
{
    using namespace SiftExtractDetail;
    const int rows = img->rows, cols = img->cols, half = taps / 2;
    // Rows: the buffer is sized from the row (plus both borders), never fixed.
    {
        const int padded = cols + 2 * half;
        float* buf = WorkBuffer(std::max(padded, (rows + 2 * half) * StripWidth * 2));
        for (int r = 0; r < rows; ++r) {
            float* row = img->pixels[r];
            for (int i = 0; i < half; ++i) {
                buf[i] = row[0];
                buf[half + cols + i] = row[cols - 1];
            }
            std::memcpy(buf + half, row, sizeof(float) * cols);
            if (taps == 9)
                ConvolveRow<9>(buf, row, cols, kernel);
            else
                ConvolveRow<7>(buf, row, cols, kernel);
        }
    }
    // Columns, StripWidth at a time, each padded with its first and last value.
    const int padRows = rows + 2 * half;
    // Same size as the request above, so this is the same buffer, reused now that the rows are
    // done. The first half holds the padded input strip and the second half the output.
    float* strip = WorkBuffer(std::max(cols + 2 * half, padRows * StripWidth * 2));
    float* out = strip + padRows * StripWidth;
    // Copying eight columns side by side lets the vertical pass run through consecutive memory.
    // With 20 columns the strips are 8, 8 and 4 wide; the last one is filled up with zeros, and
    // those lanes are not written back.
    for (int c0 = 0; c0 < cols; c0 += StripWidth) {
        const int w = std::min(StripWidth, cols - c0);
        for (int r = 0; r < rows; ++r) {
            const float* src = img->pixels[r] + c0;
            float* dst = strip + (r + half) * StripWidth;
            for (int j = 0; j < w; ++j)
                dst[j] = src[j];
            for (int j = w; j < StripWidth; ++j)
                dst[j] = 0.0f;
        }
        for (int i = 0; i < half; ++i) {
            std::memcpy(strip + i * StripWidth, strip + half * StripWidth, sizeof(float) * StripWidth);
            std::memcpy(strip + (half + rows + i) * StripWidth, strip + (half + rows - 1) * StripWidth,
                        sizeof(float) * StripWidth);
        }
        if (taps == 9)
            ConvolveStrip<9>(strip, out, rows, kernel);
        else
            ConvolveStrip<7>(strip, out, rows, kernel);
        for (int r = 0; r < rows; ++r) {
            float* dst = img->pixels[r] + c0;
            const float* src = out + r * StripWidth;
            for (int j = 0; j < w; ++j)
                dst[j] = src[j];
        }
    }
}

SiftImage* SiftContext::CopyImage(const SiftImage* src)
{
    SiftImage* img = CreateFloatImage(src->rows, src->cols, ImagePool);
    for (int r = 0; r < src->rows; ++r)
        std::memcpy(img->pixels[r], src->pixels[r], sizeof(float) * src->cols);
    return img;
}

// Source pixel (i, j) lands on (2i, 2j) and the pixels between are averages of two or four
// neighbours. The last source row and column serve as right and lower neighbours, hence 2R - 2
// rows: 3 x 3 becomes 4 x 4. Needs at least 2 x 2, which ExtractKeys checks.
SiftImage* SiftContext::DoubleImage(const SiftImage* src)
{
    const int R = src->rows, C = src->cols;
    SiftImage* img = CreateFloatImage(2 * R - 2, 2 * C - 2, ImagePool);
    for (int i = 0; i + 1 < R; ++i) {
        const float* a = src->pixels[i];
        const float* b = src->pixels[i + 1];
        float* o0 = img->pixels[2 * i];
        float* o1 = img->pixels[2 * i + 1];
        for (int j = 0; j + 1 < C; ++j) {
            o0[2 * j] = a[j];
            o0[2 * j + 1] = 0.5f * (a[j] + a[j + 1]);
            o1[2 * j] = 0.5f * (a[j] + b[j]);
            o1[2 * j + 1] = 0.25f * (a[j] + a[j + 1] + b[j] + b[j + 1]);
        }
    }
    return img;
}

// Shrinks by 2/3, turning three source pixels into two. The centre of output pixel i lies at 1.5 i
// + 0.25 in the source: output 0 at 0.25 mixes pixels 0 and 1, output 1 at 1.75 mixes pixels 2 and
// 1. FindExtrema and RefineExtremum use the same mapping to move between levels, so the three must
// change together.
SiftImage* SiftContext::Resample(const SiftImage* src)
{
    const int R = src->rows, C = src->cols;
    const int rows = 2 * R / 3, cols = 2 * C / 3;
    SiftImage* img = CreateFloatImage(rows, cols, ImagePool);
    float* tmp = WorkBuffer(C);
    for (int i = 0; i < rows; ++i) {
        const int m = i / 2;
        const float* a;
        const float* b;
        if ((i & 1) == 0) {
            a = src->pixels[3 * m];
            b = src->pixels[3 * m + 1];
        } else {
            a = src->pixels[3 * m + 2];
            b = src->pixels[3 * m + 1];
        }
        // Nearest row weighs 3/4, the other 1/4; then the same across columns.
        for (int c = 0; c < C; ++c)
            tmp[c] = 0.75f * a[c] + 0.25f * b[c];
        float* out = img->pixels[i];
        for (int j = 0; j < cols; ++j) {
            const int n = j / 2;
            out[j] = (j & 1) == 0 ? 0.75f * tmp[3 * n] + 0.25f * tmp[3 * n + 1]
                                  : 0.75f * tmp[3 * n + 2] + 0.25f * tmp[3 * n + 1];
        }
    }
    return img;
}

// Writes only odd rows and columns. The other entries of mag and ori keep whatever the pool memory
// held, so readers must step over them. The differences are not halved, which scales all
// magnitudes alike and has no effect on the orientation peaks or the normalised descriptors.
void SiftContext::Gradients(const SiftImage* L, SiftImage* mag, SiftImage* ori)
{
    for (int r = 1; r < L->rows - 1; r += 2) {
        const float* up = L->pixels[r - 1];
        const float* mid = L->pixels[r];
        const float* down = L->pixels[r + 1];
        float* m = mag->pixels[r];
        float* o = ori->pixels[r];
        for (int c = 1; c < L->cols - 1; c += 2) {
            const float dx = mid[c + 1] - mid[c - 1];
            // Rows count downwards, so up minus down makes the angle counter-clockwise as seen in
            // the picture.
            const float dy = up[c] - down[c];
            m[c] = std::sqrt(dx * dx + dy * dy);
            o[c] = TableAtan2(dx, dy);
        }
    }
}

// Builds the pyramid, then searches it. Images come from ImagePool while keys and descriptors come
// from KeyPool, so the returned list outlives a release of the images. No pool is released here;
// repeated calls keep adding until the caller frees them.
SiftKey* SiftContext::ExtractKeys(const SiftImage* input, int mode, int /*keyBudget*/, float /*ratio*/)
{
    resolutionMode = mode;
    m_levelCount = 0;
    // Modes 0 and 1 work on a doubled picture, higher modes on a copy. Levels below firstKeyed are
    // still built, because the next level is resampled from them, but get no difference or
    // gradient images: mode 2 keys from level 0, mode 3 from level 1.
    const int firstKeyed = mode == 0 ? 0 : mode == 1 ? 1 : mode - 2;
    const float baseFactor = mode < 2 ? 0.5f : 1.0f;
    if (!input || input->rows < 2 || input->cols < 2)
        return nullptr;

    SiftImage* L = mode < 2 ? DoubleImage(input) : CopyImage(input);
    Blur(L, SiftExtractDetail::InitialKernel, 9);

    // With a border of 12 a level needs more than 26 rows and columns. A 300 x 300 picture in mode
    // 2 gives levels of 300, 200, 133, 88, 58 and 38; the next would be 25, so the pyramid has
    // six.
    const int minSize = 2 * border + 2;
    int n = 0;
    float factor = baseFactor;
    if (L->rows > minSize) {
        while (L->cols > minSize && n < MaxLevels) {
            SiftImage* next = CopyImage(L);
            Blur(next, SiftExtractDetail::LevelKernel, 7);
            m_dog[n] = m_mag[n] = m_ori[n] = nullptr;
            m_levelFactor[n] = factor;
            m_levelRows[n] = L->rows;
            m_levelCols[n] = L->cols;
            if (n >= firstKeyed) {
                // The difference overwrites L, which is why next had to be copied from it
                // beforehand. The gradients and the next level both use the blurred image.
                for (int r = 0; r < L->rows; ++r) {
                    float* d = L->pixels[r];
                    const float* b = next->pixels[r];
                    for (int c = 0; c < L->cols; ++c)
                        d[c] -= b[c];
                }
                m_dog[n] = L;
                m_mag[n] = CreateFloatImage(L->rows, L->cols, ImagePool);
                m_ori[n] = CreateFloatImage(L->rows, L->cols, ImagePool);
                Gradients(next, m_mag[n], m_ori[n]);
            }
            L = Resample(next);
            factor *= 1.5f;
            ++n;
            if (L->rows <= minSize)
                break;
        }
    }
    m_levelCount = n;
    return FindExtrema(firstKeyed, n, nullptr);
}

SiftKey* SiftContext::FindExtrema(int first, int levels, SiftKey* head)
{
    const float threshold = static_cast<float>(0.8 * peakThreshold);
    // An extremum is compared with the level on either side, so the first and last keyed levels
    // serve as neighbours only. Fewer than three keyed levels yield no keys.
    for (int i = first + 1; i <= levels - 2; ++i) {
        const SiftImage* D = m_dog[i];
        const SiftImage* Dfine = m_dog[i - 1];
        const SiftImage* Dcoarse = m_dog[i + 1];
        for (int r = border; r < D->rows - border; ++r) {
            const float* rowUp = D->pixels[r - 1];
            const float* row = D->pixels[r];
            const float* rowDown = D->pixels[r + 1];
            for (int c = border; c < D->cols - border; ++c) {
                const float v = row[c];
                // The limit here is 0.8 of peakThreshold, as the interpolated peak can be stronger
                // than the pixel itself. RefineExtremum applies the full threshold.
                if (!(std::fabs(v) > threshold))
                    continue;
                const bool isMax = v > 0.0f;
                // Only a strictly stronger neighbour rejects, so equal values on a plateau can
                // each pass.
                const auto rejects = [isMax, v](float q) { return isMax ? q > v : q < v; };
                bool ok = true;
                for (int dr = -1; dr <= 1 && ok; ++dr)
                    for (int dc = -1; dc <= 1 && ok; ++dc)
                        ok = !rejects(D->pixels[r + dr][c + dc]);
                // Nearest pixel on the finer level: r = 12 lies at 18.25 and gives 18, r = 13 lies
                // at 19.75 and gives 20. On the coarser level, below, r = 12 lies at 7.83 and
                // gives 8.
                const int rf = (3 * r + 1) / 2, cf = (3 * c + 1) / 2;
                for (int dr = -1; dr <= 1 && ok; ++dr)
                    for (int dc = -1; dc <= 1 && ok; ++dc)
                        ok = !rejects(Dfine->pixels[rf + dr][cf + dc]);
                const int rc = 2 * r / 3, cc = 2 * c / 3;
                for (int dr = -1; dr <= 1 && ok; ++dr)
                    for (int dc = -1; dc <= 1 && ok; ++dc)
                        ok = !rejects(Dcoarse->pixels[rc + dr][cc + dc]);
                if (!ok)
                    continue;

                const float Dyy = rowUp[c] - 2.0f * v + rowDown[c];
                const float Dxx = row[c - 1] - 2.0f * v + row[c + 1];
                const float Dxy = (rowDown[c + 1] - rowDown[c - 1] - rowUp[c + 1] + rowUp[c - 1]) / 4.0f;
                // h + s and h - s are the two principal curvatures. Requiring the weaker one to
                // exceed minCurvature drops points on edges and ridges, which could slide along
                // them.
                const float h = (Dxx + Dyy) / 2.0f;
                const float s = std::sqrt(h * h - Dxx * Dyy + Dxy * Dxy);
                if (!(std::min(std::fabs(h + s), std::fabs(h - s)) > static_cast<float>(minCurvature)))
                    continue;

                float ds, dr, dc, w;
                if (!RefineExtremum(i, r, c, ds, dr, dc, w))
                    continue;
                // ds counts levels, each a factor of 1.5: 0 gives 1.7 level pixels, 0.5 gives
                // about 2.08. The key still takes its gradients from level i.
                const float scale = 1.7f * std::pow(1.5f, ds);
                head = AssignOrientations(m_mag[i], m_ori[i], scale, m_levelFactor[i], r + dr, c + dc, w, head);
            }
        }
    }
    return head;
}

// Fits a quadratic through the neighbourhood in level, row and column and solves for its
// stationary point. Returns false, with the outputs not to be used, when the system is singular,
// an offset exceeds 1.5 or the interpolated value is below peakThreshold.
bool SiftContext::RefineExtremum(int i, int r, int c, float& ds, float& dr, float& dc, float& w) const
{
    using SiftExtractDetail::Bilinear;
    const SiftImage* D = m_dog[i];
    const SiftImage* fine = m_dog[i - 1];
    const SiftImage* coarse = m_dog[i + 1];
    const float v = D->pixels[r][c];
    // u and l sample the coarser and finer level at the places matching whole pixels of level i,
    // so all the differences below share one step size. For r = 12 those rows are 7.83 and 18.25.
    const auto u = [&](int a, int b) {
        return Bilinear(coarse, (4.0f * (r + a) - 1.0f) / 6.0f, (4.0f * (c + b) - 1.0f) / 6.0f);
    };
    const auto l = [&](int a, int b) { return Bilinear(fine, 1.5f * (r + a) + 0.25f, 1.5f * (c + b) + 0.25f); };
    const float u00 = u(0, 0), l00 = l(0, 0);
    float g[3] = {(u00 - l00) / 2.0f, (D->pixels[r + 1][c] - D->pixels[r - 1][c]) / 2.0f,
                  (D->pixels[r][c + 1] - D->pixels[r][c - 1]) / 2.0f};
    const float Dyy = D->pixels[r - 1][c] - 2.0f * v + D->pixels[r + 1][c];
    const float Dxx = D->pixels[r][c - 1] - 2.0f * v + D->pixels[r][c + 1];
    const float Dxy = (D->pixels[r + 1][c + 1] - D->pixels[r + 1][c - 1] - D->pixels[r - 1][c + 1] +
                       D->pixels[r - 1][c - 1]) / 4.0f;
    const float Hss = u00 + l00 - 2.0f * v;
    const float Hsr = (u(1, 0) - u(-1, 0) - l(1, 0) + l(-1, 0)) / 4.0f;
    const float Hsc = (u(0, 1) - u(0, -1) - l(0, 1) + l(0, -1)) / 4.0f;
    float H[3][3] = {{Hss, Hsr, Hsc}, {Hsr, Dyy, Dxy}, {Hsc, Dxy, Dxx}};
    float b[3] = {-g[0], -g[1], -g[2]};
    float x[3];
    // A singular system has no offset to give: the extremum is dropped.
    if (!SolvePivoted3(H, b, x))
        return false;
    ds = x[0];
    dr = x[1];
    dc = x[2];
    if (std::fabs(ds) > 1.5f || std::fabs(dr) > 1.5f || std::fabs(dc) > 1.5f)
        return false;
    // Value of the fitted quadratic at its stationary point, which becomes the key's contrast.
    w = v + (g[0] * ds + g[1] * dr + g[2] * dc) / 2.0f;
    return !(std::fabs(w) < static_cast<float>(peakThreshold));
}

SiftKey* SiftContext::AssignOrientations(const SiftImage* mag, const SiftImage* ori, float s, float f,
                                         float y, float x, float contrast, SiftKey* head)
{
    using SiftExtractDetail::FirstOdd;
    float hist[36] = {};
    const float sigma = static_cast<float>(orientationWindow) * s;
    // For s = 1.7 sigma is 3.4 and the window reaches 8 pixels. The largest exponent is then about
    // 2.8, well inside the table.
    const int h = static_cast<int>(2.5f * sigma);
    const int yc = static_cast<int>(y + 0.5f), xc = static_cast<int>(x + 0.5f);
    const float h2 = static_cast<float>(h * h);
    const float inv2s2 = 1.0f / (2.0f * sigma * sigma);
    for (int rr = FirstOdd(yc - h); rr <= yc + h; rr += 2) {
        if (!(rr < mag->rows - 2))
            break;
        const float* m = mag->pixels[rr];
        const float* o = ori->pixels[rr];
        for (int cc = FirstOdd(xc - h); cc <= xc + h && cc < mag->cols - 2; cc += 2) {
            const float d2 = (rr - y) * (rr - y) + (cc - x) * (cc - x);
            if (!(d2 < h2))
                continue;
            const int ei = std::min(999, static_cast<int>(100.0f * d2 * inv2s2));
            const float weight = m[cc] * m_expTable[ei];
            // Bin i stands for the direction 10 i - 180 degrees, and each gradient is split
            // between its two nearest bins: 0.1 radians falls at 18.57, giving 0.43 of its weight
            // to bin 18 and 0.57 to bin 19.
            const float b = (o[cc] + 3.1416927f) * 36.0f / 6.2831854f;
            int bin = static_cast<int>(b);
            const float frac = b - bin;
            if (bin >= 36)
                bin = 0;
            hist[bin] += weight * (1.0f - frac);
            hist[bin == 35 ? 0 : bin + 1] += weight * frac;
        }
    }
    // Circular smoothing with weights 1/4, 1/2, 1/4, done in place. prev and first keep the values
    // from before the pass, since hist[i - 1] and, at the end, hist[0] are already overwritten.
    for (int pass = 0; pass < 6; ++pass) {
        const float first = hist[0];
        float prev = hist[35];
        for (int i = 0; i < 36; ++i) {
            const float cur = hist[i];
            const float nxt = i == 35 ? first : hist[i + 1];
            hist[i] = 0.25f * prev + 0.5f * cur + 0.25f * nxt;
            prev = cur;
        }
    }
    float maxv = 0.0f;
    for (float v : hist)
        maxv = std::max(maxv, v);
    const float limit = static_cast<float>(orientationPeakRatio) * maxv;
    for (int i = 0; i < 36; ++i) {
        const float A = hist[i];
        const float B = hist[i == 0 ? 35 : i - 1];
        const float C = hist[i == 35 ? 0 : i + 1];
        // The strict test on one side only makes two equal neighbouring bins yield a single peak.
        // It also keeps the parabola's denominator below zero, and an empty histogram produces no
        // key.
        if (!(A > B && A >= C && A >= limit))
            continue;
        // Vertex of the parabola through the three bins, at most half a bin away. B = 6, A = 10, C
        // = 8 gives p = 0.17, so bin 18 becomes about 1.7 degrees.
        const float p = 0.5f * (B - C) / (B - 2.0f * A + C);
        float angle = (i + p) * 6.2831854f / 36.0f - 3.1415927f;
        if (angle < -3.1415927f)
            angle += 6.2830853f;
        auto* key = static_cast<SiftKey*>(AllocFromPool(sizeof(SiftKey), KeyPool));
        // Scales about pixel corners, not centres: with f = 1.5, row 10 becomes 15.25. Pool memory
        // is not cleared, so each field has to be set here.
        key->row = (y + 0.5f) * f - 0.5f;
        key->column = (x + 0.5f) * f - 0.5f;
        key->scale = f * s;
        key->orientation = angle;
        key->contrast = contrast;
        key->next = head;
        key->link = nullptr;
        key->distances = nullptr;
        key->neighbourDistances = nullptr;
        key->neighbours = nullptr;
        key->neighbourCount = 0;
        key->picture = 0;
        // Must follow the orientation, which the descriptor reads, and takes the position in level
        // pixels, unlike the row and column stored in the key.
        MakeDescriptor(key, mag, ori, s, y, x);
        head = key;
    }
    return head;
}

void SiftContext::MakeDescriptor(SiftKey* key, const SiftImage* mag, const SiftImage* ori, float s, float y,
                                 float x)
{
    using SiftExtractDetail::FirstOdd;
    // The accumulator belongs to the context, so two threads cannot build descriptors on one
    // context at the same time.
    float* acc = m_accumulator;
    std::fill(acc, acc + DescriptorSize, 0.0f);
    const float e = static_cast<float>(descriptorCell) * s;
    const float reach = 2.4f * e + 0.5f;
    const int g = static_cast<int>(reach);
    const float reach2 = reach * reach;
    const float theta = static_cast<float>(key->orientation);
    const float st = std::sin(theta), ct = std::cos(theta);
    const float sw = 1.5f * static_cast<float>(descriptorWeight);
    const float invWeight = 100.0f / (2.0f * sw * sw);
    const int yc = static_cast<int>(y + 0.5f), xc = static_cast<int>(x + 0.5f);
    for (int rr = FirstOdd(yc - g); rr <= yc + g && rr < mag->rows - 2; rr += 2) {
        const float* m = mag->pixels[rr];
        const float* o = ori->pixels[rr];
        const float dy = rr - y;
        for (int cc = FirstOdd(xc - g); cc <= xc + g && cc < mag->cols - 2; cc += 2) {
            const float dx = cc - x;
            if (!(dx * dx + dy * dy < reach2))
                continue;
            // Offset from the key in cells, turned so that b runs along the key's orientation.
            // This makes the descriptor follow a rotation of the picture.
            const float a = (st * dx + ct * dy) / e;
            const float b = (ct * dx - st * dy) / e;
            // Cell centres lie at 0, 1 and 2 with the key at 1. Beyond -1 or 3 no cell would
            // receive any weight.
            const float F = 1.0f + a, G = 1.0f + b;
            if (!(F > -1.0f && F < 3.0f && G > -1.0f && G < 3.0f))
                continue;
            float q = o[cc] - theta;
            if (q > 6.2831854f)
                q -= 6.2831855f;
            if (q < 0.0f)
                q += 6.2831855f;
            const float op = 4.0f * q / 6.2831854f;
            int ob = static_cast<int>(op);
            const float of = op - ob;
            if (ob >= 4)
                ob = 0;
            const int ob2 = ob == 3 ? 0 : ob + 1;
            const int ei = std::min(999, static_cast<int>((a * a + b * b) * invWeight));
            const float P = m[cc] * m_expTable[ei];
            // floor is needed because a cast rounds towards zero: F = -0.4 must give row -1, which
            // is skipped, and leave 0.6 for row 0. F = 0.3 gives 0.7 to row 0 and 0.3 to row 1.
            const float fr = std::floor(F), fc = std::floor(G);
            const int r0 = static_cast<int>(fr), c0 = static_cast<int>(fc);
            const float wr1 = F - fr, wc1 = G - fc;
            for (int i = 0; i < 2; ++i) {
                const int cr = r0 + i;
                if (cr < 0 || cr > 2)
                    continue;
                const float wr = i ? wr1 : 1.0f - wr1;
                for (int j = 0; j < 2; ++j) {
                    const int cl = c0 + j;
                    if (cl < 0 || cl > 2)
                        continue;
                    const float wrc = P * wr * (j ? wc1 : 1.0f - wc1);
                    float* cell = acc + cr * 12 + cl * 4;
                    cell[ob] += wrc * (1.0f - of);
                    cell[ob2] += wrc * of;
                }
            }
        }
    }
    float norm = 0.0f;
    for (int i = 0; i < DescriptorSize; ++i)
        norm += acc[i] * acc[i];
    auto* bytes = static_cast<quint8*>(AllocFromPool(DescriptorSize, KeyPool));
    key->descriptor = bytes;
    if (!(norm > 0.0f)) {
        // Nothing to normalise: the descriptor stays all zero.
        std::memset(bytes, 0, DescriptorSize);
        return;
    }
    const float clip = static_cast<float>(clipValue);
    float inv = 1.0f / std::sqrt(norm);
    norm = 0.0f;
    for (int i = 0; i < DescriptorSize; ++i) {
        // Clipping limits the influence of a few strong gradients, and the second normalisation
        // restores unit length. At least one of the 36 entries is 1/6 or more after the first, so
        // the new norm cannot be zero.
        acc[i] = std::min(acc[i] * inv, clip);
        norm += acc[i] * acc[i];
    }
    inv = 1.0f / std::sqrt(norm);
    const float q = static_cast<float>(quantisation);
    // An entry of 0.1 is stored as 51. Entries of about 0.5 and above would pass 255 and wrap in a
    // byte, hence the limit.
    for (int i = 0; i < DescriptorSize; ++i)
        bytes[i] = static_cast<quint8>(std::min(255, static_cast<int>(q * acc[i] * inv)));
}
