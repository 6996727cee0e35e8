/*
 * Maps levels through a channel stage and then a master stage, each clipping between a black and a
 * white point and raising the proportion to 1/gamma. MapLevelR/G/B do this for single values and
 * count them in histograms as they go, while Apply() bakes the same curve into the channel tables.
 * AutoLevels() derives new black and white points from those counts, so values must have been
 * mapped first. Changing the range or the levels leaves the tables as they were until Apply()
 * runs.
 */
#include "ZImage/ColorHistogram.h"

#include <cmath>
#include <cstring>

namespace
{
// x below low: 1e-10; above high: 1; else the proportion. A range of zero width
// has no inside: values at it count as above.
inline float ChannelRule(float x, float low, float high)
{
    if (x < low)
        return 1e-10f;
    // The second test also keeps the division below from seeing a width of zero.
    if (x > high || !(high > low))
        return 1.0f;
    return (x - low) / (high - low);
}

inline float MasterRule(float x, float low, float high)
{
    if (x < low)
        return 1e-10f;
    // Unlike the channel rule this includes high itself. With equal or crossed points, a number
    // that passed the first test is already at or above high, so it never reaches the division.
    if (x >= high)
        return 1.0f;
    return (x - low) / (high - low);
}

// The result is used as a divisor for an exponent; zero, negative, NaN and infinite gammas become
// 1, a straight line.
inline float SafeGamma(float g)
{
    return (g > 0.0f && std::isfinite(g)) ? g : 1.0f;
}

// Bin of a value of the range; -1 when it falls outside 0..255.
inline int BinOf(float v, float hmin, float s0)
{
    const float k = (v - hmin) * 255.0f / s0;
    // Written as negations so that NaN also gives -1 before the conversion to int, which is
    // undefined for it. With hmin 0 and s0 1, 0.5 gives 127.5 and so bin 127; values slightly
    // below hmin still truncate to bin 0.
    if (!(k > -1.0f) || !(k < 256.0f))
        return -1;
    return int(k); // truncation toward zero
}

bool SetLevelTriple(float& black, float& white, float& gamma, float b, float w, float g)
{
    bool ok = true;
    auto set = [&ok](float& field, float v, bool positive) {
        // Tested first, so a gamma of -1 means "keep" and is not reported as an error.
        if (v == -1.0f)
            return;
        // A bad value skips just its own field: black 0.1, white NaN, gamma 2 stores black and
        // gamma and returns false.
        if (!std::isfinite(v) || (positive && !(v > 0.0f))) {
            ok = false;
            return;
        }
        field = v;
    };
    set(black, b, false);
    set(white, w, false);
    set(gamma, g, true);
    return ok;
}
}

ColorHistogram::ColorHistogram() : ZLut(1024)
{
    // The bins have no initialiser of their own, unlike the level fields.
    ClearBins();
}

ColorHistogram::ColorHistogram(const ColorHistogram& other) : ZLut(other)
{
    ColorHistogram::operator=(other);
}

ColorHistogram::~ColorHistogram() = default;

ColorHistogram& ColorHistogram::operator=(const ColorHistogram& other)
{
    if (&other == this)
        return *this;
    ZLut::operator=(other);
    HMin = other.HMin;
    HMax = other.HMax;
    span = other.span;
    HUserMin = other.HUserMin;
    HUserMax = other.HUserMax;
    HGamma = other.HGamma;
    RUserMin = other.RUserMin;
    RUserMax = other.RUserMax;
    RGamma = other.RGamma;
    GUserMin = other.GUserMin;
    GUserMax = other.GUserMax;
    GGamma = other.GGamma;
    BUserMin = other.BUserMin;
    BUserMax = other.BUserMax;
    BGamma = other.BGamma;
    // The bins are an array inside the object, so one block copy takes all eight histograms.
    std::memcpy(bins, other.bins, sizeof(bins));
    return *this;
}

