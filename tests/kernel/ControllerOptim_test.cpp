// The controller's optimiser runs: the options each slot hands to the optimiser, the
// render requests, local runs, lens-value changes, the run-function hook, and the
// automatic stitch of synthetic-rig stills with the real detector and optimiser.

#include "support/ControllerFixture.h"
#include "support/OptimRig.h"

#include "DAzido/ToolkitModule.h"
#include "TestSupport.h"
#include "ZImage/ImageModule.h"

#include <gtest/gtest.h>

#include <QtCore/QMetaObject>
#include <QtCore/QThread>

#include <atomic>

#include <cmath>

namespace ControllerOptimTestDetail
{
// Which of the stage flags are set, as letters.
QString Stages(const OptimOptions& o)
{
    // Flags come out in the order of the table below, whatever order they were set in, so expected
    // strings must follow it: LG, F1 and CBP set together give "LG F1 CBP". No flag set gives an
    // empty string.
    QString s;
    const std::pair<bool, const char*> flags[] = {
        {o.stageSO, "SO "},   {o.stageSOH, "SOH "}, {o.stageLG, "LG "}, {o.stageMLG, "MLG "},
        {o.stageGrid, "Grid "}, {o.stageF1, "F1 "}, {o.stageL1, "L1 "}, {o.stageGA, "GA "},
        {o.stageDP, "DP "},   {o.stageCBP, "CBP "}, {o.stageF2, "F2 "}, {o.stageL2, "L2 "}};
    for (const auto& f : flags)
        if (f.first)
            s += QLatin1String(f.second);
    return s.trimmed();
}

// Writes nine flags, switching off those not named, so an empty string clears all nine. Names are
// compared as whole words, which keeps "SOH" from also setting SO. The Grid, GA and DP flags are
// left as they were.
void SetStages(OptimOptions& o, const QString& stages)
{
    const QStringList list = stages.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    o.stageSO = list.contains(QStringLiteral("SO"));
    o.stageSOH = list.contains(QStringLiteral("SOH"));
    o.stageLG = list.contains(QStringLiteral("LG"));
    o.stageMLG = list.contains(QStringLiteral("MLG"));
    o.stageF1 = list.contains(QStringLiteral("F1"));
    o.stageL1 = list.contains(QStringLiteral("L1"));
    o.stageCBP = list.contains(QStringLiteral("CBP"));
    o.stageF2 = list.contains(QStringLiteral("F2"));
    o.stageL2 = list.contains(QStringLiteral("L2"));
}

// Largest angle in degrees between the rig's relative orientations (to picture 0)
// and the document's.
double WorstRelativeAngle(const std::vector<CCamera>& truth, const std::vector<CCamera>& got)
{
    // Multiplying by the transpose of picture 0's rotation cancels any turn shared by the whole
    // rig, so a panorama rotated as one piece scores zero. The loop starts at 1 because picture 0
    // against itself is no information. The second list must be at least as long as the first.
    double worst = 0.0;
    for (size_t i = 1; i < truth.size(); ++i)
        worst = std::max(worst, OptimRig::AngleBetween(got[i].R * got[0].R.Transpose(),
                                                      truth[i].R * truth[0].R.Transpose()));
    return worst;
}
} // namespace ControllerOptimTestDetail

