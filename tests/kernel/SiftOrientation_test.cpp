#include "kernel/detect/SiftContext.h"
#include "support/BlobPicture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr int N = 64;

// Magnitude and orientation images with the value of fn(row, col) on the odd lattice.
template <class Fn>
void FillGradients(SiftContext& ctx, SiftImage*& mag, SiftImage*& ori, Fn fn)
{
    mag = FlatPicture(ctx, N, N, 0.0f);
    ori = FlatPicture(ctx, N, N, 0.0f);
    for (int r = 1; r < N - 1; r += 2)
        for (int c = 1; c < N - 1; c += 2) {
            float m, o;
            fn(r, c, m, o);
            mag->pixels[r][c] = m;
            ori->pixels[r][c] = o;
        }
}
} // namespace

TEST(SiftOrientation, OneDirectionGivesOneKeyAtThatAngle)
{
    for (float angle : {-2.5f, -1.0f, 0.0f, 0.7f, 2.0f, 3.1f}) {
        SiftContext ctx;
        SiftImage *mag, *ori;
        FillGradients(ctx, mag, ori, [angle](int, int, float& m, float& o) {
            m = 1.0f;
            o = angle;
        });
        SiftKey* head = ctx.AssignOrientations(mag, ori, 1.7f, 1.5f, 32.3f, 31.7f, 0.05f, nullptr);
        ASSERT_EQ(CountKeys(head), 1) << angle;
        EXPECT_LT(std::fabs(std::remainder(head->orientation - angle, 2 * M_PI)), 0.03) << angle;
        EXPECT_FLOAT_EQ(static_cast<float>(head->row), (32.3f + 0.5f) * 1.5f - 0.5f);
        EXPECT_FLOAT_EQ(static_cast<float>(head->column), (31.7f + 0.5f) * 1.5f - 0.5f);
        EXPECT_FLOAT_EQ(static_cast<float>(head->scale), 1.5f * 1.7f);
        EXPECT_FLOAT_EQ(static_cast<float>(head->contrast), 0.05f);
        EXPECT_EQ(head->next, nullptr);
        ASSERT_NE(head->descriptor, nullptr);
    }
}

TEST(SiftOrientation, TwoEqualPeaksGiveTwoKeysHigherBinFirst)
{
    SiftContext ctx;
    SiftImage *mag, *ori;
    // Left half points one way, right half the opposite way, symmetric about the key.
    FillGradients(ctx, mag, ori, [](int, int c, float& m, float& o) {
        m = 1.0f;
        o = c < 32 ? -1.5f : 1.5f;
    });
    SiftKey* sentinel = static_cast<SiftKey*>(ctx.AllocFromPool(sizeof(SiftKey), SiftContext::KeyPool));
    *sentinel = SiftKey{};
    SiftKey* head = ctx.AssignOrientations(mag, ori, 1.7f, 1.0f, 31.0f, 32.0f, 0.05f, sentinel);
    ASSERT_EQ(CountKeys(head), 3);
    EXPECT_NEAR(head->orientation, 1.5, 0.05);
    EXPECT_NEAR(head->next->orientation, -1.5, 0.05);
    EXPECT_EQ(head->next->next, sentinel);
}

TEST(SiftOrientation, NoGradientMakesNoKeyAndAZeroDescriptor)
{
    SiftContext ctx;
    SiftImage *mag, *ori;
    FillGradients(ctx, mag, ori, [](int, int, float& m, float& o) {
        m = 0.0f;
        o = 1.0f;
    });
    EXPECT_EQ(ctx.AssignOrientations(mag, ori, 1.7f, 1.0f, 32.0f, 32.0f, 0.05f, nullptr), nullptr);

    SiftKey key{};
    key.orientation = 0.3;
    ctx.MakeDescriptor(&key, mag, ori, 1.7f, 32.0f, 32.0f);
    ASSERT_NE(key.descriptor, nullptr);
    for (int i = 0; i < 36; ++i)
        EXPECT_EQ(key.descriptor[i], 0) << i;
}

TEST(SiftDescriptor, ComponentsAreClippedAndBytesBounded)
{
    SiftContext ctx;
    SiftImage *mag, *ori;
    // Every gradient along the key's own orientation: all weight in bin 0 of each cell.
    FillGradients(ctx, mag, ori, [](int, int, float& m, float& o) {
        m = 5.0f;
        o = 0.4f;
    });
    SiftKey key{};
    key.orientation = 0.4;
    ctx.MakeDescriptor(&key, mag, ori, 2.0f, 32.0f, 32.0f);
    int largest = 0, norm2 = 0;
    for (int i = 0; i < 36; ++i) {
        largest = std::max<int>(largest, key.descriptor[i]);
        norm2 += key.descriptor[i] * key.descriptor[i];
        if (i % 4 == 2) {
            EXPECT_EQ(key.descriptor[i], 0) << "opposite orientation bin " << i;
        }
    }
    // Before clipping the centre cell alone would exceed 0.2 of the norm; after the
    // second normalisation no byte can pass 255 and the vector keeps its length.
    EXPECT_LE(largest, 255);
    EXPECT_GT(norm2, 450 * 450);
    // The centre cell is among the largest components.
    EXPECT_GE(key.descriptor[1 * 12 + 1 * 4 + 0], largest - 60);
}

TEST(SiftDescriptor, RelativeOrientationJustBelowFullTurnSpillsIntoFirstBin)
{
    SiftContext ctx;
    SiftImage *mag, *ori;
    FillGradients(ctx, mag, ori, [](int, int, float& m, float& o) {
        m = 1.0f;
        o = -0.2f; // relative to 0: below 2 pi, position 3.87 of 4 bins
    });
    SiftKey key{};
    key.orientation = 0.0;
    ctx.MakeDescriptor(&key, mag, ori, 2.0f, 32.0f, 32.0f);
    const quint8* centre = key.descriptor + 1 * 12 + 1 * 4;
    EXPECT_GT(centre[3], 0);
    EXPECT_GT(centre[0], centre[3]);
    EXPECT_EQ(centre[1], 0);
    EXPECT_EQ(centre[2], 0);
}
