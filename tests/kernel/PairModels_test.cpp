/*
 * Runs the five pair models on artificial matches whose true geometry is known, and measures how
 * many true matches come back and how many wrong ones slip in. A row of the case table becomes a
 * match set in MakeCase; RunCase turns its lenses into picture records and calls the dispatcher,
 * and the resulting indexes are judged against the set. Later tests call single models and the
 * field of view solver directly to pin down limits, order and failure values. The fixed field of
 * view is process-wide state, so the test that changes it has to put it back.
 */
#include "kernel/detect/PairModels.h"
#include "kernel/document/ImageDef.h"
#include "support/PairMatchSet.h"
#include "ZMath/CCamera.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <cstdio>
#include <memory>
#include <thread>

namespace
{
constexpr double Deg = M_PI / 180.0;

// Copies size, lens type and circle, but not the field of view: that is known to the generator and
// withheld from the picture record.
std::unique_ptr<ImageDef> Picture(const SynthLens& lens)
{
    auto def = std::make_unique<ImageDef>();
    def->width = lens.width;
    def->height = lens.height;
    def->lensModel = lens.model;
    def->fisheyeRadius = lens.circleRadius;
    def->fisheyeCoffX = lens.coffX;
    def->fisheyeCoffY = lens.coffY;
    return def;
}

// The candidate list in ascending order, which the dispatcher tests also use to recognise a list
// returned unchanged.
QVector<qint32> AllIndices(int n)
{
    QVector<qint32> v;
    for (int i = 0; i < n; ++i)
        v.push_back(i);
    return v;
}

SynthLens Standard(double fovDeg) { return {0, 1200, 800, fovDeg * Deg, 0.0, 0.0, 0.0}; }
// The circle has a radius of 420 pixels and its centre lies off the picture centre by (6, -4), so
// a model that ignores the offsets is put to the test as well.
SynthLens Fisheye(double fovDeg) { return {1, 1200, 900, fovDeg * Deg, 420.0, 6.0, -4.0}; }

struct ModelCase
{
    const char* name;
    int model;
    // Separate from the lens types of the pictures: the camera lens rows pass 0 even for fisheye
    // and equirectangular pictures. For models 0, 1 and 4 the value 1 turns on the fisheye
    // retries.
    int lensModel; // passed to the dispatcher
    SynthLens a, b;
    double yaw, pitch, roll;
    bool parallax;        // cameras apart, scene at finite depth
    double rotationTol;   // radians; < 0: rotation not checked
    // Lower bounds: the share of the true matches that must be found, and the share of the found
    // ones that must be true.
    double recall, precision;
};

const ModelCase Cases[] = {
    {"similarity, roll", 0, 0, Standard(30), Standard(30), 1 * Deg, 0, 15 * Deg, false, -1, 0.9, 0.97},
    {"similarity, fisheye yaw", 0, 1, Fisheye(180), Fisheye(180), 30 * Deg, 0, 0, false, -1, 0.9, 0.97},
    {"homography, rotation", 1, 0, Standard(60), Standard(60), 20 * Deg, 5 * Deg, 3 * Deg, false, -1, 0.9, 0.97},
    {"homography, fisheye yaw", 1, 1, Fisheye(180), Fisheye(180), 30 * Deg, 0, 0, false, -1, 0.9, 0.97},
    {"camera pair, standard", 2, 0, Standard(60), Standard(60), 25 * Deg, 5 * Deg, 2 * Deg, false, 2.0 * Deg, 0.95, 0.97},
    {"camera pair, fisheye", 2, 1, Fisheye(180), Fisheye(180), 40 * Deg, 5 * Deg, 0, false, 3.5 * Deg, 0.95, 0.97},
    {"camera lens, standard", 3, 0, Standard(50), Standard(60), 20 * Deg, 4 * Deg, 3 * Deg, false, 1.0 * Deg, 0.8, 0.97},
    {"camera lens, to equirectangular", 3, 0, Standard(75), {2, 1600, 800, 2 * M_PI, 0, 0, 0}, 30 * Deg,
     10 * Deg, 5 * Deg, false, 1.0 * Deg, 0.9, 0.95},
    {"camera lens, from equirectangular", 3, 0, {2, 1600, 800, 2 * M_PI, 0, 0, 0}, Standard(60), 30 * Deg,
     10 * Deg, 5 * Deg, false, 1.0 * Deg, 0.9, 0.95},
    // Neighbours of a ring of four wide cameras: the overlap lies in the stretched
    // borders of both pictures. The first camera's 110 degrees lie past the widest
    // field it is tried at (100): the rotation takes up the difference (about 9
    // degrees), the matches must still be found.
    {"camera lens, wide ring neighbours", 3, 0, {0, 640, 480, 110 * Deg, 0, 0, 0}, {0, 640, 480, 110 * Deg, 0, 0, 0},
     90 * Deg, 0, 0, false, -1, 0.9, 0.97},
    {"camera lens, fisheye", 3, 0, Fisheye(150), Fisheye(150), 35 * Deg, 5 * Deg, 2 * Deg, false, 1.0 * Deg, 0.8, 0.97},
    {"two-view, parallax", 4, 0, Standard(60), Standard(60), 10 * Deg, 2 * Deg, 0, true, -1, 0.9, 0.9},
    // The fisheye two-view result is the union of three tries: more outliers slip in.
    {"two-view, fisheye parallax", 4, 1, Fisheye(180), Fisheye(180), 10 * Deg, 0, 0, true, -1, 0.9, 0.75},
};

// Throws for an unknown name, so renaming a row stops the tests that use it instead of letting
// them run on another case.
const ModelCase& CaseNamed(const char* name)
{
    for (const ModelCase& c : Cases)
        if (std::string(c.name) == name)
            return c;
    throw std::invalid_argument(name);
}

// The seed fixes the set, so a failure can be repeated. Parallax rows add a shift between the
// cameras; the others are pure rotations, where depth has no influence.
PairMatchSet MakeCase(const ModelCase& c, double outliers, unsigned seed, int n = 400)
{
    const CMatrix R = SynthRotation(c.yaw, c.pitch, c.roll);
    const double baseline[3] = {1.0, 0.15, 0.1};
    return c.parallax ? MakePairMatches(c.a, c.b, R, n, outliers, 0.5, seed, baseline, 4.0, 30.0)
                      : MakePairMatches(c.a, c.b, R, n, outliers, 0.5, seed);
}

QVector<qint32> RunCase(const ModelCase& c, const PairMatchSet& s, CMatrix& rotation, int minInliers = 10)
{
    const auto pa = Picture(c.a);
    const auto pb = Picture(c.b);
    // The callers pass an empty matrix, and it is given its 3 x 3 shape here before the model
    // receives it.
    rotation.Resize(3, 3);
    return FindAlgorithms::RansacPairModel(c.model, AllIndices(s.n), minInliers, s.matches, s.n, rotation, 0,
                                           c.lensModel, *pa, *pb);
}
} // namespace

