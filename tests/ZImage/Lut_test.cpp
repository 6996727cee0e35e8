#include <gtest/gtest.h>

#include "ZImage/ZLut.h"
#include "ZImage/ZLutReader.h"
#include "ZImage/ZImage.h"
#include "DAzido/ZException.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace
{
class PlainLut : public ZLut
{
public:
    explicit PlainLut(int n) : ZLut(n) {}
    void Apply() override {}
};
}

TEST(ZLut, IdentityLookupAtBoundsAndInside)
{
    PlainLut lut(256);
    struct Case { float in; float out; };
    const Case cases[] = {
        {0.0f, 0.0f}, {1.0f, 1.0f}, {-3.0f, 0.0f}, {7.0f, 1.0f}, {0.5f, 0.5f},
        {127.0f / 255.0f, 127.0f / 255.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(lut.Lookup(0, c.in), c.out, 1e-6f) << c.in;
    // Entries are not extrapolated beyond the ends.
    lut.table[1][0] = 0.25f;
    lut.table[1][255] = 0.75f;
    EXPECT_EQ(lut.Lookup(1, -1.0f), 0.25f);
    EXPECT_EQ(lut.Lookup(1, 2.0f), 0.75f);
}

TEST(ZLut, NanAndEdgeValuesStayInsideTheTable)
{
    PlainLut lut(256);
    lut.table[0][0] = 0.125f;
    EXPECT_EQ(lut.Lookup(0, std::numeric_limits<float>::quiet_NaN()), 0.125f);
    // Just below hi: x rounds to N - 1; the result is the last entry, read without
    // touching entry N.
    const float justBelow = std::nextafter(1.0f, 0.0f);
    EXPECT_NEAR(lut.Lookup(0, justBelow), 1.0f, 1e-6f);
    // An infinite lower bound gives an infinite x: still a valid entry.
    lut.lo[2] = -std::numeric_limits<float>::infinity();
    const float v = lut.Lookup(2, 0.5f);
    EXPECT_TRUE(std::isfinite(v));
}

TEST(ZLut, AssignmentAndMemorySize)
{
    PlainLut small(256), large(1024);
    large.table[2][1000] = 42.0f;
    large.hi[1] = 3.0f;
    small = large;
    EXPECT_EQ(small.N, 1024);
    EXPECT_EQ(small.table[2][1000], 42.0f);
    EXPECT_EQ(small.hi[1], 3.0f);
    EXPECT_NE(small.table[2], large.table[2]);
    float* before = small.table[0];
    small = small;
    EXPECT_EQ(small.table[0], before);
    EXPECT_EQ(PlainLut(256).MemorySize(), 3096);
    EXPECT_EQ(PlainLut(1024).MemorySize(), 12312);
}

TEST(ZLut, ClampBringsBoundsAndEntriesIntoRange)
{
    PlainLut lut(16);
    lut.lo[0] = -0.5f;
    lut.hi[0] = 1.5f;
    lut.table[0][15] = 2.0f;
    lut.table[0][0] = -1.0f;
    lut.Clamp(0.0f, 1.0f);
    EXPECT_EQ(lut.lo[0], 0.0f);
    EXPECT_EQ(lut.hi[0], 1.0f);
    EXPECT_EQ(lut.table[0][15], 1.0f);
    EXPECT_EQ(lut.table[0][0], 0.0f);
}

TEST(ZLut, TransformWithLutMapsRgbAndSkipsUncoveredRgba)
{
    PlainLut lut(256);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i)
            lut.table[c][i] = 1.0f - float(i) / 255.0f; // inverting table

    ZImage rgb(3, 2, ZImage::RGB, 32, true);
    for (int y = 0; y < 2; ++y) {
        float* p = reinterpret_cast<float*>(rgb.Line(y));
        for (int i = 0; i < 9; ++i)
            p[i] = 0.25f;
    }
    TransformWithLut(lut, rgb);
    for (int y = 0; y < 2; ++y) {
        const float* p = reinterpret_cast<const float*>(rgb.Line(y));
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(p[i], 0.75f, 1e-6f);
    }

    ZImage rgba(2, 1, ZImage::RGBA, 32, true);
    float* p = reinterpret_cast<float*>(rgba.Line(0));
    const float px[8] = {0.25f, 0.5f, 1.0f, 0.0f, 0.25f, 0.5f, 1.0f, 0.5f};
    for (int i = 0; i < 8; ++i)
        p[i] = px[i];
    TransformWithLut(lut, rgba);
    EXPECT_EQ(p[0], 0.25f); // alpha 0: untouched
    EXPECT_EQ(p[1], 0.5f);
    EXPECT_EQ(p[2], 1.0f);
    EXPECT_EQ(p[3], 0.0f);
    EXPECT_NEAR(p[4], 0.75f, 1e-6f);
    EXPECT_NEAR(p[5], 0.5f, 1e-6f);
    EXPECT_NEAR(p[6], 0.0f, 1e-6f);
    EXPECT_EQ(p[7], 0.5f); // alpha never changes

    ZImage eight(2, 2, ZImage::RGB, 8, true);
    EXPECT_THROW(TransformWithLut(lut, eight), ZException);
}

// The reader that takes the bounds once must give what Lookup gives, bit for bit, one
// channel at a time and three at once, for every kind of range: powers of two (multiplied by the reciprocal), other ranges (still
// divided), ranges whose reciprocal would not be a normal number, and values at and
// around the bounds, outside them and not numbers.
TEST(ZLut, ReaderGivesLookupsResultsBitForBit)
{
    struct Range { float lo, hi; };
    const Range ranges[] = {
        {0.0f, 1.0f},       {0.0f, 0.5f},        {-1.0f, 1.0f},      {0.25f, 0.5f},      {0.0f, 4.0f},
        {0.0f, 0.8f},       {0.1f, 0.9f},        {0.3f, 0.30000001f}, {0.0f, 0x1p-127f},  {0.0f, 0x1p127f},
        {-0x1p127f, 0x1p127f}, {0.5f, 0.5f},     {0.7f, 0.2f},       {-std::numeric_limits<float>::infinity(), 1.0f},
    };
    PlainLut lut(1024);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < lut.N; ++i)
            lut.table[c][i] = std::sin(0.01f * float(i * (c + 1))) * 0.5f + 0.5f;
    constexpr int rangeCount = int(sizeof ranges / sizeof ranges[0]);
    for (int k = 0; k < rangeCount; ++k)
    {
        // Each channel its own range, so that the three lanes of the vector form mix
        // multiplied and divided ranges.
        for (int c = 0; c < 3; ++c)
        {
            lut.lo[c] = ranges[(k + c) % rangeCount].lo;
            lut.hi[c] = ranges[(k + c) % rangeCount].hi;
        }
        const ZLutReader reader(lut);
        std::vector<float> values = {-1e30f, 1e30f, 0.0f, 1.0f, std::numeric_limits<float>::quiet_NaN(),
                                     std::numeric_limits<float>::denorm_min()};
        for (int c = 0; c < 3; ++c)
        {
            const Range& q = ranges[(k + c) % rangeCount];
            for (float b : {q.lo, q.hi, std::nextafter(q.lo, 1e30f), std::nextafter(q.hi, -1e30f)})
                values.push_back(b);
            for (int step = 0; step <= 4096; ++step)
                values.push_back(q.lo + (q.hi - q.lo) * float(step) / 4096.0f);
        }
        for (int step = 0; step <= 1000; ++step)
            values.push_back(float(step) / 997.0f - 0.001f);
        for (float v : values)
        {
            for (int c = 0; c < 3; ++c)
            {
                const float want = lut.Lookup(c, v), got = reader.Lookup(c, v);
                ASSERT_TRUE(std::memcmp(&want, &got, sizeof(float)) == 0)
                    << "channel " << c << " range [" << lut.lo[c] << ", " << lut.hi[c] << "] value " << v << ": "
                    << want << " vs " << got;
            }
#ifdef __SSE2__
            // The three channels at once, the fourth lane passed through.
            alignas(16) float lanes[4] = {v, v, v, 0.25f};
            _mm_store_ps(lanes, reader.LookupRGB(_mm_load_ps(lanes)));
            for (int c = 0; c < 3; ++c)
            {
                const float want = lut.Lookup(c, v);
                ASSERT_TRUE(std::memcmp(&want, &lanes[c], sizeof(float)) == 0)
                    << "lane " << c << " range [" << lut.lo[c] << ", " << lut.hi[c] << "] value " << v << ": "
                    << want << " vs " << lanes[c];
            }
            EXPECT_EQ(lanes[3], 0.25f);
#endif
        }
    }
}
