// Control points between a zone of one picture and a zone of another, checked
// against the cameras of a synthetic rig.
#include "kernel/detect/FindRelation.h"
#include "DAzido/ToolkitModule.h"
#include "ZImage/ImageModule.h"
#include "support/DetectRig.h"

#include "TestSupport.h"

#include <QtCore/QMutex>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace
{
using SyntheticRig::CameraSpec;
using SyntheticRig::Lens;
using SyntheticRig::Rig;

CameraSpec Camera(double yaw)
{
    CameraSpec s;
    s.lens = Lens::Rectilinear;
    s.width = 1280;
    s.height = 960;
    s.fovDeg = 80.0;
    s.yawDeg = yaw;
    return s;
}

// Collects what a relation reports while Analyse runs. Direct connections run each lambda in the
// emitting thread, so no event loop is needed and log and count are complete when Analyse returns.
// The lambdas hold this object's address, while Qt ties the connections to the relation and its
// connector, so a Report must stay alive for as long as the relation may emit.
struct Report
{
    explicit Report(FindRelation& r)
    {
        QObject::connect(r.Connector(), &ZMessageConnector::logMessage, r.Connector(),
                         [this](QString t, QVariant) {
                             // Pair threads log at the same time.
                             QMutexLocker lock(&logMutex);
                             // Texts are joined without a separator; a line break is there only if
                             // the message brought its own.
                             log += t;
                         }, Qt::DirectConnection);
        QObject::connect(&r, qOverload<QString, QString>(&FindRelation::ProgressOpen), &r,
                         [this](QString, QString) { ++signals; }, Qt::DirectConnection);
        QObject::connect(&r, qOverload<int, int, QString>(&FindRelation::ProgressNextStage), &r,
                         [this](int, int, QString) { ++signals; }, Qt::DirectConnection);
        QObject::connect(&r, &FindRelation::ProgressStep, &r, [this] { ++signals; }, Qt::DirectConnection);
    }
    QMutex logMutex;
    QString log;
    int signals = 0;
};

class PictureRelation : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ImageModule::Init(nullptr);
        ToolkitModule::threadCount = 4;
    }
    static void TearDownTestSuite() { ImageModule::Shutdown(); }
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so the tests may dereference
        // both pictures without checking them.
        ASSERT_TRUE(dir.IsValid());
        a = pics.Add(rig, 0, dir.Path(), QStringLiteral("rel"));
        b = pics.Add(rig, 1, dir.Path(), QStringLiteral("rel"));
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
    }

    // Members are destroyed in reverse order, so the pictures go before the directory they were
    // made in.
    ScratchDir dir;
    // Half of each picture sees what the other's other half sees.
    const Rig rig{{Camera(0), Camera(40)}};
    DetectRig::Pictures pics;
    ImageDef* a = nullptr;
    ImageDef* b = nullptr;
};

