/*
 * Corrects colours by raising pixels to gammaIn, warping them by exposure offsets, scaling by
 * white balance over exposure ratio and encoding with 1/gammaOut. FreeParams() picks the
 * parameters a model type uses and their order, which the parameter vectors and the stored text
 * share. Setters change fields alone, so Apply() must follow before the tables show it; copying
 * does this itself. PixelToRadiance() and RadianceToPixel() calculate from the fields without the
 * tables.
 */
#include "ZImage/ColorTrf.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{

float ClampOr(float v, float low, float high, float fallback)
{
    // Tested first because std::max(low, NaN) returns low, which would hide the fallback.
    // Infinities go to the nearer bound.
    if (std::isnan(v))
        return fallback;
    return std::min(high, std::max(low, v));
}
}

ColorTrf::ColorTrf() : ZLut(256) {}

ColorTrf::ColorTrf(const ColorTrf& other) : ZLut(other)
{
    CopyParams(other);
}

ColorTrf& ColorTrf::operator=(const ColorTrf& other)
{
    if (&other == this)
        return *this;
    ZLut::operator=(other);
    CopyParams(other);
    return *this;
}

// The parameters, then tables rebuilt from them.
void ColorTrf::CopyParams(const ColorTrf& other)
{
    modelType = other.modelType;
    gammaIn = other.gammaIn;
    gammaOut = other.gammaOut;
    dT = other.dT;
    oeG = other.oeG;
    wbR = other.wbR;
    wbB = other.wbB;
    oeR = other.oeR;
    oeB = other.oeB;
    enabled = other.enabled;
    Apply();
}

ColorTrf::~ColorTrf() = default;

void ColorTrf::ResetGamma()
{
    gammaIn = 2.2f;
    gammaOut = 2.2f;
}

void ColorTrf::SetGamma(float in, float out)
{
    gammaIn = in;
    gammaOut = out;
}

void ColorTrf::SetModelType(int type)
{
    modelType = type;
}

// Neutral values: an offset of 0 makes Warp() return its input and the factors are 1. Gammas and
// model type stay.
void ColorTrf::ResetParams()
{
    dT = 1.0f;
    oeG = 0.0f;
    wbR = 1.0f;
    wbB = 1.0f;
    oeR = 0.0f;
    oeB = 0.0f;
}

// The caller's array needs room for 6 entries, which model 6 fills with set 2; with another set it
// gives dT, wbR, wbB. An unknown model has no free parameters.
int ColorTrf::FreeParams(int set, Param* out) const
{
    const bool all = set == 2;
    int n = 0;
    auto add = [&](Param p) { out[n++] = p; };
    switch (modelType) {
    case 1:
        if (all)
            add(P_oeG);
        break;
    case 2:
        add(P_dT);
        break;
    case 3:
        add(P_dT);
        if (all)
            add(P_oeG);
        break;
    case 4:
        if (all) {
            add(P_oeG);
            add(P_oeR);
            add(P_oeB);
        }
        break;
    case 5:
        add(P_dT);
        add(P_wbR);
        add(P_wbB);
        break;
    case 6:
        add(P_dT);
        if (all)
            add(P_oeG);
        add(P_wbR);
        add(P_wbB);
        if (all) {
            add(P_oeR);
            add(P_oeB);
        }
        break;
    default:
        break;
    }
    return n;
}

float& ColorTrf::Field(Param p)
{
    switch (p) {
    case P_dT: return dT;
    case P_oeG: return oeG;
    case P_wbR: return wbR;
    case P_wbB: return wbB;
    case P_oeR: return oeR;
    case P_oeB: break;
    }
    return oeB;
}

float ColorTrf::FieldValue(Param p) const
{
    // The cast lets one switch serve both accessors; the field is just read here.
    return const_cast<ColorTrf*>(this)->Field(p);
}

int ColorTrf::ParamCount(int set) const
{
    Param p[6];
    return FreeParams(set, p);
}

void ColorTrf::GetParams(float* out, int set) const
{
    Param p[6];
    const int n = FreeParams(set, p);
    // The exposure ratio travels as a logarithm, so doubling and halving are equal steps of 0.693
    // up and down. SetParams() undoes it with exp.
    for (int i = 0; i < n; ++i)
        out[i] = p[i] == P_dT ? std::log(dT) : FieldValue(p[i]);
}

void ColorTrf::ClampParams(bool zeroRatioIsMissing)
{
    // A stored ratio of 0 means the exposure was unknown (no EXIF, as for video
    // frames): no correction rather than a division by zero.
    if (zeroRatioIsMissing && !(dT > 0.0f))
        dT = 1.0f;
    // A ratio of 0 ends up as 1e-6 when zero is not treated as missing; NaN becomes 1 either way.
    dT = ClampOr(dT, 1e-6f, 1e6f, 1.0f);
    wbR = ClampOr(wbR, 0.5f, 2.0f, 1.0f);
    wbB = ClampOr(wbB, 0.5f, 2.0f, 1.0f);
    oeG = ClampOr(oeG, -0.7f, 0.7f, 0.0f);
    oeR = ClampOr(oeR, -0.1f, 0.1f, 0.0f);
    oeB = ClampOr(oeB, -0.1f, 0.1f, 0.0f);
}

void ColorTrf::SetParams(const float* in, int set)
{
    // Parameters the model does not use must fall back to neutral, or values from an earlier model
    // would still take effect.
    ResetParams();
    Param p[6];
    const int n = FreeParams(set, p);
    for (int i = 0; i < n; ++i)
        Field(p[i]) = p[i] == P_dT ? std::exp(in[i]) : in[i];
    ClampParams(false);
}

