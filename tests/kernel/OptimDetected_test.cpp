// The optimiser on control points found by the detector in synthetic-rig pictures,
// with no start cameras: the whole pass recovers the rig.

#include "DAzido/ToolkitModule.h"
#include "ZImage/ImageModule.h"
#include "kernel/detect/FindPanorama.h"
#include "kernel/document/PanoDef.h"
#include "kernel/optim/OptimizePanorama.h"
#include "support/DetectRig.h"
#include "support/OptimRig.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>

#include <cmath>
#include <memory>

namespace
{
using SyntheticRig::Lens;
using SyntheticRig::Rig;

// The image library is started once for the whole suite and shut down after its last test, while
// each test gets a directory of its own. pics is declared after dir, so it is destroyed first.
class OptimDetected : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ImageModule::Init(nullptr);
        ToolkitModule::threadCount = 4;
    }
    static void TearDownTestSuite() { ImageModule::Shutdown(); }
    void SetUp() override { ASSERT_TRUE(dir.IsValid()); }

    ScratchDir dir;
    DetectRig::Pictures pics;
};
} // namespace

TEST_F(OptimDetected, SixRectilinearCamerasFromDetectedPoints)
{
    const Rig rig(Rig::Ring(6, Lens::Rectilinear, 960, 720, 90.0, 5.0));
    std::vector<std::vector<ImageDef*>> stacks;
    QStringList paths;
    for (int i = 0; i < rig.Count(); ++i)
    {
        ImageDef* p = pics.Add(rig, i, dir.Path(), QStringLiteral("cam"));
        ASSERT_NE(p, nullptr);
        stacks.push_back({p});
        paths << p->fullPath;
    }
    auto group = DetectRig::MakeGroup(stacks);
    group->siftQuality = 2;
    FindPanorama detector(group.get());
    QVector<PanoDef*> found = detector.Detect();
    ASSERT_EQ(found.size(), 1);
    // The size check above must pass before found[0] is read. From here the unique_ptr owns the
    // panorama that Detect returned as a raw pointer.
    std::unique_ptr<PanoDef> detected(found[0]);

    // The detected points in a document of the rig's pictures in camera order, with the
    // truth cameras kept aside and the EXIF focal of a real camera (whole millimetres).
    auto doc = rig.Document(2000, 1000, paths);
    // The truth is kept by value, because Optimize writes its result into doc->pano.cameras and
    // the comparison at the end needs both.
    const std::vector<CCamera> truth = doc->pano.cameras;
    const int n = rig.Count();
    std::vector<int> camera(static_cast<size_t>(n), 0);
    // The detector may order its pictures differently from the rig, so each one is traced back to
    // its rig camera through its ImageDef pointer.
    for (int k = 0; k < n; ++k)
        camera[size_t(k)] = pics.sources.value(detected->images[size_t(k)].data()).camera;
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b)
        {
            // Row and column are both renumbered. If detected picture 0 is camera 4 and picture 1
            // is camera 2, matches[0][1] goes to matches[4][2]; the loops visit both orders of a
            // pair, so matches[1][0] goes to [2][4].
            doc->pano.matches[size_t(camera[size_t(a)])][size_t(camera[size_t(b)])] = detected->matches[size_t(a)][size_t(b)];
            doc->pano.NbPoints[size_t(camera[size_t(a)])][size_t(camera[size_t(b)])] = detected->NbPoints[size_t(a)][size_t(b)];
        }
    for (int i = 0; i < n; ++i)
    {
        ImageDef* def = doc->pictures[size_t(i)].get();
        def->hasExif = true;
        def->exif.focal35 = std::round(truth[size_t(i)].F / truth[size_t(i)].pixelsPerMm);
    }
    doc->pano.ResizeImageGeometry();

    OptimizePanorama opt(&doc->pano);
    OptimOptions o;
    o.stageLG = true;
    o.lgOption = true;
    o.stageF1 = true;
    o.stageL1 = true;
    // Points more than 3 pixels off the fit are cleaned before the last full fit.
    o.stageCBP = true;
    o.cbpMode = 0;
    o.cbpThreshold = 3.0f;
    o.stageF2 = true;
    o.stageL2 = true;
    opt.SetSettings(o);
    QElapsedTimer t;
    t.start();
    const double rms = opt.Optimize();
    double worst = 0.0, focal = 0.0;
    for (int i = 0; i < n; ++i)
    {
        // Orientations are compared relative to picture 0, since a fit is free to turn the whole
        // rig: if each R becomes R * Q, Q cancels in R * R0.Transpose(). Picture 0 therefore adds
        // no angle, but its focal still counts. The focal error is a fraction, so the limit 0.005
        // below means half a percent.
        const CCamera& c = doc->pano.cameras[size_t(i)];
        worst = std::max(worst, OptimRig::AngleBetween(c.R * doc->pano.cameras[0].R.Transpose(),
                                                      truth[size_t(i)].R * truth[0].R.Transpose()));
        focal = std::max(focal, std::abs(c.F / truth[size_t(i)].F - 1.0));
    }
    std::printf("whole pass on detected points: rms %.3f px, worst angle %.4f deg, worst focal %.4f %%, %lld ms\n", rms,
                worst, 100.0 * focal, static_cast<long long>(t.elapsed()));
    EXPECT_LT(rms, 2.0);
    EXPECT_LT(worst, 0.06);
    EXPECT_LT(focal, 0.005);
}