TEST(PairModels, EveryModelFindsTheTrueMatches)
{
    for (const ModelCase& c : Cases)
        for (double outliers : {0.0, 0.3, 0.7}) {
            SCOPED_TRACE(testing::Message() << c.name << ", outliers " << outliers);
            const PairMatchSet s = MakeCase(c, outliers, 17);
            CMatrix rotation;
            const auto t0 = std::chrono::steady_clock::now();
            const QVector<qint32> found = RunCase(c, s, rotation);
            // The time is only printed; a limit on it would make the test depend on the machine.
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            double recall, precision;
            InlierRates(s, found, recall, precision);
            std::printf("%-28s out %.1f: found %3d recall %.3f precision %.3f  %.1f ms\n", c.name, outliers,
                        static_cast<int>(found.size()), recall, precision, ms);
            EXPECT_GE(recall, c.recall);
            EXPECT_GE(precision, c.precision);
            if (c.rotationTol >= 0) {
                // The camera-pair model fits world directions (down, right, forward); the
                // camera-and-lens model camera rays (right, down, forward).
                const CMatrix truth = c.model == 2 ? SwapFirstAxes(SynthRotation(c.yaw, c.pitch, c.roll))
                                                   : SynthRotation(c.yaw, c.pitch, c.roll);
                // The truth is brought into the axis order of the model first. Without the
                // exchange a correct camera-pair rotation would look far off.
                const double err = RotationDistance(rotation, truth);
                std::printf("    rotation error %.4f deg\n", err / Deg);
                EXPECT_LT(err, c.rotationTol);
            }
        }
}

