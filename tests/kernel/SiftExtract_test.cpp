/*
 * Extracts keys from drawn pictures whose content is known and checks the pyramid sizes, the
 * limits on picture size, the form of the keys and how well they are found again in changed
 * copies. Each picture is made in the context that then extracts from it, and the returned keys
 * are read while that context is alive. Compare does the work for the copies: it maps each source
 * key through the known transform, looks for a matching key there, and returns shares that the
 * last test holds against a floor for each kind of change.
 */
#include "kernel/detect/SiftContext.h"
#include "support/BlobPicture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
constexpr int W = 420;
constexpr int H = 360;

struct Repeat
{
    double repeatability = 0.0;  // share of source keys found again in the copy
    double orientationOk = 0.0;  // share of those whose orientation followed the turn
    double nearestOk = 0.0;      // share of those whose descriptors are mutual nearest
    int sourceKeys = 0;
    int copyKeys = 0;
};

// Difference of two directions across the wrap: 3.1 and -3.1 are 6.2 apart as numbers but give
// about 0.08.
double AngleDiff(double a, double b) { return std::fabs(std::remainder(a - b, 2.0 * M_PI)); }

// Both pictures are drawn from the same blobs, the second through t, so t.Map gives the true place
// of each source key in the copy. The keys of one picture are not used to estimate anything about
// the other.
Repeat Compare(const PictureTransform& t, int w2, int h2)
{
    const auto blobs = MakeBlobs(W, H, 260, 7);
    SiftContext c1, c2;
    const auto keys1 = KeyVector(c1.ExtractKeys(DrawBlobs(c1, blobs, W, H, W, H), 2, 5000, 0.9f));
    const auto keys2 = KeyVector(c2.ExtractKeys(DrawBlobs(c2, blobs, W, H, w2, h2, t), 2, 5000, 0.9f));
    Repeat out;
    out.sourceKeys = static_cast<int>(keys1.size());
    out.copyKeys = static_cast<int>(keys2.size());
    int considered = 0, found = 0, oriented = 0, nearest = 0;
    for (const SiftKey* k : keys1) {
        double x, y;
        t.Map(k->column, k->row, W, H, w2, h2, x, y);
        // Leaves out keys that land outside the copy or within 20 pixels of its edge, so that they
        // do not count as lost. In a copy 420 wide, x from 20 to 399 is kept.
        if (x < 20 || y < 20 || x > w2 - 21 || y > h2 - 21)
            continue;
        ++considered;
        // The tolerance is in pixels of the copy and grows with the key: scale 4 in a copy
        // enlarged 1.5 times allows 3 pixels, while small keys get at least 1.5.
        const double tol = std::max(1.5, 0.5 * k->scale * t.scale);
        const SiftKey* best = nullptr;
        double bestAngle = 1e9;
        for (const SiftKey* m : keys2) {
            const double d = std::hypot(m->column - x, m->row - y);
            const double sr = m->scale / (k->scale * t.scale);
            if (d > tol || sr < 0.67 || sr > 1.5)
                continue;
            // One place can carry several keys that differ in orientation, so the candidate is
            // chosen by angle; choosing by distance could pick the wrong twin and count as a
            // failed orientation.
            const double a = AngleDiff(m->orientation, k->orientation + t.angle);
            if (a < bestAngle) {
                bestAngle = a;
                best = m;
            }
        }
        if (!best)
            continue;
        ++found;
        if (bestAngle < 0.2)
            ++oriented;
        // The corresponding key is the nearest descriptor among all keys of the copy.
        const int dBest = DescriptorDistance(k, best);
        // Only a strictly smaller distance counts against the match, so a tie still leaves it
        // nearest.
        bool isNearest = true;
        for (const SiftKey* m : keys2)
            if (m != best && DescriptorDistance(k, m) < dBest) {
                isNearest = false;
                break;
            }
        if (isNearest)
            ++nearest;
    }
    // With nothing to divide by, a share is 0 and fails its floor instead of becoming NaN.
    out.repeatability = considered ? double(found) / considered : 0.0;
    out.orientationOk = found ? double(oriented) / found : 0.0;
    out.nearestOk = found ? double(nearest) / found : 0.0;
    return out;
}
} // namespace

