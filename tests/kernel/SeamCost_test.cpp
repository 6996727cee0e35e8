// The cost of a seam between two neighbouring points, term by term: the colour
// difference with its cut-off, the edges-map term, the roles of the two weights and
// the prohibitive cases. Each case sets the two pixels and the edges maps by hand.
#include "support/CompositingFixture.h"

#include "kernel/seam/StitchingCut.h"
#include "ZImage/ZImage.h"

namespace SeamCostTest
{
class SeamCost : public CompositingFixture
{
};

// Two pieces over the same 10 x 4 rectangle; pA = (4, 1), pB = (5, 1).
struct Case
{
    const char* name;
    // RGB of piece A and piece B at pA and at pB; alpha 0 where `hole` is set.
    int a[2][3], b[2][3];
    int mA, mB;              // edges map of A at pA and of B at pB (0..50)
    bool holeAatA, holeBatB, holeAatB;
    float colorWeight, edgesWeight, maskScale;
    float expected;
};

TEST_F(SeamCost, TermByTerm)
{
    const float flat = 1.0f / 15.0f; // edges term with both maps at 0, weight 1
    const Case cases[] = {
        // Colour: d = (dA + dB) / 765 / 2, kept from 0.05 on.
        {"colour below the cut-off", {{100, 100, 100}, {50, 50, 50}}, {{138, 100, 100}, {50, 88, 50}}, 50, 50,
         false, false, false, 1.0f, 1.0f, 50.0f, 0.0f},
        {"colour just over the cut-off", {{100, 100, 100}, {50, 50, 50}}, {{138, 100, 100}, {50, 89, 50}}, 50, 50,
         false, false, false, 1.0f, 1.0f, 50.0f, (38.0f / 765.0f + 39.0f / 765.0f) * 0.5f},
        {"colour both ways round", {{200, 10, 100}, {0, 0, 0}}, {{100, 110, 0}, {50, 40, 30}}, 50, 50, false, false,
         false, 1.0f, 1.0f, 50.0f, (300.0f / 765.0f + 120.0f / 765.0f) * 0.5f},
        // Edges: (2 - mA / maskScale - mB / maskScale) / 2 / 15.
        {"no detail nearby", {{9, 9, 9}, {9, 9, 9}}, {{9, 9, 9}, {9, 9, 9}}, 50, 50, false, false, false, 1.0f, 1.0f,
         50.0f, 0.0f},
        {"on detail", {{9, 9, 9}, {9, 9, 9}}, {{9, 9, 9}, {9, 9, 9}}, 0, 0, false, false, false, 1.0f, 1.0f, 50.0f,
         flat},
        {"detail next to A only", {{9, 9, 9}, {9, 9, 9}}, {{9, 9, 9}, {9, 9, 9}}, 10, 50, false, false, false, 1.0f,
         1.0f, 50.0f, (2.0f - 0.2f - 1.0f) * 0.5f / 15.0f},
        {"detail next to B only, other scale", {{9, 9, 9}, {9, 9, 9}}, {{9, 9, 9}, {9, 9, 9}}, 50, 20, false, false,
         false, 1.0f, 1.0f, 100.0f, (2.0f - 0.5f - 0.2f) * 0.5f / 15.0f},
        // Weights: colorWeight on the colour term, edgesWeight on the edges term.
        {"weights", {{200, 10, 100}, {0, 0, 0}}, {{100, 110, 0}, {50, 40, 30}}, 0, 0, false, false, false, 0.25f, 3.0f,
         50.0f, 3.0f * flat + 0.25f * (300.0f / 765.0f + 120.0f / 765.0f) * 0.5f},
        // Prohibitive cases.
        {"A may not show pA", {{9, 9, 9}, {9, 9, 9}}, {{9, 9, 9}, {9, 9, 9}}, 0, 0, true, false, false, 1.0f, 1.0f,
         50.0f, 100000.0f},
        {"B may not show pB", {{9, 9, 9}, {9, 9, 9}}, {{9, 9, 9}, {9, 9, 9}}, 0, 0, false, true, false, 1.0f, 1.0f,
         50.0f, 100000.0f},
        {"neither may show its point", {{9, 9, 9}, {9, 9, 9}}, {{200, 9, 9}, {9, 9, 9}}, 0, 0, true, true, false,
         1.0f, 1.0f, 50.0f, 0.0f},
        {"A may not show pB", {{9, 9, 9}, {9, 9, 9}}, {{9, 9, 9}, {9, 9, 9}}, 0, 0, false, false, true, 1.0f, 1.0f,
         50.0f, 100000.0f},
    };
    const QPoint pA(4, 1), pB(5, 1);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_pieces.clear();
        m_owned.clear();
        auto pixel = [&](const int (*rgb)[3], bool holeAtA, bool holeAtB) {
            return [=](int x, int) {
                const int k = x == pB.x() ? 1 : 0;
                const bool hole = (x == pA.x() && holeAtA) || (x == pB.x() && holeAtB);
                return Px{double(rgb[k][0]), double(rgb[k][1]), double(rgb[k][2]), hole ? 0.0 : 255.0};
            };
        };
        Add(0, 0, 10, 4, 8, pixel(c.a, c.holeAatA, c.holeAatB));
        Add(0, 0, 10, 4, 8, pixel(c.b, false, c.holeBatB));
        StitchingCut cut(&m_pieces, 0, 0.05f, 1, &m_abort, &m_pause);
        cut.ChooseAccessors(8);
        for (BlendPiece* p : m_pieces)
            cut.addPiece(p->image, 0, 9, 0, 3);
        cut.colorWeight = c.colorWeight;
        cut.edgesWeight = c.edgesWeight;
        cut.maskScale = c.maskScale;
        for (int k = 0; k < 2; ++k)
        {
            cut.pieceImages[size_t(k)]->Lock(false);
            cut.edgesMaps[size_t(k)]->Lock(true);
            // The other point of each map holds a value of its own, so that reading
            // the wrong point or the wrong piece shows.
            ZImage* edges = cut.edgesViews[size_t(k)];
            edges->Line(1)[pA.x()] = uint8_t(k == 0 ? c.mA : 37);
            edges->Line(1)[pB.x()] = uint8_t(k == 1 ? c.mB : 41);
        }
        EXPECT_FLOAT_EQ(cut.seamCost(0, 1, pA, pB), c.expected);
        EXPECT_EQ(cut.seamCost(1, 1, pA, pB), 0.0f) << "one piece on both sides";
        for (int k = 0; k < 2; ++k)
        {
            cut.pieceImages[size_t(k)]->Unlock();
            cut.edgesMaps[size_t(k)]->Unlock();
        }
    }
}
} // namespace SeamCostTest
