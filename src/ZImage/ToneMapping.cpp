/*
 * Compresses the brightness range of 32-bit float pictures in three separate ways. For the global
 * and the photoreceptor operator an estimate pass writes statistics into ToneMapParams, and the
 * matching apply pass then rewrites the samples from them, so the estimate has to run first, on
 * the still unmodified pixels. ToneMapHDR needs no parameter block: it measures the luminance
 * bounds and stretches the samples between them along a chosen curve. Pixels with zero alpha are
 * left out of the statistics.
 */
#include "ZImage/ToneMapping.h"

#include "ZImage/ZImage.h"
#include "DAzido/ZException.h"

#include <algorithm>
#include <cmath>

namespace
{
// Requires 32-bit float samples, because the row is reinterpreted without a check. Widening x
// first keeps the offset from being computed in int.
inline const float* PixelAt(const ZImage& image, int x, int y)
{
    return reinterpret_cast<const float*>(image.Line(y)) + std::ptrdiff_t(x) * image.Components();
}

inline float* PixelAt(ZImage& image, int x, int y)
{
    return reinterpret_cast<float*>(image.Line(y)) + std::ptrdiff_t(x) * image.Components();
}

// The weights add up to 1, so a grey pixel keeps its value as luminance.
inline float Photometric(const float* p)
{
    return 0.2125f * p[0] + 0.7154f * p[1] + 0.0721f * p[2];
}

struct PhotoreceptorCurve
{
    float m;
    float f;
    float a;

    // Needs the luminance statistics already in p. A darkest value of 0 makes the denominator
    // infinite, which gives k = 0 and the exponent m = 0.3.
    explicit PhotoreceptorCurve(const ToneMapParams& p)
    {
        float k = (std::log(p.lumMax) - std::log(p.lumLogAverage))
                  / (std::log(p.lumMax) - std::log(p.lumMin));
        // Degenerate statistics (a flat picture) give no contrast adaptation.
        if (!std::isfinite(k) || k < 0.0f)
            k = 0.0f;
        m = 0.3f + 0.7f * std::pow(k, 1.4f);
        f = std::exp(-p.intensity);
        a = p.adaptation;
    }

    // L is the luminance of the whole pixel; adaptation blends it with the sample itself. With
    // intensity 0, f is 1 and x = L = 1 gives 1 / (1 + 1) = 0.5; a higher intensity shrinks f and
    // brightens the result.
    inline float Map(float x, float L) const
    {
        // Avoids 0 / 0 when the adaptation term is zero as well.
        if (x == 0.0f)
            return 0.0f;
        return x / (x + std::pow(f * (a * L + (1.0f - a) * x), m));
    }
};
}

double LogAverageValue(const ZImage& image)
{
    const int comps = image.Components();
    double sum = 0.0;
    long long n = 0;
    for (int y = 0; y < image.Height(); ++y) {
        for (int x = 0; x < image.Width(); ++x) {
            const float* p = PixelAt(image, x, y);
            if (comps == 1) {
                sum += std::log(double(p[0]) + 1e-5);
                ++n;
            } else if (comps == 3 || (comps == 4 && p[3] != 0.0f)) {
                // Each colour sample counts on its own, hence n grows by 3; the small offset keeps
                // the logarithm of a black sample finite.
                for (int c = 0; c < 3; ++c)
                    sum += std::log(double(p[c]) + 1e-5);
                n += 3;
            }
        }
    }
    if (n == 0)
        return 1.0;
    return std::exp(sum / double(n));
}

// Returns 0 for transparent and two-component pixels as well as black ones; the photoreceptor
// passes take 0 to mean "do not map".
float PixelLuminance(const ZImage& image, int x, int y)
{
    const int comps = image.Components();
    const float* p = PixelAt(image, x, y);
    if (comps == 1)
        return p[0];
    if (comps == 3 || (comps == 4 && p[3] != 0.0f))
        return Photometric(p);
    return 0.0f;
}

void LuminanceStats(const ZImage& image, float& minimum, float& maximum, float& logAverage)
{
    const int comps = image.Components();
    // Inverted start bounds, so the first counted pixel replaces both. If none counts they stay
    // inverted, and PhotoreceptorCurve then falls back to k = 0.
    minimum = 1e12f;
    maximum = -1e12f;
    float sum = 0.0f;
    long long n = 0;
    for (int y = 0; y < image.Height(); ++y) {
        for (int x = 0; x < image.Width(); ++x) {
            const float* p = PixelAt(image, x, y);
            float L = 0.0f;
            if (comps == 1)
                L = p[0];
            else if (comps == 3)
                L = Photometric(p);
            else if (comps == 4) {
                if (p[3] == 0.0f)
                    continue;
                L = Photometric(p);
            }
            sum += std::log(L + 2.3e-5f);
            minimum = std::min(minimum, L);
            maximum = std::max(maximum, L);
            ++n;
        }
    }
    logAverage = n > 0 ? std::exp(sum / float(n)) : 1.0f;
}

void EstimateToneMapGlobal(const ZImage& image, ToneMapParams& params)
{
    // The key is the reciprocal of the geometric mean, so a sample at that mean becomes exactly
    // params.scale once multiplied by s in the apply pass.
    params.key = float(1.0 / LogAverageValue(image));
    float lo = 0.0f, hi = 0.0f;
    image.LuminanceRange(lo, hi, true);
    params.measuredWhite = hi;
}

