// The keypoint path on pictures of the synthetic rig: keys extracted from each
// camera's picture, matched through the kd-tree, and validated by a pair model;
// the kept matches must be true correspondences of the rig.
#include "kernel/detect/PairModels.h"
#include "kernel/detect/SiftContext.h"
#include "support/BlobPicture.h"
#include "support/KeyMatches.h"
#include "support/SyntheticRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>

namespace
{
using SyntheticRig::CameraSpec;
using SyntheticRig::Lens;
using SyntheticRig::Rig;

CameraSpec Camera(Lens lens, int w, int h, double fov, double yaw, double pitch, double roll)
{
    CameraSpec s;
    s.lens = lens;
    s.width = w;
    s.height = h;
    s.fovDeg = fov;
    s.yawDeg = yaw;
    s.pitchDeg = pitch;
    s.rollDeg = roll;
    return s;
}

// One pair of cameras with the pair model to fit. The model number selects what is fitted, while
// lensModel describes the pictures; the two are passed on separately.
struct RigPairCase
{
    const char* name;
    CameraSpec a, b;
    int model;
    int lensModel;  // passed to the dispatcher
    int minInliers; // true inliers expected at least
};

// Describes a rig camera in the form the pair models take. The lens becomes 1 for fisheye, 2 for
// equirectangular and 0 otherwise. A fisheye without a circle radius of its own gets half the
// shorter side, so 640 by 640 gives 320.
std::unique_ptr<ImageDef> Definition(const CameraSpec& s)
{
    auto def = std::make_unique<ImageDef>();
    def->width = s.width;
    def->height = s.height;
    def->lensModel = s.lens == Lens::Fisheye ? 1 : s.lens == Lens::Equirectangular ? 2 : 0;
    if (s.lens == Lens::Fisheye)
        def->fisheyeRadius = s.circleRadius > 0 ? s.circleRadius : std::min(s.width, s.height) / 2.0;
    return def;
}

// The returned list belongs to ctx and must not be used after it. The colour picture may go at the
// end of this function because the grey values are first written to an image in the context's
// pool, which takes rows before columns.
const SiftKey* Keys(SiftContext& ctx, const Rig& rig, int i)
{
    ZImage picture;
    rig.Picture(i, picture);
    SiftImage* grey = ctx.CreateFloatImage(picture.Height(), picture.Width(), SiftContext::ImagePool);
    picture.GetGrey(*grey);
    return ctx.ExtractKeys(grey, 2, 5000, 0.9f);
}
} // namespace

TEST(SiftRig, MatchesKeptByThePairModelsAreTrue)
{
    const RigPairCase cases[] = {
        {"rectilinear, homography", Camera(Lens::Rectilinear, 640, 480, 70, 0, 0, 0),
         Camera(Lens::Rectilinear, 640, 480, 70, 30, 4, 3), 1, 0, 60},
        {"rectilinear, camera and lens", Camera(Lens::Rectilinear, 640, 480, 75, 10, -5, 0),
         Camera(Lens::Rectilinear, 640, 480, 60, 35, 0, 5), 3, 0, 60},
        {"fisheye, common field of view", Camera(Lens::Fisheye, 640, 640, 180, 0, 0, 0),
         Camera(Lens::Fisheye, 640, 640, 180, 50, 5, 0), 2, 1, 60},
    };
    for (const RigPairCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Rig rig({c.a, c.b});
        SiftContext ca, cb;
        const SiftKey* ka = Keys(ca, rig, 0);
        const SiftKey* kb = Keys(cb, rig, 1);
        const CMatch2D m = KeyMatches::Nearest(ka, kb);
        const int n = m.Count();
        ASSERT_GT(n, 50);

        const auto da = Definition(c.a);
        const auto db = Definition(c.b);
        // Offers every match as a candidate; the inliers that come back are indices into m, as the
        // contains test below relies on.
        QVector<qint32> all;
        for (int i = 0; i < n; ++i)
            all.push_back(i);
        CMatrix rotation(3, 3);
        const QVector<qint32> inliers =
            FindAlgorithms::RansacPairModel(c.model, all, 10, m, n, rotation, 0, c.lensModel, *da, *db);

        // A kept match is true when camera b sees camera a's point within 3 pixels.
        int right = 0, trueMatches = 0;
        for (int i = 0; i < n; ++i) {
            double lon, lat, x, y;
            // Row 1 of the points is the column and row 0 the row, so they are passed as x, y. The
            // order of the && chain matters: lon and lat are set only once Unproject has
            // succeeded, and x and y once Project has.
            const bool ok = rig.Unproject(0, m.points1.Get(1, i), m.points1.Get(0, i), lon, lat) &&
                            rig.Project(1, lon, lat, x, y) &&
                            std::hypot(x - m.points2.Get(1, i), y - m.points2.Get(0, i)) < 3.0;
            trueMatches += ok;
            if (ok && inliers.contains(i))
                ++right;
        }
        std::printf("%-30s keys %d/%d, %d matches (%d true), %d kept (%d true)\n", c.name, CountKeys(ka),
                    CountKeys(kb), n, trueMatches, static_cast<int>(inliers.size()), right);
        EXPECT_GE(right, c.minInliers);
        // The count of true kept matches is held against three bounds: a fixed minimum, nine
        // tenths of what was kept, so few false matches slip in, and eight tenths of the true
        // ones, so a model cannot pass by keeping very little. With 100 true matches and 85 kept,
        // at least 80 must be both.
        EXPECT_GE(right, static_cast<int>(inliers.size()) * 9 / 10);
        EXPECT_GE(right, trueMatches * 8 / 10);
    }
}
