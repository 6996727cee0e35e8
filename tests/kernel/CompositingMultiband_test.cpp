// Multiband blending: level count, piece enlargement, the band pyramid and its
// collapse, 360-degree pre-scale, float logarithms, abort and thread independence.
#include "support/CompositingFixture.h"

#include "kernel/compositing/ZICRenderLinear.h"
#include "kernel/compositing/ZICRenderMultiband.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>

namespace
{
class MultibandFixture : public CompositingFixture
{
protected:
    ZICRenderMultiband Make(ZImageCached* out, int preset, bool wrap)
    {
        return ZICRenderMultiband(&m_pieces, out, preset, wrap, &m_abort, &m_pause);
    }
};

TEST_F(MultibandFixture, LevelsFromTheMedianPieceSide)
{
    struct Case
    {
        std::vector<std::pair<int, int>> sizes;
        int preset;
        int levels;
        int steps;
    };
    const Case cases[] = {
        {{{1000, 500}}, 0, 9, 25},   {{{1000, 500}}, 2, 2, 4},    {{{1000, 500}}, -2, 7, 19},
        {{{1000, 500}}, -20, 1, 1},  {{{800, 600}, {300, 200}}, 0, 9, 25}, {{{4, 3}}, 0, 1, 1},
        {{{5, 5}}, 0, 2, 4},         {{{1000, 500}}, 30, 9, 25},
    };
    ZImageCached out(1000, 600, 32, 8);
    for (const Case& c : cases)
    {
        m_pieces.clear();
        m_owned.clear();
        for (auto [w, h] : c.sizes)
            AddFlat(0, 0, w, h, 8, {0, 0, 0, 255});
        ZICRenderMultiband mb(&m_pieces, &out, c.preset, false, &m_abort, &m_pause);
        EXPECT_EQ(mb.Levels(), c.levels) << c.sizes[0].first << " preset " << c.preset;
        EXPECT_EQ(mb.stepCount(), c.steps);
    }
}

// ---------------------------------------------------------------------------
// Enlargement

struct EnlargeCase
{
    const char* name;
    bool wrap;
    int W, H, x, y, w, h;
    int newX, newY, newW, newH;
    int left, top; // where piece pixel (0, 0) lands in the new image; -1: full width
};

class Enlarge : public MultibandFixture, public ::testing::WithParamInterface<EnlargeCase>
{
};

TEST_P(Enlarge, MarginsAndPosition)
{
    const EnlargeCase& c = GetParam();
    BlendPiece* p = Add(c.x, c.y, c.w, c.h, 8, [](int x, int y) { return Px{double(x), double(y), 1, 255}; },
                        [](int x, int) { return 10 + x; });
    ZImageCached out(c.W, c.H, 32, 8);
    ZICRenderMultiband mb(&m_pieces, &out, 0, c.wrap, &m_abort, &m_pause);
    mb.enlargePiece(p, c.W, c.H);
    EXPECT_EQ(p->x, c.newX);
    EXPECT_EQ(p->y, c.newY);
    ASSERT_EQ(p->image->Width(), c.newW);
    ASSERT_EQ(p->image->Height(), c.newH);
    ASSERT_EQ(p->weightMask->Width(), c.newW);
    // Every piece pixel where it belongs, everything else transparent with weight 0.
    std::vector<int> column(size_t(c.newW), -1);
    for (int i = 0; i < c.w; ++i)
        column[size_t(c.left >= 0 ? c.left + i : (c.x + i) % c.W)] = i;
    const int top = c.top;
    for (int y = 0; y < c.newH; ++y)
        for (int x = 0; x < c.newW; ++x)
        {
            const int i = column[size_t(x)];
            const bool inside = i >= 0 && y >= top && y < top + c.h;
            const Px want = inside ? Px{double(i), double(y - top), 1, 255} : Px{0, 0, 0, 0};
            ASSERT_EQ(At(*p->image, x, y), want) << x << "," << y;
            ASSERT_EQ(At(*p->weightMask, x, y)[0], inside ? 10 + i : 0) << x << "," << y;
        }
}

const EnlargeCase kEnlarge[] = {
    {"plain", false, 100, 80, 5, 7, 20, 10, 2, 4, 25, 15, 3, 3},
    {"at_1_0", false, 100, 80, 1, 0, 20, 10, 0, 0, 23, 12, 1, 0},
    {"whole_level", false, 40, 30, 0, 0, 40, 30, 0, 0, 40, 30, 0, 0},
    {"wrap_left_edge", true, 100, 80, 1, 10, 10, 10, 98, 8, 15, 14, 3, 2},
    {"wrap_across", true, 100, 80, 60, 10, 60, 10, 58, 8, 64, 14, 2, 2},
    {"wrap_full_width", true, 100, 80, 3, 10, 97, 10, 0, 8, 100, 14, -1, 2},
    {"wrap_full_split", true, 100, 80, 50, 10, 98, 10, 0, 8, 100, 14, -1, 2},
    {"wrap_full_from_0", true, 100, 80, 0, 10, 97, 10, 0, 8, 100, 14, -1, 2},
};
INSTANTIATE_TEST_SUITE_P(Cases, Enlarge, ::testing::ValuesIn(kEnlarge),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Blending

// Two overlapping pieces of one colour blend into that colour wherever they lie;
// uncovered pixels stay empty.
TEST_F(MultibandFixture, ConstantPiecesStayConstant)
{
    for (int bits : {8, 16, 32})
    {
        SCOPED_TRACE(bits);
        m_pieces.clear();
        m_owned.clear();
        const double top = bits == 8 ? 255 : bits == 16 ? 65535 : 1;
        const Px colour{0.4 * top, 0.7 * top, 0.2 * top, top};
        const Px c = bits == 32 ? colour : Px{std::floor(colour[0]), std::floor(colour[1]), std::floor(colour[2]), top};
        Add(10, 5, 150, 90, bits, [&](int, int) { return c; }, [](int x, int) { return 255 - x; });
        Add(100, 20, 140, 80, bits, [&](int, int) { return c; }, [](int x, int) { return x + 10; });
        ZImageCached out(260, 110, 32, bits);
        ZICRenderMultiband mb(&m_pieces, &out, 0, false, &m_abort, &m_pause);
        StepCounter steps(mb);
        const int n = mb.stepCount();
        mb.run();
        EXPECT_EQ(steps.count, n);
        ExpectNothingHeld();
        const double tol = bits == 32 ? 1e-4 : top / 255.0 * 2;
        for (int y = 0; y < 110; ++y)
            for (int x = 0; x < 260; ++x)
            {
                const bool covered = (x >= 10 && x < 160 && y >= 5 && y < 95) || (x >= 100 && x < 240 && y >= 20 && y < 100);
                const Px p = At(out, x, y);
                if (!covered)
                {
                    if (bits != 32)
                        ASSERT_EQ(p, (Px{0, 0, 0, 0})) << x << "," << y;
                    else
                        ASSERT_EQ(p[3], 0.0) << x << "," << y;
                    continue;
                }
                for (int k = 0; k < 3; ++k)
                    ASSERT_NEAR(p[size_t(k)], c[size_t(k)], bits == 32 ? tol * c[size_t(k)] : tol) << x << "," << y;
                ASSERT_NEAR(p[3], top, bits == 32 ? 1e-3 : top / 255.0) << x << "," << y;
            }
    }
}

// Pieces that differ meet band by band across their seam: the difference of their
// levels is spread over many pixels while the detail both show stays sharp; where
// only one piece counts, its own colour is kept.
TEST_F(MultibandFixture, DifferingPiecesMeetInAWideTransitionAndKeepTheirDetail)
{
    // Levels 10000 and 40000 (16 bits), with or without a one-pixel stripe pattern of
    // +-20 that both show; hard weights cut over at output column 80.
    auto blend = [&](double stripes) {
        m_pieces.clear();
        m_owned.clear();
        auto piece = [=](double level, int x0) {
            return [=](int x, int) {
                const double v = level + ((x + x0) % 2 ? stripes : -stripes);
                return Px{v, v, v, 65535};
            };
        };
        Add(0, 0, 120, 16, 16, piece(10000, 0), [](int x, int) { return x < 80 ? 255 : 0; });
        Add(40, 0, 120, 16, 16, piece(40000, 40), [](int x, int) { return x + 40 >= 80 ? 255 : 0; });
        ZImageCached out(160, 16, 32, 16);
        // Three levels: the transition stays well inside the overlap.
        Make(&out, 3, false).run();
        std::vector<double> row(160);
        for (int x = 0; x < 160; ++x)
            row[size_t(x)] = At(out, x, 8)[0];
        return row;
    };
    const std::vector<double> plain = blend(0.0), striped = blend(20.0);
    EXPECT_NEAR(plain[10], 10000, 2);
    EXPECT_NEAR(plain[150], 40000, 2);
    double steepest = 0.0;
    for (size_t x = 1; x < plain.size(); ++x)
        steepest = std::max(steepest, plain[x] - plain[x - 1]);
    // A cut between the pieces would climb 30000 in one pixel.
    EXPECT_LT(steepest, 6000.0);
    for (size_t x = 0; x < plain.size(); ++x)
        EXPECT_NEAR(striped[x] - plain[x], x % 2 ? 20.0 : -20.0, 2.0) << "the stripes at column " << x;
}

// Two flat pieces over the whole output with flat weights blend to their weighted mean
// at every level count, also where they differ by more than half the range (the
// difference of a piece from the blend under it must not be clipped, which moved such
// blends up to 16 levels). One level is the linear blend. With more, the coarse weight
// masks fade towards the output's top and left edges and round there, which moves
// colours that far apart by a level or so more along those edges.
TEST_F(MultibandFixture, FlatPiecesBlendToTheirWeightedMean)
{
    const struct
    {
        Px a, b; // colours on the 8-bit scale
        int wa, wb;
    } cases[] = {
        {{0, 255, 100, 255}, {255, 0, 120, 255}, 64, 192},
        {{0, 255, 100, 255}, {255, 0, 120, 255}, 32, 224},
        {{0, 255, 100, 255}, {255, 0, 120, 255}, 128, 128},
        {{10, 200, 0, 255}, {250, 20, 255, 255}, 200, 55},
        {{90, 160, 128, 255}, {140, 110, 128, 255}, 100, 155},
    };
    for (int bits : {8, 16})
        for (int levels = 1; levels <= 5; ++levels)
            for (const auto& c : cases)
            {
                SCOPED_TRACE(testing::Message() << bits << " bits, " << levels << " levels, weights " << c.wa << "/"
                                                << c.wb << ", red " << c.a[0] << "/" << c.b[0]);
                m_pieces.clear();
                m_owned.clear();
                const double scale = bits == 8 ? 1.0 : 257.0;
                const auto scaled = [&](const Px& p) { return Px{p[0] * scale, p[1] * scale, p[2] * scale, p[3] * scale}; };
                AddFlat(0, 0, 64, 64, bits, scaled(c.a), c.wa);
                AddFlat(0, 0, 64, 64, bits, scaled(c.b), c.wb);
                ZImageCached out(64, 64, 32, bits);
                auto mb = Make(&out, levels, false);
                ASSERT_EQ(mb.Levels(), levels);
                mb.run();
                double worst = 0.0, sum = 0.0;
                for (int y = 0; y < 64; ++y)
                    for (int x = 0; x < 64; ++x)
                    {
                        const Px p = At(out, x, y);
                        for (size_t k = 0; k < 3; ++k)
                        {
                            const double want = (c.wa * c.a[k] + c.wb * c.b[k]) / (c.wa + c.wb) * scale;
                            const double off = std::fabs(p[k] - want) / scale;
                            worst = std::max(worst, off);
                            sum += off;
                        }
                        ASSERT_EQ(p[3], 255 * scale) << x << "," << y;
                    }
                EXPECT_LE(sum / (64 * 64 * 3), 0.5);
                EXPECT_LE(worst, levels == 1 ? 1.0 : 2.5);
            }
}

// A piece past the right edge of a full turn whose wrapped part alone lies too far from
// the blend: both of its parts are taken from the moved base together. One level is the
// linear blend.
TEST_F(MultibandFixture, APiecePastTheEdgeThatDiffersOnlyInItsWrappedPart)
{
    for (int bits : {8, 16})
    {
        SCOPED_TRACE(bits);
        m_pieces.clear();
        m_owned.clear();
        const double top = bits == 8 ? 255 : 65535;
        AddFlat(0, 0, 64, 16, bits, Px{0, 0, 0, top}, 192);
        Add(32, 0, 64, 16, bits, [&](int x, int) { return x < 32 ? Px{0, 0, 0, top} : Px{top, top, 0, top}; },
            [](int, int) { return 64; });
        ZImageCached out(64, 16, 32, bits);
        auto mb = Make(&out, 1, true);
        ASSERT_EQ(mb.Levels(), 1);
        mb.run();
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 64; ++x)
            {
                const Px p = At(out, x, y);
                const double want = x < 32 ? top * 64 / 256 : 0.0;
                ASSERT_NEAR(p[0], want, top / 255) << x << "," << y;
                ASSERT_NEAR(p[1], want, top / 255) << x << "," << y;
                ASSERT_EQ(p[2], 0.0) << x << "," << y;
            }
    }
}

// A single piece covering the output comes back through the pyramid: smooth detail
// survives, with at most a few levels of rounding at 8 bits.
TEST_F(MultibandFixture, OnePieceReconstructs)
{
    auto f = [](int x, int y) {
        return Px{std::floor(128 + 100 * std::sin(x * 0.11) * std::cos(y * 0.07)), std::floor(double((x * 3 + y) % 200 + 20)),
                  std::floor(60 + 0.5 * x), 255};
    };
    Add(0, 0, 150, 97, 8, f);
    ZImageCached out(150, 97, 32, 8);
    auto mb = Make(&out, 0, false);
    ASSERT_GT(mb.Levels(), 4);
    mb.run();
    double worst = 0.0;
    for (int y = 0; y < 97; ++y)
        for (int x = 0; x < 150; ++x)
        {
            const Px p = At(out, x, y), want = f(x, y);
            for (int k = 0; k < 3; ++k)
                worst = std::max(worst, std::fabs(p[size_t(k)] - want[size_t(k)]));
            ASSERT_EQ(p[3], 255.0);
        }
    EXPECT_LE(worst, double(mb.Levels()));
}

// A piece alone inside a larger output, at odd and even offsets: its bands, level
// by level, telescope back to the piece only when every level lands where it
// belongs; a level placed a pixel off shifts the coarse detail within the piece.
TEST_F(MultibandFixture, APieceAtAnyOffsetComesBackWhereItWas)
{
    auto scene = [](int x, int y) {
        return Px{std::floor(128 + 90 * std::sin(x * 0.09) * std::cos(y * 0.07)), std::floor(40 + 0.5 * x),
                  std::floor(30 + 0.8 * y), 255};
    };
    const struct
    {
        const char* name;
        bool wrap;
        int width, x, y, w, h;
    } cases[] = {
        {"odd x and y", false, 301, 13, 7, 150, 97},
        {"odd x, even y", false, 301, 101, 30, 171, 113},
        {"first column and row", false, 301, 1, 1, 160, 100},
        {"even x, odd y", false, 301, 40, 3, 150, 97},
        {"full turn, odd x", true, 256, 37, 9, 150, 97},
        {"full turn, across the seam", true, 256, 201, 5, 121, 97},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_pieces.clear();
        m_owned.clear();
        const int H = 157;
        Add(c.x, c.y, c.w, c.h, 8, [&](int x, int y) { return scene((c.x + x) % c.width, c.y + y); });
        ZImageCached out(c.width, H, 32, 8);
        auto mb = Make(&out, 0, c.wrap);
        ASSERT_GE(mb.Levels(), 5);
        mb.run();
        double worst = 0.0;
        for (int y = c.y; y < c.y + c.h; ++y)
            for (int i = 0; i < c.w; ++i)
            {
                const int x = (c.x + i) % c.width;
                const Px p = At(out, x, y), want = scene(x, y);
                for (int k = 0; k < 3; ++k)
                    worst = std::max(worst, std::fabs(p[size_t(k)] - want[size_t(k)]));
            }
        EXPECT_LE(worst, double(mb.Levels()));
    }
}

// Pieces whose left edges lie on odd columns, where the next level's origin is the
// half of an odd column. A lone opaque piece comes out exactly as it went in (every
// pixel, transparent around it); two pieces meeting across a seam blend at odd
// offsets as at even ones: the same rows, moved by the offset.
TEST_F(MultibandFixture, PiecesOnOddColumnsBlendAsOnEvenOnes)
{
    auto scene = [](int x, int y) {
        return Px{std::floor(128 + 90 * std::sin(x * 0.09) * std::cos(y * 0.07)), std::floor(40 + 0.5 * x),
                  std::floor(30 + 0.8 * y), 255};
    };
    for (const int x0 : {1, 13, 37, 101})
    {
        SCOPED_TRACE(x0);
        m_pieces.clear();
        m_owned.clear();
        Add(x0, 6, 131, 90, 8, [&](int x, int y) { return scene(x0 + x, 6 + y); });
        ZImageCached out(300, 120, 32, 8);
        auto mb = Make(&out, 0, false);
        ASSERT_GE(mb.Levels(), 5);
        mb.run();
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 300; ++x)
            {
                const bool inside = x >= x0 && x < x0 + 131 && y >= 6 && y < 96;
                const Px want = inside ? scene(x, y) : Px{0, 0, 0, 0};
                ASSERT_EQ(At(out, x, y), want) << x << "," << y;
            }
    }

