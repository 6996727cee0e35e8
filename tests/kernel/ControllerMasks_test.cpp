// The controller's mask points: kept in their picture's pixels, shown at panorama
// positions, following the picture's content when the panorama turns and is
// optimised again, and steering the seam of the final render.

#include "support/ControllerFixture.h"
#include "support/OptimRig.h"

#include "DAzido/TempFileManager.h"
#include "DAzido/ToolkitModule.h"
#include "DAzido/ZPoolMemManager.h"
#include "TestSupport.h"
#include "ZImage/ImageModule.h"
#include "ZImage/cache/ZImageCached.h"
#include "kernel/render/RenderFinalZic.h"

#include <gtest/gtest.h>

#include <QtCore/QMetaObject>

#include <cmath>

namespace ControllerMasksTestDetail
{
struct LogCount
{
    explicit LogCount(Pano& pano)
    {
        QObject::connect(pano.Connector(), &ZMessageConnector::logMessage, pano.Connector(),
                         [this](const QString&, const QVariant&) { ++n; }, Qt::DirectConnection);
    }
    int n = 0;
};

// The panorama pixel of a direction of the document.
QPointF PixelOf(Pano& pano, double lon, double lat)
{
    double x, y;
    pano.PanoThetaPhitoXY(lon, lat, x, y);
    return QPointF(x, y);
}
} // namespace ControllerMasksTestDetail

TEST(ControllerMasks, PointsReadBackWhereTheyWerePut)
{
    using namespace ControllerMasksTestDetail;
    ControllerRig rig;
    Pano& pano = rig.Start();
    SignalCount updated(&pano, &Pano::Updated);
    // Picture 1 looks at -45 degrees.
    const QPointF places[] = {PixelOf(pano, -0.8, 0.1), PixelOf(pano, -0.5, -0.3), PixelOf(pano, -1.2, 0.0),
                              PixelOf(pano, 0.1, 0.2)};
    for (int t = 0; t < 4; ++t)
        pano.AddMaskPoint(places[t], 1, MaskData::Type(t));
    EXPECT_EQ(updated.count(), 4);
    EXPECT_EQ(pano.PendingLabel(), QStringLiteral("Loaded"));
    const QVector<MaskData> listed = pano.GetMaskPoints();
    ASSERT_EQ(listed.size(), 4);
    for (int t = 0; t < 4; ++t)
    {
        EXPECT_EQ(listed[t].picture, 1);
        EXPECT_EQ(listed[t].type, t);
        EXPECT_NEAR(listed[t].x, places[t].x(), 1e-6) << t;
        EXPECT_NEAR(listed[t].y, places[t].y(), 1e-6) << t;
    }
    // Stored in picture 1's own pixels.
    const MaskData& stored = rig.Doc().Mask[0];
    double lon, lat;
    rig.Doc().cameras[1].PixelToSphere(stored.x, stored.y, lon, lat);
    EXPECT_NEAR(lon, -0.8, 1e-9);
    EXPECT_NEAR(lat, 0.1, 1e-9);

    // Moving keeps the picture and the type.
    const QPointF to = PixelOf(pano, -0.6, 0.05);
    pano.MoveMaskPoint(2, to);
    pano.MoveMaskPoint(4, to);
    pano.MoveMaskPoint(-1, to);
    EXPECT_EQ(updated.count(), 7);
    const QVector<MaskData> moved = pano.GetMaskPoints();
    EXPECT_NEAR(moved[2].x, to.x(), 1e-6);
    EXPECT_NEAR(moved[2].y, to.y(), 1e-6);
    EXPECT_EQ(moved[2].type, 2);
    EXPECT_EQ(moved[2].picture, 1);
    EXPECT_EQ(moved[3].x, listed[3].x);
}

