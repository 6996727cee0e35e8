// The pair validation stage and the validation of one pair on prepared pair
// tables: partner choice, minimum matches, template zones, the fisheye minimum,
// both table directions and the log line.
#include "kernel/detect/FindPanorama.h"
#include "kernel/document/GroupDef.h"
#include "kernel/document/ImageDef.h"
#include "DAzido/ToolkitModule.h"

#include <QtCore/QMutex>
#include <gtest/gtest.h>

#include <memory>
#include <random>

namespace
{
// n translation matches: points of picture a in [x0, x1) x [y0, y1), the partner
// moved by (dx, dy).
CMatch2D Shifted(int n, double x0, double x1, double y0, double y1, double dx, double dy, unsigned seed = 1)
{
    // The fixed seed makes a call repeatable. Two directions built with different seeds hold
    // different matches, while equal seeds and ranges give the same points again.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> ux(x0, x1), uy(y0, y1);
    CMatch2D m(n);
    for (int c = 0; c < n; ++c) {
        const double x = ux(rng), y = uy(rng);
        // Row 1 holds x and row 0 holds y.
        MatrixElementAt(m.points1, 1, c) = x;
        MatrixElementAt(m.points1, 0, c) = y;
        MatrixElementAt(m.points2, 1, c) = x + dx;
        MatrixElementAt(m.points2, 0, c) = y + dy;
    }
    return m;
}

// Gives the matches of pair (a, b) the form that table entry [b][a] needs, where picture b comes
// first.
CMatch2D Mirror(const CMatch2D& m)
{
    CMatch2D r;
    r.Append(m, true);
    return r;
}

// A detector with hand-filled pair tables, so validation runs without any image data or search.
// The default size of 400 x 300 fits the point ranges of most tests.
struct Stage
{
    explicit Stage(int n, int width = 400, int height = 300)
    {
        for (int i = 0; i < n; ++i) {
            auto p = std::make_unique<ImageDef>();
            p->width = width;
            p->height = height;
            p->lensModel = 0;
            pictures.push_back(std::move(p));
        }
        group = std::make_unique<GroupDef>(0);
        group->siftQuality = 1;
        group->siftCpNumber = 1000;
        // With model 5 the matches are neither joined with the reverse direction nor thinned, so
        // exact counts can be expected. Tests that need joining set the model to 0.
        group->ransacModel = 5;
        detector = std::make_unique<FindPanorama>(group.get());
        for (auto& p : pictures)
            detector->pictures.push_back(p.get());
        // Both tables are n x n and indexed [first][second]; the detector is filled by hand here,
        // so they must be sized before Set writes to them.
        detector->pairCounts.assign(size_t(n), std::vector<qint32>(size_t(n), 0));
        detector->pairMatches.assign(size_t(n), std::vector<CMatch2D>(size_t(n)));
        // The direct connection runs the lambda in the thread that emits the message. The text is
        // therefore in the log without an event loop, and the lock is needed.
        QObject::connect(detector->Connector(), &ZMessageConnector::logMessage, detector->Connector(),
                         [this](QString t, QVariant) {
                             // Pair threads log at the same time.
                             QMutexLocker lock(&logMutex);
                             log += t;
                         }, Qt::DirectConnection);
    }

    // Keeps the count table in step with the match table; filling only one would give the
    // validation contradictory input.
    void Set(int a, int b, const CMatch2D& m)
    {
        detector->pairMatches[size_t(a)][size_t(b)] = m;
        detector->pairCounts[size_t(a)][size_t(b)] = m.Count();
    }
    int Count(int a, int b) const { return detector->pairCounts[size_t(a)][size_t(b)]; }
    const CMatch2D& Matches(int a, int b) const { return detector->pairMatches[size_t(a)][size_t(b)]; }