// Checks how the two short runs reduce the document's stages. Both end in exactly one of F1, L1,
// F2 and L2; the local run may keep some placement stages in front of it, the quick run keeps
// none.
TEST(ControllerOptim, QuickAndLocalRunsKeepOneFinalStage)
{
    using namespace ControllerOptimTestDetail;
    struct Case
    {
        QString document;
        QString quick;
        QString local;
    };
    // The last fit in the document's order wins: "F1 L1 F2" leaves F2. Without any fit, F1 is put
    // in. The last two rows separate the slots: from "SO LG CBP" the quick run keeps only F1 while
    // the local run keeps SO but drops LG and CBP, and from "SOH MLG L1" the local run keeps
    // everything.
    const Case cases[] = {
        {QStringLiteral("F1 L1 L2"), QStringLiteral("L2"), QStringLiteral("L2")},
        {QStringLiteral("F1 L1"), QStringLiteral("L1"), QStringLiteral("L1")},
        {QStringLiteral("F1 L1 F2"), QStringLiteral("F2"), QStringLiteral("F2")},
        {QString(), QStringLiteral("F1"), QStringLiteral("F1")},
        {QStringLiteral("SO LG CBP"), QStringLiteral("F1"), QStringLiteral("SO F1")},
        {QStringLiteral("SOH MLG L1"), QStringLiteral("L1"), QStringLiteral("SOH MLG L1")},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.document.toStdString());
        // A new controller for each row, so that no options or pending label carry over from the
        // row before.
        ControllerRig rig(QStringLiteral("/tmp/rig.pano"), 6, 10);
        Pano& pano = rig.Start([&c](PanoDef& d) { SetStages(d.optimOptions, c.document); });
        // No pass is run here. The slot fills the idle optimiser's options before it returns, so
        // they can be read straight away.
        pano.CtrlPointQuickOptimize();
        EXPECT_EQ(Stages(pano.Optimizer()->options), c.quick);
        EXPECT_EQ(pano.PendingLabel(), QStringLiteral("Quick optimize control points"));
        EXPECT_TRUE(pano.Optimizer()->options.pictureIndexes.isEmpty());
        pano.CtrlPointLocalOptimize({4, 1}, 3);
        EXPECT_EQ(Stages(pano.Optimizer()->options), c.local);
        // The chosen pictures must arrive in the order given, 4 before 1, not sorted.
        EXPECT_EQ(pano.Optimizer()->options.pictureIndexes, (QList<qint32>{4, 1}));
        EXPECT_EQ(pano.Optimizer()->options.neighbourhood, 3);
        EXPECT_EQ(pano.PendingLabel(), QStringLiteral("Local optimize control points"));
        // The document's own options are not touched.
        EXPECT_EQ(Stages(rig.Doc().optimOptions), c.document);
    }
}

// Unlike the quick and local runs, the full run edits the document itself: SO and SOH are switched
// off there, and the optimiser gets the same reduced stages. The threshold of 3.5 shows that the
// remaining options travel along.
TEST(ControllerOptim, FullRunClearsTheKeepPositionFlagsOfTheDocument)
{
    using namespace ControllerOptimTestDetail;
    ControllerRig rig;
    Pano& pano = rig.Start([](PanoDef& d) {
        SetStages(d.optimOptions, QStringLiteral("SO SOH LG F1 CBP"));
        d.optimOptions.cbpThreshold = 3.5f;
    });
    pano.CtrlPointOptimize();
    EXPECT_EQ(Stages(rig.Doc().optimOptions), QStringLiteral("LG F1 CBP"));
    EXPECT_EQ(Stages(pano.Optimizer()->options), QStringLiteral("LG F1 CBP"));
    EXPECT_EQ(pano.Optimizer()->options.cbpThreshold, 3.5f);
    EXPECT_EQ(pano.PendingLabel(), QStringLiteral("Optimize control points"));
    EXPECT_EQ(rig.preview->Last().ToString(), QStringLiteral(" RenderPieces Blend"));
}