    // Two pieces of different levels and detail, hard weights cutting over in their
    // overlap, blended at offsets 0 to 7: within the coarsest level's cell of 8.
    auto blend = [&](int dx) {
        m_pieces.clear();
        m_owned.clear();
        auto piece = [](double level, int from) {
            return [=](int x, int y) {
                const int u = x + from;
                const double v = level + 20 * std::sin(u * 0.3) + 10 * std::cos(y * 0.2);
                return Px{v, v, v, 65535};
            };
        };
        Add(dx + 3, 2, 90, 40, 16, piece(10000, 0), [](int x, int) { return x < 60 ? 255 : 0; });
        Add(dx + 43, 2, 90, 40, 16, piece(40000, 40), [](int x, int) { return x + 40 >= 60 ? 255 : 0; });
        ZImageCached out(160, 48, 32, 16);
        auto mb = Make(&out, 4, false);
        EXPECT_EQ(mb.Levels(), 4);
        mb.run();
        std::vector<double> row(90 + 40);
        for (int i = 0; i < 130; ++i)
            row[size_t(i)] = At(out, dx + 3 + i, 20)[0];
        return row;
    };
    const std::vector<double> even = blend(0);
    for (int dx = 1; dx < 8; ++dx)
    {
        const std::vector<double> moved = blend(dx);
        double worst = 0.0;
        for (size_t i = 0; i < even.size(); ++i)
            worst = std::max(worst, std::fabs(moved[i] - even[i]));
        // The coarse levels sample the transition at another phase: its values move by
        // up to 1.5 % of the step between the pieces. A level placed a pixel off moves
        // them by several percent.
        EXPECT_LT(worst, 600.0) << "moved by " << dx;
    }
}

