// Packing cameras into the conditioned parameter vector and back.

#include "kernel/optim/CameraParameters.h"
#include "support/OptimRig.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Builds three cameras whose values differ by index, so a value packed into or read from the wrong
// block shows up as a mismatch. Camera 0 has zero yaw, roll and offsets but non-zero K1, K2 and
// K3, so tests on offsets must look at camera 1 or 2.
std::vector<CCamera> ThreeCameras(int model = LensModel_standard)
{
    std::vector<CCamera> cams;
    for (int i = 0; i < 3; ++i)
    {
        RigCamera r;
        r.model = model;
        // A fisheye's F is its field of view in radians, not pixels, so it gets 3.0 where the
        // others get 900, 910 and 920.
        r.F = model == LensModel_fisheye ? 3.0 : 900.0 + 10.0 * i;
        r.yawDeg = 30.0 * i;
        r.pitchDeg = 5.0 - i;
        r.rollDeg = 2.0 * i;
        r.K1 = 0.01 * (i + 1);
        r.K2 = -0.002 * (i + 1);
        r.K3 = 0.0005 * (i + 1);
        r.offX = 1.5 * i;
        r.offY = -2.0 * i;
        cams.push_back(OptimRig::MakeCamera(r));
    }
    return cams;
}
} // namespace

TEST(OptimParameters, LayoutOfTheVector)
{
    struct Case
    {
        bool sharedFocal, sharedDistortion;
        int model;
        int perCamera, sharedCount;
    };
    // A plain block holds three rotation values and one focal. Sharing moves the focal or the lens
    // values out of the blocks into a single shared group: with both flags, K1 and offsets, 3 per
    // camera plus 1 + 1 + 2 = 4 shared gives 3 * 3 + 4 = 13. MatrixH takes nine values per camera
    // in place of rotation and focal, so sharedFocal adds nothing there. Polynomial adds no value
    // at all.
    const Case cases[] = {
        {false, false, 0, 4, 0},
        {true, false, 0, 3, 1},
        {false, false, OptimUnknowns::K1 | OptimUnknowns::Offsets, 7, 0},
        {true, true, OptimUnknowns::K1 | OptimUnknowns::Offsets, 3, 4},
        {false, true, OptimUnknowns::K1 | OptimUnknowns::K2 | OptimUnknowns::K3, 4, 3},
        {true, true, OptimUnknowns::MatrixH | OptimUnknowns::K1, 9, 1},
        {false, false, OptimUnknowns::MatrixH | OptimUnknowns::K1, 10, 0},
        {true, false, OptimUnknowns::Polynomial, 3, 1},
    };
    for (const Case& c : cases)
    {
        std::vector<CCamera> cams = ThreeCameras();
        OptimUnknowns u;
        u.sharedFocal = c.sharedFocal;
        u.sharedDistortion = c.sharedDistortion;
        u.model = c.model;
        int count = -1;
        std::vector<double> x;
        PackCameraParameters(cams, {0, 1, 2}, {}, count, x, u);
        EXPECT_EQ(u.perCamera, c.perCamera) << c.model;
        EXPECT_EQ(u.sharedCount, c.sharedCount) << c.model;
        EXPECT_EQ(count, 3 * c.perCamera + c.sharedCount);
        EXPECT_EQ(int(x.size()), count);
        // With no fixed picture the first listed camera has to anchor the panorama; a non-empty
        // fixed list, as in the next call, releases it.
        EXPECT_EQ(u.fixFirst, 1);
        PackCameraParameters(cams, {0, 1, 2}, {5}, count, x, u);
        EXPECT_EQ(u.fixFirst, 0);
    }
}

