// The anti-ghost pass on small reduced pieces: the piece that disagrees gets the
// full weight, agreeing ones none; one or two pieces keep full weights; exposure
// factors by picture; the weights multiplied into the masks.
#include "support/CompositingFixture.h"

#include "kernel/seam/GhostHdr.h"

namespace
{
class GhostFixture : public CompositingFixture
{
protected:
    BlendPiece* AddReduced(int x, int y, int w, int h, Px colour, int picture, int mask = -1)
    {
        BlendPiece* p = AddFlat(x, y, w, h, 8, colour, mask);
        p->picture = picture;
        p->previewScale = 1;
        p->previewX = x;
        p->previewY = y;
        p->preview = new ZImageCached(*p->image, 0, 0, -1);
        return p;
    }
    static int Weight(const GhostHdr& g, int piece, int x, int y)
    {
        return int(At(*g.GhostWeights()[size_t(piece)], x, y)[0]);
    }
};

TEST_F(GhostFixture, WeightsByAgreement)
{
    struct Case
    {
        const char* name;
        std::vector<Px> colours;
        std::vector<float> exposure;
        std::vector<int> want;
    };
    const Px grey{100, 100, 100, 255}, bright{220, 220, 220, 255}, double_{200, 200, 200, 255};
    const Px transparent{0, 0, 0, 0};
    const Case cases[] = {
        {"one piece", {grey}, {}, {255}},
        {"two pieces that differ", {grey, bright}, {}, {255, 255}},
        {"the odd one out", {grey, grey, bright}, {}, {0, 0, 255}},
        {"the odd one first", {bright, grey, grey}, {}, {255, 0, 0}},
        {"all alike", {grey, grey, grey}, {}, {255, 255, 255}},
        // The bright picture was exposed twice as long: corrected, all agree.
        {"exposure corrected", {grey, grey, double_}, {1.0f, 1.0f, 0.5f}, {255, 255, 255}},
        // A transparent pixel without a mask holds nothing: two pieces take part.
        {"beside an empty piece", {grey, grey, transparent}, {}, {255, 255, 0}},
    };
    for (const Case& c : cases)
    {
        m_pieces.clear();
        m_owned.clear();
        for (size_t i = 0; i < c.colours.size(); ++i)
            AddReduced(0, 0, 8, 6, c.colours[i], int(i));
        GhostHdr ghost(&m_pieces, &c.exposure, 8, 6, &m_abort, &m_pause);
        StepCounter steps(ghost);
        EXPECT_EQ(ghost.stepCount(), 2) << c.name; // 6 rows in bands of 4
        ghost.run();
        EXPECT_EQ(steps.count.load(), 2) << c.name;
        for (size_t i = 0; i < c.want.size(); ++i)
        {
            EXPECT_EQ(Weight(ghost, int(i), 3, 2), c.want[i]) << c.name << " piece " << i;
            ASSERT_NE(m_pieces[int(i)]->weightMask, nullptr);
        }
    }
    ExpectNothingHeld();
}

// A picture split into several pieces gives each the factor of its own picture;
// a picture past the end of the list counts as 1.
TEST_F(GhostFixture, ExposureOfThePiecesPicture)
{
    const std::vector<float> exposure{1.0f, 0.5f};
    AddReduced(0, 0, 4, 4, {100, 100, 100, 255}, 0);
    AddReduced(0, 0, 4, 4, {100, 100, 100, 255}, 7); // no factor: 1.0
    AddReduced(0, 0, 4, 4, {200, 200, 200, 255}, 1); // corrected to 100
    GhostHdr ghost(&m_pieces, &exposure, 4, 4, &m_abort, &m_pause);
    ghost.run();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Weight(ghost, i, 1, 1), 255) << i;
}

// A piece's mask takes part: where it is 0 the piece is out; afterwards the mask
// is multiplied by the weights.
TEST_F(GhostFixture, MasksTakePartAndAreMultiplied)
{
    AddReduced(0, 0, 6, 4, {100, 100, 100, 255}, 0, 128);
    AddReduced(0, 0, 6, 4, {100, 100, 100, 255}, 1);
    AddReduced(0, 0, 6, 4, {220, 220, 220, 255}, 2, 0);
    const std::vector<float> exposure;
    GhostHdr ghost(&m_pieces, &exposure, 6, 4, &m_abort, &m_pause);
    ghost.run();
    // Piece 2 is out everywhere, so two pieces take part and keep 255.
    EXPECT_EQ(Weight(ghost, 0, 2, 2), 255);
    EXPECT_EQ(Weight(ghost, 1, 2, 2), 255);
    EXPECT_EQ(Weight(ghost, 2, 2, 2), 0);
    EXPECT_EQ(At(*m_pieces[0]->weightMask, 2, 2)[0], 128.0);
    EXPECT_EQ(At(*m_pieces[2]->weightMask, 2, 2)[0], 0.0);
    ExpectNothingHeld();
}

// A piece that runs past the right edge of the reduced panorama is found again at
// its left edge.
TEST_F(GhostFixture, WrapAtTheRightEdge)
{
    AddReduced(0, 0, 4, 2, {100, 100, 100, 255}, 0);
    AddReduced(0, 0, 4, 2, {100, 100, 100, 255}, 1);
    AddReduced(6, 0, 6, 2, {220, 220, 220, 255}, 2); // columns 6..11 of a panorama 8 wide
    const std::vector<float> exposure;
    GhostHdr ghost(&m_pieces, &exposure, 8, 2, &m_abort, &m_pause);
    ghost.run();
    // Column 1 is the piece's column 9 - 6 = 3.
    EXPECT_EQ(Weight(ghost, 2, 3, 0), 255);
    EXPECT_EQ(Weight(ghost, 0, 1, 0), 0);
}

TEST_F(GhostFixture, NoPiecesNoSteps)
{
    const std::vector<float> exposure;
    GhostHdr ghost(&m_pieces, &exposure, 8, 8, &m_abort, &m_pause);
    StepCounter steps(ghost);
    ghost.run();
    EXPECT_EQ(steps.count.load(), 0);
}

} // namespace