// Full turn of width 1001 with 4 levels: pre-scaled to 504 and blended with 3; still
// 10 steps. A seam-crossing piece blends like the others.
TEST_F(MultibandFixture, FullTurnPreScale)
{
    const Px c{90, 140, 200, 255};
    Add(0, 0, 520, 60, 8, [&](int, int) { return c; }, [](int, int) { return 128; });
    Add(480, 0, 521, 60, 8, [&](int, int) { return c; }, [](int, int) { return 128; });
    Add(900, 0, 200, 60, 8, [&](int, int) { return c; }, [](int, int) { return 200; });
    ZImageCached out(1001, 60, 32, 8);
    ZICRenderMultiband mb(&m_pieces, &out, 4, true, &m_abort, &m_pause);
    ASSERT_EQ(mb.Levels(), 4);
    StepCounter steps(mb);
    EXPECT_EQ(mb.stepCount(), 10);
    mb.run();
    EXPECT_EQ(mb.Levels(), 3);
    EXPECT_EQ(steps.count, 10);
    ExpectNothingHeld();
    for (int y = 0; y < 60; y += 7)
        for (int x = 0; x < 1001; ++x)
        {
            const Px p = At(out, x, y);
            for (int k = 0; k < 3; ++k)
                ASSERT_NEAR(p[size_t(k)], c[size_t(k)], 2.0) << x << "," << y;
        }
}

