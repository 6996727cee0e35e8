#include <gtest/gtest.h>

#include "ZImage/ColorHistogram.h"

#include <cmath>
#include <limits>

TEST(ColorHistogram, MapLevelAfterResetRange)
{
    ColorHistogram h;
    h.ResetRange();
    EXPECT_FLOAT_EQ(h.MapLevelR(1.0f), 1.0f / 1.00390625f);
    EXPECT_EQ(h.bins[0][254], 1);
    EXPECT_EQ(h.bins[3][254], 1);
    EXPECT_FLOAT_EQ(h.MapLevelG(0.5f), 0.5f / 1.00390625f);
    EXPECT_EQ(h.MapLevelB(3.0f), 1.0f);
    // A sample of exactly 0 is mapped but not counted.
    long long before = 0;
    for (int k = 0; k < ColorHistogram::kBins; ++k)
        before += h.bins[0][k];
    h.MapLevelR(0.0f);
    long long after = 0;
    for (int k = 0; k < ColorHistogram::kBins; ++k)
        after += h.bins[0][k];
    EXPECT_EQ(before, after);
    // NaN is neither counted out of bounds nor a crash.
    h.MapLevelR(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(h.MemorySize(), 20536);
}

TEST(ColorHistogram, ApplyIsIdentityOverTheResetRange)
{
    ColorHistogram h;
    h.ResetRange();
    h.Apply();
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(h.lo[c], 0.0f);
        EXPECT_FLOAT_EQ(h.hi[c], 1.00390625f);
        for (int i = 0; i < 1024; i += 31)
            EXPECT_NEAR(h.table[c][i], 1.00390625f * float(i) / 1023.0f, 1e-6f) << i;
    }
}

TEST(ColorHistogram, LevelSettersKeepMinusOneAndRejectBadValues)
{
    ColorHistogram h;
    EXPECT_TRUE(h.SetLevelsG(-1.0f, 0.8f, -1.0f));
    EXPECT_EQ(h.GUserMin, 0.0f);
    EXPECT_EQ(h.GUserMax, 0.8f);
    EXPECT_EQ(h.GGamma, 1.0f);
    EXPECT_FALSE(h.SetLevels(0.1f, 0.9f, 0.0f)); // gamma 0 from a file
    EXPECT_EQ(h.HGamma, 1.0f);
    EXPECT_EQ(h.HUserMin, 0.1f);
    EXPECT_FALSE(h.SetLevelsR(std::numeric_limits<float>::quiet_NaN(), -1.0f, -1.0f));
    EXPECT_EQ(h.RUserMin, 0.0f);
    // A range without width is refused and the old one kept.
    EXPECT_FALSE(h.SetRange(0.5f, 0.5f));
    EXPECT_FALSE(h.SetRange(1.0f, 0.0f));
    EXPECT_EQ(h.HMin, 1e-10f);
    EXPECT_TRUE(h.SetRange(0.0f, 2.0f));
    EXPECT_EQ(h.span, 2.0f);
    h.Apply();
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 1024; ++i)
            ASSERT_TRUE(std::isfinite(h.table[c][i]));
}

TEST(ColorHistogram, BlackAndWhitePointsFromPickedPixels)
{
    ColorHistogram h;
    h.SetRange(0.0f, 2.0f);
    h.SetBlackPoints(0.2f, 0.4f, 0.0f);
    h.SetWhitePoints(1.8f, 2.0f, 1.0f);
    EXPECT_FLOAT_EQ(h.RUserMin, 0.1f);
    EXPECT_FLOAT_EQ(h.GUserMin, 0.2f);
    EXPECT_FLOAT_EQ(h.BUserMax, 0.5f);
    EXPECT_FLOAT_EQ(h.GUserMax, 1.0f);
}

TEST(ColorHistogram, AutoLevels)
{
    // Spread histogram: 100 counts in each of bins 10..109.
    ColorHistogram h;
    for (int c = 0; c < 3; ++c)
        for (int k = 10; k < 110; ++k)
            h.bins[c][k] = 100;
    h.AutoLevels(1, 0.01f, 0.01f);
    // r = 100: bin 10 brings it to 0, bin 11 below 0, found at k = 12.
    EXPECT_FLOAT_EQ(h.RUserMin, 12.0f / 256.0f);
    EXPECT_FLOAT_EQ(h.RUserMax, 107.0f / 256.0f);
    EXPECT_EQ(h.HUserMin, 0.0f); // master untouched

    ColorHistogram combined;
    for (int c = 0; c < 3; ++c)
        for (int k = 10; k < 110; ++k)
            combined.bins[c][k] = 100;
    combined.AutoLevels(0, 0.01f, 0.01f);
    // r = 300 over bins of 300: found at k = 12, set one bin lower.
    EXPECT_FLOAT_EQ(combined.GUserMin, 11.0f / 256.0f);
    EXPECT_FLOAT_EQ(combined.BUserMax, 107.0f / 256.0f);

    // Empty histograms change nothing.
    ColorHistogram empty;
    empty.RUserMin = 0.2f;
    empty.AutoLevels(1, 0.01f, 0.01f);
    empty.AutoLevels(0, 0.01f, 0.01f);
    EXPECT_EQ(empty.RUserMin, 0.2f);
    EXPECT_EQ(empty.RUserMax, 1.0f);
}

TEST(ColorHistogram, FlatPictureKeepsThePreviousPoints)
{
    // Every sample in one bin would cross black over white and level all to black.
    for (int perChannel : {0, 1}) {
        ColorHistogram h;
        h.SetLevelsR(0.05f, 0.95f, -1.0f);
        for (int c = 0; c < 3; ++c)
            h.bins[c][128] = 5000;
        h.AutoLevels(perChannel, 0.01f, 0.01f);
        EXPECT_EQ(h.RUserMin, 0.05f) << perChannel;
        EXPECT_EQ(h.RUserMax, 0.95f) << perChannel;
        EXPECT_EQ(h.GUserMin, 0.0f) << perChannel;
        EXPECT_EQ(h.GUserMax, 1.0f) << perChannel;
    }
}

TEST(ColorHistogram, AssignmentCopiesEverythingButDoesNotApply)
{
    ColorHistogram a;
    a.SetRange(0.0f, 4.0f);
    a.SetLevelsB(0.1f, 0.7f, 2.0f);
    a.bins[6][100] = 7;
    ColorHistogram b;
    b.table[0][5] = 9.0f;
    ColorHistogram& ref = b;
    ref = a;
    EXPECT_EQ(b.HMax, 4.0f);
    EXPECT_EQ(b.BGamma, 2.0f);
    EXPECT_EQ(b.bins[6][100], 7);
    EXPECT_EQ(b.table[0][5], a.table[0][5]);
}