// The random choices of a model must not depend on the thread or on what ran there before. Each
// case is first solved alone and then again among eight threads, and the lists have to be equal,
// order included.
TEST(PairModels, SameResultOnOneAndOnEightThreads)
{
    const int count = static_cast<int>(std::size(Cases));
    std::vector<PairMatchSet> sets;
    for (int i = 0; i < count; ++i)
        sets.push_back(MakeCase(Cases[i], 0.5, 100 + i, 250));
    std::vector<QVector<qint32>> serial(count), parallel(count);
    for (int i = 0; i < count; ++i) {
        CMatrix r;
        serial[i] = RunCase(Cases[i], sets[i], r);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Another case first, so that every thread's generator has a history of its own.
            {
                CMatrix r;
                // The warm-up case is three rows further on, wrapped at the end of the table, so
                // the threads start from different histories. Its result is thrown away.
                RunCase(Cases[(t + 3) % count], sets[(t + 3) % count], r);
            }
            // Thread t takes the cases t, t + 8 and so on, so no two threads write the same slot
            // and no lock is needed. The match sets are only read.
            for (int i = t; i < count; i += 8) {
                CMatrix r;
                parallel[i] = RunCase(Cases[i], sets[i], r);
            }
        });
    // The results may be compared only after every thread has ended.
    for (auto& th : threads)
        th.join();
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(serial[i], parallel[i]) << Cases[i].name;
}

TEST(PairModels, TooFewMatchesGiveNoInliers)
{
    struct Short
    {
        int model;
        int n;
    };
    // The rows stay one below the smallest sample: 2 matches for a similarity, 4 for a homography,
    // 2 for the camera models and 8 for two views. The 12 matches of the last row are enough for a
    // sample.
    const Short cases[] = {{0, 1}, {1, 3}, {2, 1}, {3, 1}, {4, 7}, {4, 12}};
    for (const Short& c : cases) {
        SCOPED_TRACE(testing::Message() << "model " << c.model << ", " << c.n << " matches");
        const ModelCase& base = CaseNamed(c.model == 4 ? "two-view, parallax" : "homography, rotation");
        PairMatchSet s = MakeCase(base, 0.0, 5, c.n);
        CMatrix rotation;
        // A copy of the row with another model number lets one kind of data serve several models.
        ModelCase mc = base;
        mc.model = c.model;
        // A minimum of 0 makes sure that an empty list comes from the missing sample and not from
        // the threshold.
        const QVector<qint32> found = RunCase(mc, s, rotation, 0);
        if (c.n < 8 || c.model != 4) {
            EXPECT_TRUE(found.isEmpty());
        } else {
            // Between 8 and 18 matches the two-view model samples all of them.
            EXPECT_LE(found.size(), c.n);
        }
    }
}

TEST(PairModels, DispatcherKeepsOrEmptiesLists)
{
    const ModelCase& c = CaseNamed("homography, rotation");
    const PairMatchSet s = MakeCase(c, 0.3, 3, 300);
    const auto pa = Picture(c.a);
    const auto pb = Picture(c.b);
    CMatrix m(3, 3);
    const QVector<qint32> all = AllIndices(300);
    // An unknown model number means no filtering: the candidates come back as they were. A match
    // count of 0 has the same effect in the call below.
    for (int id : {5, 7, -1})
        EXPECT_EQ(FindAlgorithms::RansacPairModel(id, all, 10, s.matches, 300, m, 0, 0, *pa, *pb), all) << id;
    EXPECT_EQ(FindAlgorithms::RansacPairModel(1, all, 10, s.matches, 0, m, 0, 0, *pa, *pb), all);

    // Without the fisheye retries models 0, 1 and 4 ignore minInliers; 2 and 3 do not.
    const QVector<qint32> plain = FindAlgorithms::RansacPairModel(1, all, 100000, s.matches, 300, m, 0, 0, *pa, *pb);
    // More than half of the 300 matches come back although 100000 were demanded.
    EXPECT_GT(plain.size(), 150);
    EXPECT_TRUE(std::is_sorted(plain.begin(), plain.end()));
    EXPECT_TRUE(FindAlgorithms::RansacPairModel(2, all, 100000, s.matches, 300, m, 0, 0, *pa, *pb).isEmpty());
    EXPECT_TRUE(FindAlgorithms::RansacPairModel(3, all, 100000, s.matches, 300, m, 0, 0, *pa, *pb).isEmpty());
}