// A narrow full turn with many levels: the pre-scale enlarges (width 100 to 256).
TEST_F(MultibandFixture, FullTurnPreScaleThatEnlarges)
{
    Add(0, 0, 100, 1200, 8, [](int x, int y) { return Px{double(60 + x), double(40 + (y % 100)), 90, 255}; },
        [](int, int) { return 200; });
    ZImageCached out(100, 1200, 32, 8);
    ZICRenderMultiband mb(&m_pieces, &out, 0, true, &m_abort, &m_pause);
    ASSERT_EQ(mb.Levels(), 10);
    StepCounter steps(mb);
    mb.run();
    EXPECT_EQ(mb.Levels(), 9);
    EXPECT_EQ(steps.count, 28);
    ExpectNothingHeld();
    double worst = 0.0;
    for (int y = 100; y < 1100; y += 37)
        for (int x = 0; x < 100; ++x)
        {
            const Px p = At(out, x, y);
            worst = std::max({worst, std::fabs(p[0] - (60 + x)), std::fabs(p[2] - 90)});
            ASSERT_EQ(p[3], 255.0) << x << "," << y;
        }
    EXPECT_LE(worst, 6.0);
}

TEST_F(MultibandFixture, FullTurnWithoutPreScaleOrSingleLevel)
{
    for (int preset : {4, 1})
    {
        m_pieces.clear();
        m_owned.clear();
        AddFlat(0, 0, 600, 40, 8, {50, 60, 70, 255}, 100);
        AddFlat(500, 0, 600, 40, 8, {50, 60, 70, 255}, 100);
        ZImageCached out(1000, 40, 32, 8);
        ZICRenderMultiband mb(&m_pieces, &out, preset, true, &m_abort, &m_pause);
        StepCounter steps(mb);
        mb.run();
        EXPECT_EQ(mb.Levels(), preset) << "1000 is a multiple of 8: no pre-scale";
        EXPECT_EQ(steps.count, 3 * preset - 2);
        for (int x = 0; x < 1000; x += 3)
            ASSERT_NEAR(At(out, x, 20)[1], 60.0, 1.0) << x;
    }
}