// Matches the right part of the first picture with the left half of the second at three qualities,
// then carries each point through the known cameras to see where it should have landed.
TEST_F(PictureRelation, PointsOfOverlappingZonesFitTheTruth)
{
    struct Case
    {
        int quality;
        int xA, yA;
        // Pixels per reduced pixel; every tolerance that depends on resolution is a multiple of
        // it. With 4, a point may be 12 pixels off and the mean error must stay below 6.
        int f;
    };
    // Zone origins off the reduction grid: the points must still land where the
    // reduced picture's pixels lie.
    for (const Case& c : {Case{2, 640, 0, 1}, Case{1, 641, 1, 2}, Case{3, 643, 3, 4}}) {
        SCOPED_TRACE(testing::Message() << "quality " << c.quality);
        FindRelation relation;
        Report report(relation);
        int count = -1;
        CMatch2D m;
        // The first zone runs to the picture's right and bottom edges: an origin of (641, 1)
        // leaves 639 x 959. The points come back in pixels of the whole picture, not of the zone.
        relation.Analyse(*a, c.xA, c.yA, 1280 - c.xA, 960 - c.yA, *b, 0, 0, 640, 960, 50, c.quality, 1, count, m);
        ASSERT_EQ(count, m.Count());
        EXPECT_GE(count, 25);
        EXPECT_LE(count, 80);
        EXPECT_GE(m.initialNbPoints, count);
        double sx = 0.0, sy = 0.0;
        for (int k = 0; k < m.Count(); ++k) {
            // Row 1 holds x and row 0 holds y. A point may lie up to one reduced pixel left of the
            // zone: from 639 on for an origin of 643 at factor 4.
            EXPECT_GE(m.points1.Get(1, k), c.xA - c.f);
            EXPECT_LT(m.points2.Get(1, k), 640);
            double lon, lat, x, y;
            ASSERT_TRUE(rig.Unproject(0, m.points1.Get(1, k), m.points1.Get(0, k), lon, lat));
            ASSERT_TRUE(rig.Project(1, lon, lat, x, y));
            // Signed differences let scattered errors cancel, so what remains in the mean is a
            // common shift.
            sx += x - m.points2.Get(1, k);
            sy += y - m.points2.Get(0, k);
        }
        const DetectRig::TruthFit fit = DetectRig::Fit(pics.sources.value(a), pics.sources.value(b), m, 3.0 * c.f);
        std::printf("quality %d: %d points, %d within %d px, mean %.2f, worst %.2f, bias (%.2f, %.2f)\n", c.quality,
                    fit.points, fit.within, 3 * c.f, fit.mean, fit.worst, sx / count, sy / count);
        // Compares percentages in whole numbers: of 40 points, 34 must fit, since 3400 reaches
        // 3400 and 33 points give only 3300.
        EXPECT_GE(fit.within * 100, fit.points * 85);
        EXPECT_LT(fit.mean, 1.5 * c.f);
        // No shift from the zone's corner.
        EXPECT_LT(std::abs(sx / count), 1.5);
        EXPECT_LT(std::abs(sy / count), 1.5);
        EXPECT_TRUE(report.log.contains(QStringLiteral("   Zone 0 stats : valid(")));
        EXPECT_TRUE(report.log.contains(QStringLiteral("  nMatches(0,1) = ")));
    }
}

// The left 400 columns of one picture and the right 400 of the other face away from each other.
// Unlike a rejected zone, this is a valid request, so the count must change from -1 to 0.
TEST_F(PictureRelation, ZonesWithoutOverlapGiveNoPoints)
{
    FindRelation relation;
    int count = -1;
    CMatch2D m;
    relation.Analyse(*a, 0, 0, 400, 960, *b, 880, 0, 400, 960, 50, 1, 1, count, m);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(m.Count(), 0);
}

TEST_F(PictureRelation, InvalidOrTinyZonesLeaveTheOutputsAlone)
{
    struct Case
    {
        const char* name;
        int xA, yA, wA, hA;
        int quality;
        // Sum over the three connected signals; the cropped case gets further than the rejected
        // origins and sizes and so emits more.
        int signals; // progress signals seen
        bool cropped;
    };
    const Case cases[] = {
        {"zone of width 0", 10, 10, 0, 100, 1, 1, false},
        {"origin at the right edge", 1280, 0, 100, 100, 1, 1, false},
        {"origin below the picture", 0, 960, 100, 100, 1, 1, false},
        {"negative origin", -1, 0, 100, 100, 1, 1, false},
        {"crop of 15 x 100 at half size", 700, 100, 30, 200, 1, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FindRelation relation;
        Report report(relation);
        // Values that no analysis would produce by chance, so any write to the outputs shows up
        // below.
        int count = -7;
        CMatch2D m(3);
        m.initialNbPoints = 42;
        relation.Analyse(*a, c.xA, c.yA, c.wA, c.hA, *b, 0, 0, 640, 960, 50, c.quality, 1, count, m);
        EXPECT_EQ(count, -7);
        EXPECT_EQ(m.Count(), 3);
        EXPECT_EQ(m.initialNbPoints, 42);
        EXPECT_EQ(report.signals, c.signals);
        EXPECT_EQ(report.log.contains(QStringLiteral("   Zone 0 cropped : 15, 100\n")), c.cropped);
        EXPECT_FALSE(report.log.contains(QStringLiteral("nMatches")));
    }
}
} // namespace