// For fisheye pictures the models 0, 1 and 4 join the results of several tries. A try with fewer
// than the minimum is dropped, so 100000 empties the list here, unlike in the plain case.
TEST(PairModels, FisheyeRetriesGiveDescendingListsAndDropShortTries)
{
    const ModelCase& c = CaseNamed("similarity, fisheye yaw");
    const PairMatchSet s = MakeCase(c, 0.3, 4, 300);
    const auto pa = Picture(c.a);
    const auto pb = Picture(c.b);
    CMatrix m(3, 3);
    for (int id : {0, 1, 4}) {
        SCOPED_TRACE(id);
        const QVector<qint32> r = FindAlgorithms::RansacPairModel(id, AllIndices(300), 10, s.matches, 300, m, 0,
                                                                  1, *pa, *pb);
        EXPECT_FALSE(r.isEmpty());
        EXPECT_TRUE(std::is_sorted(r.begin(), r.end(), std::greater<qint32>()));
        // In a sorted list equal entries are neighbours, so this proves that a match found by two
        // tries is listed once.
        EXPECT_EQ(std::adjacent_find(r.begin(), r.end()), r.end());
        EXPECT_TRUE(FindAlgorithms::RansacPairModel(id, AllIndices(300), 100000, s.matches, 300, m, 0, 1, *pa,
                                                    *pb)
                        .isEmpty());
    }
    // Pictures without a circle radius cannot be remapped: no model, and no crash.
    pa->fisheyeRadius = 0.0;
    for (int id : {0, 1, 4})
        EXPECT_TRUE(
            FindAlgorithms::RansacPairModel(id, AllIndices(300), 10, s.matches, 300, m, 0, 1, *pa, *pb).isEmpty())
            << id;
}

TEST(PairModels, CommonFieldOfViewWithoutSolution)
{
    // Far apart in picture 1, close together in picture 2: no field of view makes
    // the two angles equal.
    CMatch2D m(2);
    // Row 0 is y and row 1 is x. The points lie 1040 pixels apart in picture 1 and 20 in picture
    // 2, on the same line through the middle of the 1200 pixel width.
    MatrixElementAt(m.points1, 0, 0) = 400;
    MatrixElementAt(m.points1, 1, 0) = 80;
    MatrixElementAt(m.points1, 0, 1) = 400;
    MatrixElementAt(m.points1, 1, 1) = 1120;
    MatrixElementAt(m.points2, 0, 0) = 400;
    MatrixElementAt(m.points2, 1, 0) = 590;
    MatrixElementAt(m.points2, 0, 1) = 400;
    MatrixElementAt(m.points2, 1, 1) = 610;
    const auto def = Picture(Standard(60));
    CCamera a, b;
    a.InitFromImage(*def, 0);
    b.InitFromImage(*def, 0);
    CMatrix rotation(3, 3);
    // Starts at a value other than 0, so that the reset on failure can be seen. FLT_MAX is the
    // residual that reports no solution.
    double tolerance = 5.0;
    EXPECT_EQ(FindAlgorithms::SolveCommonFieldOfView(m, 0, 1, a, b, rotation, 0, tolerance), FLT_MAX);
    EXPECT_EQ(tolerance, 0.0);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(rotation[i], 0.0);
}

TEST(PairModels, CameraLensScoreWithoutCollecting)
{
    const ModelCase& c = CaseNamed("camera lens, standard");
    const PairMatchSet s = MakeCase(c, 0.3, 8, 300);
    const auto pa = Picture(c.a);
    const auto pb = Picture(c.b);
    CCamera a, b;
    a.InitFromImage(*pa, 0);
    b.InitFromImage(*pb, 0);
    CMatrix rotation;
    qint32 score = -1;
    // With collecting switched off the list stays empty, but the score and the rotation are still
    // delivered.
    const QVector<qint32> r = FindAlgorithms::RansacCameraLensModel(s.matches, 300, rotation, a, b, &score, false);
    EXPECT_TRUE(r.isEmpty());
    EXPECT_GT(score, 150);
    EXPECT_LT(RotationDistance(rotation, SynthRotation(c.yaw, c.pitch, c.roll)), 1.0 * Deg);

    // The collected list comes in ranked order: ascending distance.
    qint32 score2 = 0;
    const QVector<qint32> listed = FindAlgorithms::RansacCameraLensModel(s.matches, 300, rotation, a, b, &score2, true);
    EXPECT_EQ(listed.size(), score2);
    // Collecting must not change the search: both calls reach the same score, which is also the
    // length of the list.
    EXPECT_EQ(score, score2);
    for (int i = 1; i < listed.size(); ++i)
        EXPECT_LE(s.matches.distances[listed[i - 1]], s.matches.distances[listed[i]]);
}