bool ColorHistogram::SetRange(float low, float high)
{
    // A range without width divides every level by zero.
    if (!std::isfinite(low) || !std::isfinite(high) || !(high > low))
        return false;
    // The bounds and span must change together: the channel stage recomputes the width from the
    // bounds, the master stage uses span.
    HMin = low;
    HMax = high;
    span = high - low;
    return true;
}

void ColorHistogram::ResetRange()
{
    HMin = 0.0f;
    // This is 257/256, so 1.0 falls a little inside the range: 255 / 1.00390625 is about 254.008,
    // bin 254.
    HMax = 1.00390625f;
    span = 1.00390625f;
}

bool ColorHistogram::SetLevels(float black, float white, float gamma)
{
    return SetLevelTriple(HUserMin, HUserMax, HGamma, black, white, gamma);
}

bool ColorHistogram::SetLevelsR(float black, float white, float gamma)
{
    return SetLevelTriple(RUserMin, RUserMax, RGamma, black, white, gamma);
}

bool ColorHistogram::SetLevelsG(float black, float white, float gamma)
{
    return SetLevelTriple(GUserMin, GUserMax, GGamma, black, white, gamma);
}

bool ColorHistogram::SetLevelsB(float black, float white, float gamma)
{
    return SetLevelTriple(BUserMin, BUserMax, BGamma, black, white, gamma);
}

// Takes values in the units of the range and stores fractions: with HMin 0 and span 2, 0.5 becomes
// 0.25. Here -1 is an ordinary value, not a request to keep the old one.
void ColorHistogram::SetBlackPoints(float r, float g, float b)
{
    RUserMin = (r - HMin) / span;
    GUserMin = (g - HMin) / span;
    BUserMin = (b - HMin) / span;
}

void ColorHistogram::SetWhitePoints(float r, float g, float b)
{
    RUserMax = (r - HMin) / span;
    GUserMax = (g - HMin) / span;
    BUserMax = (b - HMin) / span;
}

void ColorHistogram::ClearBins()
{
    std::memset(bins, 0, sizeof(bins));
}

float ColorHistogram::MapLevel(float v, int channel, float black, float white, float gamma)
{
    const float s0 = HMax - HMin;
    // Exact zeros are not counted, so they have no weight in AutoLevels().
    if (v != 0.0f) {
        const int k = BinOf(v, HMin, s0);
        if (k >= 0)
            ++bins[channel][k];
    }
    // For range 0..1, black 0.2, white 0.6 and gamma 2, a value of 0.4 gives t = 0.5 and y =
    // 0.707; neutral master levels then return 0.707.
    const float t = ChannelRule(v, HMin + black * s0, HMin + white * s0);
    const float y = HMin + std::pow(t, 1.0f / SafeGamma(gamma)) * s0;
    if (y != 0.0f) {
        const int k = BinOf(y, HMin, s0);
        if (k >= 0)
            ++bins[3][k];
    }
    const float u = MasterRule(y, HMin + HUserMin * span, HMin + HUserMax * span);
    return std::pow(u, 1.0f / SafeGamma(HGamma));
}

float ColorHistogram::MapLevelR(float v)
{
    return MapLevel(v, 0, RUserMin, RUserMax, RGamma);
}

float ColorHistogram::MapLevelG(float v)
{
    return MapLevel(v, 1, GUserMin, GUserMax, GGamma);
}

float ColorHistogram::MapLevelB(float v)
{
    return MapLevel(v, 2, BUserMin, BUserMax, BGamma);
}

namespace
{
// Index k where the running remainder first goes below zero, or -1.
int SearchUp(const long long* h, float fraction, long long total)
{
    // The test comes before the subtraction, so the result is one past the bin that used up the
    // allowance. Bins 5, 10, 85 with fraction 0.125 start at 12, go to 7, then -3, and return 2.
    // Without samples the remainder stays 0 and the result is -1.
    long long r = (long long)(fraction * float(total));
    for (int k = 0; k < ColorHistogram::kBins; ++k) {
        if (r < 0)
            return k;
        r -= h[k];
    }
    return -1;
}

int SearchDown(const long long* h, float fraction, long long total)
{
    // The mirror image: the result is one below the bin that used up the allowance.
    long long r = (long long)(fraction * float(total));
    for (int k = ColorHistogram::kBins - 1; k >= 0; --k) {
        if (r < 0)
            return k;
        r -= h[k];
    }
    return -1;
}
}

