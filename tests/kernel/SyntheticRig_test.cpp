// The synthetic rig against the camera model: the pictures it draws with its own
// formulas must be what the document's cameras say they are.
#include "support/SyntheticRig.h"

#include "TestSupport.h"
#include "ZMath/CCamera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <random>

namespace
{
using SyntheticRig::CameraSpec;
using SyntheticRig::Lens;
using SyntheticRig::Rig;

struct RigCase
{
    // Also becomes the suffix of the test's name, so it must be unique and hold only letters,
    // digits and underscores.
    const char* name;
    CameraSpec spec;
};

// GoogleTest finds this by the type's namespace; without it a failing case would be printed as raw
// bytes.
void PrintTo(const RigCase& c, std::ostream* os) { *os << c.name; }

CameraSpec Spec(Lens lens, int w, int h, double fov, double yaw, double pitch, double roll,
                double k1 = 0.0, double k2 = 0.0, double circle = 0.0)
{
    CameraSpec s;
    s.lens = lens;
    s.width = w;
    s.height = h;
    s.fovDeg = fov;
    s.yawDeg = yaw;
    s.pitchDeg = pitch;
    s.rollDeg = roll;
    s.k1 = k1;
    s.k2 = k2;
    s.circleRadius = circle;
    return s;
}

// A lens centred on the pixel grid, as a PanoTools script states it: the document
// takes it through the same centre conversion as a script's import.
CameraSpec Centred(CameraSpec s)
{
    // The spec is a copy, so the table can hold the same lens with and without this flag.
    s.centredLens = true;
    return s;
}

// The last three cases repeat earlier lenses with the centred flag. Both parities matter for the
// centre: 301 x 223 has a middle pixel, 320 x 240 has none.
const RigCase kCases[] = {
    {"rectilinear", Spec(Lens::Rectilinear, 320, 240, 70.0, 30.0, 10.0, 0.0)},
    {"rectilinear_roll_barrel", Spec(Lens::Rectilinear, 301, 223, 95.0, -170.0, -35.0, 20.0, -0.08, 0.01)},
    {"rectilinear_pincushion", Spec(Lens::Rectilinear, 256, 256, 60.0, 175.0, 60.0, -5.0, 0.06)},
    {"fisheye_180", Spec(Lens::Fisheye, 320, 320, 180.0, 90.0, 0.0, 0.0)},
    {"fisheye_distorted_wide", Spec(Lens::Fisheye, 360, 300, 190.0, -120.0, 80.0, 40.0, 0.05, 0.0, 140.0)},
    {"equirectangular_tilted", Spec(Lens::Equirectangular, 400, 200, 360.0, 50.0, 25.0, -15.0)},
    {"rectilinear_centred", Centred(Spec(Lens::Rectilinear, 320, 240, 70.0, 30.0, 10.0, 0.0))},
    {"rectilinear_centred_odd", Centred(Spec(Lens::Rectilinear, 301, 223, 95.0, -170.0, -35.0, 20.0, -0.08, 0.01))},
    {"fisheye_centred", Centred(Spec(Lens::Fisheye, 360, 300, 190.0, -120.0, 80.0, 40.0, 0.05, 0.0, 140.0))},
};

class SyntheticRigCameras : public ::testing::TestWithParam<RigCase>
{
};

// A pixel's colour is the sphere's colour of the direction the document's camera
// gives for that pixel, and the rig's projection of a direction is the camera's.
TEST_P(SyntheticRigCameras, PicturesAgreeWithTheDocumentCameras)
{
    const CameraSpec spec = GetParam().spec;
    const Rig rig({spec}, SyntheticRig::Sphere(1.0, 7));
    ZImage picture;
    // Float samples keep rounding out of the comparison: in 8 bits it could reach 0.5 / 255, about
    // 0.00196, nearly the whole tolerance of 2e-3.
    rig.Picture(0, picture, 32);
    auto doc = rig.Document(720, 360);
    const CCamera& cam = doc->pano.cameras[0];

    int compared = 0;
    double worst = 0.0;
    for (int y = 0; y < spec.height; y += 3)
        for (int x = 0; x < spec.width; x += 3)
        {
            double lon, lat;
            // The rig decides only whether the pixel shows anything; pixels it cannot map must be
            // black and are left out of the count.
            if (!rig.Unproject(0, x, y, lon, lat))
            {
                const float* p = reinterpret_cast<const float*>(picture.Line(y)) + 3 * x;
                EXPECT_EQ(p[0] + p[1] + p[2], 0.0f) << "nothing shown is black";
                continue;
            }
            // Overwrites the rig's direction with the document camera's. Without this the picture
            // would be checked against the formulas that drew it.
            cam.PixelToSphere(x, y, lon, lat);
            const SyntheticRig::Colour c = rig.Texture().AtAngles(lon, lat);
            const float* p = reinterpret_cast<const float*>(picture.Line(y)) + 3 * x;
            worst = std::max({worst, std::fabs(p[0] - c.r), std::fabs(p[1] - c.g), std::fabs(p[2] - c.b)});
            ++compared;
        }
    // Keeps the test from passing on a nearly empty picture. For 320 x 240 the loop visits 107 *
    // 80 = 8560 pixels and more than 3840 must show something.
    EXPECT_GT(compared, spec.width * spec.height / 20);
    EXPECT_LT(worst, 2e-3);

    std::mt19937 rng(3);
    std::uniform_real_distribution<double> ux(1.0, spec.width - 2.0), uy(1.0, spec.height - 2.0);
    int projected = 0;
    for (int k = 0; k < 400; ++k)
    {
        double lon, lat;
        if (!rig.Unproject(0, ux(rng), uy(rng), lon, lat))
            continue;
        double xr, yr, xc, yc;
        // The direction came from a pixel of this picture, so failing to project it back is an
        // error, not a point to skip.
        ASSERT_TRUE(rig.Project(0, lon, lat, xr, yr));
        cam.SphereToPixel(lon, lat, xc, yc, true);
        // Compares the two projections with each other, not with the random pixel they started
        // from.
        ASSERT_NEAR(xc, xr, 1e-5) << lon << " " << lat;
        ASSERT_NEAR(yc, yr, 1e-5) << lon << " " << lat;
        ++projected;
    }
    EXPECT_GT(projected, 100);
}

INSTANTIATE_TEST_SUITE_P(Lenses, SyntheticRigCameras, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The truth panorama is the sphere over the document's own pixel grid, and the
// texture has detail at every scale without repeating.
TEST(SyntheticRig, TruthPanoramaFollowsTheDocumentGrid)
{
    const Rig rig(Rig::Ring(2, Lens::Rectilinear, 200, 150, 90.0));
    ZImage truth;
    rig.TruthPanorama(361, 181, truth, 16);
    auto doc = rig.Document(361, 181);
    for (int y = 0; y < 181; y += 9)
        for (int x = 0; x < 361; x += 7)
        {
            double lon, lat;
            // The direction comes from the document's grid, not the rig's, so a shift between the
            // two grids shows up as a colour error.
            doc->pano.PanoXYtoThetaPhi(x, y, lon, lat);
            const SyntheticRig::Colour c = rig.Texture().AtAngles(lon, lat);
            const uint16_t* p = reinterpret_cast<const uint16_t*>(truth.Line(y)) + 3 * x;
            // One step of 65535 allows for either rounding or truncation to 16 bits.
            ASSERT_NEAR(p[0], c.r * 65535.0, 1.0) << x << "," << y;
            ASSERT_NEAR(p[1], c.g * 65535.0, 1.0);
            ASSERT_NEAR(p[2], c.b * 65535.0, 1.0);
        }

    // Same seed, same colour; far-apart patches differ; neighbours a tenth of the
    // finest detail apart are close.
    const SyntheticRig::Sphere a(0.5, 1), b(0.5, 1), other(0.5, 2);
    double same = 0.0, seeds = 0.0, far = 0.0, near = 0.0;
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // 0.05 degrees in radians, a tenth of the 0.5 given to the spheres above.
    const double step = 0.05 * M_PI / 180.0;
    for (int k = 0; k < 500; ++k)
    {
        // Latitudes stay within 1.4 radians, about 80 degrees, because near a pole a change of
        // longitude hardly moves the direction.
        const double lon = M_PI * u(rng), lat = 1.4 * u(rng);
        const auto c1 = a.AtAngles(lon, lat), c2 = b.AtAngles(lon, lat), c3 = other.AtAngles(lon, lat);
        // The two changes complement each other: near the equator the 0.7 radians of longitude
        // separate the patches, at high latitudes the change of sign does.
        const auto c4 = a.AtAngles(lon + 0.7, -lat), c5 = a.AtAngles(lon + step, lat);
        same += std::fabs(c1.r - c2.r) + std::fabs(c1.g - c2.g) + std::fabs(c1.b - c2.b);
        seeds += std::fabs(c1.r - c3.r) + std::fabs(c1.g - c3.g) + std::fabs(c1.b - c3.b);
        far += std::fabs(c1.r - c4.r) + std::fabs(c1.g - c4.g) + std::fabs(c1.b - c4.b);
        near += std::fabs(c1.r - c5.r) + std::fabs(c1.g - c5.g) + std::fabs(c1.b - c5.b);
    }
    EXPECT_EQ(same, 0.0);
    // 500 directions times 3 channels make 1500 differences, so the limits are means per channel.
    EXPECT_GT(seeds / 1500.0, 0.1);
    EXPECT_GT(far / 1500.0, 0.1);
    EXPECT_LT(near / 1500.0, 0.02);
}

// Control points map to one direction through the two truth cameras; the pair's
// reverse entry holds the same points exchanged; noise is seeded.
TEST(SyntheticRig, ControlPointsAreExactAndSymmetric)
{
    std::vector<CameraSpec> specs = Rig::Ring(4, Lens::Rectilinear, 300, 220, 100.0);
    // Camera 4 looks straight up, and its 180-degree view reaches down to overlap every camera of
    // the ring.
    specs.push_back(Spec(Lens::Fisheye, 300, 300, 180.0, 0.0, 90.0, 0.0));
    const Rig rig(specs);
    auto doc = rig.Document(800, 400, {}, 25);
    const PanoDef& pano = doc->pano;
    int linked = 0;
    for (int a = 0; a < 5; ++a)
        for (int b = 0; b < 5; ++b)
        {
            const int n = pano.NbPoints[size_t(a)][size_t(b)];
            EXPECT_EQ(n, pano.NbPoints[size_t(b)][size_t(a)]);
            if (n == 0)
                continue;
            // Ordered pairs are counted, so each link adds 2: 4 links round the ring and 4 to the
            // fisheye make 16.
            ++linked;
            const CMatch2D& m = pano.matches[size_t(a)][size_t(b)];
            const CMatch2D& r = pano.matches[size_t(b)][size_t(a)];
            ASSERT_EQ(m.Count(), n);
            for (int k = 0; k < n; ++k)
            {
                EXPECT_EQ(m.points1.Get(0, k), r.points2.Get(0, k));
                EXPECT_EQ(m.points1.Get(1, k), r.points2.Get(1, k));
                double la, pa, lb, pb;
                // Row 0 of the points holds y and row 1 holds x, hence the reversed indices.
                pano.cameras[size_t(a)].PixelToSphere(m.points1.Get(1, k), m.points1.Get(0, k), la, pa);
                pano.cameras[size_t(b)].PixelToSphere(m.points2.Get(1, k), m.points2.Get(0, k), lb, pb);
                const double ca = std::cos(pa), cb = std::cos(pb);
                // The cosine of the angle between the two directions, by the spherical law of
                // cosines. Exceeding cos(1e-7) means they lie less than 1e-7 radians apart.
                const double dot = std::sin(pa) * std::sin(pb) + ca * cb * std::cos(la - lb);
                EXPECT_GT(dot, std::cos(1e-7)) << a << "-" << b << " point " << k;
            }
        }
    // Neighbours around the ring and each side camera with the zenith fisheye.
    EXPECT_EQ(linked, 2 * (4 + 4));
    EXPECT_EQ(pano.NbPoints[0][2], 0) << "opposite cameras do not overlap";

    const CMatch2D exact = rig.ControlPoints(0, 1, 200);
    const CMatch2D noisy = rig.ControlPoints(0, 1, 200, 0.5, 1);
    const CMatch2D again = rig.ControlPoints(0, 1, 200, 0.5, 1);
    // The loop pairs points by index, so noise may move points but must not drop any.
    ASSERT_EQ(noisy.Count(), exact.Count());
    double sum2 = 0.0;
    for (int k = 0; k < noisy.Count(); ++k)
    {
        EXPECT_EQ(noisy.points2.Get(1, k), again.points2.Get(1, k));
        const double d = noisy.points1.Get(1, k) - exact.points1.Get(1, k);
        sum2 += d * d;
    }
    // The root mean square shift in x must match the requested 0.5 pixels. With 200 normally
    // distributed shifts its own spread is about 0.5 / sqrt(400) = 0.025, well within the 0.1
    // allowed.
    EXPECT_NEAR(std::sqrt(sum2 / noisy.Count()), 0.5, 0.1);
}

TEST(SyntheticRig, WrittenPicturesReadBack)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.IsValid());
    const Rig rig(Rig::Ring(2, Lens::Fisheye, 120, 100, 185.0));
    const QStringList paths = rig.WritePictures(dir.Path());
    ASSERT_EQ(paths.size(), 2);
    auto doc = rig.Document(400, 200, paths);
    EXPECT_EQ(doc->pano.images[1]->fullPath, paths[1]);
    ZImage drawn, read;
    rig.Picture(1, drawn);
    read.ID_Read(paths[1], true);
    // Size and depth are asserted first because the comparison below reads 360 bytes from each of
    // 100 rows.
    ASSERT_EQ(read.Width(), 120);
    ASSERT_EQ(read.Height(), 100);
    ASSERT_EQ(read.BitsPerComponent(), 8);
    // Going row by row leaves out any padding after the 360 picture bytes. Exact equality requires
    // the pictures to be written without loss.
    for (int y = 0; y < 100; ++y)
        ASSERT_EQ(0, std::memcmp(drawn.Line(y), read.Line(y), 120 * 3)) << "row " << y;
}
} // namespace