TEST(PairModels, CameraLensFixedFieldOfView)
{
    // The switch is process-wide: put it back whatever happens.
    struct Restore
    {
        // A destructor also runs when the test is left early, so later tests never see the changed
        // setting.
        ~Restore() { RansacCameraLensOptions::Global().fixedFovDegrees = -1.0; }
    } restore;
    const ModelCase& c = CaseNamed("camera lens, standard"); // camera 1 has a 50 degree lens
    const PairMatchSet s = MakeCase(c, 0.3, 12, 300);
    const auto pa = Picture(c.a);
    const auto pb = Picture(c.b);
    CCamera a, b;
    a.InitFromImage(*pa, 0);
    b.InitFromImage(*pb, 0);
    struct Case
    {
        double degrees;
        bool good;
    };
    // The first value is the true lens of camera 1 and must find nearly all true matches. The
    // second is far off and must find clearly fewer, which shows that the setting is really used.
    for (const Case& f : {Case{50.0, true}, Case{170.0, false}}) {
        RansacCameraLensOptions::Global().fixedFovDegrees = f.degrees;
        CMatrix rotation;
        qint32 score = 0;
        const QVector<qint32> r = FindAlgorithms::RansacCameraLensModel(s.matches, 300, rotation, a, b, &score, true);
        double recall, precision;
        InlierRates(s, r, recall, precision);
        if (f.good) {
            EXPECT_GE(recall, 0.95);
            EXPECT_LT(RotationDistance(rotation, SynthRotation(c.yaw, c.pitch, c.roll)), 1.0 * Deg);
        } else {
            // A far wrong first lens explains few of the true matches.
            EXPECT_LT(recall, 0.8) << f.degrees;
        }
    }
}

// A scale of exactly 32 or 1/32 is refused and 31 or 1/31 accepted. With two matches the sample is
// the whole set, so the answer is either none or both.
TEST(PairModels, SimilarityScaleLimitsAreExclusive)
{
    // Two matches 10 pixels apart in picture 1 and 10 x `factor` in picture 2.
    struct Case
    {
        double factor;
        int inliers;
    };
    for (const Case& c : {Case{32.0, 0}, Case{31.0, 2}, Case{1.0 / 32.0, 0}, Case{1.0 / 31.0, 2}}) {
        CMatch2D m(2);
        // Starting from 320 when shrinking keeps the shorter distance near 10 pixels: 320 / 32 =
        // 10, as in the enlarging cases.
        const double base = c.factor < 1 ? 320.0 : 10.0;
        MatrixElementAt(m.points1, 0, 0) = 100;
        MatrixElementAt(m.points1, 1, 0) = 100;
        MatrixElementAt(m.points1, 0, 1) = 100;
        MatrixElementAt(m.points1, 1, 1) = 100 + base;
        MatrixElementAt(m.points2, 0, 0) = 300;
        MatrixElementAt(m.points2, 1, 0) = 200;
        MatrixElementAt(m.points2, 0, 1) = 300;
        MatrixElementAt(m.points2, 1, 1) = 200 + base * c.factor;
        MatrixElementAt(m.distances, 1, 0) = 0.5;
        EXPECT_EQ(FindAlgorithms::RansacSimilarityModel(m, 2, 0).size(), c.inliers) << c.factor;
    }
}

