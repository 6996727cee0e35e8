/*
 * Checks the colour transform from its parameters to its lookup tables, its per-pixel conversions,
 * and its text and vector forms. Setting fields does not update the tables: they follow when Apply
 * is called or the object is copied. Parameters that come from an optimiser vector or a stored
 * list are clamped on the way in, so the tables built from them stay finite.
 */
#include <gtest/gtest.h>

#include "ZImage/ColorTrf.h"

#include <QtCore/QLocale>

#include <cmath>
#include <limits>

TEST(ColorTrf, DefaultIsARampOfIOverN)
{
    ColorTrf t;
    t.Apply();
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(t.table[c][0], 0.0f);
        EXPECT_EQ(t.table[c][128], 0.5f);
        // The ramp divides by 256 and not by 255, so the last entry is 255/256 and never reaches
        // 1.
        EXPECT_EQ(t.table[c][255], 0.99609375f);
    }
    // The three tables of 256 floats take 3072 of these bytes.
    EXPECT_EQ(t.MemorySize(), 3112);
    EXPECT_EQ(t.ToString(), QStringLiteral("2.20 2.20 1.000000"));
}

TEST(ColorTrf, EnabledNeutralCurveAndExposureRatio)
{
    ColorTrf t;
    t.enabled = 1;
    t.Apply();
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(t.table[c][i], float(i) / 256.0f, 2e-6f) << i;

    ColorTrf half;
    half.enabled = 1;
    half.dT = 2.0f;
    half.Apply();
    // Doubling dT divides the radiance by 2, which after the 2.2 gamma divides each table entry by
    // about 1.37.
    const float factor = std::pow(2.0f, 1.0f / 2.2f);
    for (int i = 1; i < 256; ++i)
        EXPECT_NEAR(half.table[1][i] * factor, t.table[1][i], 2e-6f) << i;
}

TEST(ColorTrf, ZeroExposureRatioMeansNoCorrection)
{
    // Video frames carry no EXIF: a ratio of 0 must not divide the tables by zero.
    ColorTrf t;
    t.enabled = 1;
    t.dT = 0.0f;
    t.Apply();
    for (int i = 0; i < 256; ++i)
        EXPECT_NEAR(t.table[0][i], float(i) / 256.0f, 2e-6f);
    float r = 0.4f, g = 0.5f, b = 0.6f;
    t.PixelToRadiance(r, g, b);
    EXPECT_TRUE(std::isfinite(r) && std::isfinite(g) && std::isfinite(b));

    ColorTrf fromFile;
    // A stored ratio of 0 is accepted but replaced by the neutral 1.
    ASSERT_TRUE(fromFile.SetFromList(2, {2.2f, 2.2f, 0.0f}));
    EXPECT_EQ(fromFile.dT, 1.0f);
}

TEST(ColorTrf, RadianceRoundTripInsideTheClampRanges)
{
    struct Setting { int model; float dT, oeG, wbR, wbB, oeR, oeB, gIn; };
    // The settings pair ratios above and below 1 with offsets of both signs, so each direction of
    // the correction is inverted at least once.
    const Setting settings[] = {
        {6, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 2.2f},
        {6, 0.3f, 0.7f, 2.0f, 0.5f, 0.1f, -0.1f, 2.2f},
        {6, 4.0f, -0.7f, 0.5f, 2.0f, -0.1f, 0.1f, 1.0f},
        {3, 1e-3f, 0.35f, 1.0f, 1.0f, 0.0f, 0.0f, 1.8f},
    };
    const float colours[][3] = {{0.1f, 0.5f, 0.9f}, {0.02f, 0.98f, 0.4f}, {0.75f, 0.75f, 0.75f}};
    for (const Setting& s : settings) {
        ColorTrf t;
        t.modelType = s.model;
        t.dT = s.dT; t.oeG = s.oeG; t.wbR = s.wbR; t.wbB = s.wbB; t.oeR = s.oeR; t.oeB = s.oeB;
        t.gammaIn = s.gIn;
        for (const auto& col : colours) {
            float r = col[0], g = col[1], b = col[2];
            t.PixelToRadiance(r, g, b);
            t.RadianceToPixel(r, g, b);
            EXPECT_NEAR(r, col[0], 2e-4f);
            EXPECT_NEAR(g, col[1], 2e-4f);
            EXPECT_NEAR(b, col[2], 2e-4f);
        }
        // Negative input is clamped to 0 in both directions.
        float r = 0.0f, g = -0.5f, b = 0.0f;
        t.PixelToRadiance(r, g, b);
        EXPECT_EQ(g, 0.0f);
        r = 0.0f; g = -1.0f; b = 0.0f;
        t.RadianceToPixel(r, g, b);
        EXPECT_EQ(r, 0.0f);
        EXPECT_EQ(g, 0.0f);
    }
    // The warp keeps its ends and inverts itself.
    EXPECT_NEAR(ColorTrf::Warp(1.0f, 0.5f), 1.0f, 1e-6f);
    EXPECT_NEAR(ColorTrf::Warp(ColorTrf::Warp(0.3f, 0.4f), -0.4f), 0.3f, 1e-6f);
    EXPECT_GT(ColorTrf::Warp(0.5f, 0.3f), 0.5f);
}