// The analysis, creation and cleaning slots each build their own options. Only the handling modes,
// and gaParam for the analyses, come from the document; its stages and neighbourhood must not show
// up.
TEST(ControllerOptim, FreshRecordsCarryOnlyTheHandlingModesOfTheDocument)
{
    using namespace ControllerOptimTestDetail;
    struct Case
    {
        const char* slot;
        int rtp;
        QString stages;
        QString label;
        QString request;
    };
    // The expected request depends on the preview's mode: with rtp 0 it carries SkipAll as well as
    // Blend, with rtp 1 only Blend.
    const Case cases[] = {
        {"ga", 0, QStringLiteral("GA"), QStringLiteral("Geometry analysis"), QStringLiteral(" SkipAll Blend")},
        {"ga", 1, QStringLiteral("GA"), QStringLiteral("Geometry analysis"), QStringLiteral(" Blend")},
        {"localga", 0, QStringLiteral("GA"), QStringLiteral("Local geometry analysis"),
         QStringLiteral(" SkipAll Blend")},
        {"create", 0, QStringLiteral("DP"), QStringLiteral("Create control points"), QStringLiteral(" SkipAll Blend")},
        {"create", 1, QStringLiteral("DP"), QStringLiteral("Create control points"), QStringLiteral(" Blend")},
        {"clean", 0, QStringLiteral("CBP"), QStringLiteral("Clean bad control points"),
         QStringLiteral(" SkipAll Blend")},
        {"clean", 1, QStringLiteral("CBP"), QStringLiteral("Clean bad control points"), QStringLiteral(" Blend")},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.slot << " rtp " << c.rtp);
        ControllerRig rig(QStringLiteral("/tmp/rig.pano"), 6, 10);
        // Values chosen so that a leak is visible. None of these four stages is expected from any
        // slot, the neighbourhood of 5 must turn into 2 or 0, and cbpMode 0 must become 1 when
        // cleaning.
        Pano& pano = rig.Start([](PanoDef& d) {
            SetStages(d.optimOptions, QStringLiteral("SO LG F1 L2"));
            d.optimOptions.focalHandling = 1;
            d.optimOptions.distortionHandling = 0;
            d.optimOptions.modelHandling = 3;
            d.optimOptions.multipleVPHandling = 1;
            d.optimOptions.gaParam = 2;
            d.optimOptions.neighbourhood = 5;
            d.optimOptions.cbpMode = 0;
        });
        pano.Optimizer()->runFct = &NoOptimisation;
        // The mode has to be set before run(), since the controller is expected to have taken it
        // over once that pass is through. The assertion below stops the test if it has not, as the
        // expected requests would then mean nothing.
        rig.preview->rtpMode = c.rtp;
        pano.run();
        ASSERT_EQ(pano.RtpMode(), c.rtp);
        // Counting starts after the preparatory pass, so the single signal expected below belongs
        // to the slot alone.
        SignalCount need(&pano, &Pano::NeedRenderingPreview);
        const QString slot = QLatin1String(c.slot);
        if (slot == QLatin1String("ga"))
            pano.CtrlPointGeometryAnalysis();
        else if (slot == QLatin1String("localga"))
            pano.CtrlPointLocalGeometryAnalysis({2, 0});
        else if (slot == QLatin1String("create"))
            pano.CtrlPointCreate(3, QRectF(1, 2, 30, 40), 5, QRectF(5, 6, 70, 80));
        else
            pano.CtrlPointCleanBadPoint(1, 2.5f, 10, 30.0f);
        const OptimOptions& o = pano.Optimizer()->options;
        EXPECT_EQ(Stages(o), c.stages);
        EXPECT_EQ(pano.PendingLabel(), c.label);
        EXPECT_EQ(rig.preview->Last().ToString(), c.request);
        EXPECT_EQ(need.count(), 1);
        EXPECT_EQ(o.focalHandling, 1);
        EXPECT_EQ(o.distortionHandling, 0);
        EXPECT_EQ(o.modelHandling, 3);
        EXPECT_EQ(o.multipleVPHandling, 1);
        if (slot == QLatin1String("ga"))
        {
            // gaParam comes from the document, but the neighbourhood does not: the document says 5
            // and the analysis of the whole panorama uses 2.
            EXPECT_EQ(o.gaParam, 2);
            EXPECT_TRUE(o.pictureIndexes.isEmpty());
            EXPECT_EQ(o.neighbourhood, 2);
        }
        if (slot == QLatin1String("localga"))
        {
            EXPECT_EQ(o.gaParam, 2);
            EXPECT_EQ(o.pictureIndexes, (QList<qint32>{2, 0}));
            EXPECT_EQ(o.neighbourhood, 0);
        }
        if (slot == QLatin1String("create"))
        {
            // The two pictures become the run's picture list, and each rectangle keeps its side:
            // the one given with picture 3 is rectA, the one with picture 5 rectB.
            EXPECT_EQ(o.pictureIndexes, (QList<qint32>{3, 5}));
            EXPECT_EQ(o.neighbourhood, 0);
            EXPECT_EQ(o.rectA, QRectF(1, 2, 30, 40));
            EXPECT_EQ(o.rectB, QRectF(5, 6, 70, 80));
        }
        if (slot == QLatin1String("clean"))
        {
            EXPECT_EQ(o.cbpMode, 1);
            EXPECT_EQ(o.cbpThreshold, 2.5f);
            EXPECT_EQ(o.cbpLimit, 10);
            EXPECT_EQ(o.cbpLinkThreshold, 30.0f);
            // The document's gaParam of 2 does not reach a cleaning run, unlike the analysis runs
            // above.
            EXPECT_EQ(o.gaParam, 0);
        }
    }
}