TEST(OptimParameters, ValuesAreConditionedInBlockOrder)
{
    std::vector<CCamera> cams = ThreeCameras();
    OptimUnknowns u;
    u.model = OptimUnknowns::K1 | OptimUnknowns::K3 | OptimUnknowns::Offsets;
    int count;
    std::vector<double> x;
    // The list order sets the block order, not the picture index, so {2, 0} puts picture 2 first.
    PackCameraParameters(cams, {2, 0}, {}, count, x, u);
    // 3 rotation + focal + K1 + K3 + 2 offsets = 8. This stops the test on a mismatch because the
    // indices below depend on it.
    ASSERT_EQ(u.perCamera, 8);
    // Block of list position 0 is picture 2.
    double rx, ry, rz;
    CMatrix::ToRotationVector(cams[2].R, rx, ry, rz);
    EXPECT_DOUBLE_EQ(x[0], rx);
    // The conditioning factor is a float. The double literal 0.0002 differs from it by more than
    // EXPECT_DOUBLE_EQ tolerates, hence the cast.
    EXPECT_DOUBLE_EQ(x[3], 920.0 * static_cast<double>(0.0002f));
    EXPECT_DOUBLE_EQ(x[4], 0.03);
    // Without K2 the block closes up, so K3 directly follows K1.
    EXPECT_DOUBLE_EQ(x[5], 0.0015);
    EXPECT_DOUBLE_EQ(x[6], 3.0 * static_cast<double>(0.1f));
    EXPECT_DOUBLE_EQ(x[7], -4.0 * static_cast<double>(0.1f));
    EXPECT_DOUBLE_EQ(x[8 + 3], 900.0 * static_cast<double>(0.0002f));
    // K2 is not an unknown: packing clears it; offsets stay.
    EXPECT_EQ(cams[2].K2, 0.0);
    EXPECT_EQ(cams[1].K2, -0.004); // not listed
}

TEST(OptimParameters, OnlyK1ClearsK2K3AndHButKeepsOffsets)
{
    std::vector<CCamera> cams = ThreeCameras();
    // A non-identity entry, so that the reset of H by packing can be observed.
    MatrixElementAt(cams[1].H, 0, 1) = 0.5;
    OptimUnknowns u;
    u.model = OptimUnknowns::K1;
    int count;
    std::vector<double> x;
    PackCameraParameters(cams, {0, 1}, {}, count, x, u);
    for (int i : {0, 1})
    {
        EXPECT_EQ(cams[size_t(i)].K2, 0.0);
        EXPECT_EQ(cams[size_t(i)].K3, 0.0);
        EXPECT_EQ(cams[size_t(i)].H.Get(0, 1), 0.0);
        EXPECT_EQ(cams[size_t(i)].H.Get(2, 2), 1.0);
    }
    // Camera 1 is checked because camera 0's offsets are zero from the start.
    EXPECT_EQ(cams[1].OFFSET_X, 1.5);
    EXPECT_EQ(cams[1].OFFSET_Y, -2.0);
    EXPECT_NE(cams[1].K1, 0.0);
}

TEST(OptimParameters, RoundTripKeepsValuesAndSharesFromTheFirstCamera)
{
    std::vector<CCamera> cams = ThreeCameras();
    // Packing itself can change the cameras, so the reference copy is taken before it.
    const std::vector<CCamera> before = cams;
    OptimUnknowns u;
    u.model = OptimUnknowns::K1 | OptimUnknowns::K2 | OptimUnknowns::K3 | OptimUnknowns::Offsets;
    int count;
    std::vector<double> x;
    // The non-empty fixed list frees camera 0, so its orientation makes the round trip too.
    PackCameraParameters(cams, {0, 1, 2}, {7}, count, x, u);
    UnpackCameraParameters(cams, {0, 1, 2}, u, x.data());
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_LT(OptimRig::AngleBetween(cams[size_t(i)].R, before[size_t(i)].R), 1e-9);
        EXPECT_NEAR(cams[size_t(i)].F, before[size_t(i)].F, 1e-9);
        EXPECT_NEAR(cams[size_t(i)].K2, before[size_t(i)].K2, 1e-15);
        EXPECT_NEAR(cams[size_t(i)].OFFSET_Y, before[size_t(i)].OFFSET_Y, 1e-12);
    }

    cams = before;
    cams[1].Model = LensModel_fisheye;
    cams[1].F = 3.0;
    // Starts from fresh unknowns so that nothing set by the first packing carries over.
    u = OptimUnknowns();
    u.sharedFocal = true;
    u.sharedDistortion = true;
    u.model = OptimUnknowns::K1 | OptimUnknowns::Offsets;
    PackCameraParameters(cams, {0, 1, 2}, {}, count, x, u);
    UnpackCameraParameters(cams, {0, 1, 2}, u, x.data());
    // Shared focal of camera 0 (900 px) divided by each camera's own factor.
    EXPECT_NEAR(cams[2].F, 900.0, 1e-9);
    // The shared value 900 * 0.0002 = 0.18 divided by the fisheye factor 10 gives 0.018 rad, which
    // the clamp raises to its lower limit of about 2.094.
    EXPECT_NEAR(cams[1].F, CameraConditioning::ClampFocal(LensModel_fisheye, 900.0 * static_cast<double>(0.0002f) / 10.0),
                1e-12);
    // Camera 2 had K1 = 0.03 and now takes camera 0's 0.01.
    EXPECT_NEAR(cams[2].K1, before[0].K1, 1e-15);
    EXPECT_NEAR(cams[2].OFFSET_X, before[0].OFFSET_X, 1e-12);
}

