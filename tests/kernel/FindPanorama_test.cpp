// The panorama detector end to end on pictures of synthetic rigs: the panoramas
// it finds, the pairs it links and how well their control points fit the
// cameras that made the pictures.
#include "kernel/document/PanoDef.h"
#include "kernel/detect/FindPanorama.h"
#include "DAzido/ToolkitModule.h"
#include "ZImage/ImageModule.h"
#include "support/DetectRig.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QtCore/QMutex>
#include <QtCore/QStringList>

#include <cstdio>
#include <memory>
#include <set>
#include <thread>

namespace
{
using DetectRig::Pictures;
using SyntheticRig::CameraSpec;
using SyntheticRig::Lens;
using SyntheticRig::Rig;
using SyntheticRig::Sphere;

// Takes angles in degrees; any CameraSpec field not set here keeps its own default. The tests
// reason with these numbers: two cameras of 80 degrees at yaw 0 and 50 share 30 degrees, at yaw 0
// and 100 they share nothing.
CameraSpec Camera(Lens lens, int w, int h, double fov, double yaw, double pitch = 0.0)
{
    CameraSpec s;
    s.lens = lens;
    s.width = w;
    s.height = h;
    s.fovDeg = fov;
    s.yawDeg = yaw;
    s.pitchDeg = pitch;
    return s;
}

// Everything a detection reports, gathered from any thread.
struct Recorder
{
    // The lambdas capture this recorder, so it has to stay in place for as long as the detector
    // can emit. Direct connections run each lambda inside the emit itself, so the results are
    // complete when Detect returns and no event loop is needed.
    explicit Recorder(FindPanorama& d)
    {
        QObject::connect(d.Connector(), &ZMessageConnector::logMessage, d.Connector(),
                         [this](QString t, QVariant) {
                             // A direct connection runs in the emitting thread, which may be a
                             // worker, so the append needs the lock.
                             QMutexLocker lock(&mutex);
                             log += t;
                         },
                         Qt::DirectConnection);
        QObject::connect(d.Connector(), &ZMessageConnector::errorMessage, d.Connector(),
                         [this](QString t) {
                             QMutexLocker lock(&mutex);
                             errors << t;
                         },
                         Qt::DirectConnection);
        // ProgressOpen is overloaded, hence qOverload to pick the form with two strings. The first
        // string is kept, and the list's length tells how many times progress was opened.
        QObject::connect(&d, qOverload<QString, QString>(&FindPanorama::ProgressOpen), &d,
                         [this](QString pr, QString) { opened << pr; }, Qt::DirectConnection);
        QObject::connect(&d, &FindPanorama::PanoramaDetected, &d, [this](PanoDef*) { ++announced; },
                         Qt::DirectConnection);
    }
    QMutex mutex;
    // Messages are joined in order of arrival with nothing put between them, so tests search for
    // substrings, and for their order, rather than for whole messages.
    QString log;
    QStringList errors;
    QStringList opened;
    int announced = 0;
};

// Frees the detected documents when the scope ends, also when a failing ASSERT returns from the
// test early. It must not be copied: two copies would delete the same documents.
struct Owned
{
    QVector<PanoDef*> list;
    ~Owned() { qDeleteAll(list); }
};

// googletest builds a new fixture object for each test, so the scratch directory, the pictures and
// the worst error start afresh, while the image module is started once for the whole suite. The
// tests write pictures through pics, run a detector on a group of them and compare the control
// points with the cameras recorded in pics.sources.
class PanoramaDetection : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ImageModule::Init(nullptr);
        // A fixed count keeps the reports predictable: the first test looks for "core to use 4"
        // and "Nb cores used   : 4 / " in the log.
        ToolkitModule::threadCount = 4;
    }
    static void TearDownTestSuite() { ImageModule::Shutdown(); }
    // A fatal failure here keeps the test body from running without a directory to write to.
    void SetUp() override { ASSERT_TRUE(dir.IsValid()); }

    // Makes the pictures of a rig, one for each camera, and puts each in a stack of its own. The
    // prefix keeps pictures of different rigs apart in the shared directory and sets where they
    // fall in path order.
    std::vector<std::vector<ImageDef*>> OnePerStack(const Rig& rig, const QString& prefix)
    {
        std::vector<std::vector<ImageDef*>> stacks;
        for (int i = 0; i < rig.Count(); ++i) {
            ImageDef* p = pics.Add(rig, i, dir.Path(), prefix);
            // EXPECT rather than ASSERT, because ASSERT returns without a value and does not
            // compile in a function that returns one.
            EXPECT_NE(p, nullptr);
            stacks.push_back({p});
        }
        return stacks;
    }

    // Every pair of the document: linked exactly when its cameras overlap, the
    // two directions mirrored, percentWithin of the points within tolerance of the
    // truth and their mean error below meanLimit. Keys are located to a pixel or
    // two of the picture they were extracted from; a few matches between
    // look-alike features pass the pair model's threshold.
    void CheckPairs(const PanoDef& pano, double tolerance, double meanLimit, int percentWithin = 85)
    {
        // The ASSERT checks below return from this helper alone; the calling test goes on with its
        // next statement after such a failure.
        const int m = pano.ImageCount();
        for (int a = 0; a < m; ++a)
            for (int b = a + 1; b < m; ++b) {
                // Looks up the truth by picture pointer, not by index, because a document's
                // picture order need not be the rig's camera order.
                const DetectRig::Source sa = pics.sources.value(pano.images[size_t(a)].data());
                const DetectRig::Source sb = pics.sources.value(pano.images[size_t(b)].data());
                SCOPED_TRACE(testing::Message() << "pair " << a << "-" << b << " cameras " << sa.camera << "-"
                                                << sb.camera);
                const int n = pano.NbPoints[size_t(a)][size_t(b)];
                // The count has to be the same in both directions before the point lists can be
                // compared column by column.
                ASSERT_EQ(n, pano.NbPoints[size_t(b)][size_t(a)]);
                const CMatch2D& ab = pano.matches[size_t(a)][size_t(b)];
                const CMatch2D& ba = pano.matches[size_t(b)][size_t(a)];
                ASSERT_EQ(ab.Count(), n);
                ASSERT_EQ(ba.Count(), n);
                // Each column is one point and the two rows are its coordinates. The comparison is
                // exact because the [b][a] entry holds the same points with the two sides
                // exchanged, not a second measurement.
                for (int c = 0; c < n; ++c)
                    for (int r = 0; r < 2; ++r) {
                        ASSERT_EQ(ab.points1.Get(r, c), ba.points2.Get(r, c));
                        ASSERT_EQ(ab.points2.Get(r, c), ba.points1.Get(r, c));
                    }
                // Two tests of overlap leave a grey zone: a pair that fails the first but passes
                // the looser one with 1 may be linked or not. Outside that zone the result is
                // fixed, at least 20 points or none.
                if (DetectRig::Overlap(sa, sb)) {
                    EXPECT_GE(n, 20) << "overlapping pair not linked";
                } else if (!DetectRig::Overlap(sa, sb, 1)) {
                    EXPECT_EQ(n, 0) << "pair without overlap linked";
                }
                // Without points there is no share or mean error to judge; a missing link has
                // already been reported above.
                if (n == 0)
                    continue;
                const DetectRig::TruthFit fit = DetectRig::Fit(sa, sb, ab, tolerance);
                std::printf("  pair %d-%d: %d points, %d within %.1f px, mean %.2f, worst %.2f\n", a, b, fit.points,
                            fit.within, tolerance, fit.mean, fit.worst);
                // Multiplying both sides avoids the rounding of an integer division. With 40
                // points and 85 percent, 34 within tolerance pass (3400 >= 3400) and 33 fail (3300
                // < 3400).
                EXPECT_GE(fit.within * 100, fit.points * percentWithin) << "worst " << fit.worst;
                EXPECT_LT(fit.mean, meanLimit);
                // Gathered over all pairs checked in the test for the printed summary; no check
                // depends on it.
                worst = std::max(worst, fit.worst);
            }
    }

    // Declared before pics, so it is destroyed after it.
    ScratchDir dir;
    Pictures pics;
    double worst = 0.0;
};