TEST(ControllerMasks, RemovalsBySlotFamilyAndPicture)
{
    ControllerRig rig(QStringLiteral("/tmp/rig.pano"), 6, 10);
    struct Case
    {
        const char* what;
        int image;
        std::vector<int> left; // the indexes of the first list that stay
    };
    // Points: picture 4 of types 0, 1, 2, 3, then picture 2 of types 0 and 1.
    const Case cases[] = {
        {"all", -1, {}},
        {"all", 4, {4, 5}},
        {"all", 3, {0, 1, 2, 3, 4, 5}},
        {"keep", 4, {1, 3, 4, 5}},
        {"keep", -1, {1, 3, 5}},
        {"remove", 4, {0, 2, 4, 5}},
        {"remove", -1, {0, 2, 4}},
        {"one", 1, {0, 2, 3, 4, 5}},
        {"one", 6, {0, 1, 2, 3, 4, 5}},
        {"one", -1, {0, 1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.what << " " << c.image);
        Pano& pano = rig.Start();
        const std::vector<MaskData> points = {MaskData(4, 10, 10, 0), MaskData(4, 20, 20, 1),
                                              MaskData(4, 30, 30, 2), MaskData(4, 40, 40, 3),
                                              MaskData(2, 50, 50, 0), MaskData(2, 60, 60, 1)};
        rig.Doc().Mask = points;
        SignalCount updated(&pano, &Pano::Updated);
        const QString what = QLatin1String(c.what);
        if (what == QLatin1String("all"))
            c.image == -1 ? pano.RemoveAllMaskPoints() : pano.RemoveAllMaskPoints(c.image);
        else if (what == QLatin1String("keep"))
            c.image == -1 ? pano.RemoveAllKeepMaskPoints() : pano.RemoveAllKeepMaskPoints(c.image);
        else if (what == QLatin1String("remove"))
            c.image == -1 ? pano.RemoveAllRemoveMaskPoints() : pano.RemoveAllRemoveMaskPoints(c.image);
        else
            pano.RemoveMaskPoint(c.image);
        std::vector<MaskData> want;
        for (int k : c.left)
            want.push_back(points[size_t(k)]);
        EXPECT_EQ(rig.Doc().Mask, want);
        EXPECT_EQ(updated.count(), 1);
    }

    // By name, the removal slots without their argument mean every picture.
    Pano& pano = rig.Start();
    rig.Doc().Mask = {MaskData(0, 1, 1, 0), MaskData(3, 1, 1, 1)};
    ASSERT_TRUE(QMetaObject::invokeMethod(&pano, "RemoveAllRemoveMaskPoints", Qt::DirectConnection));
    EXPECT_EQ(rig.Doc().Mask, (std::vector<MaskData>{MaskData(0, 1, 1, 0)}));
    ASSERT_TRUE(QMetaObject::invokeMethod(&pano, "RemoveAllMaskPoints", Qt::DirectConnection));
    EXPECT_TRUE(rig.Doc().Mask.empty());
}

TEST(ControllerMasks, ClosestPointOfOnePicture)
{
    using namespace ControllerMasksTestDetail;
    ControllerRig rig;
    Pano& pano = rig.Start();
    // Two points of picture 1 at the same distance from the probe, and a point of
    // picture 0 right on it.
    pano.AddMaskPoint(PixelOf(pano, -0.75, 0.1), 1, MaskData::Keep);
    pano.AddMaskPoint(PixelOf(pano, -0.75, -0.1), 1, MaskData::Remove);
    pano.AddMaskPoint(PixelOf(pano, -0.75, 0.0), 0, MaskData::Keep);
    pano.AddMaskPoint(PixelOf(pano, -0.3, 0.0), 1, MaskData::Keep);
    const QPointF probe = PixelOf(pano, -0.75, 0.0);
    QPointF position = probe;
    int point = -5, layer = 1;
    ASSERT_TRUE(pano.FoundClosestMaskPoint(position, point, layer));
    EXPECT_EQ(point, 0);
    EXPECT_EQ(layer, 1);
    const QPointF first = PixelOf(pano, -0.75, 0.1);
    EXPECT_NEAR(position.x(), first.x(), 1e-6);
    EXPECT_NEAR(position.y(), first.y(), 1e-6);

    // A picture without points, and one that does not exist: nothing found, nothing
    // written.
    LogCount log(pano);
    for (int l : {2, 9})
    {
        position = probe;
        point = -5;
        layer = l;
        EXPECT_FALSE(pano.FoundClosestMaskPoint(position, point, layer));
        EXPECT_EQ(position, probe);
        EXPECT_EQ(point, -5);
        EXPECT_EQ(layer, l);
    }
    EXPECT_EQ(log.n, 1);
}

TEST(ControllerMasks, PicturesThatDoNotExistAreRefusedAndLoadedOnesListedApart)
{
    ControllerRig rig;
    Pano& pano = rig.Start();
    ControllerMasksTestDetail::LogCount log(pano);
    pano.AddMaskPoint(QPointF(100, 100), 4, MaskData::Keep);
    pano.AddMaskPoint(QPointF(100, 100), -1, MaskData::Remove);
    EXPECT_TRUE(rig.Doc().Mask.empty());
    EXPECT_EQ(log.n, 2);
    // A point of a project whose picture is gone keeps its place in the list.
    rig.Doc().Mask = {MaskData(7, 10, 10, 1), MaskData(0, 160, 120, 0)};
    const QVector<MaskData> listed = pano.GetMaskPoints();
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[0].x, PanoDef::kNoMaskPosition);
    EXPECT_EQ(listed[0].y, PanoDef::kNoMaskPosition);
    EXPECT_LT(listed[1].x, 720.0);
    pano.MoveMaskPoint(0, QPointF(5, 5));
    EXPECT_EQ(rig.Doc().Mask[0], MaskData(7, 10, 10, 1));
}

