// Seam cuts on small reduced pieces whose best seam is known: the seam leaves the
// detail for the flat part of the overlap; user points; the 360-degree wrap; the
// enlargement into the weight masks; progress and abort.
#include "support/CompositingFixture.h"

#include "kernel/seam/StitchingCut.h"
#include "ZImage/ZImage.h"
#include "DAzido/ToolkitModule.h"

#include <algorithm>
#include <cmath>

namespace
{
class SeamFixture : public CompositingFixture
{
protected:
    // A piece at scale 1: its reduced image is a copy of its image.
    BlendPiece* AddReduced(int x, int y, int w, int h, const std::function<Px(int, int)>& f)
    {
        BlendPiece* p = Add(x, y, w, h, 8, f);
        p->previewScale = 1;
        p->previewX = x;
        p->previewY = y;
        p->preview = new ZImageCached(*p->image, 0, 0, -1);
        p->pictureValue = 1.0f;
        return p;
    }
    // The scene in frame coordinates: flat left of column 48, a fine checker from 48 on.
    static Px Scene(int fx, int fy)
    {
        if (fx >= 48 && fx < 64)
            return ((fx / 2 + fy / 2) % 2) ? Px{230, 230, 230, 255} : Px{20, 20, 20, 255};
        return Px{120, 110, 100, 255};
    }
    static int Label(ZImageCached& mask, int x, int y) { return int(At(mask, x, y)[0]); }
};

// Two pieces agree in their overlap (columns 32 to 63), whose right half is detail:
// the seam moves out of the detail into the flat half.
// The same with the expansions split into bands (2 and 4 graphs whose shared rows
// must agree).
class SeamSplits : public SeamFixture, public ::testing::WithParamInterface<int>
{
};

TEST_P(SeamSplits, SeamLeavesTheDetailForTheFlatPart)
{
    AddReduced(0, 0, 64, 24, [](int x, int y) { return Scene(x, y); });
    AddReduced(32, 0, 64, 24, [](int x, int y) { return Scene(x + 32, y); });
    StitchingCut cut(&m_pieces, 0, 0.05f, GetParam(), &m_abort, &m_pause);
    StepCounter steps(cut);
    EXPECT_EQ(cut.stepCount(), 4);
    cut.run();
    EXPECT_EQ(steps.count.load(), 4);
    ASSERT_EQ(cut.pieceCount, 2);
    EXPECT_EQ(cut.neighbourLists[0], std::vector<int>{1});
    EXPECT_EQ(cut.neighbourLists[1], std::vector<int>{0});
    // Uniform flat colour far from detail: the edges map reaches its cap.
    cut.labelMasks[0]->Lock(false);
    cut.labelMasks[1]->Lock(false);
    for (int y = 0; y < 24; ++y)
    {
        int first = -1;
        for (int x = 32; x < 64; ++x)
        {
            const int a = Label(*cut.labelMasks[0], x, y), b = Label(*cut.labelMasks[1], x - 32, y);
            EXPECT_EQ(a + b, 255) << "each point has exactly one owner: " << x << "," << y;
            if (b == 255 && first < 0)
                first = x;
        }
        EXPECT_GE(first, 32) << "row " << y;
        EXPECT_LE(first, 44) << "row " << y << ": the seam stays out of the detail";
    }
    cut.labelMasks[0]->Unlock();
    cut.labelMasks[1]->Unlock();
    // Pieces without weight masks received the enlarged labels.
    ASSERT_NE(m_pieces[0]->weightMask, nullptr);
    ASSERT_NE(m_pieces[1]->weightMask, nullptr);
    EXPECT_EQ(At(*m_pieces[0]->weightMask, 10, 5)[0], 255.0);
    EXPECT_EQ(At(*m_pieces[1]->weightMask, 50, 5)[0], 255.0);
    EXPECT_EQ(At(*m_pieces[0]->weightMask, 63, 5)[0], 0.0);
    ExpectNothingHeld();
}

INSTANTIATE_TEST_SUITE_P(Splits, SeamSplits, ::testing::Values(1, 2, 4));

// A flat overlap is a field of equal cuts: which one the graph finds depends on the
// order of its nodes, so that order must not depend on the threads (a video keeps the
// first frame's seams, and a render must give the same frames every time).
TEST_F(SeamFixture, TheSameSeamWithOneThreadAndWithMany)
{
    const int savedCores = ToolkitModule::coreCount;
    const int savedThreads = ToolkitModule::threadCount;
    // The one-graph form and the split form (whose bands must not follow the threads).
    for (int split : {1, 2, 4})
    {
        SCOPED_TRACE(split);
        std::vector<std::vector<double>> results;
        for (int threads : {1, 8, 8, 3})
        {
            ToolkitModule::coreCount = threads;
            ToolkitModule::threadCount = threads;
            m_pieces.clear();
            for (int k = 0; k < 3; ++k)
                AddReduced(24 * k, 0, 48, 40,
                           [](int x, int y) { return Px{double(100 + (x + y) % 2), 100, 100, 255}; });
            StitchingCut cut(&m_pieces, 0, 0.05f, split, &m_abort, &m_pause);
            cut.run();
            std::vector<double> labels;
            for (BlendPiece* p : m_pieces)
            {
                ASSERT_NE(p->weightMask, nullptr);
                const std::vector<double> all = All(*p->weightMask);
                labels.insert(labels.end(), all.begin(), all.end());
            }
            results.push_back(labels);
        }
        for (size_t k = 1; k < results.size(); ++k)
            EXPECT_EQ(results[k], results[0]) << k;
    }
    ToolkitModule::coreCount = savedCores;
    ToolkitModule::threadCount = savedThreads;
}

// More bands than grid rows: several bands then hold one shared row, which only one of
// them writes from all their copies. Every point keeps one owner, the count is capped
// at 16 bands and the threads do not change the result.
TEST_F(SeamFixture, MoreBandsThanRowsKeepOneOwnerPerPoint)
{
    const int savedCores = ToolkitModule::coreCount;
    const int savedThreads = ToolkitModule::threadCount;
    std::vector<std::vector<double>> results;
    for (int split : {16, 40})
        for (int threads : {1, 8})
        {
            SCOPED_TRACE(testing::Message() << split << " bands, " << threads << " threads");
            ToolkitModule::coreCount = threads;
            ToolkitModule::threadCount = threads;
            m_pieces.clear();
            AddReduced(0, 0, 64, 6, [](int x, int y) { return Scene(x, y); });
            AddReduced(32, 0, 64, 6, [](int x, int y) { return Scene(x + 32, y); });
            StitchingCut cut(&m_pieces, 0, 0.05f, split, &m_abort, &m_pause);
            cut.run();
            ASSERT_NE(m_pieces[0]->weightMask, nullptr);
            ASSERT_NE(m_pieces[1]->weightMask, nullptr);
            cut.labelMasks[0]->Lock(false);
            cut.labelMasks[1]->Lock(false);
            for (int y = 0; y < 6; ++y)
                for (int x = 32; x < 64; ++x)
                    EXPECT_EQ(Label(*cut.labelMasks[0], x, y) + Label(*cut.labelMasks[1], x - 32, y), 255)
                        << x << "," << y;
            cut.labelMasks[0]->Unlock();
            cut.labelMasks[1]->Unlock();
            std::vector<double> labels = All(*m_pieces[0]->weightMask);
            const std::vector<double> second = All(*m_pieces[1]->weightMask);
            labels.insert(labels.end(), second.begin(), second.end());
            results.push_back(labels);
        }
    ToolkitModule::coreCount = savedCores;
    ToolkitModule::threadCount = savedThreads;
    for (size_t k = 1; k < results.size(); ++k)
        EXPECT_EQ(results[k], results[0]) << k;
}

// In the split form the data term divides by the picture weight: a piece of weight 0
// takes no point it did not hold (the last column of the other piece is a tie of two
// forbidden seams, either way).
TEST_F(SeamFixture, SplitWithZeroPictureWeight)
{
    AddReduced(0, 0, 64, 24, [](int x, int y) { return Scene(x, y); });
    AddReduced(32, 0, 64, 24, [](int x, int y) { return Scene(x + 32, y); })->pictureValue = 0.0f;
    StitchingCut cut(&m_pieces, 0, 0.05f, 2, &m_abort, &m_pause);
    cut.dataWeight = 1.0f;
    cut.run();
    for (int y = 0; y < 24; ++y)
        for (int x = 32; x < 63; ++x)
            ASSERT_EQ(At(*m_pieces[0]->weightMask, x, y)[0], 255.0) << x << "," << y;
    EXPECT_EQ(At(*m_pieces[1]->weightMask, 40, 5)[0], 255.0);
}

// The first-come labelling, the edges map of a flat piece and the neighbour rule.
TEST_F(SeamFixture, RegistrationRules)
{
    AddReduced(0, 0, 20, 10, [](int, int) { return Px{100, 100, 100, 255}; });
    AddReduced(10, 0, 20, 10, [](int, int) { return Px{100, 100, 100, 255}; });
    // Touching edge to edge only: no neighbour.
    AddReduced(20, 10, 10, 10, [](int, int) { return Px{100, 100, 100, 255}; });
    StitchingCut cut(&m_pieces, 0, 0.05f, 1, &m_abort, &m_pause);
    cut.ChooseAccessors(8);
    for (BlendPiece* p : m_pieces)
        cut.addPiece(p->preview, p->previewX, p->previewX + p->preview->Width() - 1, p->previewY,
                     p->previewY + p->preview->Height() - 1);
    EXPECT_EQ(cut.neighbourLists[0], std::vector<int>{1});
    EXPECT_EQ(cut.neighbourLists[1], std::vector<int>{0});
    EXPECT_TRUE(cut.neighbourLists[2].empty());
    for (ZImageCached* m : cut.edgesMaps)
        for (double v : All(*m))
            ASSERT_EQ(v, 50.0);
    // Piece 1 holds only the points piece 0 does not.
    EXPECT_EQ(At(*cut.labelMasks[1], 0, 3)[0], 0.0);
    EXPECT_EQ(At(*cut.labelMasks[1], 10, 3)[0], 255.0);
    EXPECT_EQ(At(*cut.labelMasks[0], 15, 3)[0], 255.0);
}

// A point that piece 0 must not hold goes to piece 1 around it; the rest keeps its seam.
TEST_F(SeamFixture, UserPointMovesTheSeam)
{
    AddReduced(0, 0, 64, 24, [](int x, int y) { return Scene(x, y); });
    AddReduced(32, 0, 64, 24, [](int x, int y) { return Scene(x + 32, y); });
    StitchingCut cut(&m_pieces, 0, 0.05f, 1, &m_abort, &m_pause);
    UserPoint p;
    p.x = 36;
    p.y = 12;
    p.label = ~0;
    cut.userPoints = {p};
    cut.run();
    // Within 5 reduced pixels of the point, piece 0 is forbidden.
    EXPECT_EQ(At(*m_pieces[0]->weightMask, 36, 12)[0], 0.0);
    EXPECT_EQ(At(*m_pieces[1]->weightMask, 4, 12)[0], 255.0);
}

// With a wrap width, a piece past the right edge meets one at the left edge.
TEST_F(SeamFixture, WrapJoinsTheEnds)
{
    AddReduced(0, 0, 40, 8, [](int, int) { return Px{100, 100, 100, 255}; });
    AddReduced(32, 0, 40, 8, [](int, int) { return Px{100, 100, 100, 255}; });
    StitchingCut wrapped(&m_pieces, 64, 0.05f, 1, &m_abort, &m_pause);
    wrapped.run();
    EXPECT_EQ(wrapped.neighbourLists[0], std::vector<int>{1});
    // Frame columns 0 to 7 are held by exactly one piece (piece 1 at columns 64 to 71).
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(At(*m_pieces[0]->weightMask, x, 4)[0] + At(*m_pieces[1]->weightMask, x + 32, 4)[0], 255.0) << x;
}

// The edges map against its definition, computed here point by point: a point is
// detail where the 9 x 9 Laplacian of Gaussian of the luminance (a tap outside the
// picture reads the centre) exceeds 10, or where a hole lies in that window; the
// detail is opened and closed over 5 x 5 squares, and the map is the city-block
// distance to the nearest detail, capped at 50. Sizes below, at and above the window,
// holes at the edges and inside, each sample depth.
TEST_F(SeamFixture, EdgesMapFollowsItsDefinition)
{
    static const int LoG[9][9] = {
        {0, 1, 1, 2, 2, 2, 1, 1, 0},       {1, 2, 4, 5, 5, 5, 4, 2, 1},       {1, 4, 5, 3, 0, 3, 5, 4, 1},
        {2, 5, 3, -12, -24, -12, 3, 5, 2}, {2, 5, 0, -24, -40, -24, 0, 5, 2}, {2, 5, 3, -12, -24, -12, 3, 5, 2},
        {1, 4, 5, 3, 0, 3, 5, 4, 1},       {1, 2, 4, 5, 5, 5, 4, 2, 1},       {0, 1, 1, 2, 2, 2, 1, 1, 0},
    };
    struct Case
    {
        const char* name;
        int w, h, bits;
        bool holes;
    };
    const Case cases[] = {
        {"smaller than the window", 7, 5, 8, false}, {"the window's size", 9, 9, 8, true},
        {"one wider", 10, 9, 8, false},              {"wide, holes", 61, 23, 8, true},
        {"tall, 16 bits", 17, 40, 16, true},         {"float", 33, 21, 32, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const double full = c.bits == 8 ? 255.0 : c.bits == 16 ? 65535.0 : 1.0;
        // Fine checkers of several contrasts between flat parts, so the response crosses
        // the threshold in places; holes along the first column and in a block inside a
        // flat part, whose border ring alone makes detail there. The last six columns are
        // bright lines every third column on a dark ground: their detail ends exactly at
        // the last column whose window fits in the picture, so that a point of the
        // columns after it (whose window reaches past the row) or of that column itself
        // read wrongly moves the edge of the detail.
        const int w = c.w, h = c.h;
        auto hole = [&](int x, int y) { return c.holes && (x == 0 || (x >= 18 && x < 21 && y >= 10 && y < 13)); };
        auto pixel = [&](int x, int y) -> Px {
            if (hole(x, y))
                return Px{0, 0, 0, 0};
            const int level = (x * 7 + y * 3) % 5;
            double v = x % 32 >= 8 ? 0.5 : ((x + y) % 2 ? 0.5 + 0.1 * level : 0.5 - 0.1 * level);
            if (x >= w - 6)
                v = (w - 1 - x) % 3 == 0 ? 0.8 : 0.1;
            return Px{v * full, v * full * 0.9, v * full * 0.8, full};
        };
        m_pieces.clear();
        m_owned.clear();
        BlendPiece* p = Add(0, 0, c.w, c.h, c.bits, pixel);
        StitchingCut cut(&m_pieces, 0, 0.05f, 1, &m_abort, &m_pause);
        cut.ChooseAccessors(c.bits);
        cut.addEdgesMap(p->image);
        ASSERT_EQ(cut.edgesMaps.size(), 1u);

        auto lum = [&](int x, int y) {
            const Px q = pixel(x, y);
            if (c.bits == 32)
                return (0.299 * double(float(q[0])) + 0.587 * double(float(q[1])) + 0.114 * double(float(q[2]))) / full;
            return (0.299 * std::trunc(q[0]) + 0.587 * std::trunc(q[1]) + 0.114 * std::trunc(q[2])) / full;
        };
        std::vector<int> detail(size_t(w * h), 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                if (hole(x, y))
                    continue;
                bool border = false;
                float r = 0.0f;
                for (int dy = -4; dy <= 4; ++dy)
                    for (int dx = -4; dx <= 4; ++dx)
                    {
                        const int u = x + dx, v = y + dy;
                        const bool in = u >= 0 && v >= 0 && u < w && v < h;
                        border = border || (in && hole(u, v));
                        r += float(double(LoG[dy + 4][dx + 4]) * (in && !hole(u, v) ? lum(u, v) : lum(x, y)));
                    }
                detail[size_t(y * w + x)] = border || std::fabs(r) > 10.0f;
            }
        // 255 where no detail, 0 where detail; then the four squares.
        std::vector<int> m(detail.size());
        for (size_t i = 0; i < m.size(); ++i)
            m[i] = detail[i] ? 0 : 255;
        auto square = [&](bool maximum) {
            std::vector<int> out(m.size());
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                {
                    int v = maximum ? 0 : 255;
                    for (int v2 = std::max(0, y - 2); v2 <= std::min(h - 1, y + 2); ++v2)
                        for (int u = std::max(0, x - 2); u <= std::min(w - 1, x + 2); ++u)
                            v = maximum ? std::max(v, m[size_t(v2 * w + u)]) : std::min(v, m[size_t(v2 * w + u)]);
                    out[size_t(y * w + x)] = v;
                }
            m = out;
        };
        square(false);
        square(true);
        square(true);
        square(false);
        ZImageCached& map = *cut.edgesMaps[0];
        int differ = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                int nearest = 255;
                for (int v = 0; v < h; ++v)
                    for (int u = 0; u < w; ++u)
                        if (m[size_t(v * w + u)] == 0)
                            nearest = std::min(nearest, std::abs(u - x) + std::abs(v - y));
                const int expected = std::min(nearest, 50);
                const int got = int(At(map, x, y)[0]);
                if (got != expected && differ++ < 5)
                    ADD_FAILURE() << "at " << x << "," << y << ": " << got << " instead of " << expected;
            }
        EXPECT_EQ(differ, 0);
        // Not a trivial field: the pattern gives both detail and calm points.
        EXPECT_NE(std::count(detail.begin(), detail.end(), 1), 0);
        EXPECT_NE(std::count(detail.begin(), detail.end(), 0), 0);
        // Where the picture is wide enough to have a flat part, every inner row, the last
        // too, has detail at its last inner column and none at the next.
        for (int y = 4; w >= 17 && y <= h - 5; ++y)
        {
            EXPECT_TRUE(detail[size_t(y * w + w - 5)] && !detail[size_t(y * w + w - 4)]) << "row " << y;
        }
    }
    ExpectNothingHeld();
}

// The edges maps of a run are made all at once, a piece a thread: each must be the map
// the piece gets alone on one thread, and the seams those of a run on one thread. Rigs of
// 2, 6 and 12 pieces (ten round a 360-degree frame, one above, one below), with
// transparent corners and user points.
TEST_F(SeamFixture, MapsMadeAtOnceGiveTheSeamsOfOneThread)
{
    struct Rect
    {
        int x, y, w, h;
        bool hole; // a transparent corner
    };
    struct Case
    {
        const char* name;
        int wrap;
        std::vector<Rect> pieces;
        std::vector<UserPoint> points;
    };
    std::vector<Rect> ring;
    for (int k = 0; k < 10; ++k)
        ring.push_back({20 * k, 8, 48, 24, k == 3});
    ring.push_back({0, 0, 200, 14, false});
    ring.push_back({0, 26, 200, 14, true});
    const std::vector<Rect> six = {{0, 0, 60, 30, false},  {40, 0, 60, 30, false}, {80, 0, 60, 30, true},
                                   {0, 20, 60, 30, false}, {40, 20, 60, 30, true}, {80, 20, 60, 30, false}};
    const std::vector<Case> cases = {
        {"two", 0, {{0, 0, 80, 30, false}, {40, 0, 80, 30, true}}, {}},
        {"six with points", 0, six, {{50.0, 10.0, 2}, {90.0, 40.0, ~4}, {20.0, 25.0, 4}}},
        {"twelve round", 200, ring, {}},
        {"twelve round with points", 200, ring, {{195.0, 20.0, 10}, {5.0, 5.0, ~11}}},
    };
    // Flat ground with spots of detail; the frame repeats every 200 columns.
    auto scene = [](int fx, int fy) {
        const int x = ((fx % 200) + 200) % 200;
        const bool spot = (x / 9 + fy / 7) % 5 == 0 && (x * 7 + fy * 13) % 3 == 0;
        return spot ? Px{230, 40, 60, 255} : Px{100 + double((x + fy) % 3), 110, 120, 255};
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<double>> masks;
        for (int threads : {1, 8})
        {
            ToolkitModule::coreCount = threads;
            ToolkitModule::threadCount = threads;
            m_pieces.clear();
            m_owned.clear();
            for (const Rect& r : c.pieces)
                AddReduced(r.x, r.y, r.w, r.h, [&](int x, int y) {
                    Px p = scene(r.x + x, r.y + y);
                    if (r.hole && x + y < 12)
                        p[3] = 0;
                    return p;
                });
            StitchingCut cut(&m_pieces, c.wrap, 0.05f, 1, &m_abort, &m_pause);
            cut.maskScale = 6.0f; // detail a few points apart is seen apart
            cut.userPoints = c.points;
            cut.run();
            ASSERT_EQ(cut.edgesMaps.size(), c.pieces.size());
            std::vector<double> all;
            for (int k = 0; k < m_pieces.size(); ++k)
            {
                BlendPiece* p = m_pieces[k];
                ToolkitModule::threadCount = 1;
                StitchingCut alone(&m_pieces, c.wrap, 0.05f, 1, &m_abort, &m_pause);
                alone.maskScale = 6.0f;
                alone.addEdgesMap(p->preview);
                ToolkitModule::threadCount = threads;
                EXPECT_EQ(All(*cut.edgesMaps[size_t(k)]), All(*alone.edgesMaps[0])) << "piece " << k;
                ASSERT_NE(p->weightMask, nullptr);
                const std::vector<double> m = All(*p->weightMask);
                all.insert(all.end(), m.begin(), m.end());
            }
            masks.push_back(all);
        }
        EXPECT_EQ(masks[1], masks[0]);
    }
    ExpectNothingHeld();
}

// An abort during the minimisation leaves every weight mask as it was.
TEST_F(SeamFixture, AbortKeepsTheMasks)
{
    AddReduced(0, 0, 64, 24, [](int x, int y) { return Scene(x, y); });
    AddReduced(32, 0, 64, 24, [](int x, int y) { return Scene(x + 32, y); });
    StitchingCut cut(&m_pieces, 0, 0.05f, 1, &m_abort, &m_pause);
    StepCounter steps(cut);
    m_abort = true;
    cut.run();
    EXPECT_EQ(m_pieces[0]->weightMask, nullptr);
    EXPECT_EQ(m_pieces[1]->weightMask, nullptr);
    EXPECT_EQ(steps.count.load(), 2);
}

} // namespace
