// Seam cuts on small reduced pieces whose best seam is known: the seam leaves the
// detail for the flat part of the overlap; user points; the 360-degree wrap; the
// enlargement into the weight masks; progress and abort.
#include "support/CompositingFixture.h"

#include "kernel/seam/StitchingCut.h"
#include "ZImage/ZImage.h"
#include "DAzido/ToolkitModule.h"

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
