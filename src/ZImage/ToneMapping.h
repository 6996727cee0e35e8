#pragma once
// Global and photoreceptor tone mapping of 32-bit float pictures, with the
// statistics they need. The estimates only read; the apply operations change the
// first three samples of every pixel in place, never alpha.

class ZImage;

struct ToneMapParams
{
    float key = 0.0f;            // global: set by the estimate
    float measuredWhite = 0.0f;  // global: set by the estimate
    float scale = 0.18f;
    float white = 1e20f;         // 1e20 or more: use the measured white
    float lumMin = 0.0f;         // photoreceptor statistics
    float lumMax = 0.0f;
    float lumLogAverage = 0.0f;
    float outMin = 0.0f;         // photoreceptor output range
    float outMax = 0.0f;
    float intensity = 0.0f;
    float adaptation = 0.1f;
};

void EstimateToneMapGlobal(const ZImage& image, ToneMapParams& params);
void ApplyToneMapGlobal(ZImage& image, const ToneMapParams& params);
void EstimateToneMapPhotoreceptor(const ZImage& image, ToneMapParams& params);
void ApplyToneMapPhotoreceptor(ZImage& image, const ToneMapParams& params);

// Geometric mean of the colour samples (e^mean ln(s + 1e-5)); 1 when nothing counts.
double LogAverageValue(const ZImage& image);
void LuminanceStats(const ZImage& image, float& minimum, float& maximum, float& logAverage);
float PixelLuminance(const ZImage& image, int x, int y);