// With four pictures the valid indexes are 0 to 3. A refused call must leave no trace beyond its
// log line: no render request, no new label, no change to the optimiser's options.
TEST(ControllerOptim, PicturesThatDoNotExistLeaveEverythingAsItWas)
{
    using namespace ControllerOptimTestDetail;
    ControllerRig rig(QStringLiteral("/tmp/rig.pano"), 4, 10);
    Pano& pano = rig.Start([](PanoDef& d) { SetStages(d.optimOptions, QStringLiteral("F2")); });
    QStringList log;
    // The direct connection fills the log before each slot returns, without an event loop. It is
    // made after Start, so messages from loading are not counted.
    QObject::connect(pano.Connector(), &ZMessageConnector::logMessage, pano.Connector(),
                     [&log](const QString& t, const QVariant&) { log << t; }, Qt::DirectConnection);
    SignalCount need(&pano, &Pano::NeedRenderingPreview);
    // One bad index refuses the whole call: picture 1 exists, but 4 is one past the end. The calls
    // after it cover a negative index, a second picture out of range, and a pair made of the same
    // picture twice. Each logs once.
    pano.CtrlPointLocalOptimize({1, 4}, 1);
    pano.CtrlPointLocalGeometryAnalysis({-2});
    pano.CtrlPointCreate(0, QRectF(), 9, QRectF());
    pano.CtrlPointCreate(2, QRectF(), 2, QRectF());
    EXPECT_EQ(log.size(), 4);
    // -1 is the front end's "no picture": quietly nothing.
    pano.CtrlPointCreate(-1, QRectF(), 2, QRectF());
    pano.CtrlPointCreate(1, QRectF(), -1, QRectF());
    EXPECT_EQ(log.size(), 4);
    EXPECT_EQ(need.count(), 0);
    EXPECT_EQ(pano.PendingLabel(), QStringLiteral("Loaded"));
    EXPECT_EQ(Stages(pano.Optimizer()->options), QStringLiteral("F2"));
}

TEST(ControllerOptim, LocalRunMovesOnlyTheChosenPictures)
{
    const SyntheticRig::Rig rig(SyntheticRig::Rig::Ring(6, SyntheticRig::Lens::Rectilinear, 800, 600, 90.0));
    ControllerRig fixture(QStringLiteral("/tmp/rig.pano"), 6, 0);
    fixture.source = rig.Document(2000, 1000, {}, 60, 0.2);
    fixture.source->pano.projectPath = QStringLiteral("/tmp/rig.pano");
    // Copied before the positions are disturbed below, so it keeps the correct orientations to
    // compare with.
    const std::vector<CCamera> truth = fixture.source->pano.cameras;
    Pano& pano = fixture.Start([](PanoDef& d) {
        OptimRig::Perturb(d.cameras, {2, 3}, 2.0, 0.0);
        d.optimOptions.focalHandling = 0;
        d.optimOptions.distortionHandling = 0;
    });
    // This must be a copy: the run rewrites the document's cameras, and a reference would compare
    // them with themselves.
    const std::vector<CCamera> before = fixture.Doc().cameras;
    pano.CtrlPointLocalOptimize({2, 3}, 1);
    // Calling run() directly does the pass on the test's own thread, so the cameras are final when
    // it returns.
    pano.run();
    const std::vector<CCamera>& after = fixture.Doc().cameras;
    // The pictures left out are compared with exactly zero, not a tolerance: even the neighbours 1
    // and 4, which the run may use for support, must not move.
    for (int i : {0, 1, 4, 5})
        EXPECT_EQ(OptimRig::AngleBetween(after[size_t(i)].R, before[size_t(i)].R), 0.0) << i;
    for (int i : {2, 3})
    {
        // Makes sure the start was really more than 2 degrees off; without this the limit of 0.05
        // degrees after the run would prove little.
        EXPECT_GT(OptimRig::AngleBetween(before[size_t(i)].R, truth[size_t(i)].R), 2.0) << i;
        EXPECT_LT(OptimRig::AngleBetween(after[size_t(i)].R, truth[size_t(i)].R), 0.05) << i;
    }
    EXPECT_EQ(pano.GetHistoryList().last(), QStringLiteral(">>>Local optimize control points"));
    EXPECT_LT(pano.RMS(), 0.5);
}

