/*
 * Checks the tone mapping operators and luminance measurement on tiny float images whose results
 * can be worked out by hand. The global and photoreceptor operators run in two steps: an estimate
 * reads the image and fills the parameters, then an apply step uses them to rewrite the pixels in
 * place. ToneMapHDR, LuminanceRange and NormalizeRange are called on the image itself and must
 * refuse integer or empty images.
 */
#include <gtest/gtest.h>

#include "ZImage/ToneMapping.h"
#include "ZImage/ZImage.h"
#include "DAzido/ZException.h"

#include <array>
#include <cmath>

namespace
{
// Only valid for 32-bit float images. Line() gives bytes, so the cast comes first and the offset
// then counts floats.
float* Px(ZImage& image, int x, int y)
{
    return reinterpret_cast<float*>(image.Line(y)) + std::ptrdiff_t(x) * image.Components();
}

// Builds a one-row image with one column per listed pixel.
ZImage Rgb(std::initializer_list<std::array<float, 3>> pixels)
{
    ZImage image(int(pixels.size()), 1, ZImage::RGB, 32, true);
    int x = 0;
    for (const auto& p : pixels) {
        float* q = Px(image, x++, 0);
        q[0] = p[0]; q[1] = p[1]; q[2] = p[2];
    }
    return image;
}
}

TEST(ToneMapGlobal, ExplicitWhiteMapsToOne)
{
    // With key and scale at 1 the expected result is (v / white² + 1) * v / (v + 1). For 4 that is
    // 1.25 * 4 / 5 = 1, for 2 it is 1.125 * 2 / 3 = 0.75.
    ZImage image = Rgb({{4.0f, 2.0f, 0.5f}});
    ToneMapParams p;
    p.key = 1.0f;
    p.scale = 1.0f;
    p.white = 4.0f;
    ApplyToneMapGlobal(image, p);
    EXPECT_FLOAT_EQ(Px(image, 0, 0)[0], 1.0f);
    EXPECT_FLOAT_EQ(Px(image, 0, 0)[1], (2.0f / 16.0f + 1.0f) * 2.0f / 3.0f);
}

TEST(ToneMapGlobal, MeasuredWhiteMapsToOne)
{
    // The first pixel is grey and the brightest, so the measured white is its value, 2.
    ZImage image = Rgb({{2.0f, 2.0f, 2.0f}, {0.5f, 0.25f, 1.0f}, {0.1f, 0.1f, 0.1f}});
    ToneMapParams p; // white 1e20, scale 0.18
    EstimateToneMapGlobal(image, p);
    EXPECT_NEAR(p.measuredWhite, 2.0f, 1e-6f);
    EXPECT_GT(p.key, 0.0f);
    EXPECT_FLOAT_EQ(Px(image, 0, 0)[0], 2.0f); // the estimate never writes
    ApplyToneMapGlobal(image, p);
    EXPECT_NEAR(Px(image, 0, 0)[0], 1.0f, 1e-5f);
    EXPECT_LT(Px(image, 2, 0)[0], Px(image, 1, 0)[0]);
}

TEST(ToneMapPhotoreceptor, UncoveredPixelsAreRescaledButNotMapped)
{
    ZImage image(3, 1, ZImage::RGBA, 32, true);
    // The first pixel has alpha 0 and counts as uncovered; the other two are covered.
    const float px[3][4] = {{0.3f, 0.3f, 0.3f, 0.0f}, {0.5f, 0.5f, 0.5f, 1.0f}, {2.0f, 1.0f, 0.5f, 1.0f}};
    for (int x = 0; x < 3; ++x)
        for (int c = 0; c < 4; ++c)
            Px(image, x, 0)[c] = px[x][c];
    ToneMapParams p;
    EstimateToneMapPhotoreceptor(image, p);
    EXPECT_LE(p.outMin, 1.0f);
    EXPECT_GE(p.outMax, 0.0f);
    // Strict, because the rescaling divides by outMax - outMin.
    EXPECT_LT(p.outMin, p.outMax);
    EXPECT_FLOAT_EQ(Px(image, 1, 0)[0], 0.5f);
    ApplyToneMapPhotoreceptor(image, p);
    EXPECT_NEAR(Px(image, 0, 0)[0], (0.3f - p.outMin) / (p.outMax - p.outMin), 1e-5f);
    EXPECT_EQ(Px(image, 0, 0)[3], 0.0f); // alpha untouched
    for (int x = 1; x < 3; ++x)
        for (int c = 0; c < 3; ++c) {
            EXPECT_GE(Px(image, x, 0)[c], -1e-5f);
            EXPECT_LE(Px(image, x, 0)[c], 1.0f + 1e-5f);
        }

    // A flat picture gives degenerate statistics; the result is still finite.
    ZImage flat = Rgb({{0.4f, 0.4f, 0.4f}, {0.4f, 0.4f, 0.4f}});
    ToneMapParams q;
    EstimateToneMapPhotoreceptor(flat, q);
    ApplyToneMapPhotoreceptor(flat, q);
    EXPECT_TRUE(std::isfinite(Px(flat, 0, 0)[0]));
}