TEST(PairModels, CommonFieldOfViewOfTrueSamples)
{
    // Exact samples of an equidistant fisheye pair (circle centred, no noise) and of a
    // rectilinear pair give the lens's own field of view, its focal length and the
    // tolerance of that field.
    SynthLens fish = Fisheye(180);
    fish.coffX = fish.coffY = 0.0;
    // Only the lenses and angles of this row are used; the zeros for tolerance and rates are never
    // read.
    const ModelCase fisheyePair{"fisheye", 2, 1, fish, fish, 40 * Deg, 5 * Deg, 0, false, 0, 0, 0};
    struct Case
    {
        const char* name;
        const ModelCase& pair;
        int lensFlag;
    };
    const Case cases[] = {{"standard", CaseNamed("camera pair, standard"), 0}, {"fisheye", fisheyePair, 1}};
    for (const Case& c : cases) {
        const CMatrix R = SynthRotation(c.pair.yaw, c.pair.pitch, c.pair.roll);
        const PairMatchSet s = MakePairMatches(c.pair.a, c.pair.b, R, 60, 0.0, 0.0, 31);
        const auto pa = Picture(c.pair.a);
        const auto pb = Picture(c.pair.b);
        CCamera a, b;
        a.InitFromImage(*pa, c.lensFlag);
        b.InitFromImage(*pb, c.lensFlag);
        // For 1200 x 800 this is about 721 pixels. The standard lens is judged by its field across
        // the diagonal.
        const double halfDiagonal = std::hypot(c.pair.a.width, c.pair.a.height) / 2;
        int solved = 0;
        // Takes the 60 matches as 30 separate samples of two, so no match serves twice.
        for (int i = 0; i + 1 < s.n; i += 2) {
            // Fresh copies for each sample, because the solver writes the focal length it finds
            // into both cameras.
            CCamera ca(a), cb(b);
            CMatrix rotation(3, 3);
            double tolerance = 0.0;
            const float residual =
                FindAlgorithms::SolveCommonFieldOfView(s.matches, i, i + 1, ca, cb, rotation, c.lensFlag, tolerance);
            // Some samples have no solution. They are passed over, and the count after the loop
            // makes sure that not all of them were.
            if (residual == FLT_MAX) {
                EXPECT_EQ(tolerance, 0.0);
                continue;
            }
            ++solved;
            EXPECT_EQ(ca.F, cb.F);
            if (c.lensFlag == 1) {
                // Points at nearly equal radii make the equation flat: allow a degree or so.
                EXPECT_NEAR(ca.F, M_PI, 1.5 * Deg) << c.name << " sample " << i;
                // The angle per pixel, scaled by 1000: for a half turn and a radius of 420 about
                // 7.48.
                EXPECT_NEAR(tolerance, 1000 * ca.F / c.pair.a.circleRadius, 1e-9);
                EXPECT_LT(residual, 1e-3f);
                EXPECT_LT(RotationDistance(rotation, SwapFirstAxes(R)), 0.5 * Deg);
            } else {
                const double focal = (c.pair.a.width / 2) / std::tan(c.pair.a.fov / 2);
                // A 60 degree lens has a focal length of 600 / tan(30) = 1039 pixels, which gives
                // about 69.5 degrees over the diagonal. The tolerance is then 500 * 0.607 / 721,
                // about 0.42.
                const double theta = 2 * std::atan(halfDiagonal / ca.F);
                EXPECT_NEAR(theta, 2 * std::atan(halfDiagonal / focal), 0.5 * Deg) << c.name << " sample " << i;
                EXPECT_NEAR(tolerance, 500 * (theta / 2) / halfDiagonal, 1e-6);
                EXPECT_LT(residual, 1e-3f);
                EXPECT_LT(RotationDistance(rotation, SwapFirstAxes(R)), 0.5 * Deg);
            }
        }
        EXPECT_GT(solved, 0) << c.name;
    }
}

// A count above the 120 stored matches is cut to 120 and must not read past the record. Since runs
// repeat exactly, the lists for 120 and 5000 have to be identical for all five models.
TEST(PairModels, CountBeyondTheRecordIsCut)
{
    const ModelCase& c = CaseNamed("homography, rotation");
    const PairMatchSet s = MakeCase(c, 0.3, 44, 120);
    const auto pa = Picture(c.a);
    const auto pb = Picture(c.b);
    CMatrix m(3, 3);
    for (int id = 0; id <= 4; ++id) {
        const QVector<qint32> exact =
            FindAlgorithms::RansacPairModel(id, AllIndices(120), 5, s.matches, 120, m, 0, 0, *pa, *pb);
        const QVector<qint32> over =
            FindAlgorithms::RansacPairModel(id, AllIndices(120), 5, s.matches, 5000, m, 0, 0, *pa, *pb);
        EXPECT_EQ(exact, over) << id;
    }
}