// The two switches select what is applied. Lens model and offsets are taken over in every row,
// even with both switches off; the focal length follows the first switch, while K1 is reset by the
// second.
TEST(ControllerOptim, ExifChangesReachTheCameras)
{
    struct Case
    {
        bool focal;
        bool model;
        int lensModel;
        // A negative value means that the focal length must stay what it was before the call.
        double wantF;
        double wantK1;
        double wantRadius;
    };
    // Picture 1 is 320 x 240: diagonal 400, 9.2451 pixels per millimetre.
    const double ppm = 400.0 / 43.266615305567875;
    // In the second row 24 mm times 9.2451 gives about 221.9 pixels. In the third, the model
    // switch with lens model 1 clears K1 and gives a radius of 200, half of the 400 pixel
    // diagonal. The fourth row clears K1 as well but leaves focal length and radius alone.
    const Case cases[] = {
        {false, false, 1, -1.0, 0.01, 0.0},
        {true, false, 0, 24.0 * ppm, 0.01, 0.0},
        {false, true, 1, M_PI, 0.0, 200.0},
        {false, true, 2, -1.0, 0.0, 0.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.focal << c.model << c.lensModel);
        ControllerRig rig;
        ImageDef* def = rig.source->pictures[1].get();
        def->lensModel = c.lensModel;
        // Zero here and in the camera below, so the radius of 200 expected for lens model 1 can
        // only have been worked out during the call.
        def->fisheyeRadius = 0.0;
        def->fisheyeCoffX = 3.0;
        def->fisheyeCoffY = -2.0;
        def->hasExif = true;
        def->exif.focal35 = 24.0;
        Pano& pano = rig.Start([](PanoDef& d) {
            d.cameras[1].K1 = 0.01;
            d.cameras[1].fisheye_radius = 0.0;
        });
        const double oldF = rig.Doc().cameras[1].F;
        SignalCount need(&pano, &Pano::NeedRenderingPreview);
        pano.ValidateExifChange(c.focal, c.model);
        const CCamera& cam = rig.Doc().cameras[1];
        EXPECT_EQ(cam.Model, c.lensModel);
        EXPECT_EQ(cam.OFFSET_X, 3.0);
        EXPECT_EQ(cam.OFFSET_Y, -2.0);
        EXPECT_NEAR(cam.F, c.wantF < 0 ? oldF : c.wantF, 1e-9);
        EXPECT_EQ(cam.K1, c.wantK1);
        EXPECT_EQ(cam.fisheye_radius, c.wantRadius);
        EXPECT_EQ(need.count(), 1);
        EXPECT_EQ(rig.preview->Last().ToString(), QStringLiteral(" RenderPieces Blend"));
        // The change asks for a new rendering but leaves the pending history label alone.
        EXPECT_EQ(pano.PendingLabel(), QStringLiteral("Loaded"));
    }
}

TEST(ControllerOptim, TheRunFunctionServesEveryLaterPass)
{
    ControllerRig rig;
    Pano& pano = rig.Start();
    // Static, because a lambda that converts to a plain function pointer cannot capture a local.
    // It is set to zero separately so that a repeated run of the test in one process starts
    // afresh.
    static int calls;
    calls = 0;
    using Fct = OptimizePanorama::RunAndValidateOptimizerFct;
    // The leading plus turns the lambda into a function pointer, the exact type that Q_ARG needs
    // below.
    const Fct counting = +[](OptimizePanorama* o) -> double {
        o->abortFlag.store(false);
        ++calls;
        return 0.25;
    };
    // Calling by name also checks that the slot is known to Qt's meta-object system: invokeMethod
    // returns false if the name or the argument type does not match.
    ASSERT_TRUE(QMetaObject::invokeMethod(&pano, "OptimizationSetValidator", Qt::DirectConnection,
                                          Q_ARG(OptimizePanorama::RunAndValidateOptimizerFct, counting)));
    pano.run();
    pano.CtrlPointOptimize();
    pano.run();
    // One call for the plain run and one for the run after the optimise slot: the function stays
    // installed after its first use.
    EXPECT_EQ(calls, 2);
    // No function at all falls back to the optimiser's own run.
    pano.OptimizationSetValidator(nullptr);
    EXPECT_EQ(pano.Optimizer()->runFct, &OptimizePanorama::DefaultRunAndValidate);
}

