#pragma once
// Tonal levels of the whole panorama: value range, master and per-channel black
// point, white point and gamma, with the histograms the preview fills while it
// maps pixels. Levels are fractions of the value range.

#include "ZImage/ZLut.h"

class ColorHistogram : public ZLut
{
public:
    static constexpr int kBins = 257;
    static constexpr int kHistograms = 8;

    ColorHistogram();
    ColorHistogram(const ColorHistogram& other);
    ~ColorHistogram() override;
    // Copies table, range, levels and histograms; does not rebuild the tables.
    virtual ColorHistogram& operator=(const ColorHistogram& other);

    int MemorySize() const { return ZLut::MemorySize() + kHistograms * kBins * 4; }

    // False (and nothing changes) when high <= low or a bound is not finite.
    bool SetRange(float low, float high);
    void ResetRange();

    // An argument of exactly -1 keeps the stored value; so does a gamma <= 0 or a
    // value that is not finite (the result is then false).
    bool SetLevels(float black, float white, float gamma);
    bool SetLevelsR(float black, float white, float gamma);
    bool SetLevelsG(float black, float white, float gamma);
    bool SetLevelsB(float black, float white, float gamma);
    void SetBlackPoints(float r, float g, float b);
    void SetWhitePoints(float r, float g, float b);

    void ClearBins();
    float MapLevelR(float v);
    float MapLevelG(float v);
    float MapLevelB(float v);
    // Black and white points from the input histograms; the white fraction first.
    void AutoLevels(int perChannel, float whiteFraction, float blackFraction);

    void Apply() override;

    float HMin = 1e-10f;
    float HMax = 1.0f;
    float span = 1.0f;
    float HUserMin = 0.0f, HUserMax = 1.0f, HGamma = 1.0f;
    float RUserMin = 0.0f, RUserMax = 1.0f, RGamma = 1.0f;
    float GUserMin = 0.0f, GUserMax = 1.0f, GGamma = 1.0f;
    float BUserMin = 0.0f, BUserMax = 1.0f, BGamma = 1.0f;
    // 0..2: red, green, blue input; 3: output of all three; 4..7 only cleared and copied.
    int bins[kHistograms][kBins];

private:
    float MapLevel(float v, int channel, float black, float white, float gamma);
};