TEST_F(PanoramaDetection, SixRectilinearCamerasHalvedOnceMakeOneLinkedPanorama)
{
    // Pictures over the half-megapixel limit, smaller in the sanitized build (still halved once).
    const int w = TestSupport::SizeFor(1280, 1000), h = w * 3 / 4;
    // 1280 x 960 is 1,228,800 pixels and 1000 x 750 is 750,000, both above the limit of 500,000
    // named in the report below. Halving the sides once leaves 307,200 or 187,500, below the
    // limit, so there is no second halving.
    const Rig rig(Rig::Ring(6, Lens::Rectilinear, w, h, 90.0));
    auto group = DetectRig::MakeGroup(OnePerStack(rig, QStringLiteral("ring")));
    FindPanorama detector(group.get());
    Recorder rec(detector);
    Owned found;
    found.list = detector.Detect();
    ASSERT_TRUE(rec.errors.isEmpty()) << rec.errors.join('\n').toStdString();
    ASSERT_EQ(found.list.size(), 1);
    EXPECT_EQ(rec.announced, 1);
    // On success the state equals the number of panoramas found: 1 here, 2 in the test with two
    // rigs. The tests that end without a panorama expect -2.
    EXPECT_EQ(group->detectionState, 1);
    // Comparing the whole list also checks that progress was opened exactly once.
    EXPECT_EQ(rec.opened, QStringList{QStringLiteral("100 100 100")});
    const PanoDef& pano = *found.list[0];
    ASSERT_EQ(pano.ImageCount(), 6);
    // Read at half size, so coordinates were doubled back: the errors below are
    // those of the half-size picture, doubled.
    EXPECT_TRUE(rec.log.contains(QStringLiteral("( %1x%2 ) %3x%4 ->").arg(w).arg(h).arg(w / 2).arg(h / 2)))
        << rec.log.toStdString();
    // Both limits are twice the 4.0 and 1.5 used for the 640 x 480 pictures of the two-rig test,
    // in step with the doubled coordinates.
    CheckPairs(pano, 8.0, 3.0);
    std::printf("worst control point error %.2f px\n", worst);
    // The stages' reports, in order.
    const QStringList report = {QStringLiteral("TEMPLATING\n   group[0] : 0 1 2 3 4 5 Mode 0\n"),
                                QStringLiteral("SIFT EXTRACTION\n  Sift order 2, pixel limit 500000, core to use 4\n"),
                                QStringLiteral("    Timing READ    : "),
                                QStringLiteral("KDTREE MATCHING\n  Matching (0,1,2,3,4,5)  kdTree : Features "),
                                QStringLiteral("    Timing INIT    : "),
                                QStringLiteral("PICTURE PAIRS VALIDATION\n"),
                                QStringLiteral("    Timing PVThread    : "),
                                QStringLiteral("FINDING INDEPENDANT PANORAMAS\n  Found 1 panoramas\n"),
                                QStringLiteral("DETECTION TOTAL\n  Nb pictures     : 6\n  Nb cores used   : 4 / ")};
    // The search for each part starts where the previous one was found, so a part that appears too
    // early in the log counts as missing.
    qsizetype at = 0;
    for (const QString& part : report) {
        // Hides the outer found within the loop. A missing part gives -1, which fails the check,
        // and the maximum below then keeps the old position so the remaining parts are still
        // looked for.
        const qsizetype found = rec.log.indexOf(part, at);
        EXPECT_GE(found, at) << part.toStdString();
        at = std::max(at, found);
    }
    EXPECT_EQ(pano.detectionTimes[0], 6);
    EXPECT_GT(pano.detectionTimes[4], 0);
    EXPECT_EQ(pano.BlendedLayers.size(), 1u);
    EXPECT_EQ(pano.BlendedLayers[0].entries.size(), 6);
    // The detector keeps nothing of the run.
    EXPECT_TRUE(detector.pictures.empty());
    EXPECT_TRUE(detector.pairMatches.empty());
}