TEST(SiftExtract, PyramidOfAThousandPixelPicture)
{
    SiftContext ctx;
    ctx.ExtractKeys(FlatPicture(ctx, 1000, 1000, 90.0f), 2, 5000, 0.9f);
    // Each level is the one before divided by 1.5 and rounded down: 1000 gives 666, then 444, 296,
    // and 197 from 197.3. The level after 38 would be 25 and is not built.
    const int expected[] = {1000, 666, 444, 296, 197, 131, 87, 58, 38};
    ASSERT_EQ(ctx.LevelCount(), 9);
    for (int k = 0; k < 9; ++k) {
        EXPECT_EQ(ctx.LevelRows(k), expected[k]);
        EXPECT_EQ(ctx.LevelCols(k), expected[k]);
    }
}

TEST(SiftExtract, DegeneratePicturesGiveNoKeysAndNoCrash)
{
    struct Case
    {
        const char* name;
        int width, height;
        bool textured;
    };
    // The strips carry blobs, so their lack of keys comes from the 26 pixel side; the blank
    // picture is large enough, so there it comes from the missing contrast.
    const Case cases[] = {
        {"one pixel", 1, 1, false},
        {"26 rows", 300, 26, true},
        {"26 columns", 26, 300, true},
        {"blank", 300, 300, false},
    };
    for (const Case& c : cases) {
        SiftContext ctx;
        SiftImage* img = c.textured ? DrawBlobs(ctx, MakeBlobs(c.width, c.height, 40, 3), c.width, c.height,
                                                c.width, c.height)
                                    : FlatPicture(ctx, c.width, c.height, 128.0f);
        EXPECT_EQ(ctx.ExtractKeys(img, 2, 5000, 0.9f), nullptr) << c.name;
    }
}

TEST(SiftExtract, VeryWidePictureIsHandled)
{
    // Rows longer than 63994 pixels: more than a row buffer of the usual fixed size
    // (64002 floats) holds; keys come from the whole row, its far end too.
    constexpr int width = 66000, height = 64;
    SiftContext ctx;
    SiftImage* img = DrawBlobs(ctx, MakeBlobs(width, height, 5000, 11), width, height, width, height);
    const SiftKey* head = ctx.ExtractKeys(img, 2, 20000, 0.9f);
    const int n = CountKeys(head);
    EXPECT_GT(n, 150);
    EXPECT_LT(n, 66000);
    int farEnd = 0;
    for (const SiftKey* k = head; k; k = k->next) {
        ASSERT_TRUE(std::isfinite(k->row) && std::isfinite(k->column));
        EXPECT_GE(k->column, 0.0);
        EXPECT_LT(k->column, width);
        EXPECT_GE(k->row, 0.0);
        EXPECT_LT(k->row, height);
        // Adds 1 for each key in the last 1998 columns, which lie past the 64002 floats of the
        // usual buffer.
        farEnd += k->column >= 64002.0;
    }
    EXPECT_GT(farEnd, 0);
}