TEST(ColorTrf, ParameterVectorsCountsAndClamps)
{
    // Indexed by model type; the first column is the count for parameter set 2, the second for set
    // 1.
    const int counts[7][2] = {{0, 0}, {1, 0}, {1, 1}, {2, 1}, {3, 0}, {3, 3}, {6, 3}};
    ColorTrf t;
    for (int m = 1; m <= 6; ++m) {
        t.SetModelType(m);
        EXPECT_EQ(t.ParamCount(2), counts[m][0]) << m;
        EXPECT_EQ(t.ParamCount(1), counts[m][1]) << m;
    }
    t.SetModelType(9);
    EXPECT_EQ(t.ParamCount(2), 0);

    t.SetModelType(6);
    t.oeG = 0.5f; t.oeR = 0.05f; t.oeB = -0.05f;
    // Set 1 holds the logarithm of dT, then wbR and wbB. The results are limited to 1e6 and to 0.5
    // to 2, and the three offsets, which this set lacks, are cleared.
    const float exposure[3] = {std::log(1e9f), 3.0f, 0.25f};
    t.SetParams(exposure, 1);
    EXPECT_EQ(t.dT, 1e6f);
    EXPECT_EQ(t.wbR, 2.0f);
    EXPECT_EQ(t.wbB, 0.5f);
    EXPECT_EQ(t.oeG, 0.0f);
    EXPECT_EQ(t.oeR, 0.0f);
    EXPECT_EQ(t.oeB, 0.0f);
    // exp(-200) is too small for a float, so the lower limit keeps dT from becoming 0.
    const float tiny[3] = {-200.0f, 1.0f, 1.0f};
    t.SetParams(tiny, 1);
    EXPECT_EQ(t.dT, 1e-6f);

    // Get then Set with the same set returns the same parameters.
    ColorTrf a;
    a.SetModelType(6);
    a.dT = 1.7f; a.oeG = -0.3f; a.wbR = 1.2f; a.wbB = 0.8f; a.oeR = 0.04f; a.oeB = -0.02f;
    float v[6];
    a.GetParams(v, 2);
    EXPECT_NEAR(v[0], std::log(1.7f), 1e-6f);
    ColorTrf b;
    b.SetModelType(6);
    b.SetParams(v, 2);
    // dT passes through a logarithm and back and may be slightly off; the other parameters are
    // copied and compare exactly.
    EXPECT_NEAR(b.dT, 1.7f, 1e-5f);
    EXPECT_EQ(b.oeG, -0.3f);
    EXPECT_EQ(b.wbR, 1.2f);
    EXPECT_EQ(b.wbB, 0.8f);
    EXPECT_EQ(b.oeR, 0.04f);
    EXPECT_EQ(b.oeB, -0.02f);
}

TEST(ColorTrf, TextForms)
{
    ColorTrf t;
    t.SetModelType(4);
    t.oeG = -0.5f;
    EXPECT_EQ(t.ToString(), QStringLiteral("2.20 2.20 -0.500000 0.000000 0.000000"));
    // An unknown model writes the two gammas and no parameters.
    t.SetModelType(7);
    EXPECT_EQ(t.ToString(), QStringLiteral("2.20 2.20"));
    t.SetModelType(6);
    t.dT = 2.5f; t.oeG = 0.1f; t.wbR = 1.5f; t.wbB = 0.75f; t.oeR = 0.05f; t.oeB = -0.05f;
    EXPECT_EQ(t.ToDebugString(), QStringLiteral("dT  2.500 | oeG  0.10 | wbR 1.500 | wbB 0.750 | oeR  0.05 | oeB -0.05"));

    // Round trip through the stored text.
    QList<float> values;
    for (const QString& part : t.ToString().split(QLatin1Char(' '), Qt::SkipEmptyParts))
        values.append(part.toFloat());
    ColorTrf back;
    ASSERT_TRUE(back.SetFromList(6, values));
    EXPECT_EQ(back.modelType, 6);
    EXPECT_FLOAT_EQ(back.dT, 2.5f);
    EXPECT_FLOAT_EQ(back.wbB, 0.75f);
    EXPECT_FLOAT_EQ(back.oeB, -0.05f);
}

