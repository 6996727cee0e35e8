// The automatic panorama on the rigs people most often build, through the
// application's road (support/CommonRigs.h): overlapping pairs linked, every camera
// placed within a fraction of a degree, the field of view found; a picture nothing
// links is named and left out of the render; the result does not depend on the
// number of threads.

#include "DAzido/ToolkitModule.h"
#include "ZImage/ImageModule.h"
#include "kernel/detect/FindPanorama.h"
#include "support/CommonRigs.h"
#include "support/DetectRig.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace DetectCommonRigsTest
{
using CommonRigs::Shape;
using SyntheticRig::Lens;
using SyntheticRig::Rig;

class CommonRig : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ImageModule::Init(nullptr);
        ToolkitModule::threadCount = 4;
    }
    static void TearDownTestSuite() { ImageModule::Shutdown(); }
    void SetUp() override { ASSERT_TRUE(dir.IsValid()); }

    QStringList Write(const Rig& rig, bool video = false)
    {
        QStringList paths;
        for (int i = 0; i < rig.Count(); ++i)
        {
            paths << (video ? CommonRigs::WriteVideoFrame(rig, i, dir.Path()) : CommonRigs::WriteFrame(rig, i, dir.Path()));
            EXPECT_FALSE(paths.back().isEmpty()) << "camera " << i;
        }
        return paths;
    }

    ScratchDir dir;
};

// What each rig reaches. Every pair of cameras that sees a common part of the
// sphere (at least half a percent of a picture, CommonRigs::Overlaps) is linked,
// also the thin, stretched strips between a ring camera's top or bottom edge and
// the corners of a camera looking straight up or down.
struct Expectation
{
    int rig;
    int pairs;           // overlapping pairs of the rig, every one linked
    double worstDeg;     // camera rotation error, at most
    double fieldDeg;     // field-of-view error, at most
    double scale;        // of the pictures (detection reads at most about half a megapixel)
    bool sanitized;      // also run in the sanitized build
    bool video = false;  // frames through H.264 instead of JPEG
};

class CommonRigs_ : public CommonRig, public ::testing::WithParamInterface<Expectation>
{
};

TEST_P(CommonRigs_, OverlappingPairsLinkedAndEveryCameraPlaced)
{
    const Expectation e = GetParam();
    if (TestSupport::Sanitized() && !e.sanitized)
        GTEST_SKIP() << "full-size rig, optimised build only";
    if (e.video && !CommonRigs::HasVideoCoder())
        GTEST_SKIP() << "ffmpeg is not installed";
    const Shape shape = CommonRigs::Shapes(e.scale)[size_t(e.rig)];
    const Rig rig(shape.cameras);
    const QStringList paths = Write(rig, e.video);
    ASSERT_FALSE(paths.contains(QString()));
    QStringList errors;
    const CommonRigs::Outcome o = CommonRigs::Run(rig, shape, paths, nullptr, &errors);
    std::printf("%s%s: %s\n", shape.name.c_str(), e.video ? " (H.264)" : "", CommonRigs::Describe(o).c_str());
    EXPECT_EQ(o.panoramas, 1);
    EXPECT_EQ(o.wrongLinks, 0);
    EXPECT_EQ(o.unlinked, 0);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(o.overlapping, e.pairs);
    EXPECT_EQ(o.linked, o.overlapping) << CommonRigs::Describe(o);
    EXPECT_LE(o.worstDeg, e.worstDeg);
    EXPECT_LE(o.fovErrDeg, e.fieldDeg);
}

INSTANTIATE_TEST_SUITE_P(Rigs, CommonRigs_,
                         ::testing::Values(Expectation{0, 9, 0.05, 0.1, 0.5, false},   // ring of 5 + up, 120 degrees
                                           Expectation{1, 18, 0.05, 0.1, 1.0, false},  // ring of 6 + up + down, full size
                                           Expectation{2, 4, 0.03, 0.05, 1.0, false},   // ring of 4, 100 degrees
                                           Expectation{3, 6, 0.04, 0.05, 1.0, false},  // 4 fisheyes of 190 degrees, halved for detection
                                           Expectation{4, 15, 0.04, 0.05, 0.5, false}, // 6 fisheyes of 190 degrees
                                           Expectation{5, 1, 0.04, 0.05, 0.5, true},   // 2 back-to-back fisheyes of 200 degrees
                                           // Full-size frames through H.264, as the video reader gives them:
                                           // its blocks cost the ring of four about 0.02 degrees.
                                           Expectation{0, 9, 0.05, 0.1, 1.0, false, true},
                                           Expectation{1, 18, 0.05, 0.1, 1.0, false, true},
                                           Expectation{2, 4, 0.05, 0.05, 1.0, false, true},
                                           // Four small 110-degree cameras, as in the video workflow's rig.
                                           Expectation{6, 4, 0.05, 0.05, 1.0, true, false},
                                           Expectation{6, 4, 0.06, 0.12, 1.0, false, true}),
                         [](const ::testing::TestParamInfo<Expectation>& i) {
                             return "Rig" + std::to_string(i.param.rig) + (i.param.video ? "H264" : "");
                         });