TEST_F(PanoramaDetection, FourFisheyesShareOneCircleAndLinkTheirNeighbours)
{
    const Rig rig(Rig::Ring(4, Lens::Fisheye, 480, 480, 160.0));
    auto group = DetectRig::MakeGroup(OnePerStack(rig, QStringLiteral("fish")));
    group->ransacModel = 2;
    FindPanorama detector(group.get());
    Recorder rec(detector);
    Owned found;
    found.list = detector.Detect();
    ASSERT_TRUE(rec.errors.isEmpty()) << rec.errors.join('\n').toStdString();
    ASSERT_EQ(found.list.size(), 1);
    const PanoDef& pano = *found.list[0];
    ASSERT_EQ(pano.ImageCount(), 4);
    // The circle is checked in two steps: the pictures must agree exactly with the first one,
    // which shows they share a single circle, and then the first is compared with the true circle
    // within a tolerance.
    const ImageDef* first = pano.images[0].data();
    for (int i = 0; i < 4; ++i) {
        const ImageDef* p = pano.images[size_t(i)].data();
        EXPECT_EQ(p->fisheyeCircleFlag, 1);
        EXPECT_EQ(p->fisheyeRadius, first->fisheyeRadius);
        EXPECT_EQ(p->fisheyeCoffX, first->fisheyeCoffX);
        EXPECT_EQ(p->fisheyeCoffY, first->fisheyeCoffY);
        EXPECT_EQ(p->fisheyeCircleState, first->fisheyeCircleState);
    }
    // The true circle fills the 480 pixel frame, so its radius is 240 and its centre offset is
    // zero. The allowance of 12 pixels is 5 percent of the radius.
    EXPECT_NEAR(first->fisheyeRadius, 240.0, 12.0);
    EXPECT_NEAR(first->fisheyeCoffX, 0.0, 4.0);
    EXPECT_NEAR(first->fisheyeCoffY, 0.0, 4.0);
    // The circle found in the pictures is a few percent off the true one, which
    // the fisheye pair model takes as given.
    CheckPairs(pano, 8.0, 4.0, 80);
    std::printf("worst control point error %.2f px\n", worst);
}