TEST(ColorTrf, TextFormIgnoresTheUserLocale)
{
    // Project files carry this text: a comma locale must not change it.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    ColorTrf t;
    t.SetModelType(3);
    t.dT = 1234.5f;
    t.oeG = 0.25f;
    const QString text = t.ToString();
    const QString debug = t.ToDebugString();
    // The default locale is put back before the comparisons, so their own output and later tests
    // are not affected. A German locale would have written 1234,500000.
    QLocale::setDefault(saved);
    EXPECT_EQ(text, QStringLiteral("2.20 2.20 1234.500000 0.250000"));
    EXPECT_EQ(debug, QStringLiteral("dT  1234.500 | oeG  0.25 | wbR 1.000 | wbB 1.000 | oeR  0.00 | oeB  0.00"));
}

TEST(ColorTrf, SetFromListTable)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case { int type; QList<float> values; bool ok; int typeAfter; float gammaIn; };
    const Case cases[] = {
        {5, {2.2f, 2.2f, 1.0f, 1.0f}, false, 5, 2.2f},     // one value short
        {7, {1.0f, 1.0f}, true, 7, 1.0f},                  // unknown type: gammas only
        {2, {1.8f}, false, 2, 2.2f},                       // fewer than two values
        {2, {0.0f, 2.2f, 1.0f}, false, 2, 2.2f},           // gamma 0 rejected
        {2, {-1.0f, 2.2f, 1.0f}, false, 2, 2.2f},
        {2, {nan, 2.2f, 1.0f}, false, 2, 2.2f},
        {2, {2.2f, inf, 1.0f}, false, 2, 2.2f},
        {3, {1.0f, 2.2f, 3.0f, 0.2f}, true, 3, 1.0f},
    };
    for (const Case& c : cases) {
        ColorTrf t;
        // A value other than the default shows that a rejected list resets the parameters and does
        // not just leave them alone.
        t.dT = 5.0f;
        EXPECT_EQ(t.SetFromList(c.type, c.values), c.ok);
        EXPECT_EQ(t.modelType, c.typeAfter);
        EXPECT_FLOAT_EQ(t.gammaIn, c.gammaIn);
        if (!c.ok) {
            EXPECT_EQ(t.dT, 1.0f); // parameters back at their defaults
        }
    }

    // Values from a file get the optimiser's limits: no NaN or huge tables.
    ColorTrf t;
    // The list order is both gammas, dT, oeG, wbR, wbB, oeR, oeB. NaN becomes the neutral 0, while
    // infinities and large values stop at the nearest limit.
    ASSERT_TRUE(t.SetFromList(6, {2.2f, 2.2f, 1e12f, nan, 40.0f, -3.0f, 5.0f, -inf}));
    EXPECT_EQ(t.dT, 1e6f);
    EXPECT_EQ(t.oeG, 0.0f);
    EXPECT_EQ(t.wbR, 2.0f);
    EXPECT_EQ(t.wbB, 0.5f);
    EXPECT_EQ(t.oeR, 0.1f);
    EXPECT_EQ(t.oeB, -0.1f);
    t.enabled = 1;
    t.Apply();
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i)
            ASSERT_TRUE(std::isfinite(t.table[c][i]));
}

TEST(ColorTrf, CopyRebuildsTables)
{
    ColorTrf a;
    a.enabled = 1;
    a.dT = 2.0f;
    // Apply was never called on a, so correct values in b can come only from a rebuild, not from
    // copied tables. Entry 200 is 0.78125 / 1.37, about 0.570.
    ColorTrf b(a); // tables rebuilt from the copied parameters
    EXPECT_NEAR(b.table[1][200], 200.0f / 256.0f / std::pow(2.0f, 1.0f / 2.2f), 1e-5f);
    ColorTrf c;
    c = a;
    EXPECT_EQ(c.table[1][200], b.table[1][200]);
}