// Float pictures are blended as logarithms: zero colours enter as ln(1e-5) and the
// result stays within the gathered extremes.
TEST_F(MultibandFixture, FloatLogDomain)
{
    Add(0, 0, 64, 32, 32, [](int x, int) { return Px{x < 32 ? 0.0 : 0.5, 0.25, 0.75, 1.0}; });
    AddFlat(40, 0, 60, 32, 32, {0.5, 0.25, 0.75, 1.0});
    ZImageCached out(120, 32, 32, 32);
    auto mb = Make(&out, 0, false);
    mb.run();
    for (int x = 0; x < 120; ++x)
    {
        const Px p = At(out, x, 16);
        for (int k = 0; k < 3; ++k)
        {
            EXPECT_GE(p[size_t(k)], 1e-5 * 0.999) << x;
            EXPECT_LE(p[size_t(k)], 0.75 * 1.001) << x;
        }
        if (x >= 100)
            EXPECT_NEAR(p[0], 1e-5, 1e-7) << "uncovered pixels leave at the lower end";
        else
        {
            EXPECT_NEAR(p[1], 0.25, 1e-4) << x;
            EXPECT_NEAR(p[2], 0.75, 3e-4) << x;
        }
    }
}

TEST_F(MultibandFixture, AbortBeforeRun)
{
    AddFlat(3, 2, 40, 20, 8, {10, 20, 30, 255}, 100);
    AddFlat(30, 2, 40, 20, 8, {10, 20, 30, 255}, 100);
    ZImageCached out(80, 30, 32, 8);
    ZICRenderMultiband mb(&m_pieces, &out, 3, false, &m_abort, &m_pause);
    StepCounter steps(mb);
    m_abort = true;
    mb.run();
    EXPECT_EQ(steps.count, 1);
    for (double v : All(out))
        ASSERT_EQ(v, 0.0);
    // Enlarged to 45 x 24, then halved.
    EXPECT_EQ(m_pieces[0]->image->Width(), 23);
    EXPECT_EQ(m_pieces[0]->image->Height(), 12);
    EXPECT_EQ(At(*m_pieces[0]->weightMask, 10, 5)[0], 255) << "the weights were normalised first";
    ExpectNothingHeld();
}