TEST_F(PanoramaDetection, BracketedStacksJoinTheirPositions)
{
    // Neighbours are 50 degrees apart with a field of 80, so they share 30 degrees. The outer two
    // are 100 degrees apart and share nothing, which the link count below relies on.
    const Rig rig({Camera(Lens::Rectilinear, 640, 480, 80, 0), Camera(Lens::Rectilinear, 640, 480, 80, 50),
                   Camera(Lens::Rectilinear, 640, 480, 80, 100)});
    std::vector<std::vector<ImageDef*>> stacks;
    for (int i = 0; i < 3; ++i)
        stacks.push_back({pics.Add(rig, i, dir.Path(), QStringLiteral("bright")),
                          pics.Add(rig, i, dir.Path(), QStringLiteral("dark"), 0.5)});
    auto group = DetectRig::MakeGroup(stacks);
    FindPanorama detector(group.get());
    Recorder rec(detector);
    Owned found;
    found.list = detector.Detect();
    ASSERT_TRUE(rec.errors.isEmpty()) << rec.errors.join('\n').toStdString();
    ASSERT_EQ(found.list.size(), 1);
    const PanoDef& pano = *found.list[0];
    ASSERT_EQ(pano.ImageCount(), 6);
    ASSERT_EQ(pano.stacks.size(), 3u);
    // s holds indexes into the document's pictures, with the stack head first.
    for (const auto& s : pano.stacks) {
        ASSERT_EQ(s.size(), 2u);
        EXPECT_GE(pano.NbPoints[size_t(s[0])][size_t(s[1])], 20) << "bracket not tied to its stack head";
    }
    // Each pair of brackets is matched only through its stack heads.
    int linked = 0;
    // Expected links: three brackets to their heads, plus heads 0-1 and 1-2 of the neighbouring
    // positions, 3 + 2 = 5. The comparison adds 1 for a linked pair, however many points it has.
    for (int a = 0; a < 6; ++a)
        for (int b = a + 1; b < 6; ++b)
            linked += pano.NbPoints[size_t(a)][size_t(b)] > 0;
    EXPECT_EQ(linked, 5);
    // CheckPairs does not fit here because it demands a link for every overlapping pair, while the
    // brackets of two neighbouring positions overlap and still stay unlinked. Only the linked
    // pairs are measured.
    const int m = pano.ImageCount();
    for (int a = 0; a < m; ++a)
        for (int b = a + 1; b < m; ++b) {
            const CMatch2D& ab = pano.matches[size_t(a)][size_t(b)];
            if (ab.Count() == 0)
                continue;
            const auto fit = DetectRig::Fit(pics.sources.value(pano.images[size_t(a)].data()),
                                            pics.sources.value(pano.images[size_t(b)].data()), ab, 4.0);
            // 17 / 20 is 85 percent, rounded down by the integer division: 30 points need 25
            // within tolerance.
            EXPECT_GE(fit.within, fit.points * 17 / 20) << a << "-" << b;
            EXPECT_LT(fit.mean, 2.0) << a << "-" << b;
        }
}

