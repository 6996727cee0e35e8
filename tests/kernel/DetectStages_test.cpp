// Stages of the panorama detector that need no pixels: picture sets and the
// independent panoramas, templating, the symmetric pair tables, the fisheye
// circle consensus, the documents made from panoramas and the result codes.
#include "kernel/document/PanoDef.h"
#include "kernel/detect/FindPanorama.h"
#include "kernel/detect/ImageSet.h"
#include "kernel/document/GroupDef.h"
#include "kernel/document/ImageDef.h"
#include "kernel/document/StackDef.h"
#include "DAzido/ZException.h"
#include "kernel/project/PanoProjectWriter.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QtCore/QMutex>
#include <QtCore/QFile>
#include <QtCore/QStringList>

#include <cmath>
#include <memory>

namespace
{
// Character i becomes flag i, so "0010" sets flag 2. A character other than '1' leaves the flag
// clear.
ImageSet Set(const QString& bits)
{
    ImageSet s(bits.size());
    for (int i = 0; i < bits.size(); ++i)
        s.setBit(i, bits[i] == QLatin1Char('1'));
    return s;
}

// The inverse of Set(), so that a failed comparison prints readable flags.
QString Bits(const ImageSet& s)
{
    QString out;
    for (int i = 0; i < s.size(); ++i)
        out += s.testBit(i) ? QLatin1Char('1') : QLatin1Char('0');
    return out;
}

// Stores each link just in the direction written, with a count of 10. The other direction stays 0,
// which lets the tests show whether a stage looks at both.
PairCountTable Links(int n, std::initializer_list<std::pair<int, int>> pairs)
{
    PairCountTable t(size_t(n), std::vector<qint32>(size_t(n), 0));
    for (const auto& p : pairs)
        t[size_t(p.first)][size_t(p.second)] = 10;
    return t;
}

// A detector over n picture definitions without pixels, one stack each unless
// stacks are given (as picture indexes).
struct Detector
{
    // Builds the group first and the detector on top of it, then fills the detector's own lists by
    // hand, because the tests call single stages without running Detect(). The group options set
    // here are defaults that a test may overwrite before it calls a stage.
    explicit Detector(int n, std::vector<std::vector<int>> stacks = {})
    {
        for (int i = 0; i < n; ++i) {
            auto p = std::make_unique<ImageDef>();
            p->fullPath = QStringLiteral("/rig/p%1.tif").arg(i);
            p->width = 400;
            p->height = 300;
            pictures.push_back(std::move(p));
        }
        // No stacks given means n stacks of one picture: for n = 3 {0}, {1}, {2}.
        if (stacks.empty())
            for (int i = 0; i < n; ++i)
                stacks.push_back({i});
        // The number 7 comes back as the GroupID of the documents made from this group.
        group = std::make_unique<GroupDef>(7);
        group->singlePanorama = 0;
        group->stackOption = 1;
        group->templateOption = 0;
        group->templateMode = 0;
        for (const auto& s : stacks) {
            QList<QPointer<ImageDef>> list;
            QVector<qint32> indexes;
            for (int i : s) {
                list.push_back(pictures[size_t(i)].get());
                indexes.push_back(i);
            }
            group->stacks.push_back(new StackDef(list));
            // An empty stack goes into the group but not into the index lists, so the two can
            // differ in length.
            if (!indexes.isEmpty())
                detector_stacks.push_back(indexes);
        }
        detector = std::make_unique<FindPanorama>(group.get());
        for (auto& p : pictures)
            detector->pictures.push_back(p.get());
        detector->stackIndexes = detector_stacks;
        // The lambda holds the address of this object, so a Detector must stay where it was built.
        QObject::connect(detector->Connector(), &ZMessageConnector::logMessage, detector->Connector(),
                         [this](QString t, QVariant) {
                             // Pair threads log at the same time.
                             QMutexLocker lock(&logMutex);
                             log += t;
                         }, Qt::DirectConnection);
    }