float ColorTrf::Warp(float a, float offset)
{
    const double o = offset;
    const double pa = std::numbers::pi * double(a);
    // 0 and 1 stay in place while values between bend: 0.5 with offset 0.5 gives about 0.795, and
    // offset -0.5 leads back to 0.5. The clamped offsets add up to at most 0.8 in size, which
    // keeps the divisor above zero.
    return float(double(a) + (2.0 / std::numbers::pi) * std::atan(o * std::sin(pa) / (1.0 - o * std::cos(pa))));
}

float ColorTrf::SafeDT() const
{
    return (dT > 0.0f && std::isfinite(dT)) ? dT : 1.0f;
}

void ColorTrf::Apply()
{
    // Any other value of enabled gives identity tables, without even the gammas.
    if (enabled != 1) {
        for (int i = 0; i < N; ++i) {
            const float v = float(i) / float(N);
            table[0][i] = v;
            table[1][i] = v;
            table[2][i] = v;
        }
        return;
    }
    const float d = SafeDT();
    const float invOut = 1.0f / gammaOut;
    // Zero, negative and NaN inputs become 0, since a negative base with a fractional exponent
    // yields NaN. There is no upper limit, so entries may exceed 1.
    auto encode = [invOut](float x) { return x > 0.0f ? std::pow(x, invOut) : 0.0f; };
    for (int i = 0; i < N; ++i) {
        const float v = float(i) / float(N);
        const float a = v > 0.0f ? std::pow(v, gammaIn) : 0.0f;
        // With dT 2, gammas of 2.2 and the rest neutral, v = 0.5 becomes 0.218, is halved to 0.109
        // and is encoded as about 0.365.
        const float r = (wbR / d) * Warp(a, oeG + oeR);
        const float g = (1.0f / d) * Warp(a, oeG);
        const float b = (wbB / d) * Warp(a, oeG + oeB);
        table[0][i] = encode(r);
        table[1][i] = encode(g);
        table[2][i] = encode(b);
    }
}

void ColorTrf::PixelToRadiance(float& r, float& g, float& b) const
{
    const float d = SafeDT();
    r = r > 0.0f ? std::pow(r, gammaIn) : 0.0f;
    g = g > 0.0f ? std::pow(g, gammaIn) : 0.0f;
    b = b > 0.0f ? std::pow(b, gammaIn) : 0.0f;
    r = (wbR / d) * Warp(r, oeG + oeR);
    g = Warp(g, oeG) / d;
    b = (wbB / d) * Warp(b, oeG + oeB);
}

// Undoes PixelToRadiance() in reverse order: scale, warp with the opposite offset, then the root.
// It uses gammaIn, not gammaOut, so it leads back to the uncorrected pixel.
void ColorTrf::RadianceToPixel(float& r, float& g, float& b) const
{
    const float d = SafeDT();
    float u = r * d / wbR;
    r = Warp(u, -(oeG + oeR));
    u = g * d;
    g = Warp(u, -oeG);
    u = b * d / wbB;
    b = Warp(u, -(oeG + oeB));
    const float inv = 1.0f / gammaIn;
    r = r > 0.0f ? std::pow(r, inv) : 0.0f;
    g = g > 0.0f ? std::pow(g, inv) : 0.0f;
    b = b > 0.0f ? std::pow(b, inv) : 0.0f;
}

QString ColorTrf::ToString() const
{
    QString s = QStringLiteral("%1 %2").arg(double(gammaIn), 4, 'f', 2).arg(double(gammaOut), 4, 'f', 2);
    if (modelType < 1 || modelType > 6)
        return s;
    Param p[6];
    const int n = FreeParams(2, p);
    // The ratio is written as it is, not as the logarithm of GetParams(). Model 2 with defaults
    // gives "2.20 2.20 1.000000".
    for (int i = 0; i < n; ++i)
        s += QStringLiteral(" %1").arg(double(FieldValue(p[i])), 5, 'f', 6);
    return s;
}

bool ColorTrf::SetFromList(int type, QList<float> values)
{
    // Happens before any check, so a false result still leaves neutral parameters.
    ResetParams();
    if (values.size() < 2)
        return false;
    // A gamma that is not a positive number would fill the tables with NaN.
    const float gin = values[0];
    const float gout = values[1];
    if (!(gin > 0.0f) || !(gout > 0.0f) || !std::isfinite(gin) || !std::isfinite(gout))
        return false;
    gammaIn = gin;
    modelType = type;
    gammaOut = gout;
    // An unknown type has no parameters to read; further values are ignored, matching what
    // ToString() writes.
    if (type < 1 || type > 6)
        return true;
    Param p[6];
    const int n = FreeParams(2, p);
    // The count must match exactly: type 5 has three parameters and needs 5 values. Type and
    // gammas are already stored when this fails.
    if (values.size() != 2 + n)
        return false;
    for (int i = 0; i < n; ++i)
        Field(p[i]) = values[2 + i];
    // Values from a file get the same limits as the optimiser's.
    ClampParams(true);
    return true;
}

QString ColorTrf::ToDebugString() const
{
    // Shows all six parameters whatever the model type, in a fixed order.
    return QStringLiteral("dT  %1 | oeG %2 | wbR %3 | wbB %4 | oeR %5 | oeB %6")
        .arg(double(dT), 5, 'f', 3)
        .arg(double(oeG), 5, 'f', 2)
        .arg(double(wbR), 5, 'f', 3)
        .arg(double(wbB), 5, 'f', 3)
        .arg(double(oeR), 5, 'f', 2)
        .arg(double(oeB), 5, 'f', 2);
}