TEST_F(PanoramaDetection, UnrelatedRigsGiveTwoPanoramasLargestFirstOrOneWhenAskedFor)
{
    const Rig ring(Rig::Ring(6, Lens::Rectilinear, 640, 480, 90.0));
    // The second rig looks at a sphere of its own, so its pictures have no true match in the ring
    // and should form a separate panorama.
    const Rig other({Camera(Lens::Rectilinear, 640, 480, 80, 0, 10), Camera(Lens::Rectilinear, 640, 480, 80, 50, 10),
                     Camera(Lens::Rectilinear, 640, 480, 80, 100, 10)},
                    Sphere(0.4, 99));
    // The three pictures of the small rig come first in path order.
    auto stacks = OnePerStack(other, QStringLiteral("a_small"));
    for (auto& s : OnePerStack(ring, QStringLiteral("b_ring")))
        stacks.push_back(s);

    for (int single : {0, 1}) {
        SCOPED_TRACE(single ? "single panorama" : "independent panoramas");
        // Each pass gets a new group, since detection writes its state into it; the pictures
        // themselves are shared by both passes.
        auto group = DetectRig::MakeGroup(stacks);
        group->singlePanorama = single;
        FindPanorama detector(group.get());
        Recorder rec(detector);
        Owned found;
        found.list = detector.Detect();
        ASSERT_TRUE(rec.errors.isEmpty()) << rec.errors.join('\n').toStdString();
        // With singlePanorama set, the 6 + 3 = 9 pictures end up in one document although the two
        // rigs show different scenes.
        if (single) {
            ASSERT_EQ(found.list.size(), 1);
            EXPECT_EQ(found.list[0]->ImageCount(), 9);
            EXPECT_EQ(group->detectionState, 1);
            continue;
        }
        ASSERT_EQ(found.list.size(), 2);
        EXPECT_EQ(group->detectionState, 2);
        // The small rig was listed first, so finding the six pictures at index 0 shows that the
        // list is sorted by size and not by input order.
        ASSERT_EQ(found.list[0]->ImageCount(), 6);
        ASSERT_EQ(found.list[1]->ImageCount(), 3);
        // Sources identify their rig by address, which tells the documents apart by origin and not
        // just by picture count. Both rigs have to stay alive until these checks are done.
        for (const auto& p : found.list[0]->images)
            EXPECT_EQ(pics.sources.value(p.data()).rig, &ring);
        for (const auto& p : found.list[1]->images)
            EXPECT_EQ(pics.sources.value(p.data()).rig, &other);
        CheckPairs(*found.list[0], 4.0, 1.5);
        CheckPairs(*found.list[1], 4.0, 1.5);
        // Identifiers follow the sorted list, so the larger panorama gets the lower one.
        EXPECT_EQ(found.list[1]->PanoID, found.list[0]->PanoID + 1);
    }
}