// With a single picture there is nothing to link, yet the whole sequence must still go through.
// The installed function notes the stages of each pass, which reveals the order in which StitchAs
// works.
TEST(ControllerOptim, StitchOfOnePictureRemovesNothingAndRunsThreePasses)
{
    ControllerRig rig(QStringLiteral("/tmp/rig.pano"), 1, 0);
    Pano& pano = rig.Start();
    static QStringList seen;
    seen.clear();
    pano.OptimizationSetValidator(+[](OptimizePanorama* o) -> double {
        o->abortFlag.store(false);
        seen << ControllerOptimTestDetail::Stages(o->options);
        return 0.0;
    });
    SignalCount done(&pano, &Pano::PreviewRenderDone);
    pano.StitchAs();
    // One finished preview for each pass: the analysis, the full run, and a last one with no stage
    // set, seen as an empty string.
    EXPECT_EQ(done.count(), 3);
    // The full run takes the document's own options.
    EXPECT_EQ(seen, (QStringList{QStringLiteral("GA"), ControllerOptimTestDetail::Stages(rig.Doc().optimOptions),
                                 QString()}));
    // Four history entries stand against three passes, because removing the links triggers no pass
    // of its own.
    EXPECT_EQ(pano.GetHistoryList(),
              (QVector<QString>{QStringLiteral("Remove links"), QStringLiteral("Local geometry analysis"),
                                QStringLiteral("Optimize control points"), QStringLiteral(">>>Autofit on")}));
}

// ---------------------------------------------------------------------------
// The automatic stitch with the real detector, optimiser and preview renderer

namespace
{
class ControllerStitch : public ::testing::Test
{
protected:
    // The image module is started once for the whole suite and shut down after its last test, not
    // around each test.
    static void SetUpTestSuite()
    {
        ImageModule::Init(nullptr);
        ToolkitModule::threadCount = 4;
    }
    static void TearDownTestSuite() { ImageModule::Shutdown(); }
    // A fatal failure in SetUp keeps the test body from running, so no pictures are written
    // without a valid directory.
    void SetUp() override { ASSERT_TRUE(dir.IsValid()); }

    ScratchDir dir;
};
} // namespace