    // Declared first and so destroyed last: the group's stacks and the detector hold plain or
    // guarded pointers to these pictures, and the detector also points to the group.
    std::vector<std::unique_ptr<ImageDef>> pictures;
    QVector<QVector<qint32>> detector_stacks;
    std::unique_ptr<GroupDef> group;
    std::unique_ptr<FindPanorama> detector;
    QMutex logMutex;
    QString log;
};

TEST(ImageSets, Operations)
{
    // The second argument is the flag value looked for. An empty set holds neither value, so both
    // questions are answered with false.
    EXPECT_FALSE(ImageSetAny(ImageSet(), false));
    EXPECT_FALSE(ImageSetAny(ImageSet(), true));
    EXPECT_EQ(ImageSetFirst(ImageSet()), -1);
    EXPECT_EQ(ImageSetFirst(Set("000")), -1);
    EXPECT_EQ(ImageSetFirst(Set("0010")), 2);
    EXPECT_TRUE(ImageSetAny(Set("0010"), false));
    EXPECT_FALSE(ImageSetAny(Set("111"), true));
    // Indexes come out in ascending order.
    EXPECT_EQ(ImageSetToIndexes(Set("10110")), (QList<qint32>{0, 2, 3}));

    ImageSet s = Set("1110");
    // Removal flips the flags that the second set holds. 1110 with 0100 gives 1010, a true
    // removal; 1010 with 0011 gives 1001, where flag 2 is cleared and flag 3 becomes set. A caller
    // that wants a plain difference must pass a subset.
    ImageSetRemove(s, Set("0100"));
    EXPECT_EQ(Bits(s), QStringLiteral("1010"));
    // Not a subset: flags only the other holds become set.
    ImageSetRemove(s, Set("0011"));
    EXPECT_EQ(Bits(s), QStringLiteral("1001"));
    ImageSetFill(s, true);
    EXPECT_EQ(Bits(s), QStringLiteral("1111"));

    // The first number decides. Equal first numbers compare as not greater in spite of different
    // second ones, which is what lets equal components keep their order in a stable sort.
    EXPECT_TRUE(ComponentSizeGreater({3, 1}, {2, 0}));
    EXPECT_FALSE(ComponentSizeGreater({2, 0}, {2, 1}));
}

TEST(ImageSets, ExpansionTakesOneStepPerLinkAndFollowsEitherDirection)
{
    // A chain 0-1-2-3, the link 2-3 stored in one direction only.
    const PairCountTable t = Links(5, {{0, 1}, {1, 2}, {3, 2}});
    ImageSet c = Set("10000");
    QStringList steps;
    // Repeats until a step changes nothing, so the final state appears twice in the list. Picture
    // 1 joins in the first step but brings in picture 2 only in the next one. Picture 3 joins
    // through the entry [3][2], read against its direction, and the unlinked picture 4 stays out.
    for (;;) {
        const ImageSet before = c;
        c = ImageSetExpandByLinks(c, t, 5);
        steps << Bits(c);
        if (c == before)
            break;
    }
    EXPECT_EQ(steps, (QStringList{"11000", "11100", "11110", "11110"}));
}

// Pictures 1 and 4 have no links and appear in no panorama: a component needs at least two
// pictures. Inside a panorama the picture indexes ascend.
TEST(IndependentPanoramas, ComponentsLargestFirstInFoundOrder)
{
    Detector d(7);
    d.detector->pairCounts = Links(7, {{0, 2}, {2, 5}, {3, 6}});
    d.detector->FindIndependentPanoramas();
    ASSERT_EQ(d.detector->panoramas.size(), 2u);
    EXPECT_EQ(d.detector->panoramas[0], (std::vector<qint32>{0, 2, 5}));
    EXPECT_EQ(d.detector->panoramas[1], (std::vector<qint32>{3, 6}));
    // The whole text is compared, so the spelling, the blank after each index and the closing
    // empty line are all part of what must stay the same.
    EXPECT_EQ(d.log, QStringLiteral("FINDING INDEPENDANT PANORAMAS\n  Found 2 panoramas\n"
                                    "    Panorama 0: 3 pictures : \n0 2 5 \n"
                                    "    Panorama 1: 2 pictures : \n3 6 \n\n"));

    // Equal sizes keep the order found; a negative count links too.
    Detector e(6);
    e.detector->pairCounts = Links(6, {{4, 5}, {0, 3}});
    // A negative count stands for a tie without points. Treating only positive counts as links
    // would lose the panorama {1, 2}.
    e.detector->pairCounts[1][2] = -1;
    e.detector->FindIndependentPanoramas();
    // Components are found from the lowest picture upwards: 0 leads to {0, 3}, 1 to {1, 2} and 4
    // to {4, 5}. With equal sizes that order remains.
    ASSERT_EQ(e.detector->panoramas.size(), 3u);
    EXPECT_EQ(e.detector->panoramas[0], (std::vector<qint32>{0, 3}));
    EXPECT_EQ(e.detector->panoramas[1], (std::vector<qint32>{1, 2}));
    EXPECT_EQ(e.detector->panoramas[2], (std::vector<qint32>{4, 5}));

    Detector none(3);
    none.detector->pairCounts = Links(3, {});
    none.detector->FindIndependentPanoramas();
    EXPECT_TRUE(none.detector->panoramas.empty());
    EXPECT_TRUE(none.log.endsWith(QStringLiteral("  Found 0 panoramas\n\n")));
}

TEST(IndependentPanoramas, SinglePanoramaAndStackTies)
{
    Detector single(4);
    // The option overrides the links: pictures 2 and 3 are included although nothing connects
    // them.
    single.group->singlePanorama = 1;
    single.detector->pairCounts = Links(4, {{0, 1}});
    single.detector->FindIndependentPanoramas();
    ASSERT_EQ(single.detector->panoramas.size(), 1u);
    EXPECT_EQ(single.detector->panoramas[0], (std::vector<qint32>{0, 1, 2, 3}));
    EXPECT_TRUE(single.log.contains(QStringLiteral("  Found 1 panoramas\n")));

    // A stack of three without points is tied to its first picture when stacks are
    // not aligned; a stack of one ties nothing.
    for (int align : {0, 1}) {
        Detector d(4, {{0, 1, 2}, {3}});
        d.group->stackOption = align;
        d.detector->pairCounts = Links(4, {{1, 2}});
        d.detector->FindIndependentPanoramas();
        if (align == 0) {
            ASSERT_EQ(d.detector->panoramas.size(), 1u);
            EXPECT_EQ(d.detector->panoramas[0], (std::vector<qint32>{0, 1, 2}));
            // The tie is written in both directions as -1, while the real count of 10 between 1
            // and 2 is not overwritten.
            EXPECT_EQ(d.detector->pairCounts[0][2], -1);
            EXPECT_EQ(d.detector->pairCounts[2][0], -1);
            EXPECT_EQ(d.detector->pairCounts[1][2], 10);
        } else {
            ASSERT_EQ(d.detector->panoramas.size(), 1u);
            EXPECT_EQ(d.detector->panoramas[0], (std::vector<qint32>{1, 2}));
        }
    }
}

// Writes a small project, reads it back as a template in mode 2 and checks that its links turn
// into picture groups. Both detectors name their pictures /rig/p0.tif to /rig/p2.tif, but only the
// links are compared.
TEST(Templating, LinksOfATemplateProjectBetweenStackHeads)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.IsValid());
    // The template: three stacks of one picture, linked 0-1 and 1-2.
    Detector source(3);
    PanoDef templ(0);
    for (auto& p : source.pictures)
        templ.images.emplace_back(p.get());
    // The pair tables must have their size before matches and counts are stored by index.
    templ.AllocatePairTables(3);
    templ.stacks = {{0}, {1}, {2}};
    for (auto [a, b] : {std::pair<int, int>{0, 1}, {1, 2}}) {
        // The coordinates are left as constructed, since the test looks only at which stacks are
        // linked. Match and count are stored in both directions, yet each pair yields a single
        // group below.
        CMatch2D m(3);
        templ.matches[size_t(a)][size_t(b)] = m;
        templ.matches[size_t(b)][size_t(a)] = m;
        templ.NbPoints[size_t(a)][size_t(b)] = 3;
        templ.NbPoints[size_t(b)][size_t(a)] = 3;
    }
    const QString path = dir.File(QStringLiteral("template.pano"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(PanoProjectWriter::ProjectText(templ, dir.Path()));
    f.close();

    Detector d(3);
    d.group->templateMode = 2;
    d.group->templateName = path;
    d.detector->Templating();
    // One group per linked pair, the later stack first: 0-1 becomes {1, 0} and 1-2 becomes {2, 1}.
    // The pair 0-2 has no link in the template and gives no group.
    EXPECT_EQ(d.detector->linkGroups, (QList<MatLGLink>{MatLGLink(0, {1, 0}), MatLGLink(0, {2, 1})}));

    d.group->templateName = dir.File(QStringLiteral("none.pano"));
    try {
        // Reading a missing template must throw, with the file name in the message. The failure
        // below is reached only when the call returns.
        d.detector->Templating();
        ADD_FAILURE() << "a missing template was read";
    } catch (const ZException& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("none.pano"))) << e.Message().toStdString();
    }
}