TEST(LuminanceRange, ResetWidenAndSkipTinyValues)
{
    // The black and the negative pixel must be left out, or the minimum would not be 1. With reset
    // the incoming bounds are ignored; without it 2..2.5 grows to 1..3.
    ZImage image = Rgb({{1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f}, {-1.0f, -1.0f, -1.0f}, {3.0f, 3.0f, 3.0f}});
    float lo = 0.0f, hi = 0.0f;
    image.LuminanceRange(lo, hi, true);
    EXPECT_NEAR(lo, 1.0f, 1e-6f);
    EXPECT_NEAR(hi, 3.0f, 1e-6f);
    float lo2 = 2.0f, hi2 = 2.5f;
    image.LuminanceRange(lo2, hi2, false);
    EXPECT_NEAR(lo2, 1.0f, 1e-6f);
    EXPECT_NEAR(hi2, 3.0f, 1e-6f);
    float lo3 = 0.5f, hi3 = 10.0f;
    image.LuminanceRange(lo3, hi3, false); // only widens
    EXPECT_EQ(lo3, 0.5f);
    EXPECT_EQ(hi3, 10.0f);
}

TEST(ToneMapHDR, LogModeStretchesCountedRange)
{
    ZImage image(4, 1, ZImage::Grey, 32, true);
    float* p = Px(image, 0, 0);
    // The zero is not counted in the range but is still mapped. The logarithms of 0.01 and 100 are
    // about -2 and 2, so 1 lands at (0 + 2) / 4 = 0.5 and the zero at (-10 + 2) / 4 = -2, below
    // the range.
    p[0] = 0.01f; p[1] = 100.0f; p[2] = 1.0f; p[3] = 0.0f;
    image.ToneMapHDR(3);
    EXPECT_NEAR(p[0], 0.0f, 1e-6f);
    EXPECT_NEAR(p[1], 1.0f, 1e-6f);
    EXPECT_NEAR(p[2], 0.5f, 1e-6f);
    // The 1e-10 keeps the logarithm of zero finite, at -10.
    const double f0 = std::log10(double(0.01f) + 1e-10), f1 = std::log10(100.0 + 1e-10);
    EXPECT_NEAR(p[3], (-10.0 - f0) / (f1 - f0), 1e-5);
}

TEST(ToneMapHDR, RejectsIntegerAndEmptyImages)
{
    ZImage eight(2, 2, ZImage::RGB, 8, true);
    ZImage empty;
    float a = 0, b = 0;
    for (ZImage* image : {&eight, &empty}) {
        EXPECT_THROW(image->ToneMapHDR(3), ZException);
        EXPECT_THROW(image->LuminanceRange(a, b, true), ZException);
        EXPECT_THROW(image->NormalizeRange(0.0f, 1.0f, 2), ZException);
    }
    // Equal bounds neither divide by zero nor fail.
    ZImage flat(2, 1, ZImage::Grey, 32, true);
    flat.NormalizeRange(0.5f, 0.5f, 2);
    EXPECT_TRUE(std::isfinite(Px(flat, 0, 0)[0]));
}