TEST(OptimParameters, FirstCameraKeepsItsOrientationWithoutFixedPictures)
{
    for (int model : {0, int(OptimUnknowns::MatrixH)})
    {
        std::vector<CCamera> cams = ThreeCameras();
        const CMatrix R0 = cams[0].R;
        OptimUnknowns u;
        u.model = model;
        int count;
        std::vector<double> x;
        PackCameraParameters(cams, {0, 1}, {}, count, x, u);
        // Shifts every entry, including those of camera 0, so an orientation that stays put proves
        // unpacking ignores them.
        for (double& v : x)
            v += 0.05;
        UnpackCameraParameters(cams, {0, 1}, u, x.data());
        // The single-camera path must hold the first camera in the same way as the full one.
        UnpackOneCameraParameters(cams, 0, {0, 1}, u, x.data());
        EXPECT_EQ(OptimRig::AngleBetween(cams[0].R, R0), 0.0);
        if (model == 0)
        {
            // Only the orientation is held; the focal still moves, by 0.05 / 0.0002 = 250 px to
            // about 1150.
            EXPECT_NEAR(cams[0].F, 900.0 + 0.05 / static_cast<double>(0.0002f), 1e-6);
            EXPECT_GT(OptimRig::AngleBetween(cams[1].R, ThreeCameras()[1].R), 1.0);
        }
        else
        {
            // In matrix mode the first camera's H is held as well, while camera 1's entry goes
            // from 1 to 1.05.
            EXPECT_EQ(cams[0].H.Get(0, 0), 1.0);
            EXPECT_NEAR(cams[1].H.Get(0, 0), 1.05, 1e-12);
            EXPECT_EQ(u.perCamera, 9);
        }
    }
}

TEST(OptimParameters, ClampsPerLensModel)
{
    struct Case
    {
        int model;
        bool focal;
        double in, out;
    };
    const double nan = std::nan("");
    // Standard focals have a lower limit of 100 px and pass unchanged at 1e6; fisheye focals stay
    // within 120 to 220 degrees, in radians. Distortion limits are the floats 0.3 and 0.9 widened
    // to double, written out in full because the comparison is exact. Equirectangular values pass
    // through.
    const Case cases[] = {
        {LensModel_standard, true, 50.0, 100.0},
        {LensModel_standard, true, 1e6, 1e6},
        {LensModel_fisheye, true, 1.0, 2.0943951023931953},
        {LensModel_fisheye, true, 4.0, 3.839724354387525},
        {LensModel_fisheye, true, 3.0, 3.0},
        {LensModel_equirectangular, true, 0.5, 0.5},
        {LensModel_standard, false, 0.5, 0.30000001192092896},
        {LensModel_standard, false, -0.5, -0.30000001192092896},
        {LensModel_fisheye, false, 0.5, 0.5},
        {LensModel_fisheye, false, -1.5, -0.8999999761581421},
        {LensModel_equirectangular, false, 7.0, 7.0},
    };
    for (const Case& c : cases)
    {
        const double v = c.focal ? CameraConditioning::ClampFocal(c.model, c.in)
                                 : CameraConditioning::ClampDistortion(c.model, c.in);
        EXPECT_EQ(v, c.out) << c.model << " " << c.in;
    }
    // NaN must come through rather than turn into a limit. It stands outside the table because NaN
    // never compares equal to itself.
    EXPECT_TRUE(std::isnan(CameraConditioning::ClampFocal(LensModel_standard, nan)));
    EXPECT_TRUE(std::isnan(CameraConditioning::ClampDistortion(LensModel_fisheye, nan)));
}