TEST_F(MultibandFixture, OneAndManyThreadsGiveTheSameOutput)
{
    for (int bits : {8, 32})
    {
        SCOPED_TRACE(bits);
        std::vector<double> got[2];
        for (int t = 0; t < 2; ++t)
        {
            m_pieces.clear();
            m_owned.clear();
            ToolkitModule::threadCount = ToolkitModule::coreCount = t == 0 ? 1 : 3;
            const double top = bits == 8 ? 255 : 1;
            for (int i = 0; i < 3; ++i)
                Add(i * 110 + 5, i * 7, 170, 80, bits,
                    [=](int x, int y) {
                        const double v = ((x * (i + 3) + y * 5) % 256) / 255.0 * top;
                        return Px{bits == 8 ? std::floor(v) : v, top * 0.5, top * (i + 1) / 4, top};
                    },
                    [=](int x, int) { return std::min(255, 4 * std::min(x, 169 - x)); });
            ZImageCached out(400, 100, 32, bits);
            Make(&out, 0, true).run();
            got[t] = All(out);
        }
        EXPECT_EQ(got[0], got[1]);
    }
}

// Whether a piece still holds one of the kept masks, which the blend only lends.
bool HoldsKeptMask(const BlendPieces& pieces, const MultibandMasks& kept)
{
    return std::any_of(pieces.begin(), pieces.end(), [&](const BlendPiece* p) {
        return std::any_of(kept.pieces.begin(), kept.pieces.end(), [&](const MultibandMasks::Piece& k) {
            return std::any_of(k.made.begin(), k.made.end(), [&](const auto& m) { return m.get() == p->weightMask; });
        });
    });
}

// Four pieces over the same pixels, of sizes whose levels are reduced a piece a thread
// on some teams and row by row on others: the bands are added in piece order whichever
// thread reduced them (with three or more terms a float sum depends on its order). With
// the masks kept, a video's first frame makes them side by side and keeps them as made,
// and the next frame takes them: both give the bytes of masks made and left. On a
// 360-degree output the widest piece becomes full width at its coarse levels.
TEST_F(MultibandFixture, PiecesReducedSideBySideBlendInPieceOrder)
{
    const std::pair<int, int> sizes[] = {{260, 200}, {90, 60}, {300, 220}, {150, 120}};
    for (const bool wrap : {false, true})
        for (int bits : {8, 32})
        {
            SCOPED_TRACE(testing::Message() << bits << " bits, wrap " << wrap);
            std::vector<double> first;
            MultibandMasks kept;
            for (int threads : {1, 2, 3, 4, 7})
                for (const int frame : {-1, 0, 1}) // -1: no mask kept
                {
                    SCOPED_TRACE(testing::Message() << threads << " threads, frame " << frame);
                    m_pieces.clear();
                    m_owned.clear();
                    ToolkitModule::threadCount = ToolkitModule::coreCount = threads;
                    const double top = bits == 8 ? 255 : 1;
                    for (int i = 0; i < 4; ++i)
                    {
                        const auto [w, h] = sizes[i];
                        Add(10 + 7 * i, 5 + 3 * i, w, h, bits,
                            [=](int x, int y) {
                                const double v = ((x * (2 * i + 3) + y * (i + 5)) % 251) / 251.0 * top;
                                return Px{bits == 8 ? std::floor(v) : v, top * (0.2 + 0.15 * i),
                                          top * ((x + y) % 17) / 17.0, top};
                            },
                            [=](int x, int y) { return 1 + (x * 13 + y * (7 + i)) % 255; });
                    }
                    if (frame == 0)
                        kept = MultibandMasks();
                    ZImageCached out(wrap ? 320 : 360, 240, 32, bits);
                    ZICRenderMultiband mb = Make(&out, 0, wrap);
                    if (frame >= 0)
                        mb.KeepMasks(&kept);
                    mb.run();
                    ExpectNothingHeld();
                    if (frame >= 0)
                    {
                        EXPECT_EQ(kept.frames, frame + 1);
                    }
                    // The pieces leave with masks of their own, whoever keeps the others.
                    EXPECT_FALSE(HoldsKeptMask(m_pieces, kept));
                    if (first.empty())
                        first = All(out);
                    else
                        EXPECT_EQ(All(out), first);
                }
        }
}