TEST_F(PanoramaDetection, OnePictureGivesNothingWithoutProgress)
{
    const Rig rig(Rig::Ring(1, Lens::Rectilinear, 320, 240, 90.0));
    auto group = DetectRig::MakeGroup(OnePerStack(rig, QStringLiteral("one")));
    FindPanorama detector(group.get());
    Recorder rec(detector);
    // A single picture cannot form a pair, so the run ends before it opens progress or writes to
    // the log, yet it still sets the group's state.
    EXPECT_TRUE(detector.Detect().isEmpty());
    EXPECT_TRUE(rec.opened.isEmpty());
    EXPECT_TRUE(rec.log.isEmpty());
    EXPECT_EQ(group->detectionState, -2);
}

TEST_F(PanoramaDetection, UnreadablePictureEndsTheDetectionNamingTheFile)
{
    const Rig rig(Rig::Ring(2, Lens::Rectilinear, 320, 240, 90.0));
    auto stacks = OnePerStack(rig, QStringLiteral("ok"));
    // Described by hand with a plausible size and format but with no file behind it, so the
    // failure comes from reading it. It is declared before the group and the detector and
    // therefore outlives both.
    ImageDef missing;
    missing.fullPath = dir.File(QStringLiteral("gone.tif"));
    missing.width = 320;
    missing.height = 240;
    missing.components = 3;
    missing.bitsPerComponent = 8;
    stacks.push_back({&missing});
    auto group = DetectRig::MakeGroup(stacks);
    FindPanorama detector(group.get());
    Recorder rec(detector);
    EXPECT_TRUE(detector.Detect().isEmpty());
    // At least two messages: the first names the file and the last sums up the failed detection.
    // Others may come in between, so the count is not fixed.
    ASSERT_GE(rec.errors.size(), 2);
    EXPECT_TRUE(rec.errors.first().contains(missing.fullPath)) << rec.errors.join('\n').toStdString();
    EXPECT_TRUE(rec.errors.last().startsWith(QStringLiteral("Error during detection\n")));
    EXPECT_EQ(group->detectionState, -2);
    // The working tables are emptied after a failed run too, as after a successful one.
    EXPECT_TRUE(detector.pairMatches.empty());
}