TEST_F(ControllerStitch, PicturesAddedAndPlacedByHandAreStitchedThroughTheControllerAlone)
{
    using namespace ControllerOptimTestDetail;
    // Smaller pictures in the sanitized build, still over the detection's half-megapixel limit.
    const int w = TestSupport::SizeFor(1200, 1000);
    // The height is three quarters of the width: 1200 x 900 makes 1.08 megapixels, 1000 x 750
    // makes 0.75.
    const SyntheticRig::Rig rig(SyntheticRig::Rig::Ring(6, SyntheticRig::Lens::Rectilinear, w, w * 3 / 4, 90.0, 5.0));
    auto source = rig.Document(1600, 800, rig.WritePictures(dir.Path()));
    PanoDef& d = source->pano;
    const std::vector<CCamera> truth = d.cameras;
    for (auto& p : source->pictures)
    {
        p->hasExif = true;
        // Rounded to whole millimetres, as cameras record it, so the EXIF value is only near the
        // true focal length and the fit has to find the rest.
        p->exif.focal35 = std::round(truth[0].F / truth[0].pixelsPerMm);
    }
    // Only a rough idea of where picture 0 looks: turned by about two degrees.
    OptimRig::Perturb(d.cameras, {0}, 2.0, 0.0);
    d.optim_sift_quality = 2;
    d.optim_sift_cpnumber = 100;
    d.ransacModel = 1;
    // The options of a detected panorama: placement from scratch, full and lens fits,
    // points more than 3 pixels off the fit cleaned before the last fits.
    d.optimOptions.Reset(1);
    d.optimOptions.stageCBP = true;
    d.optimOptions.cbpMode = 0;
    d.optimOptions.cbpThreshold = 3.0f;
    d.optimOptions.stageF2 = true;
    BlendedLayerDef layer;
    layer.entries.append(ImageLayerRecord(0, 1, 1, 1));
    d.BlendedLayers = {layer};
    d.projectPath = dir.Path() + QStringLiteral("/stitch.pano");
    // The controller starts on picture 0 alone; the others are added through it and
    // placed by hand, each about two degrees off.
    d.RemovePictures({1, 2, 3, 4, 5});
    // The controller gets its own clone. The source keeps its pictures and, being declared
    // earlier, is destroyed after the controller, so the raw pointers handed over below stay valid
    // throughout.
    auto pano = std::make_unique<Pano>(d.Clone().release(), 0);
    QStringList errors;
    QObject::connect(pano->Connector(), &ZMessageConnector::errorMessage, pano->Connector(),
                     [&errors](const QString& t) { errors << t; }, Qt::DirectConnection);
    QVector<ImageDef*> added;
    for (int i = 1; i < 6; ++i)
        added.append(source->pictures[size_t(i)].get());
    pano->LinkAddPicture(added);
    // Fatal on failure, because the loops below index all six pictures.
    ASSERT_EQ(pano->Document()->ImageCount(), 6);
    for (int i = 1; i < 6; ++i)
    {
        double yaw, pitch, roll;
        CMatrix::ToAngles(truth[size_t(i)].R, yaw, pitch, roll);
        // Odd pictures are turned by +2 degrees and even ones by -2, with the pitch going the
        // other way. Picture 1 gets yaw +2 and picture 2 yaw -2, so those neighbours start about 4
        // degrees apart in yaw instead of sharing one harmless common turn.
        const double off = (i % 2 ? 2.0 : -2.0) * OptimRig::Deg;
        pano->SetImageLocation(i, yaw + off, pitch - off, roll + off, 90.0 * OptimRig::Deg);
    }
    pano->SetImageLocationValidate();
    // Not a single control point yet.
    for (int a = 0; a < 6; ++a)
        for (int b = 0; b < 6; ++b)
            EXPECT_EQ(pano->Document()->NbPoints[size_t(a)][size_t(b)], 0);

    pano->StitchAs();

    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
    const PanoDef& out = *pano->Document();
    int linked = 0;
    // The modulo closes the ring: for picture 5 the partner is (5 + 1) % 6 = 0. All six
    // neighbouring pairs must have points.
    for (int a = 0; a < 6; ++a)
        linked += out.NbPoints[size_t(a)][size_t((a + 1) % 6)] > 0;
    EXPECT_EQ(linked, 6);
    const double worst = WorstRelativeAngle(truth, out.cameras);
    double focal = 0.0;
    for (int i = 0; i < 6; ++i)
        focal = std::max(focal, std::abs(out.cameras[size_t(i)].F / truth[size_t(i)].F - 1.0));
    // The points' own error: each point carried through the truth cameras to its partner.
    double sum = 0.0;
    int points = 0;
    // Only pairs with b above a are visited, so each pair counts once.
    for (int a = 0; a < 6; ++a)
        for (int b = a + 1; b < 6; ++b)
        {
            const CMatch2D& m = out.matches[size_t(a)][size_t(b)];
            for (int k = 0; k < m.Count(); ++k)
            {
                double lon, lat, x, y;
                // Row 1 of the point matrices holds x and row 0 holds y. A point that cannot be
                // carried through both cameras is left out of the sum and of the count.
                if (rig.Unproject(a, m.points1.Get(1, k), m.points1.Get(0, k), lon, lat) && rig.Project(b, lon, lat, x, y))
                {
                    sum += std::pow(x - m.points2.Get(1, k), 2) + std::pow(y - m.points2.Get(0, k), 2);
                    ++points;
                }
            }
        }
    // The lower bound of 1 avoids a division by zero. Without points the noise is 0, and the two
    // RMS limits below cannot both hold, so the test still fails.
    const double noise = std::sqrt(sum / std::max(points, 1));
    std::printf("controller stitch: rms %.3f px, noise %.3f px (%d points), worst angle %.4f deg, worst focal %.4f %%\n",
                pano->RMS(), noise, points, worst, 100.0 * focal);
    EXPECT_LT(worst, 0.05);
    EXPECT_LT(focal, 0.005);
    // The fit's RMS is about the error the detected points carry.
    EXPECT_GT(pano->RMS(), 0.5 * noise);
    // With a noise of 1 pixel the RMS must lie between 0.5 and 1.05. A fit can absorb part of the
    // points' error, but it should hardly end up worse than the true cameras do.
    EXPECT_LT(pano->RMS(), 1.05 * noise);
    EXPECT_LT(noise, 2.0);
    EXPECT_FALSE(pano->PreviewQImage().isNull());
    EXPECT_EQ(out.geo_fitMode, 1);
    EXPECT_EQ(pano->GetHistoryList().last(), QStringLiteral(">>>Autofit on"));
}