TEST(SiftExtract, KeysAreWellFormedAndBudgetChangesNothing)
{
    const auto blobs = MakeBlobs(W, H, 260, 7);
    SiftContext a, b, c;
    // The three runs differ only in the last two arguments. Even 10 with 0.5 must return the full
    // set of keys, in the same order, because the loop below compares them by index.
    const auto ka = KeyVector(a.ExtractKeys(DrawBlobs(a, blobs, W, H, W, H), 2, 5000, 0.9f));
    const auto kb = KeyVector(b.ExtractKeys(DrawBlobs(b, blobs, W, H, W, H), 2, 0, 0.0f));
    const auto kc = KeyVector(c.ExtractKeys(DrawBlobs(c, blobs, W, H, W, H), 2, 10, 0.5f));
    ASSERT_GT(ka.size(), 100u);
    ASSERT_EQ(ka.size(), kb.size());
    ASSERT_EQ(ka.size(), kc.size());
    for (size_t i = 0; i < ka.size(); ++i) {
        EXPECT_EQ(ka[i]->row, kb[i]->row);
        EXPECT_EQ(ka[i]->orientation, kc[i]->orientation);
        EXPECT_EQ(std::memcmp(ka[i]->descriptor, kb[i]->descriptor, 36), 0);
    }
    for (const SiftKey* k : ka) {
        EXPECT_GT(k->scale, 1.0);
        EXPECT_GE(k->orientation, -3.1416);
        EXPECT_LE(k->orientation, 3.1416);
        // The contrast is signed, hence the absolute value.
        EXPECT_GE(std::fabs(k->contrast), 0.02);
        int norm2 = 0;
        for (int i = 0; i < 36; ++i)
            norm2 += k->descriptor[i] * k->descriptor[i];
        // Unit vector times 512, truncated: the byte norm sits just below 512.
        EXPECT_GT(norm2, 400 * 400);
        // Truncating takes less than 1 from each of 36 components, so less than sqrt(36) = 6 from
        // the length, and it cannot lengthen the vector: 512 is a firm upper bound.
        EXPECT_LE(norm2, 512 * 512);
    }
    EXPECT_EQ(a.resolutionMode, 2);
}

TEST(SiftExtract, DoubledResolutionModesFindMoreKeysOnTheInputGrid)
{
    const auto blobs = MakeBlobs(200, 200, 80, 5);
    SiftContext m0, m2;
    const int n0 = CountKeys(m0.ExtractKeys(DrawBlobs(m0, blobs, 200, 200, 200, 200), 0, 0, 0.0f));
    const SiftKey* h2 = m2.ExtractKeys(DrawBlobs(m2, blobs, 200, 200, 200, 200), 2, 0, 0.0f);
    // 200 samples have 199 gaps, and 2 * 199 = 398 rows at the doubled resolution.
    EXPECT_EQ(m0.LevelRows(0), 398);
    EXPECT_GE(n0, CountKeys(h2));
    EXPECT_EQ(m0.resolutionMode, 0);
}

TEST(SiftExtract, KeysFoundAgainInTransformedCopies)
{
    struct Case
    {
        const char* name;
        PictureTransform t;
        int w2, h2;
        double repeat, orient, nearest;
    };
    // The copy's size must suit its transform: the quarter turn swaps W and H, and 1.5 times 420
    // by 360 is 630 by 540. The half-size copy keeps a quarter of the pixels, so fine detail is
    // lost and its floor is lowest.
    const Case cases[] = {
        {"brightened", {0.0, 1.0, 1.3, 10.0}, W, H, 0.95, 0.95, 0.9},
        {"rotated 30 degrees", {M_PI / 6, 1.0, 1.0, 0.0}, W, H, 0.65, 0.75, 0.75},
        {"rotated 90 degrees", {M_PI / 2, 1.0, 1.0, 0.0}, H, W, 0.8, 0.85, 0.85},
        {"scaled 1.5", {0.0, 1.5, 1.0, 0.0}, 630, 540, 0.85, 0.9, 0.9},
        {"scaled 0.5", {0.0, 0.5, 1.0, 0.0}, 210, 180, 0.5, 0.7, 0.75},
    };
    for (const Case& c : cases) {
        const Repeat r = Compare(c.t, c.w2, c.h2);
        SCOPED_TRACE(c.name);
        RecordProperty(c.name, std::to_string(r.repeatability));
        // Guards the shares below, which would mean little if they came from a handful of keys.
        EXPECT_GT(r.sourceKeys, 100);
        EXPECT_GE(r.repeatability, c.repeat) << r.sourceKeys << " / " << r.copyKeys;
        EXPECT_GE(r.orientationOk, c.orient);
        EXPECT_GE(r.nearestOk, c.nearest);
        std::printf("%-20s keys %4d/%4d repeat %.2f orient %.2f nearest %.2f\n", c.name, r.sourceKeys,
                    r.copyKeys, r.repeatability, r.orientationOk, r.nearestOk);
    }
}
