/*
 * Checks the pixel helpers by plain values: choosing a sample type from a bit depth, folding an
 * index into a row, and widening four samples to floats. The tests share no state and can run in
 * any order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>

#include "DAzido/ZException.h"
#include "ZImage/ZImagePixel.h"

TEST(Pixel, DepthDispatchGivesTheSampleTypeAndRefusesOtherDepths)
{
    EXPECT_EQ(ZImagePixel::ByDepth(8, [](auto t) { return int(std::is_same_v<decltype(t), uint8_t>); }), 1);
    EXPECT_EQ(ZImagePixel::ByDepth(16, [](auto t) { return int(std::is_same_v<decltype(t), uint16_t>); }), 1);
    EXPECT_EQ(ZImagePixel::ByDepth(32, [](auto t) { return int(std::is_same_v<decltype(t), float>); }), 1);
    for (int bits : {0, 1, 12, 24, 64, -8}) {
        // Shows that an unknown depth is refused before the callable runs, not after it.
        bool called = false;
        try {
            ZImagePixel::ByDepth(bits, [&](auto) { called = true; });
            ADD_FAILURE() << bits << " accepted";
        } catch (const ZException& e) {
            EXPECT_EQ(e.Message(), "Invalid Bitmap") << bits;
        }
        EXPECT_FALSE(called) << bits;
        EXPECT_FALSE(ZImagePixel::IsKnownDepth(bits)) << bits;
    }
}

TEST(Pixel, WrapIndexBringsAnyIndexIntoTheRow)
{
    // In C++ the remainder keeps the sign of the dividend: -5 % 4 is -1, and one more period of 4
    // gives the wanted 3.
    const struct
    {
        int c, n, want;
    } cases[] = {{0, 4, 0}, {3, 4, 3}, {4, 4, 0}, {9, 4, 1}, {-1, 4, 3}, {-4, 4, 0}, {-5, 4, 3},
                 {-3, 1, 0}, {2, 1, 0}};
    for (const auto& k : cases)
        EXPECT_EQ(ZImagePixel::WrapIndex(k.c, k.n), k.want) << k.c << " in " << k.n;
}

TEST(Pixel, WidenGivesTheFourSamplesAsFloats)
{
    const uint8_t b[4] = {0, 1, 128, 255};
    const uint16_t w[4] = {0, 1, 32768, 65535};
    const float f[4] = {-1.5f, 0.0f, 0.25f, 3.0e9f};
    const ZImagePixel::F4 vb = ZImagePixel::Widen4(b), vw = ZImagePixel::Widen4(w), vf = ZImagePixel::Widen4(f);
    for (int i = 0; i < 4; ++i) {
        // Exact equality holds because a float represents each integer up to 2^24.
        EXPECT_EQ(vb[i], float(b[i])) << i;
        EXPECT_EQ(vw[i], float(w[i])) << i;
        EXPECT_EQ(vf[i], f[i]) << i;
    }
}