TEST_F(PanoramaDetection, AbortFromAnotherThreadWhileMatchingEndsWithoutPanorama)
{
    const Rig rig(Rig::Ring(3, Lens::Rectilinear, 320, 240, 150.0));
    auto group = DetectRig::MakeGroup(OnePerStack(rig, QStringLiteral("abort")));
    // A value that no outcome in this test produces, so that the -2 checked at the end must have
    // been written by the aborted run.
    group->detectionState = 5;
    FindPanorama detector(group.get());
    Recorder rec(detector);
    // The direct connection holds the detecting thread inside this slot until the other thread has
    // called Abort and been joined. The abort therefore comes from a foreign thread but at a fixed
    // point, as the matching stage is announced, without any timing luck.
    QObject::connect(&detector, qOverload<int, int, QString>(&FindPanorama::ProgressNextStage), &detector,
                     [&](int, int, QString stage) {
                         if (stage == QStringLiteral("Keypoint matching")) {
                             std::thread controller([&] { detector.Abort(); });
                             controller.join();
                         }
                     },
                     Qt::DirectConnection);
    bool closed = false;
    QObject::connect(&detector, &FindPanorama::ProgressClose, &detector, [&] { closed = true; },
                     Qt::DirectConnection);
    EXPECT_TRUE(detector.Detect().isEmpty());
    // An aborted run must still close the progress it opened.
    EXPECT_TRUE(closed);
    EXPECT_EQ(rec.announced, 0);
    ASSERT_FALSE(rec.errors.isEmpty());
    EXPECT_TRUE(rec.errors.last().contains(QStringLiteral("\nAborted by user\n"))) << rec.errors.last().toStdString();
    EXPECT_EQ(group->detectionState, -2);
    // This heading belongs to the stage after matching, so its absence shows that the run stopped
    // before pair validation.
    EXPECT_FALSE(rec.log.contains(QStringLiteral("PICTURE PAIRS VALIDATION")));
}