TEST(ControllerOptim, LocalRunWithoutNeighboursKeepsTheOtherCameras)
{
    // A document whose options allow the reset of every position before a run over
    // the whole panorama: a local run is not one.
    const SyntheticRig::Rig rig(SyntheticRig::Rig::Ring(6, SyntheticRig::Lens::Rectilinear, 800, 600, 90.0));
    ControllerRig fixture;
    fixture.source = rig.Document(2000, 1000, {}, 40);
    fixture.source->pano.projectPath = QStringLiteral("/tmp/rig.pano");
    Pano& pano = fixture.Start([](PanoDef& d) {
        d.optimOptions.Init();
        d.optimOptions.stageF1 = true;
        // The test depends on Init leaving the reset switched on; if that default changed, the
        // cameras would stay put for the wrong reason.
        ASSERT_TRUE(d.optimOptions.resetCameras);
    });
    const std::vector<CCamera> before = fixture.Doc().cameras;
    pano.CtrlPointLocalOptimize({2}, 0);
    pano.run();
    // Picture 2, the one being optimised, is checked too: it starts where its points already
    // agree, so neither a reset nor the fit may move it. Focal lengths must match exactly.
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_LT(OptimRig::AngleBetween(fixture.Doc().cameras[size_t(i)].R, before[size_t(i)].R), 1e-9) << i;
        EXPECT_EQ(fixture.Doc().cameras[size_t(i)].F, before[size_t(i)].F) << i;
    }
}

namespace ControllerOptimTestDetail
{
// Shared between the test's thread and the controller's, hence atomic. They live outside the test
// because HeldRun is called through a plain function pointer. sawGA is -1 until a pass has run.
std::atomic<bool> passStarted{false};
std::atomic<bool> passRelease{false};
std::atomic<int> sawGA{-1};

// Notes whether GA is set, reports that the pass has begun, then holds it until released. sawGA is
// written before passStarted, so whoever sees the start also sees the right value.
double HeldRun(OptimizePanorama* o)
{
    o->abortFlag.store(false);
    sawGA.store(o->options.stageGA ? 1 : 0);
    passStarted.store(true);
    while (!passRelease.load())
        QThread::msleep(1);
    return 0.0;
}
} // namespace ControllerOptimTestDetail

TEST(ControllerOptim, OptionsGivenDuringAPassOnTheOwnThreadServeItsNextRound)
{
    using namespace ControllerOptimTestDetail;
    ControllerRig rig;
    Pano& pano = rig.Start();
    pano.Optimizer()->runFct = &HeldRun;
    // Both flags are reset before the thread starts; a release left over from earlier would let
    // the first pass slip through unheld.
    passStarted.store(false);
    passRelease.store(false);
    pano.StartCalculation();
    // From here on the pass is known to be inside the optimiser's function, so the slot called
    // next really arrives in the middle of a run.
    while (!passStarted.load())
        QThread::msleep(1);
    EXPECT_EQ(sawGA.load(), 0);
    // The running optimiser's options stay as they are while it runs.
    pano.CtrlPointGeometryAnalysis();
    EXPECT_FALSE(pano.Optimizer()->options.stageGA);
    EXPECT_EQ(pano.PendingLabel(), QStringLiteral("Geometry analysis"));
    // The flag stays true afterwards, so the repeated round and the later direct run pass through
    // HeldRun without being held.
    passRelease.store(true);
    ASSERT_TRUE(pano.wait(10000));
    // The edit started the round again: the analysis ran before the label was committed,
    // and the options served that pass only.
    EXPECT_EQ(sawGA.load(), 1);
    EXPECT_EQ(pano.GetHistoryList().last(), QStringLiteral(">>>Geometry analysis"));
    EXPECT_FALSE(pano.Optimizer()->options.stageGA);
    // A further pass on the test's own thread overwrites sawGA with 0, showing that the analysis
    // options are not used a second time.
    pano.run();
    EXPECT_EQ(sawGA.load(), 0);
}