TEST_F(CommonRig, PictureWithoutLinksIsNamedAndLeftOutOfTheRender)
{
    // Three cameras of a ring of four, and a fourth picture of another world.
    Shape shape = CommonRigs::Shapes(TestSupport::Sanitized() ? 0.5 : 1.0)[2];
    const Rig rig(shape.cameras);
    const Rig elsewhere(shape.cameras, SyntheticRig::Sphere(0.4, 77));
    QStringList paths = Write(rig);
    paths[3] = CommonRigs::WriteFrame(elsewhere, 3, dir.Path());
    QStringList errors;
    std::unique_ptr<PanoDef> pano;
    CommonRigs::Run(rig, shape, paths, &pano, &errors);
    ASSERT_TRUE(pano);
    ASSERT_EQ(pano->ImageCount(), 4);
    int hidden = -1;
    for (int k = 0; k < 4; ++k)
        if (!pano->IsImageVisible(k))
            hidden = k;
    ASSERT_GE(hidden, 0);
    EXPECT_EQ(pano->Image(hidden)->GetFileName(), QStringLiteral("cam3.jpg"));
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(pano->IsImageVisible(k), k != hidden) << k;
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0],
              QStringLiteral("No control point links cam3.jpg to the other pictures: it is left out of the render."));
}

TEST_F(CommonRig, StackMatesOfLinkedPicturesStayInTheRender)
{
    // A darker bracket of every camera in its stack: brackets get no control points
    // of their own, their stack places them.
    if (TestSupport::Sanitized())
        GTEST_SKIP() << "eight pictures, optimised build only";
    const Rig rig(CommonRigs::Shapes(0.5)[2].cameras);
    DetectRig::Pictures pics;
    std::vector<std::vector<ImageDef*>> stacks;
    for (int i = 0; i < rig.Count(); ++i)
        stacks.push_back({pics.Add(rig, i, dir.Path(), QStringLiteral("a")),
                          pics.Add(rig, i, dir.Path(), QStringLiteral("b"), 0.6)});
    auto group = DetectRig::MakeGroup(stacks);
    group->singlePanorama = 1;
    group->ransacModel = 2;
    FindPanorama detector(group.get());
    QStringList errors;
    QObject::connect(detector.Connector(), &ZMessageConnector::errorMessage,
                     [&errors](const QString& e) { errors << e; });
    QVector<PanoDef*> found = detector.Detect();
    ASSERT_EQ(found.size(), 1);
    std::unique_ptr<PanoDef> pano(found[0]);
    for (int k = 0; k < pano->ImageCount(); ++k)
        EXPECT_TRUE(pano->IsImageVisible(k)) << k;
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
}

TEST_F(CommonRig, DetectionDoesNotDependOnTheThreadCount)
{
    const Shape shape = CommonRigs::Shapes(TestSupport::Sanitized() ? 0.4 : 1.0)[2];
    const Rig rig(shape.cameras);
    DetectRig::Pictures pics;
    std::vector<std::vector<ImageDef*>> stacks;
    for (int i = 0; i < rig.Count(); ++i)
        stacks.push_back({pics.Add(rig, i, dir.Path(), QStringLiteral("cam"))});
    const auto detect = [&](int threads) {
        ToolkitModule::threadCount = threads;
        auto group = DetectRig::MakeGroup(stacks);
        group->siftQuality = 2;
        group->siftCpNumber = 100;
        group->ransacModel = 2;
        group->singlePanorama = 1;
        FindPanorama detector(group.get());
        QVector<PanoDef*> found = detector.Detect();
        ToolkitModule::threadCount = 4;
        return found.size() == 1 ? std::unique_ptr<PanoDef>(found[0]) : nullptr;
    };
    // One thread against team sizes that split the pictures, pairs and keys unevenly
    // (two threads for four pictures, three for six pairs) and more threads than work.
    const std::unique_ptr<PanoDef> one = detect(1);
    ASSERT_TRUE(one);
    const int n = one->ImageCount();
    int links = 0;
    for (int a = 0; a < n; ++a)
        for (int b = a + 1; b < n; ++b)
            links += one->matches[size_t(a)][size_t(b)].Count() > 0;
    // The sanitized build takes an uneven split and more threads than work.
    const std::vector<int> teams = TestSupport::Sanitized() ? std::vector<int>{3, 8} : std::vector<int>{2, 3, 4, 5, 8};
    for (const int threads : teams)
    {
        SCOPED_TRACE(threads);
        const std::unique_ptr<PanoDef> many = detect(threads);
        ASSERT_TRUE(many);
        ASSERT_EQ(many->ImageCount(), n);
        for (int a = 0; a < n; ++a)
            for (int b = 0; b < n; ++b)
            {
                ASSERT_EQ(one->NbPoints[size_t(a)][size_t(b)], many->NbPoints[size_t(a)][size_t(b)]) << a << "," << b;
                const CMatch2D& x = one->matches[size_t(a)][size_t(b)];
                const CMatch2D& y = many->matches[size_t(a)][size_t(b)];
                ASSERT_EQ(x.Count(), y.Count()) << a << "," << b;
                for (int c = 0; c < x.Count(); ++c)
                    for (int row = 0; row < 2; ++row)
                    {
                        ASSERT_EQ(x.points1.Get(row, c), y.points1.Get(row, c)) << a << "," << b << " point " << c;
                        ASSERT_EQ(x.points2.Get(row, c), y.points2.Get(row, c)) << a << "," << b << " point " << c;
                    }
            }
    }
    EXPECT_GE(links, TestSupport::Sanitized() ? 2 : 4);
}
} // namespace DetectCommonRigsTest