// Which pairs the matching stage fills for each template on three positions of
// two brackets each (pictures: head 0, bracket 1, head 2, bracket 3, head 4,
// bracket 5).
TEST_F(PanoramaDetection, TemplatesMatchOnlyTheirPictureGroups)
{
    const Rig rig({Camera(Lens::Rectilinear, 480, 360, 80, 0), Camera(Lens::Rectilinear, 480, 360, 80, 50),
                   Camera(Lens::Rectilinear, 480, 360, 80, 100)});
    std::vector<std::vector<ImageDef*>> stacks;
    for (int i = 0; i < 3; ++i)
        stacks.push_back({pics.Add(rig, i, dir.Path(), QStringLiteral("head")),
                          pics.Add(rig, i, dir.Path(), QStringLiteral("brk"), 0.6)});
    // The two sets bound the result from both sides: no pair outside allowed may have matches, and
    // each pair in linked must have them. A pair that is allowed but not linked, such as 0-4, is
    // tried by the template but its cameras are 100 degrees apart with a field of 80.
    struct Case
    {
        const char* name;
        int mode;
        int layers;
        int align;
        // Read in mode 3. The numbers are stack positions, not pictures: {0, 1} joins the first
        // two stacks and so allows heads 0 and 2.
        QList<MatLGLink> templateGroups;
        std::set<std::pair<int, int>> allowed; // pairs a < b that may be matched
        std::set<std::pair<int, int>> linked;  // pairs that must be (they overlap)
    };
    // With align at 1 each bracket is matched with its head, which adds 0-1, 2-3 and 4-5; with 0
    // these pairs vanish. With layers at 1 brackets are matched among themselves across stacks,
    // giving 1-3, 1-5 and 3-5. "Each stack with the next" wraps from the last to the first, hence
    // 0-4. Mode 7 selects no template, which leaves just the brackets with their heads.
    const std::vector<Case> cases = {
        {"all stacks together", 0, 0, 1, {}, {{0, 2}, {0, 4}, {2, 4}, {0, 1}, {2, 3}, {4, 5}},
         {{0, 2}, {2, 4}, {0, 1}, {2, 3}, {4, 5}}},
        {"each stack with the next", 1, 0, 1, {}, {{0, 2}, {0, 4}, {2, 4}, {0, 1}, {2, 3}, {4, 5}},
         {{0, 2}, {2, 4}, {0, 1}, {2, 3}, {4, 5}}},
        {"layers, stacks not aligned", 0, 1, 0, {}, {{0, 2}, {0, 4}, {2, 4}, {1, 3}, {1, 5}, {3, 5}},
         {{0, 2}, {2, 4}, {1, 3}, {3, 5}}},
        {"explicit groups", 3, 0, 1, {MatLGLink(0, {0, 1})}, {{0, 2}, {0, 1}, {2, 3}, {4, 5}},
         {{0, 2}, {0, 1}, {2, 3}, {4, 5}}},
        {"no template", 7, 0, 1, {}, {{0, 1}, {2, 3}, {4, 5}}, {{0, 1}, {2, 3}, {4, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto group = DetectRig::MakeGroup(stacks);
        group->templateMode = c.mode;
        group->templateOption = c.layers;
        group->stackOption = c.align;
        group->templateGroups = c.templateGroups;
        FindPanorama detector(group.get());
        Recorder rec(detector);
        // The stages are called directly instead of through Detect, so the test fills in the state
        // they work on: the flat picture list and, for each stack, the indexes of its pictures in
        // that list, head first.
        for (const auto& s : stacks)
            for (ImageDef* p : s)
                detector.pictures.push_back(p);
        detector.stackIndexes = {{0, 1}, {2, 3}, {4, 5}};
        // Must come before SiftDo, which matches the groups that this call lists.
        detector.Templating();
        ASSERT_EQ(detector.SiftDo(), 0);
        for (int a = 0; a < 6; ++a)
            for (int b = a + 1; b < 6; ++b) {
                // Adds both directions, so matches filled in for either order of the pair are
                // seen.
                const int n = detector.pairCounts[size_t(a)][size_t(b)] + detector.pairCounts[size_t(b)][size_t(a)];
                if (!c.allowed.count({a, b})) {
                    EXPECT_EQ(n, 0) << a << "-" << b;
                }
                if (c.linked.count({a, b})) {
                    EXPECT_GE(n, 35) << a << "-" << b;
                }
            }
    }
}

// Each stack with the next one lists two stacks twice, in both orders; the pair
// is still matched once, as all stacks together match it.
TEST_F(PanoramaDetection, AGroupListedTwiceIsMatchedOnce)
{
    const Rig rig({Camera(Lens::Rectilinear, 320, 240, 80, 0), Camera(Lens::Rectilinear, 320, 240, 80, 40)});
    auto stacks = OnePerStack(rig, QStringLiteral("twice"));
    // Indexed by the template mode, which is why the loop uses exactly the modes 0 and 1.
    std::vector<qint32> counts[2];
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        auto group = DetectRig::MakeGroup(stacks);
        group->templateMode = mode;
        FindPanorama detector(group.get());
        Recorder rec(detector);
        detector.pictures = {stacks[0][0], stacks[1][0]};
        detector.stackIndexes = {{0}, {1}};
        detector.Templating();
        // Mode 0 lists one group with both stacks. Mode 1 lists 0 with 1 and then, wrapping round,
        // 1 with 0.
        EXPECT_EQ(detector.linkGroups.size(), mode == 0 ? 1 : 2);
        ASSERT_EQ(detector.SiftDo(), 0);
        // The log line is written once for each group that is really matched, so one occurrence
        // shows that the repeated group was passed over.
        EXPECT_EQ(rec.log.count(QStringLiteral("  Matching (")), 1);
        for (int a = 0; a < 2; ++a)
            for (int b = 0; b < 2; ++b) {
                // The stored points and the separate counter have to agree, also on the diagonal
                // where a picture meets itself.
                EXPECT_EQ(detector.pairMatches[size_t(a)][size_t(b)].Count(),
                          detector.pairCounts[size_t(a)][size_t(b)]);
                counts[mode].push_back(detector.pairCounts[size_t(a)][size_t(b)]);
            }
    }
    // Exact equality in all four cells: a second matching of the same pair would have changed the
    // counts of mode 1.
    EXPECT_EQ(counts[0], counts[1]);
    // Cells were pushed in the order 0-0, 0-1, 1-0, 1-1, so index 1 is pair 0-1. Without this
    // check two empty results would also count as equal.
    EXPECT_GT(counts[0][1], 35);
}
} // namespace