void ApplyToneMapGlobal(ZImage& image, const ToneMapParams& params)
{
    const float s = params.scale * params.key;
    // A given white is in scaled units, while the measured one is in picture units and must be
    // multiplied by s before squaring.
    const float W2 = params.white < 1e20f
                         ? params.white * params.white
                         : s * s * params.measuredWhite * params.measuredWhite;
    const int n = std::min(3, image.Components());
    for (int y = 0; y < image.Height(); ++y) {
        for (int x = 0; x < image.Width(); ++x) {
            float* p = PixelAt(image, x, y);
            for (int c = 0; c < n; ++c) {
                const float v = p[c] * s;
                // A sample at the white point comes out as 1: with white 4, v = 4 gives (4 / 16 +
                // 1) * 4 / 5 = 1.
                p[c] = (v / W2 + 1.0f) * v / (v + 1.0f);
            }
        }
    }
}

void EstimateToneMapPhotoreceptor(const ZImage& image, ToneMapParams& params)
{
    // The curve reads these statistics in its constructor, so they must be stored first.
    LuminanceStats(image, params.lumMin, params.lumMax, params.lumLogAverage);
    const PhotoreceptorCurve curve(params);
    const int n = std::min(3, image.Components());
    // If no pixel is mapped, the range stays at 1 to 0, a negative width that makes the apply pass
    // skip rescaling.
    float outMin = 1.0f;
    float outMax = 0.0f;
    for (int y = 0; y < image.Height(); ++y) {
        for (int x = 0; x < image.Width(); ++x) {
            const float L = PixelLuminance(image, x, y);
            if (L == 0.0f)
                continue;
            const float* p = PixelAt(image, x, y);
            for (int c = 0; c < n; ++c) {
                const float v = curve.Map(p[c], L);
                outMin = std::min(outMin, v);
                outMax = std::max(outMax, v);
            }
        }
    }
    params.outMin = outMin;
    params.outMax = outMax;
}

// Expects the same intensity and adaptation as in the estimate, since outMin and outMax were
// measured with that curve.
void ApplyToneMapPhotoreceptor(ZImage& image, const ToneMapParams& params)
{
    const PhotoreceptorCurve curve(params);
    const int n = std::min(3, image.Components());
    const float range = params.outMax - params.outMin;
    // An empty output range (nothing mapped) leaves the values where they are.
    const bool rescale = range > 0.0f && std::isfinite(range);
    for (int y = 0; y < image.Height(); ++y) {
        for (int x = 0; x < image.Width(); ++x) {
            // Taken before any sample is overwritten, so that all channels adapt to the original
            // luminance.
            const float L = PixelLuminance(image, x, y);
            float* p = PixelAt(image, x, y);
            if (L != 0.0f) {
                for (int c = 0; c < n; ++c)
                    p[c] = curve.Map(p[c], L);
            }
            if (rescale) {
                for (int c = 0; c < n; ++c)
                    p[c] = (p[c] - params.outMin) / range;
            }
        }
    }
}

// With reset false the given bounds are only widened, so one range can be gathered over several
// pictures. Values below 1e-9 are skipped, which makes the minimum the smallest positive luminance
// rather than black.
void ZImage::LuminanceRange(float& minimum, float& maximum, bool reset) const
{
    if (IsEmpty())
        ZTHROW_TR("ZException", "Invalid Bitmap");
    if (BitsPerComponent() != 32)
        ZTHROW_TR("ZException", "Invalid Bitmap");
    if (reset) {
        minimum = 1e9f;
        maximum = -1e9f;
    }
    const int comps = Components();
    for (int y = 0; y < Height(); ++y) {
        for (int x = 0; x < Width(); ++x) {
            const float* p = PixelAt(*this, x, y);
            float v;
            if (comps == 1)
                v = p[0];
            else if (comps == 2 || (comps == 4 && p[3] == 0.0f))
                continue;
            else
                v = (p[0] + p[2]) * 0.3f + p[1] * 0.4f;
            if (!(double(v) >= 1e-9)) // also skips NaN
                continue;
            minimum = std::min(minimum, v);
            maximum = std::max(maximum, v);
        }
    }
}

void ZImage::NormalizeRange(float minimum, float maximum, int mode)
{
    if (IsEmpty())
        ZTHROW_TR("ZException", "Invalid Bitmap");
    if (BitsPerComponent() != 32)
        ZTHROW_TR("ZException", "Invalid Bitmap");
    auto curve = [mode](float v) -> double {
        switch (mode) {
        case 0: return std::pow(double(v), 1.6);
        case 1: return std::pow(double(v), 2.2);
        case 3: return std::log10(double(v) + 1e-10);
        default: return double(v);
        }
    };
    // The bounds go through the same curve as the samples, so they land on 0 and 1. In mode 3 with
    // bounds 0.01 and 100, a sample of 1 gives about (0 + 2) / 4 = 0.5.
    const double f0 = curve(minimum);
    double d = curve(maximum) - f0;
    // Equal bounds: shift only, rather than dividing by zero.
    if (!(d != 0.0) || !std::isfinite(d))
        d = 1.0;
    const int comps = Components();
    for (int y = 0; y < Height(); ++y) {
        float* p = reinterpret_cast<float*>(Line(y));
        const int n = Width() * comps;
        for (int i = 0; i < n; ++i)
            p[i] = float((curve(p[i]) - f0) / d);
    }
}

// The bounds are luminances but single samples are stretched, without clamping, so a strongly
// coloured pixel can end outside 0..1.
void ZImage::ToneMapHDR(int mode)
{
    if (IsEmpty())
        ZTHROW_TR("ZException", "Invalid Bitmap");
    if (BitsPerComponent() != 32)
        ZTHROW_TR("ZException", "Invalid Bitmap");
    float lo = 0.0f, hi = 0.0f;
    LuminanceRange(lo, hi, true);
    NormalizeRange(lo, hi, mode);
}