// The threads of the process, by id.
std::set<std::string> Threads()
{
    std::set<std::string> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ids.insert(entry.path().filename().string());
    return ids;
}

// Levels of every size, on a team of four: a later frame's blend runs on the threads
// the first one started. A loop on a smaller team would end the threads it leaves out,
// and the next full one start new ones, every frame.
TEST_F(MultibandFixture, ALaterFrameStartsNoThread)
{
    ToolkitModule::threadCount = ToolkitModule::coreCount = 4;
    std::set<std::string> before;
    for (int frame = 0; frame < 2; ++frame)
    {
        m_pieces.clear();
        m_owned.clear();
        for (int i = 0; i < 3; ++i)
            Add(40 * i, 10 * i, 600 - 100 * i, 300, 8,
                [=](int x, int y) { return Px{double((x * 3 + y * (i + 1)) % 256), 100, 50, 255}; },
                [=](int x, int y) { return 1 + (x + y * 7) % 255; });
        ZImageCached out(700, 330, 32, 8);
        Make(&out, 0, false).run();
        if (frame == 0)
            before = Threads();
    }
    EXPECT_EQ(Threads(), before);
}

// Pieces large for their team are reduced all together when no mask is to be made (none
// given, or the kept ones lent): the bytes of reducing them one by one, or side by side.
TEST_F(MultibandFixture, PiecesReducedTogetherGiveTheBytesOfOtherWays)
{
    for (const bool wrap : {false, true})
        for (const bool masks : {false, true})
        {
            SCOPED_TRACE(testing::Message() << "wrap " << wrap << ", masks " << masks);
            std::vector<double> got[3];
            MultibandMasks kept;
            // Two threads, and with masks: 0 makes and keeps them, 1 takes the kept ones
            // (together), 2 makes them again (one by one). Without: 0 and 1 together, 2 on
            // eight threads (side by side).
            for (int run = 0; run < 3; ++run)
            {
                ToolkitModule::threadCount = ToolkitModule::coreCount = (!masks && run == 2) ? 8 : 2;
                m_pieces.clear();
                m_owned.clear();
                const int place[3][4] = {{5, 3, 200, 170}, {150, 21, 221, 160}, {1, 40, 396, 150}};
                for (int i = 0; i < 3; ++i)
                {
                    const auto colour = [=](int x, int y) {
                        return Px{double((x * (i + 2) + y * 3) % 256), double((x + y * (i + 5)) % 200), 40.0 * i, 255};
                    };
                    if (masks)
                        Add(place[i][0], place[i][1], place[i][2], place[i][3], 8, colour,
                            [=](int x, int y) { return 1 + (x * (i + 3) + y * 11) % 255; });
                    else
                        Add(place[i][0], place[i][1], place[i][2], place[i][3], 8, colour);
                }
                ZImageCached out(400, 220, 32, 8);
                ZICRenderMultiband mb = Make(&out, 0, wrap);
                if (masks && run < 2)
                    mb.KeepMasks(&kept);
                mb.run();
                ExpectNothingHeld();
                got[run] = All(out);
            }
            if (masks)
            {
                EXPECT_EQ(kept.frames, 2);
            }
            EXPECT_EQ(got[1], got[0]);
            EXPECT_EQ(got[2], got[0]);
        }
}

class SmallPoolMultiband : public MultibandFixture
{
protected:
    int PoolMB() const override { return 12; }
};

// Much more than the pool holds: blocks spill and come back with the same result
// as in a large pool.
TEST_F(SmallPoolMultiband, SpillGivesTheSameResult)
{
    auto build = [&] {
        m_pieces.clear();
        m_owned.clear();
        for (int i = 0; i < 3; ++i)
            Add(i * 500, 0, 800, 700, 8,
                [=](int x, int y) { return Px{double((x + i * 40) % 256), double(y % 256), 100, 255}; },
                [=](int x, int) { return std::min(255, std::min(x, 799 - x)); });
    };
    ToolkitModule::threadCount = ToolkitModule::coreCount = 2;
    std::vector<double> small;
    {
        build();
        ZImageCached out(1800, 700, 32, 8);
        Make(&out, 5, true).run();
        ExpectNothingHeld();
        small = All(out);
        m_pieces.clear();
        m_owned.clear();
    }
    ZPoolMemManager::instance()->Init(256, 1, 4);
    build();
    ZImageCached big(1800, 700, 32, 8);
    Make(&big, 5, true).run();
    EXPECT_EQ(All(big), small);
}
} // namespace

