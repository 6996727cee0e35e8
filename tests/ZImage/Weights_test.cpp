/*
 * Checks the 256-entry weight table behind a WeightProfile: its bell shape, lookup by pixel,
 * one-sided filling with ones, odd shape values and copying. SetGaussian rebuilds and enables the
 * table, and Eval reads it by interpolating between neighbouring entries.
 */
#include <gtest/gtest.h>

#include "ZImage/WeightTables.h"

#include <cmath>
#include <limits>

TEST(WeightProfile, DefaultBumpValues)
{
    WeightProfile p;
    EXPECT_FALSE(p.enabled);
    EXPECT_EQ(p.count, 256);
    EXPECT_FLOAT_EQ(p.table[128], 1.000001f);
    // Entries follow exp(-(d / s)²) + 1e-6, with d the distance from the peak and s the width
    // times the length of that side. Here s = 0.5 * 128 = 64, so entry 0 gives exp(-4) and entry
    // 64 gives exp(-1).
    EXPECT_FLOAT_EQ(p.table[0], float(double(std::exp(-4.0f)) + 1e-6));
    EXPECT_FLOAT_EQ(p.table[64], float(double(std::exp(-1.0f)) + 1e-6));
    // Light side: distance right x m = 64 above the peak.
    EXPECT_FLOAT_EQ(p.table[192], float(double(std::exp(-1.0f)) + 1e-6));

    WeightProfile q;
    q.SetGaussian(0.5f, 0.5f, 0.5f);
    EXPECT_TRUE(q.enabled);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(q.table[i], p.table[i]) << i;
}

TEST(WeightTable, EvalDisabledAndInterpolated)
{
    WeightProfile p;
    const float grey[3] = {0.5f, 0.5f, 0.5f};
    EXPECT_EQ(p.Eval(grey), 1.0f); // disabled weighs 1 whatever the entries
    p.SetEnabled(true);
    // Grey 0.5 falls at 0.5 * 255 = 127.5, halfway between the two entries.
    EXPECT_FLOAT_EQ(p.Eval(grey), 0.5f * p.table[127] + 0.5f * p.table[128]);
    const float bright[3] = {3.0f, 3.0f, 3.0f};
    const float dark[3] = {-1.0f, -1.0f, -1.0f};
    EXPECT_EQ(p.Eval(bright), p.table[255]);
    EXPECT_EQ(p.Eval(dark), p.table[0]);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float broken[3] = {nan, 0.5f, 0.5f};
    // NaN must end at entry 0, since it cannot be turned into a valid index.
    EXPECT_EQ(p.Eval(broken), p.table[0]);
    // Just below 1: the index may round to the last entry; never beyond it.
    const float top = std::nextafter(1.0f, 0.0f);
    const float nearTop[3] = {top, top, top};
    EXPECT_NEAR(p.Eval(nearTop), p.table[255], 1e-4f);
}

TEST(WeightProfile, FillOnesAboveAndBelow)
{
    WeightProfile p;
    const float below = p.table[127];
    // The peak entry 128 belongs to the upper part: it is overwritten here but kept by
    // FillOnesBelow.
    p.FillOnesAbove();
    for (int i = 128; i < 256; ++i)
        ASSERT_EQ(p.table[i], 1.0f);
    EXPECT_EQ(p.table[127], below);

    WeightProfile q;
    const float peak = q.table[128];
    q.FillOnesBelow();
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ(q.table[i], 1.0f);
    EXPECT_EQ(q.table[128], peak);
}

TEST(WeightProfile, ShapesFromFilesStayInsideTheTable)
{
    struct Case { float centre, left, right; };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {0.0f, 0.5f, 0.5f}, {1.0f, 0.5f, 0.5f}, {2.5f, 0.5f, 0.5f}, {-1.0f, 0.5f, 0.5f},
        {0.5f, 0.0f, 0.0f}, {0.5f, -2.0f, nan}, {nan, 0.3f, 0.3f},
    };
    for (const Case& c : cases) {
        WeightProfile p;
        p.SetGaussian(c.centre, c.left, c.right);
        // Also fails for NaN, because comparisons with it are false.
        EXPECT_GE(p.centre, 0.0f);
        EXPECT_LE(p.centre, 1.0f);
        for (int i = 0; i < p.count; ++i)
            ASSERT_TRUE(std::isfinite(p.table[i])) << c.centre << " " << c.left << " " << i;
        // Run for centres at both ends too, where one side of the table is empty.
        p.FillOnesAbove();
        p.FillOnesBelow();
    }
    WeightProfile lowEnd;
    lowEnd.SetGaussian(0.0f, 0.5f, 0.5f); // no dark side: peak at entry 0
    EXPECT_FLOAT_EQ(lowEnd.table[0], 1.000001f);
    WeightProfile highEnd;
    highEnd.SetGaussian(1.0f, 0.5f, 0.5f); // no light side
    // The peak position is 256, one past the last entry, so entry 255 is at distance 1 and s is
    // 0.5 * 256.
    EXPECT_FLOAT_EQ(highEnd.table[255], float(double(std::exp(-1.0f / (0.25f * 256.0f * 256.0f))) + 1e-6));
}

TEST(WeightTable, CopyAndAssign)
{
    WeightProfile a;
    a.SetGaussian(0.3f, 0.2f, 0.4f);
    WeightProfile b;
    b = a;
    EXPECT_TRUE(b.enabled);
    EXPECT_EQ(b.centre, 0.3f);
    // Each profile needs its own entries; with shared storage, reshaping one would change the
    // other.
    EXPECT_NE(b.table, a.table);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(b.table[i], a.table[i]);
    WeightProfile c(a);
    EXPECT_NE(c.table, a.table);
    EXPECT_EQ(c.table[10], a.table[10]);
}