void ColorHistogram::AutoLevels(int perChannel, float whiteFraction, float blackFraction)
{
    float* blacks[3] = {&RUserMin, &GUserMin, &BUserMin};
    float* whites[3] = {&RUserMax, &GUserMax, &BUserMax};
    long long h[kBins];
    // A picture whose samples fill one bin (a flat picture) gives crossed points;
    // levels from them would turn everything black, so the old points stay.
    auto store = [](float* black, float* white, int kb, int kw, float b, float w) {
        // A failed search keeps the old point, and the resulting pair is checked before either is
        // stored. With all samples in bin 100 and fractions of 0, black is 101/256 and white
        // 99/256, so nothing changes.
        const float newBlack = kb >= 0 ? b : *black;
        const float newWhite = kw >= 0 ? w : *white;
        if (newBlack >= newWhite)
            return;
        *black = newBlack;
        *white = newWhite;
    };
    if (perChannel != 0) {
        for (int c = 0; c < 3; ++c) {
            long long total = 0;
            for (int k = 0; k < kBins; ++k) {
                h[k] = bins[c][k];
                total += h[k];
            }
            const int kb = SearchUp(h, blackFraction, total);
            const int kw = SearchDown(h, whiteFraction, total);
            store(blacks[c], whites[c], kb, kw, float(kb) / 256.0f, float(kw) / 256.0f);
        }
        return;
    }
    long long total = 0;
    for (int k = 0; k < kBins; ++k) {
        // The cast makes the whole sum 64-bit, so three large int counts cannot overflow it.
        h[k] = (long long)bins[0][k] + bins[1][k] + bins[2][k];
        total += h[k];
    }
    const int kb = SearchUp(h, blackFraction, total);
    const int kw = SearchDown(h, whiteFraction, total);
    // The joint search steps back to the bin that used up the allowance, whereas the per-channel
    // branch takes kb itself. When kb is -1 this value is ignored by store.
    const float b = kb > 0 ? float(kb - 1) / 256.0f : 0.0f;
    const float w = float(kw) / 256.0f;
    for (int c = 0; c < 3; ++c)
        store(blacks[c], whites[c], kb, kw, b, w);
}

void ColorHistogram::Apply()
{
    const float s0 = HMax - HMin;
    const float blacks[3] = {RUserMin, GUserMin, BUserMin};
    const float whites[3] = {RUserMax, GUserMax, BUserMax};
    const float gammas[3] = {RGamma, GGamma, BGamma};
    const float mlow = HMin + HUserMin * span;
    const float mhigh = HMin + HUserMax * span;
    const float invMaster = 1.0f / SafeGamma(HGamma);
    for (int c = 0; c < 3; ++c) {
        const float low = HMin + blacks[c] * s0;
        const float high = HMin + whites[c] * s0;
        const float invGamma = 1.0f / SafeGamma(gammas[c]);
        // Records the input interval that this channel's table covers.
        lo[c] = low;
        hi[c] = high;
        float* t = table[c];
        for (int i = 0; i < N; ++i) {
            // Entries are spread evenly with both ends included: entry 0 stands for low, entry N -
            // 1 for high.
            const float x = low + float(i) * (high - low) / float(N - 1);
            const float tc = ChannelRule(x, low, high);
            const float y = HMin + std::pow(tc, invGamma) * s0;
            const float u = MasterRule(y, mlow, mhigh);
            t[i] = HMin + s0 * std::pow(u, invMaster);
        }
    }
}