// The groups hold picture indexes, while templates work on stacks, so a stack is stood for by its
// picture in the current layer: with stacks {0, 1, 2} and {3, 4, 5} the first layer is {0, 3} and
// the second {1, 4}.
TEST(Templating, PictureGroupsOfEachMode)
{
    using Groups = QList<MatLGLink>;
    struct Case
    {
        const char* name;
        std::vector<std::vector<int>> stacks;
        int mode;
        int layers;
        int align;
        Groups explicitGroups;
        Groups expected;
    };
    // Mode 0 puts all stacks in one group. Mode 1 pairs a stack with the next and wraps at the
    // end, so a single stack is paired with itself. Mode 3 takes positions from the given groups:
    // {0, 5, 1} loses 5 and becomes {0, 1}, while {7, 1} has one position left and vanishes.
    // Aligned stacks of two or more add a group of their own after the templates, which is all
    // that the unknown mode 9 leaves.
    const std::vector<Case> cases = {
        {"all stacks", {{0}, {1}, {2}}, 0, 0, 1, {}, {MatLGLink(0, {0, 1, 2})}},
        {"next stack, two stacks", {{0}, {1}}, 1, 0, 1, {}, {MatLGLink(0, {0, 1}), MatLGLink(0, {1, 0})}},
        {"next stack, one stack", {{0}}, 1, 0, 1, {}, {MatLGLink(0, {0, 0})}},
        {"layers", {{0, 1, 2}, {3, 4, 5}}, 0, 1, 0, {},
         {MatLGLink(0, {0, 3}), MatLGLink(0, {1, 4}), MatLGLink(0, {2, 5})}},
        {"first layer only", {{0, 1, 2}, {3, 4, 5}}, 0, 0, 0, {}, {MatLGLink(0, {0, 3})}},
        {"short stacks drop out of a layer", {{0, 1}, {2}}, 0, 1, 0, {}, {MatLGLink(0, {0, 2})}},
        {"aligned stacks follow the templates", {{0, 1}, {2}, {3, 4}}, 0, 0, 1, {},
         {MatLGLink(0, {0, 2, 3}), MatLGLink(0, {0, 1}), MatLGLink(0, {3, 4})}},
        {"explicit groups keep their kind", {{0}, {1}, {2}}, 3, 0, 1, {MatLGLink(2, {2, 0})},
         {MatLGLink(2, {2, 0})}},
        {"positions without stacks are skipped", {{0}, {1}}, 3, 0, 1, {MatLGLink(0, {0, 5, 1}), MatLGLink(0, {7, 1})},
         {MatLGLink(0, {0, 1})}},
        {"unknown mode", {{0, 1}, {2}}, 9, 0, 1, {}, {MatLGLink(0, {0, 1})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The detector needs as many pictures as the stacks name: {0, 1}, {2}, {3, 4} give 5.
        int n = 0;
        for (const auto& s : c.stacks)
            n += int(s.size());
        Detector d(n, c.stacks);
        // Set after construction, which is early enough because the options are read when
        // Templating() runs.
        d.group->templateMode = c.mode;
        d.group->templateOption = c.layers;
        d.group->stackOption = c.align;
        d.group->templateGroups = c.explicitGroups;
        d.detector->Templating();
        EXPECT_EQ(d.detector->linkGroups, c.expected);
    }

    Detector logged(3);
    logged.detector->Templating();
    EXPECT_EQ(logged.log, QStringLiteral("TEMPLATING\n   group[0] : 0 1 2 Mode 0\n"));
}

// Four numbers describe one match: the first two lie in the first picture, the last two in the
// second. Within a pair the first number goes to row 1 and the second to row 0.
CMatch2D Points(std::initializer_list<std::array<double, 4>> pts)
{
    CMatch2D m(int(pts.size()));
    int c = 0;
    for (const auto& p : pts) {
        MatrixElementAt(m.points1, 1, c) = p[0];
        MatrixElementAt(m.points1, 0, c) = p[1];
        MatrixElementAt(m.points2, 1, c) = p[2];
        MatrixElementAt(m.points2, 0, c) = p[3];
        // A value other than zero, so that the zero expected after merging shows that distances
        // are reset.
        m.distances.ElementPtr(c) = 5.0;
        ++c;
    }
    return m;
}

// Matches stored as [j][i] have to be turned round before they can be compared with those of
// [i][j]. A match is a duplicate when it lies less than 2 pixels away in both pictures; otherwise
// it is added, and the merged list is written to both directions.
TEST(PairSymmetry, BothDirectionsMergedAndMirrored)
{
    struct Case
    {
        const char* name;
        CMatch2D ij, ji; // ji's first points lie in picture j
        qint32 cij, cji;
        int expected; // merged points, -1: untouched
    };
    // In the third case the two matches are 1.5 pixels apart in picture i and 1.9 in picture j, so
    // one remains. Exactly 2 in either picture keeps both. In the sixth, the point at 10.5 is 0.5
    // from both 10 and 11 in picture i; the comparison in picture j uses the first, 80 against 50,
    // so the match is added and 2 + 1 = 3 remain, although the second would have fitted exactly.
    const std::vector<Case> cases = {
        {"upper direction only", Points({{10, 10, 50, 50}, {20, 20, 60, 60}}), CMatch2D(), 2, 0, 2},
        {"lower direction only", CMatch2D(), Points({{50, 50, 10, 10}}), 0, 1, 1},
        {"duplicate within 1.5 and 1.9 pixels", Points({{10, 10, 50, 50}}), Points({{50 + 1.9, 50, 10 + 1.5, 10}}), 1,
         1, 1},
        {"2 pixels in picture j is no duplicate", Points({{10, 10, 50, 50}}), Points({{52, 50, 10 + 1.5, 10}}), 1, 1,
         2},
        {"2 pixels in picture i is no duplicate", Points({{10, 10, 50, 50}}), Points({{50, 50, 12, 10}}), 1, 1, 2},
        // Both [i][j] points lie within 2 pixels in picture i; only the first is
        // compared in picture j, and it is far there.
        {"only the first near point is compared", Points({{10, 10, 80, 80}, {11, 10, 50, 50}}),
         Points({{50, 50, 10.5, 10}}), 2, 1, 3},
        {"counts 0 and 0 untouched", Points({{10, 10, 50, 50}}), CMatch2D(), 0, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PairMatchTable m(2, std::vector<CMatch2D>(2));
        PairCountTable n(2, std::vector<qint32>(2, 0));
        m[0][1] = c.ij;
        // The initial counts are added and not merged: 7 + 3 = 10 in both directions, even where
        // one direction has no points or where duplicates were dropped.
        m[0][1].initialNbPoints = 7;
        m[1][0] = c.ji;
        m[1][0].initialNbPoints = 3;
        n[0][1] = c.cij;
        n[1][0] = c.cji;
        SymmetrizePairLinks(2, m, n);
        // With both counts 0 the pair is skipped. The match of one point stays in the table, so
        // the counts and not the lists decide whether there is work.
        if (c.expected < 0) {
            EXPECT_EQ(n[0][1], 0);
            EXPECT_EQ(m[0][1].Count(), c.ij.Count());
            continue;
        }
        EXPECT_EQ(n[0][1], c.expected);
        EXPECT_EQ(n[1][0], c.expected);
        ASSERT_EQ(m[0][1].Count(), c.expected);
        ASSERT_EQ(m[1][0].Count(), c.expected);
        EXPECT_EQ(m[0][1].initialNbPoints, 10);
        EXPECT_EQ(m[1][0].initialNbPoints, 10);
        for (int k = 0; k < c.expected; ++k) {
            EXPECT_EQ(m[0][1].distances[k], 0.0);
            for (int r = 0; r < 2; ++r) {
                // The same match stands at the same position k in both directions, with first and
                // second picture exchanged.
                EXPECT_EQ(m[0][1].points1.Get(r, k), m[1][0].points2.Get(r, k));
                EXPECT_EQ(m[0][1].points2.Get(r, k), m[1][0].points1.Get(r, k));
            }
        }
    }
}

struct Circle
{
    int w, h;
    qint32 lens;
    double radius, x, y, quality;
};

// The class flag starts at 0, a value not among the 1, -1 and 2 expected below, so a written flag
// can be told from an untouched one.
std::vector<std::unique_ptr<ImageDef>> Fisheyes(const std::vector<Circle>& circles)
{
    std::vector<std::unique_ptr<ImageDef>> out;
    for (const Circle& c : circles) {
        auto p = std::make_unique<ImageDef>();
        p->width = c.w;
        p->height = c.h;
        p->lensModel = c.lens;
        p->fisheyeRadius = c.radius;
        p->fisheyeCoffX = c.x;
        p->fisheyeCoffY = c.y;
        p->fisheyeCircleState = c.quality;
        p->fisheyeCircleFlag = 0;
        out.push_back(std::move(p));
    }
    return out;
}

// Gives the plain pointers that the consensus takes; the vector passed in keeps ownership and must
// outlive the result.
std::vector<ImageDef*> Raw(const std::vector<std::unique_ptr<ImageDef>>& v)
{
    std::vector<ImageDef*> out;
    for (const auto& p : v)
        out.push_back(p.get());
    return out;
}

// Pictures of lens 1 are put in one class when their frames match, either way up. The good circles
// of a class are averaged by quality, and the result also replaces the poor circle of 120 pixels.
// A turned picture has its offsets exchanged on the way in and again on the way out, so (1, 5)
// counts as (5, 1).
TEST(FisheyeCircles, ConsensusPerFrameSize)
{
    // Two good circles, one poor one and a turned picture of the same size; a
    // picture of another lens and one of another size.
    auto p = Fisheyes({{600, 400, 1, 190, 4, 2, 0.9},
                       {600, 400, 1, 196, 6, 0, 0.85},
                       {400, 600, 1, 194, 1, 5, 0.82}, // turned: offsets exchanged into (5, 1)
                       {600, 400, 1, 120, 50, 50, 0.1},
                       {600, 400, 0, 10, 0, 0, 0.1},
                       {300, 300, 1, 10, 0, 0, 0.05}});
    // A marker for the picture of the other lens: it must come out unchanged, along with its
    // radius.
    p[4]->fisheyeCircleFlag = 9;
    FindPanorama::FisheyeCircleConsensus(Raw(p));
    // The flag numbers the classes from 1; a minus sign marks a picture turned against its class.
    EXPECT_EQ(p[0]->fisheyeCircleFlag, 1);
    EXPECT_EQ(p[1]->fisheyeCircleFlag, 1);
    EXPECT_EQ(p[2]->fisheyeCircleFlag, -1);
    EXPECT_EQ(p[3]->fisheyeCircleFlag, 1);
    EXPECT_EQ(p[4]->fisheyeCircleFlag, 9);
    EXPECT_EQ(p[4]->fisheyeRadius, 10);
    EXPECT_EQ(p[5]->fisheyeCircleFlag, 2);

    // The weights sum to 2.57. The radius becomes 496.68 / 2.57, about 193.3, and the offsets
    // about 4.98 and 1.02. The poor circle adds nothing to the sums.
    const double w = 0.9 + 0.85 + 0.82;
    const double R = (0.9 * 190 + 0.85 * 196 + 0.82 * 194) / w;
    const double X = (0.9 * 4 + 0.85 * 6 + 0.82 * 5) / w;
    const double Y = (0.9 * 2 + 0.85 * 0 + 0.82 * 1) / w;
    for (int i : {0, 1, 3}) {
        EXPECT_NEAR(p[size_t(i)]->fisheyeRadius, R, 1e-9);
        EXPECT_NEAR(p[size_t(i)]->fisheyeCoffX, X, 1e-9);
        EXPECT_NEAR(p[size_t(i)]->fisheyeCoffY, Y, 1e-9);
        // The shared quality is the plain mean of the three that joined, about 0.857.
        EXPECT_NEAR(p[size_t(i)]->fisheyeCircleState, w / 3, 1e-9);
    }
    // For the turned picture the shared offsets are exchanged back into its own frame.
    EXPECT_NEAR(p[2]->fisheyeCoffX, Y, 1e-9);
    EXPECT_NEAR(p[2]->fisheyeCoffY, X, 1e-9);
    // A class of one poor picture: the default circle.
    EXPECT_NEAR(p[5]->fisheyeRadius, 0.5 * std::sqrt(2.0 * 300 * 300), 1e-9);
    EXPECT_EQ(p[5]->fisheyeCoffX, 0.0);
    // The constant is a float widened to double, which differs slightly from the double 0.2, so
    // the exact comparison needs the same conversion.
    EXPECT_EQ(p[5]->fisheyeCircleState, double(0.2f));
}

TEST(FisheyeCircles, GivenCirclesPoorHalvesAndTies)
{
    // Exactly half poor: consensus; the given circle is the best and stays.
    auto half = Fisheyes({{500, 500, 1, 200, 0, 0, 1.0}, {500, 500, 1, 205, 3, 4, 0.95},
                          {500, 500, 1, 100, 0, 0, 0.1}, {500, 500, 1, 300, 0, 0, 0.15}});
    FindPanorama::FisheyeCircleConsensus(Raw(half));
    EXPECT_EQ(half[0]->fisheyeRadius, 200);
    EXPECT_EQ(half[0]->fisheyeCircleState, 1.0);
    const double R = (1.0 * 200 + 0.95 * 205) / 1.95;
    EXPECT_NEAR(half[2]->fisheyeRadius, R, 1e-9);
    EXPECT_NEAR(half[3]->fisheyeCircleState, 1.95 / 2, 1e-9);

    // More than half poor: default circle for all but the given one.
    auto poor = Fisheyes({{500, 400, 1, 200, 0, 0, 0.1}, {500, 400, 1, 205, 3, 4, 0.1}, {500, 400, 1, 1, 0, 0, 0.9}});
    FindPanorama::FisheyeCircleConsensus(Raw(poor));
    for (const auto& q : poor) {
        EXPECT_NEAR(q->fisheyeRadius, 0.5 * std::sqrt(500.0 * 500 + 400 * 400), 1e-9);
        EXPECT_EQ(q->fisheyeCircleState, double(0.2f));
    }

    // Equal best qualities: the later picture is the best entry; the other lies
    // too far from it to join.
    auto tie = Fisheyes({{500, 500, 1, 150, 0, 0, 0.9}, {500, 500, 1, 220, 0, 0, 0.9}});
    FindPanorama::FisheyeCircleConsensus(Raw(tie));
    EXPECT_EQ(tie[0]->fisheyeRadius, 220);
    EXPECT_EQ(tie[1]->fisheyeRadius, 220);

    // A quality that is not a number is not poor and never becomes the best.
    auto nan = Fisheyes({{500, 500, 1, 150, 0, 0, std::nan("")}, {500, 500, 1, 210, 1, 1, 0.7}});
    FindPanorama::FisheyeCircleConsensus(Raw(nan));
    EXPECT_EQ(nan[0]->fisheyeRadius, 210);
    EXPECT_EQ(nan[0]->fisheyeCircleState, 0.7);
}

// Pictures 1 and 3 become 0 and 1 of the new document, and tables, stacks and link groups have to
// be renumbered with them.
TEST(DetectedPanoramas, DocumentOfTwoPicturesOfTen)
{
    Detector d(10, {{0, 1}, {2, 3}, {4}, {5}, {6}, {7}, {8}, {9}});
    d.detector->pictures.clear();
    for (auto& p : d.pictures)
        d.detector->pictures.push_back(p.get());
    d.group->siftQuality = 2;
    d.group->siftCpNumber = 80;
    d.group->ransacModel = 3;
    d.group->stackOption = 0;
    d.detector->statistics = {10, 1, 2, 3, 4};
    d.detector->pairCounts.assign(10, std::vector<qint32>(10, 0));
    d.detector->pairMatches.assign(10, std::vector<CMatch2D>(10));
    d.detector->pairCounts[1][3] = 2;
    d.detector->pairMatches[1][3] = Points({{1, 2, 3, 4}, {5, 6, 7, 8}});
    // A tie count has no place in the document: it becomes 0 and its stored match is dropped,
    // while the real count at [1][3] moves to [0][1].
    d.detector->pairCounts[3][1] = -1;
    d.detector->pairMatches[3][1] = Points({{9, 9, 9, 9}});
    // Picture 5 is not in the panorama, so {1, 3, 5} shrinks to {0, 1}. From {3, 4} one picture
    // would remain, too few for a group, and it disappears.
    d.detector->linkGroups = {MatLGLink(0, {1, 3, 5}), MatLGLink(2, {3, 4})};

    // The document belongs to the caller.
    std::unique_ptr<PanoDef> pano(d.detector->CreatePanoDef({1, 3}));
    ASSERT_EQ(pano->ImageCount(), 2);
    EXPECT_EQ(pano->images[0].data(), d.pictures[1].get());
    EXPECT_EQ(pano->GroupID, 7);
    EXPECT_EQ(pano->NbPoints[0][1], 2);
    EXPECT_EQ(pano->matches[0][1].Count(), 2);
    EXPECT_EQ(pano->NbPoints[1][0], 0);
    EXPECT_EQ(pano->matches[1][0].Count(), 0);
    // Stacks {0, 1} and {2, 3} each keep one picture; the six stacks without a picture in the
    // panorama leave no empty entry.
    EXPECT_EQ(pano->stacks, (std::vector<std::vector<qint32>>{{0}, {1}}));
    // Stacks that are not aligned are held together by hard links, which repeat the renumbered
    // stacks.
    EXPECT_TRUE(pano->optimOptions.stageHardlinks);
    EXPECT_EQ(pano->optimOptions.stackHardLinks, (QList<QList<qint32>>{{0}, {1}}));
    EXPECT_EQ(pano->optimOptions.matLGLinks, (QList<MatLGLink>{MatLGLink(0, {0, 1})}));
    EXPECT_EQ(pano->optim_sift_quality, 2);
    EXPECT_EQ(pano->optim_sift_cpnumber, 80);
    EXPECT_EQ(pano->ransacModel, 3);
    EXPECT_EQ(pano->detectionTimes, (std::array<qint64, 5>{10, 1, 2, 3, 4}));
    ASSERT_EQ(pano->BlendedLayers.size(), 1u);
    EXPECT_EQ(pano->BlendedLayers[0].entries,
              (QVector<ImageLayerRecord>{ImageLayerRecord(0, 1, 1, 1), ImageLayerRecord(1, 1, 1, 1)}));

    // Aligned stacks leave the preset's hard links as they were.
    d.group->stackOption = 1;
    std::unique_ptr<PanoDef> aligned(d.detector->CreatePanoDef({1, 3}));
    EXPECT_FALSE(aligned->optimOptions.stageHardlinks);
}

// Four codes throw, each with its own text and a common context; the others tried, including 0 for
// success, return quietly.
TEST(DetectionErrors, CodesAndTheirMessages)
{
    const std::vector<std::pair<int, const char*>> cases = {
        {1, "Not enough images"}, {2, "Error reading file"}, {3, "Too few memory"}, {99, "Aborted by user"}};
    for (const auto& c : cases) {
        try {
            FindPanorama::ThrowDetectionError(c.first);
            ADD_FAILURE() << c.first;
        } catch (const ZException& e) {
            EXPECT_EQ(e.Message(), QString::fromLatin1(c.second));
            EXPECT_EQ(e.Context(), QStringLiteral(".\\FindPanorama"));
        }
    }
    for (int code : {0, 4, -1})
        EXPECT_NO_THROW(FindPanorama::ThrowDetectionError(code));
}

// The order gives the number of halvings allowed, one fewer below 2000000 pixels, and they stop
// once the picture is down to 500000 pixels. A side above 5000 is halved whatever the order: 12000
// x 6000 with order 0 still goes to 6000 and then 3000. Odd sizes round down, so 5001 x 99 gives
// 2500 x 49. The log lists the size before each halving.
TEST(KeypointStage, ReductionOfEachPicture)
{
    struct Case
    {
        int w, h, order;
        bool fisheye;
        double radius;
        int rw, rh, halvings;
        const char* log;
    };
    const Case cases[] = {
        {4000, 3000, 2, false, 0, 1000, 750, 2, "( 4000x3000 )( 2000x1500 )"},
        {1600, 1200, 2, false, 0, 800, 600, 1, "( 1600x1200 )"},
        {640, 480, 2, false, 0, 640, 480, 0, ""},
        {12000, 6000, 2, false, 0, 3000, 1500, 2, "( 12000x6000 )( 6000x3000 )"},
        {12000, 6000, 0, false, 0, 3000, 1500, 2, "( 12000x6000 )( 6000x3000 )"},
        {4000, 3000, 0, false, 0, 4000, 3000, 0, ""},
        {4000, 3000, 1, false, 0, 2000, 1500, 1, "( 4000x3000 )"},
        // Exactly 2000000 pixels keep the whole budget; one pixel fewer loses a halving.
        {2000, 1000, 1, false, 0, 1000, 500, 1, "( 2000x1000 )"},
        {1999, 1000, 1, false, 0, 1999, 1000, 0, ""},
        {5001, 99, 0, false, 0, 2500, 49, 1, "( 5001x 99 )"},
        {4001, 3001, 2, false, 0, 1000, 750, 2, "( 4001x3001 )( 2000x1500 )"},
        // A circle larger than the frame lowers the limit to 500000 x frame / circle.
        {2000, 1000, 2, true, 1000, 500, 250, 2, "( 2000x1000 )( 1000x500 )"},
        {2000, 1000, 2, true, 500, 1000, 500, 1, "( 2000x1000 )"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " order " << c.order << " radius " << c.radius);
        // Width and height are both input and result of the call, so it works on copies of the
        // table's values.
        int w = c.w, h = c.h;
        QString log;
        EXPECT_EQ(FindPanorama::ReductionOf(w, h, c.order, c.fisheye, c.radius, log), c.halvings);
        EXPECT_EQ(w, c.rw);
        EXPECT_EQ(h, c.rh);
        EXPECT_EQ(log, QString::fromLatin1(c.log));
    }
}

// The smaller of the requested threads and what memory allows, but at least one: 1228 MiB allows
// two of eight, 300 MiB still gives one, and plenty of memory does not exceed the four asked for.
// A request of 0 also gives one.
TEST(RawDecoding, ThreadsBoundedByMemory)
{
    const quint64 MiB = 1024ull * 1024ull;
    EXPECT_EQ(FindPanorama::RawDecodingThreads(8, quint64(1.2 * 1024) * MiB), 2);
    EXPECT_EQ(FindPanorama::RawDecodingThreads(8, 300 * MiB), 1);
    EXPECT_EQ(FindPanorama::RawDecodingThreads(4, 64 * 1024 * MiB), 4);
    EXPECT_EQ(FindPanorama::RawDecodingThreads(0, 64 * 1024 * MiB), 1);
}
} // namespace
