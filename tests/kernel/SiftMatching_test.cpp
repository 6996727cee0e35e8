// Keys of a picture and of a turned, scaled and brightened copy, matched through
// one kd-tree and checked by the pair models: the whole keypoint path on pictures
// whose true correspondence is known.
#include "kernel/detect/PairModels.h"
#include "kernel/detect/SiftContext.h"
#include "kernel/document/CMatch2D.h"
#include "support/BlobPicture.h"
#include "support/KeyMatches.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr int W = 480, H = 400;
} // namespace

TEST(SiftMatching, KeysMatchedThroughTheTreeGiveTheTrueTransform)
{
    const PictureTransform t{20.0 * M_PI / 180.0, 0.8, 1.2, -5.0};
    const int w2 = 440, h2 = 400;
    const auto blobs = MakeBlobs(W, H, 320, 21);
    SiftContext c0, c1;
    const SiftKey* k0 = c0.ExtractKeys(DrawBlobs(c0, blobs, W, H, W, H), 2, 5000, 0.9f);
    const SiftKey* k1 = c1.ExtractKeys(DrawBlobs(c1, blobs, W, H, w2, h2, t), 2, 5000, 0.9f);
    const CMatch2D m = KeyMatches::Nearest(k0, k1);
    const int n = m.Count();
    ASSERT_GT(n, 100);
    int truePairs = 0;
    for (int i = 0; i < n; ++i) {
        double x, y;
        t.Map(m.points1.Get(1, i), m.points1.Get(0, i), W, H, w2, h2, x, y);
        truePairs += std::hypot(x - m.points2.Get(1, i), y - m.points2.Get(0, i)) < 3.0;
    }

    CMatrix unused(3, 3);
    struct Model
    {
        const char* name;
        QVector<qint32> inliers;
    };
    const Model models[] = {
        {"similarity", FindAlgorithms::RansacSimilarityModel(m, n, 0)},
        {"homography", FindAlgorithms::RansacHomographyModel(m, n, unused, 0, 0, W, H, w2, h2)},
    };
    for (const Model& model : models) {
        int right = 0;
        for (qint32 i : model.inliers) {
            double x, y;
            t.Map(m.points1.Get(1, i), m.points1.Get(0, i), W, H, w2, h2, x, y);
            right += std::hypot(x - m.points2.Get(1, i), y - m.points2.Get(0, i)) < 3.0;
        }
        std::printf("%s: %d matches, %d true, %d inliers, %d of them true\n", model.name, n, truePairs,
                    static_cast<int>(model.inliers.size()), right);
        // Nearly every true match is kept and nearly every kept match is true.
        EXPECT_GE(right, truePairs * 9 / 10) << model.name;
        EXPECT_GE(right, static_cast<int>(model.inliers.size()) * 95 / 100) << model.name;
    }
    EXPECT_GE(truePairs, n / 2);
}