TEST(ControllerMasks, ReindexingDropsThePointsOfRemovedPictures)
{
    PanoDef d;
    d.Mask = {MaskData(0, 1, 1, 0), MaskData(1, 2, 2, 1), MaskData(2, 3, 3, 2), MaskData(0, 4, 4, 3),
              MaskData(5, 5, 5, 0), MaskData(-1, 6, 6, 0)};
    EXPECT_EQ(d.ReindexMaskPoints({0, -1, 1}), 2);
    EXPECT_EQ(d.Mask, (std::vector<MaskData>{MaskData(0, 1, 1, 0), MaskData(1, 3, 3, 2), MaskData(0, 4, 4, 3)}));
}

TEST(ControllerMasks, ValidationCommitsOneStepAndEmitsNothing)
{
    ControllerRig rig;
    Pano& pano = rig.Start();
    pano.Optimizer()->runFct = &NoOptimisation;
    pano.run();
    rig.Doc().dirty = false;
    SignalCount updated(&pano, &Pano::Updated);
    SignalCount need(&pano, &Pano::NeedRenderingPreview);
    pano.MaskValidation();
    EXPECT_EQ(pano.GetHistoryList().last(), QStringLiteral(">>>Mask edition"));
    EXPECT_TRUE(rig.Doc().dirty);
    EXPECT_EQ(updated.count(), 0);
    EXPECT_EQ(need.count(), 0);

    // A mask edit is undone with its step.
    pano.AddMaskPoint(ControllerMasksTestDetail::PixelOf(pano, 0.7, 0.0), 2, MaskData::Remove);
    pano.MaskValidation();
    EXPECT_EQ(rig.Doc().Mask.size(), 1u);
    pano.HistoryUndo();
    EXPECT_TRUE(rig.Doc().Mask.empty());
}