    // Members are destroyed in reverse order, so the detector goes before the group and the
    // pictures whose raw pointers it was given.
    std::vector<std::unique_ptr<ImageDef>> pictures;
    std::unique_ptr<GroupDef> group;
    std::unique_ptr<FindPanorama> detector;
    QMutex logMutex;
    QString log;
};

class PairValidation : public ::testing::Test
{
protected:
    // The thread count is static and shared by all tests, so it is set before each one.
    void SetUp() override { ToolkitModule::threadCount = 4; }
};

TEST_F(PairValidation, ScoreOfBothDirectionsAgainstTheMinimum)
{
    struct Case
    {
        int forward, backward;
        bool kept;
    };
    // The minimum is 35 for the sum of both directions: 20 + 14 = 34 fails just as 34 + 0 does.
    for (const Case& c : {Case{35, 0, true}, Case{34, 0, false}, Case{20, 14, false}}) {
        SCOPED_TRACE(testing::Message() << c.forward << "+" << c.backward);
        Stage s(2);
        s.Set(0, 1, Shifted(c.forward, 0, 400, 0, 300, -200, 0));
        if (c.backward)
            s.Set(1, 0, Mirror(Shifted(c.backward, 0, 400, 0, 300, -200, 0, 2)));
        s.detector->PointValidationDo();
        EXPECT_EQ(s.Count(0, 1), c.kept ? c.forward : 0);
        EXPECT_EQ(s.Count(1, 0), 0);
        EXPECT_EQ(s.Matches(1, 0).Count(), 0);
        EXPECT_EQ(s.Matches(0, 1).Count(), c.kept ? c.forward : 0);
        // A pair below the minimum is dropped before its own validation and leaves no pair line,
        // while the timing line is written in either case.
        EXPECT_EQ(s.log.contains(QStringLiteral("  Pair (")), c.kept);
        EXPECT_TRUE(s.log.contains(QStringLiteral("    Timing TOTAL       : ")));
    }
}

TEST_F(PairValidation, PartnersBeyondTheChosenLoseOneDirectionOnly)
{
    Stage s(12);
    for (int j = 1; j < 12; ++j) {
        // Picture j scores (100 - j) + 5 with picture 0, so partner 10 reaches 95 and partner 11
        // only 94.
        s.Set(0, j, Shifted(100 - j, 0, 400, 0, 300, 10, 0, unsigned(j)));
        s.Set(j, 0, Mirror(Shifted(5, 0, 400, 0, 300, 10, 0, unsigned(j))));
    }
    // Stop after the first picture's partner choice.
    s.detector->Abort();
    // The choice for picture 0 still runs after the abort, but the later steps do not. That leaves
    // the reverse entries in place, which a full run would clear.
    s.detector->PointValidationDo();
    // Ten partners are kept for picture 0; picture 11 scores least.
    for (int j = 1; j <= 10; ++j)
        EXPECT_EQ(s.Count(0, j), 100 - j) << j;
    EXPECT_EQ(s.Count(0, 11), 0);
    EXPECT_EQ(s.Matches(0, 11).Count(), 0);
    EXPECT_EQ(s.Count(11, 0), 5);
    EXPECT_EQ(s.Matches(11, 0).Count(), 5);
}

TEST_F(PairValidation, TemplateZonesAndTheFisheyeMinimum)
{
    // Kind 2, 25 percent overlap: picture 0 keeps x from 3000, picture 1 x below 1000.
    auto matches = [] {
        CMatch2D in = Shifted(38, 3000, 4000, 0, 3000, -3000, 0);
        CMatch2D edge(2);
        // The zones are half open: 4000 * 0.75 = 3000 is still inside for picture 0, and 4000 *
        // 0.25 = 1000 is already outside for picture 1.
        MatrixElementAt(edge.points1, 1, 0) = 3000; // on the lower bound: kept
        MatrixElementAt(edge.points2, 1, 0) = 0;
        MatrixElementAt(edge.points1, 1, 1) = 3500; // partner on the upper bound: dropped
        MatrixElementAt(edge.points2, 1, 1) = 1000;
        in.Append(edge, false);
        // These 11 matches lie left of x = 2900 in picture 0, outside its zone.
        in.Append(Shifted(11, 0, 2900, 0, 3000, 0, 0, 3), false);
        return in;
    };
    {
        Stage s(2, 4000, 3000);
        s.Set(0, 1, matches());
        s.detector->linkGroups = {MatLGLink(2, {0, 1})};
        s.detector->PointValidationDo();
        // Of 38 + 2 + 11 = 51 matches, the 38 and one edge match remain, which is still above the
        // minimum of 35.
        ASSERT_EQ(s.Count(0, 1), 39);
        const CMatch2D& m = s.Matches(0, 1);
        for (int c = 0; c < m.Count(); ++c) {
            EXPECT_GE(m.points1.Get(1, c), 3000);
            EXPECT_LT(m.points2.Get(1, c), 1000);
        }
    }
    {
        // One fisheye picture: no zones, and 50 inliers needed.
        Stage s(2, 4000, 3000);
        s.pictures[1]->lensModel = 1;
        s.Set(0, 1, matches());
        s.detector->linkGroups = {MatLGLink(2, {0, 1})};
        s.detector->PointValidationDo();
        // All 51 survive. Had the zones been applied, the 39 left would have missed the fisheye
        // minimum of 50.
        EXPECT_EQ(s.Count(0, 1), 51);
    }
    {
        Stage s(2);
        s.pictures[0]->lensModel = 1;
        // 49 matches pass the minimum of 35 in the partner choice but fail the 50 of the pair
        // itself, so here a pair line exists and ends in REMOVED.
        s.Set(0, 1, Shifted(49, 0, 400, 0, 300, 5, 5));
        s.detector->PointValidationDo();
        EXPECT_EQ(s.Count(0, 1), 0);
        EXPECT_TRUE(s.log.contains(QStringLiteral(" REMOVED\n")));
    }
}

TEST_F(PairValidation, OnePairBothDirectionsAndItsLogLine)
{
    Stage s(2);
    s.group->siftQuality = 2;
    s.Set(0, 1, Shifted(40, 0, 400, 0, 300, 30, -5));
    s.Set(1, 0, Mirror(Shifted(7, 0, 400, 0, 300, 30, -5, 9)));
    // Called directly for one pair, the validation fills both directions; only the full stage
    // clears the lower half afterwards.
    ASSERT_TRUE(s.detector->PairValidationThread(0, 1, 35, 50, false));
    // The kept model does not join the reverse matches nor thin.
    EXPECT_EQ(s.log, QStringLiteral("  Pair (  0,  1)   40 pts, Ransac 2(2)   40, Iso   40\n"));
    EXPECT_EQ(s.Count(0, 1), 40);
    // The 7 reverse matches are replaced by the mirrored 40, not added to them.
    EXPECT_EQ(s.Count(1, 0), 40);
    const CMatch2D& ab = s.Matches(0, 1);
    const CMatch2D& ba = s.Matches(1, 0);
    ASSERT_EQ(ba.Count(), 40);
    EXPECT_EQ(ab.initialNbPoints, 40);
    EXPECT_EQ(ba.initialNbPoints, 40);
    for (int c = 0; c < 40; ++c)
        for (int r = 0; r < 2; ++r)
            EXPECT_EQ(ab.points1.Get(r, c), ba.points2.Get(r, c));

    s.detector->Abort();
    s.log.clear();
    // False reports the abort. The pair is then left alone: nothing is logged and the earlier
    // result stays.
    EXPECT_FALSE(s.detector->PairValidationThread(0, 1, 35, 50, false));
    EXPECT_TRUE(s.log.isEmpty());
    EXPECT_EQ(s.Count(0, 1), 40);
}

TEST_F(PairValidation, MatchesFoundFromBothSidesCountTwiceAndAreStoredOnce)
{
    // Key pairs found from each picture (both), and ones found from one side only.
    struct Case
    {
        int both, one;
        int counted; // against the minimum of 35
        bool kept;
    };
    // The counted number is 2 * both + one: 60 and 10 give 60 + 70 = 130. So 18 key pairs found
    // from both sides pass with 36, while 17 fail with 34.
    for (const Case& c : {Case{60, 10, 130, true}, Case{18, 0, 36, true}, Case{17, 0, 34, false},
                          Case{0, 35, 35, true}, Case{10, 14, 34, false}}) {
        Stage s(2);
        s.group->ransacModel = 0;
        const CMatch2D both = Shifted(c.both, 0, 400, 0, 300, -150, 8);
        CMatch2D forth = both, back = Mirror(both);
        // The extra matches are mirrored already, so they are appended as they are.
        back.Append(Mirror(Shifted(c.one, 0, 400, 0, 300, -150, 8, 4)), false);
        s.Set(0, 1, forth);
        s.Set(1, 0, back);
        // True means that the validation ran, not that the pair was kept; removed pairs return it
        // as well.
        ASSERT_TRUE(s.detector->PairValidationThread(0, 1, 35, 1000, false));
        // Both numbers are padded to four places. They are equal because exact translations leave
        // no outliers to reject.
        const QString head = QStringLiteral("  Pair (  0,  1) %1 pts, Ransac 2(1) %2").arg(c.counted, 4).arg(c.counted, 4);
        EXPECT_TRUE(s.log.startsWith(head)) << c.both << " " << c.one << ": " << s.log.toStdString();
        if (c.kept) {
            // Each joined match is stored once (thinning may drop near neighbours).
            EXPECT_LE(s.Count(0, 1), c.both + c.one);
            EXPECT_GE(s.Count(0, 1), (c.both + c.one) * 8 / 10);
            // The initial count keeps the doubled number from before the repeats are merged, so it
            // can exceed the stored count.
            EXPECT_EQ(s.Matches(0, 1).initialNbPoints, c.counted);
        } else {
            EXPECT_EQ(s.Count(0, 1), 0);
            EXPECT_TRUE(s.log.endsWith(QStringLiteral(" REMOVED\n")));
        }
    }
}

TEST_F(PairValidation, OnlyTheUpperTriangleRemains)
{
    Stage s(4);
    s.group->ransacModel = 0;
    for (int a = 0; a < 4; ++a)
        for (int b = a + 1; b < 4; ++b) {
            // The seeds a * 4 + b and b * 4 + a differ for every ordered pair, such as 1 and 4 for
            // pictures 0 and 1, so the two directions share no matches. Neither direction's 30
            // would reach 35 alone.
            s.Set(a, b, Shifted(30, 0, 400, 0, 300, 1, 1, unsigned(a * 4 + b)));
            s.Set(b, a, Mirror(Shifted(30, 0, 400, 0, 300, 1, 1, unsigned(b * 4 + a))));
        }
    s.detector->PointValidationDo();
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < a; ++b) {
            EXPECT_EQ(s.Count(a, b), 0);
            EXPECT_EQ(s.Matches(a, b).Count(), 0);
        }
    // Each pair joins its 60 matches; thinning keeps most of them.
    for (int a = 0; a < 4; ++a)
        for (int b = a + 1; b < 4; ++b) {
            EXPECT_GT(s.Count(a, b), 35);
            EXPECT_EQ(s.Matches(a, b).initialNbPoints, 60);
        }
}
} // namespace