// Masks kept across the frames of a video give the bytes of masks made anew every
// frame; a frame whose coverage, given masks or places differ makes them again.
TEST_F(MultibandFixture, KeptMasksGiveTheBytesOfMasksMadeEachFrame)
{
    struct Frame
    {
        const char* name;
        bool hole;       // a transparent patch in the second piece, across its overlaps
        int maskShift;   // moves the first piece's given mask
        int moveY;       // moves the third piece
        int frames;      // frames the kept masks have served after this one
    };
    const Frame frames[] = {
        {"first", false, 0, 0, 1},          {"same coverage", false, 0, 0, 2},
        {"hole", true, 0, 0, 1},            {"hole again", true, 0, 0, 2},
        {"hole gone", false, 0, 0, 1},      {"same coverage again", false, 0, 0, 2},
        {"other given mask", false, 9, 0, 1}, {"moved piece", false, 9, 2, 1},
        {"as before", false, 9, 2, 2},
    };
    for (const int bits : {8, 16, 32})
        for (const bool wrap : {false, true})
        {
            MultibandMasks kept;
            for (size_t f = 0; f < std::size(frames); ++f)
            {
                const Frame& frame = frames[f];
                SCOPED_TRACE(testing::Message() << bits << " bits, wrap " << wrap << ", frame " << f << " " << frame.name);
                const double top = bits == 8 ? 255 : bits == 16 ? 65535 : 1;
                std::vector<double> got[2];
                for (int k = 0; k < 2; ++k)
                {
                    m_pieces.clear();
                    m_owned.clear();
                    for (int i = 0; i < 3; ++i)
                        Add(i * 110 + 5, i * 7 + (i == 2 ? frame.moveY : 0), 170, 80, bits,
                            [=](int x, int y) {
                                const double v = ((x * (i + 3) + y * 5 + int(f) * 37) % 256) / 255.0 * top;
                                const bool gone = frame.hole && i == 1 && x < 70 && y > 10 && y < 60;
                                return Px{bits == 32 ? v : std::floor(v), top * 0.5, top * (i + 1) / 4, gone ? 0 : top};
                            },
                            [=](int x, int) {
                                const int c = i == 0 ? x + frame.maskShift : x;
                                return std::clamp(4 * std::min(c, 169 - c), 0, 255);
                            });
                    ZImageCached out(390, 100, 32, bits);
                    ZICRenderMultiband mb = Make(&out, 0, wrap);
                    if (k == 0)
                        mb.KeepMasks(&kept);
                    mb.run();
                    got[k] = All(out);
                }
                EXPECT_EQ(got[0], got[1]);
                EXPECT_TRUE(kept.complete);
                EXPECT_EQ(kept.frames, frame.frames);
            }
        }
}

// A video's first frame stopped while it makes the masks it keeps: nothing is held, the
// pieces keep masks of their own, and the next frame makes the masks again with the bytes
// of a frame that keeps none; on three threads, the coarse levels side by side.
TEST_F(MultibandFixture, FirstFrameStoppedWhileKeepingMasks)
{
    ToolkitModule::threadCount = ToolkitModule::coreCount = 3;
    const auto build = [&] {
        m_pieces.clear();
        m_owned.clear();
        for (int i = 0; i < 3; ++i)
            Add(i * 90 + 4, 6 * i, 200 - 30 * i, 120, 8,
                [=](int x, int y) { return Px{double((x * (i + 2) + y * 3) % 256), 90.0 + 40 * i, double(y % 200), 255}; },
                [=](int x, int y) { return 1 + (x * 7 + y * (i + 3)) % 255; });
    };
    for (const bool wrap : {false, true})
    {
        build();
        ZImageCached plain(wrap ? 330 : 360, 140, 32, 8);
        Make(&plain, 0, wrap).run();
        const std::vector<double> expected = All(plain);
        for (const int stopAfter : {1, 2, 4, 7, 12})
        {
            SCOPED_TRACE(testing::Message() << "wrap " << wrap << ", stopped after step " << stopAfter);
            MultibandMasks kept;
            build();
            {
                ZImageCached out(plain.Width(), plain.Height(), 32, 8);
                ZICRenderMultiband mb = Make(&out, 0, wrap);
                mb.KeepMasks(&kept);
                int steps = 0;
                QObject::connect(&mb, &ZICRenderAlgorithm::progressStep, [&] {
                    if (++steps == stopAfter)
                        m_abort = true;
                });
                mb.run();
                m_abort = false;
            }
            ExpectNothingHeld();
            EXPECT_FALSE(kept.complete);
            EXPECT_FALSE(HoldsKeptMask(m_pieces, kept));
            build();
            ZImageCached out(plain.Width(), plain.Height(), 32, 8);
            ZICRenderMultiband mb = Make(&out, 0, wrap);
            mb.KeepMasks(&kept);
            mb.run();
            EXPECT_TRUE(kept.complete);
            EXPECT_EQ(kept.frames, 1);
            EXPECT_EQ(All(out), expected);
        }
    }
}