TEST(ControllerMasks, PointsFollowTheirContentThroughTurnsAndOptimisation)
{
    using namespace ControllerMasksTestDetail;
    // Pictures large enough for the optimiser's focal floor of 100 pixels.
    const SyntheticRig::Rig truthRig(SyntheticRig::Rig::Ring(4, SyntheticRig::Lens::Rectilinear, 800, 600, 120.0));
    ControllerRig rig;
    rig.source = truthRig.Document(2000, 1000, {}, 40);
    rig.source->pano.projectPath = QStringLiteral("/tmp/rig.pano");
    Pano& pano = rig.Start([](PanoDef& d) {
        d.optimOptions.resetCameras = false;
        d.optimOptions.focalHandling = 0;
        d.optimOptions.distortionHandling = 0;
    });
    // In the overlap of pictures 0 (yaw -135) and 1 (yaw -45).
    pano.AddMaskPoint(PixelOf(pano, -1.55, 0.2), 1, MaskData::Remove);
    const MaskData stored = rig.Doc().Mask[0];
    const QPointF before(pano.GetMaskPoints()[0].x, pano.GetMaskPoints()[0].y);
    // The truth direction of the point's content.
    double lon0, lat0;
    ASSERT_TRUE(truthRig.Unproject(1, stored.x, stored.y, lon0, lat0));

    pano.PanoramaRotate(30.0f, 0.0f, 0.0f);
    pano.run();
    // Picture 1 turned a little off; the optimisation brings it back beside picture 0.
    OptimRig::Perturb(rig.Doc().cameras, {1}, 1.5, 0.0);
    pano.CtrlPointLocalOptimize({1}, 1);
    pano.run();
    ASSERT_LT(pano.RMS(), 1.0);

    EXPECT_EQ(rig.Doc().Mask[0], stored);
    const MaskData listed = pano.GetMaskPoints()[0];
    EXPECT_GT(std::abs(listed.x - before.x()), 40.0);
    // Picture 0 shows the same content at the listed position.
    double theta, phi, x0, y0, lon, lat;
    pano.PanoXYtoThetaPhi(listed.x, listed.y, theta, phi);
    rig.Doc().cameras[0].SphereToPixel(theta, phi, x0, y0, true);
    ASSERT_TRUE(truthRig.Unproject(0, x0, y0, lon, lat));
    // The fit stops once its RMS is below a pixel: the content agrees to about a
    // pixel of these pictures (0.15 degrees), where it was degrees off before.
    EXPECT_LT(std::hypot(lon - lon0, lat - lat0) / OptimRig::Deg, 0.15);
}

// ---------------------------------------------------------------------------
// The final render's seam

namespace
{
class ControllerMaskRender : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ImageModule::Init(nullptr); }
    static void TearDownTestSuite() { ImageModule::Shutdown(); }
    void SetUp() override
    {
        ZPoolMemManager::instance()->Init(128, 1, 4);
        folders = TempFileManager::instance()->Folders();
        TempFileManager::instance()->SetFolders({spill.Path()});
        threads = ToolkitModule::threadCount;
        ToolkitModule::threadCount = 4;
    }
    void TearDown() override
    {
        TempFileManager::instance()->SetFolders(folders);
        ToolkitModule::threadCount = threads;
    }

    ScratchDir files;
    ScratchDir spill;
    QStringList folders;
    int threads = 1;
};
} // namespace

TEST_F(ControllerMaskRender, ARemoveMarkHandsTheSeamToTheOtherPicture)
{
    constexpr int W = 720, H = 360;
    const SyntheticRig::Rig rig(SyntheticRig::Rig::Ring(4, SyntheticRig::Lens::Rectilinear, 320, 240, 100.0),
                                SyntheticRig::Sphere(1.5, 7));
    auto source = rig.Document(W, H, rig.WritePictures(files.Path()));
    PanoDef& d = source->pano;
    BlendedLayerDef layer;
    for (int i = 0; i < rig.Count(); ++i)
        layer.entries.append(ImageLayerRecord(i, 1, 1, 1));
    d.BlendedLayers = {layer};
    d.render_graphcut = true;
    // The label blend writes each pixel's picture (record label) into alpha.
    d.render_blendAlgo = 3;
    d.render_interpolation = 2;
    d.projectPath = files.File(QStringLiteral("mask.pano"));
    // Longitude -90 degrees lies where pictures 0 and 1 overlap.
    const int X = (W - 1) / 4, Y = H / 2;
    struct Case
    {
        MaskData::Type type;
        int label;
    };
    for (const Case c : {Case{MaskData::Keep, 1}, Case{MaskData::Remove, 2}})
    {
        SCOPED_TRACE(c.type);
        Pano pano(d.Clone().release(), 0);
        pano.Optimizer()->runFct = &NoOptimisation;
        ASSERT_TRUE(QMetaObject::invokeMethod(&pano, "AddMaskPoint", Qt::DirectConnection,
                                              Q_ARG(QPointF, QPointF(X, Y)), Q_ARG(int, 0),
                                              Q_ARG(MaskData::Type, c.type)));
        pano.MaskValidation();
        ZImageCached target(W, H, 32, 8);
        RenderFinalZic renderer;
        ASSERT_EQ(renderer.Render(*pano.Document(), &target), 0);
        ZCachedLine line(target, Y, false);
        EXPECT_EQ(line.Data()[4 * X + 3], c.label);
    }
}
