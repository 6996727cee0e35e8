// Weight normalisation of the pieces' masks and the alpha replacement and
// combination by float weight images.
#include "support/CompositingFixture.h"

#include "DAzido/ZException.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// Checks how pieces that overlap on an output row share their weights, and how alpha is rewritten
// or scaled by float weight images. The weight tests add pieces to the fixture's list, call
// NormalizeWeights, which rewrites the masks in place, and compare mask pixels with hand-worked or
// recomputed shares. The alpha tests build an image and its weights, run ReplaceAlpha or
// CombineAlpha on the image itself and read its pixels back. The last ones repeat this with
// several threads and with a pool too small for the rows needed.
class WeightsFixture : public CompositingFixture
{
protected:
    // Masks of the pieces at output pixel (x, y): the mask pixel that lands there.
    int MaskAt(BlendPiece* p, int x, int W)
    {
        // Mask columns count from the piece's own left edge. With W = 10 and a piece at x = 7,
        // output column 1 gives 1 - 7 = -6, and adding W turns that into mask column 4.
        int i = x - p->x;
        if (i < 0)
            i += W;
        return int(At(*p->weightMask, i, 0)[0]);
    }
};

// Worked values: the weights of the opaque pieces covering one pixel.
TEST_F(WeightsFixture, NormalisedWeightsShareEachPixel)
{
    struct Case
    {
        std::vector<int> weights;
        std::vector<int> want;
    };
    // A share is weight / sum x 255 + 0.5, cut to a whole number: 100 / 150 gives 170. Shares are
    // rounded separately, so 128 and 128 add up to 256. A zero weight on an opaque pixel still
    // counts as 1e-10, so two of them split evenly; their single-precision sum lands a hair above
    // 2e-10, which leaves 127.5 + 0.5 just under 128 and yields 127. Four give 63.75 + 0.5, hence
    // 64.
    const Case cases[] = {{{255}, {255}},           {{0}, {255}},           {{100, 50}, {170, 85}},
                          {{128, 128}, {128, 128}}, {{1, 0}, {255, 0}},     {{0, 0}, {127, 127}},
                          {{0, 0, 0}, {85, 85, 85}}, {{0, 0, 0, 0}, {64, 64, 64, 64}}};
    for (int bits : {8, 16, 32})
        for (const Case& c : cases)
        {
            // Pieces left from the previous case would join the sums of this one.
            m_pieces.clear();
            m_owned.clear();
            // Opaque means an alpha other than zero: the float depth uses 0.5 and must still give
            // the same shares as full alpha at 8 and 16 bits.
            const double top = bits == 8 ? 255 : bits == 16 ? 65535 : 0.5;
            for (int w : c.weights)
                AddFlat(0, 0, 3, 1, bits, {1, 1, 1, top}, w);
            ZICRenderAlgorithms::NormalizeWeights(m_pieces, 3, 1);
            for (size_t i = 0; i < c.want.size(); ++i)
                EXPECT_EQ(At(*m_pieces[qsizetype(i)]->weightMask, 1, 0)[0], c.want[i])
                    << bits << " bits, piece " << i << " of " << c.weights.size();
        }
}

TEST_F(WeightsFixture, TransparentPixelsAndUncoveredRows)
{
    // Piece 0 transparent at columns 0 and 1, piece 1 covers rows 0..1 only.
    BlendPiece* a = Add(0, 0, 4, 3, 8, [](int x, int) { return Px{1, 1, 1, x < 2 ? 0.0 : 255.0}; },
                        [](int, int) { return 100; });
    // The alpha of 200 against 255 in piece 0 must not scale the weights: at column 2 the masks
    // 100 and 50 still share as 170 and 85.
    BlendPiece* b = Add(0, 0, 4, 2, 8, [](int x, int) { return Px{1, 1, 1, x == 0 ? 0.0 : 200.0}; },
                        [](int, int) { return 50; });
    // The output is one row taller than the tallest piece, so the call also has to get through a
    // row that nothing covers.
    ZICRenderAlgorithms::NormalizeWeights(m_pieces, 4, 4);
    EXPECT_EQ(At(*a->weightMask, 0, 0)[0], 0) << "only transparent samples";
    EXPECT_EQ(At(*b->weightMask, 0, 0)[0], 0);
    EXPECT_EQ(At(*a->weightMask, 1, 0)[0], 0) << "transparent here";
    EXPECT_EQ(At(*b->weightMask, 1, 0)[0], 255) << "the transparent piece adds nothing";
    EXPECT_EQ(At(*a->weightMask, 2, 1)[0], 170);
    EXPECT_EQ(At(*b->weightMask, 2, 1)[0], 85);
    EXPECT_EQ(At(*a->weightMask, 3, 2)[0], 255) << "row 2: piece 0 alone";
}

TEST_F(WeightsFixture, FirstPieceWithoutMaskChangesNothing)
{
    // This piece is given no mask, and that turns the whole call into a no-op. Were piece b
    // normalised by itself, its 40 would become 255.
    AddFlat(0, 0, 4, 2, 8, {1, 1, 1, 255});
    BlendPiece* b = AddFlat(0, 0, 4, 2, 8, {1, 1, 1, 255}, 40);
    ZICRenderAlgorithms::NormalizeWeights(m_pieces, 4, 2);
    for (double v : All(*b->weightMask))
        EXPECT_EQ(v, 40.0);
}

// A piece past the right edge shares the first columns, wrap or no wrap.
TEST_F(WeightsFixture, ExcessColumnsCountAtTheLeftEdge)
{
    // Piece a covers columns 0 to 5. Piece b runs from 7 to 12, and 10, 11 and 12 land on 0, 1 and
    // 2, where 100 and 50 share as 170 and 85. Column 6 belongs to neither piece and is not
    // checked.
    BlendPiece* a = AddFlat(0, 0, 6, 1, 8, {1, 1, 1, 255}, 100);
    BlendPiece* b = AddFlat(7, 0, 6, 1, 8, {1, 1, 1, 255}, 50);
    ZICRenderAlgorithms::NormalizeWeights(m_pieces, 10, 1);
    for (int x = 0; x < 10; ++x)
    {
        const bool inA = x < 6, inB = x >= 7 || x < 3;
        if (inA)
        {
            EXPECT_EQ(MaskAt(a, x, 10), inB ? 170 : 255) << x;
        }
        if (inB)
        {
            EXPECT_EQ(MaskAt(b, x, 10), inA ? 85 : 255) << x;
        }
    }
}

// Wide rows of several overlapping pieces, some pixels transparent, one piece past the
// right edge: every weight is its share of the column's sum as the formula gives it
// (sum gathered in single precision piece by piece, share rounded from double).
TEST_F(WeightsFixture, WideRowsGiveTheFormulasShares)
{
    struct Case
    {
        int width;
        std::vector<int> xs;
        int pieceWidth;
    };
    // In the first two cases the last piece ends exactly at the right edge (9 + 31 = 40, 3 + 61 =
    // 64). In the third, 30 + 33 = 63 runs 13 columns past 50, onto columns 0 to 12. The last case
    // has one piece over the full width.
    const Case cases[] = {{40, {0, 5, 9}, 31}, {64, {0, 1, 2, 3}, 61}, {50, {30, 0}, 33}, {17, {0}, 17}};
    unsigned seed = 3;
    for (const Case& c : cases)
    {
        m_pieces.clear();
        m_owned.clear();
        std::vector<std::vector<int>> masks, alphas;
        for (size_t k = 0; k < c.xs.size(); ++k)
        {
            std::vector<int> mask(size_t(c.pieceWidth)), alpha(size_t(c.pieceWidth));
            for (int i = 0; i < c.pieceWidth; ++i)
            {
                // Unsigned arithmetic wraps by definition, so a rerun meets the same values and a
                // failure can be repeated.
                seed = seed * 1103515245u + 12345u;
                const unsigned r = seed >> 8;
                mask[size_t(i)] = r % 7 == 0 ? 0 : int(r % 256);
                // Zero is kept for the transparent pixels, about one in five; the others get 1 to
                // 255.
                alpha[size_t(i)] = r % 5 == 0 ? 0 : 1 + int((r >> 8) % 255);
            }
            masks.push_back(mask);
            alphas.push_back(alpha);
            // The lambdas refer to locals of this loop turn, so they must not be called after it
            // ends. The expected values are worked out later from the copies in masks and alphas.
            Add(c.xs[k], 0, c.pieceWidth, 1, 8,
                [&alpha](int i, int) { return Px{9, 9, 9, double(alpha[size_t(i)])}; },
                [&mask](int i, int) { return mask[size_t(i)]; });
        }
        std::vector<float> sums(size_t(c.width), 0.0f);
        for (size_t k = 0; k < c.xs.size(); ++k)
            for (int i = 0; i < c.pieceWidth; ++i)
                if (alphas[k][size_t(i)] != 0)
                {
                    float& s = sums[size_t((c.xs[k] + i) % c.width)];
                    // Rounding to float after each addition makes the sum depend on the order, so
                    // the pieces are walked in the order they were added. The 1e-10 is lost beside
                    // ordinary weights but keeps the sum above zero when the opaque masks in a
                    // column are 0.
                    s = float(double(masks[k][size_t(i)]) + 1e-10 + double(s));
                }
        ZICRenderAlgorithms::NormalizeWeights(m_pieces, c.width, 1);
        for (size_t k = 0; k < c.xs.size(); ++k)
            for (int i = 0; i < c.pieceWidth; ++i)
            {
                const float s = sums[size_t((c.xs[k] + i) % c.width)];
                int want = 0;
                if (alphas[k][size_t(i)] != 0 && s != 0.0f)
                    want = int(std::clamp(std::trunc((double(masks[k][size_t(i)]) + 1e-10) / double(s) * 255.0 + 0.5),
                                          0.0, 255.0));
                ASSERT_EQ(int(At(*m_pieces[qsizetype(k)]->weightMask, i, 0)[0]), want)
                    << "width " << c.width << " piece " << k << " column " << i;
            }
    }
}

// ---------------------------------------------------------------------------
// Alpha operations

class AlphaFixture : public CompositingFixture
{
protected:
    // The caller owns the image. The calls under test take bare pointers, so it has to stay alive
    // until they return.
    std::unique_ptr<ZImageCached> Image(int w, int h, int bits, const std::function<Px(int, int)>& f)
    {
        auto img = std::make_unique<ZImageCached>(w, h, 32, bits);
        Fill(*img, f);
        return img;
    }
    std::unique_ptr<ZImageCached> Weight(int w, int h, const std::function<double(int, int)>& f)
    {
        auto img = std::make_unique<ZImageCached>(w, h, 2, 32);
        // The weight is the first value of the pixel; the other three merely fill up Px.
        Fill(*img, [&](int x, int y) { return Px{f(x, y), 0, 0, 0}; });
        return img;
    }
};

TEST_F(AlphaFixture, WorkedValuesByDepth)
{
    auto half = Weight(3, 2, [](int, int) { return 0.5; });
    auto half2 = Weight(3, 2, [](int, int) { return 0.5; });

    auto eight = Image(3, 2, 8, [](int x, int) { return Px{1, 2, 3, x == 1 ? 0.0 : 255.0}; });
    ZICRenderAlgorithms::CombineAlpha(eight.get(), {half.get()});
    EXPECT_EQ(At(*eight, 0, 0), (Px{1, 2, 3, 127})) << "255 x 0.5 drops the fraction";
    EXPECT_EQ(At(*eight, 1, 1), (Px{1, 2, 3, 0}));

    auto deep = Image(3, 2, 16, [](int x, int) { return Px{7, 8, 9, x == 1 ? 0.0 : 1000.0}; });
    // 65535 x 0.5 x 0.5 = 16383.75, cut to 16383. The old alpha of 1000 decides that the pixel is
    // written but does not enter the product.
    ZICRenderAlgorithms::ReplaceAlpha(deep.get(), {half.get(), half2.get()}, 65535);
    EXPECT_EQ(At(*deep, 0, 1), (Px{7, 8, 9, 16383}));
    EXPECT_EQ(At(*deep, 1, 1), (Px{7, 8, 9, 0})) << "a zero alpha stays zero";
    EXPECT_EQ(At(*deep, 2, 1), (Px{7, 8, 9, 16383})) << "the next pixel still uses its own weights";

    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto flt = Image(3, 2, 32, [&](int x, int) { return Px{0.1, 0.2, 0.3, x == 0 ? nan : x == 1 ? -0.0 : 0.8}; });
    ZICRenderAlgorithms::ReplaceAlpha(flt.get(), {half.get()}, 3);
    ZCachedLine row(*flt, 0, false);
    // Four floats per pixel put the alpha of pixel x at 4x + 3, so p[8] is the first colour of
    // pixel 2. 3 x 0.5 is exact in float, which allows a plain comparison.
    const float* p = row.As<float>();
    EXPECT_EQ(p[3], 1.5f) << "NaN is not zero";
    EXPECT_EQ(p[7], 0.0f);
    EXPECT_FALSE(std::signbit(p[7])) << "-0.0 is written as +0.0";
    EXPECT_EQ(p[11], 1.5f);
    EXPECT_EQ(p[8], 0.1f);
}

TEST_F(AlphaFixture, EmptyWeightListAndUntouchedColours)
{
    auto img = Image(5, 3, 8, [](int x, int y) { return Px{double(x), double(y), 9, x == 2 ? 0.0 : 77.0}; });
    // With no weights the value goes in unscaled, though still not where the alpha is 0, as in
    // column 2.
    ZICRenderAlgorithms::ReplaceAlpha(img.get(), {}, 200);
    for (int x = 0; x < 5; ++x)
        EXPECT_EQ(At(*img, x, 2), (Px{double(x), 2, 9, x == 2 ? 0.0 : 200.0}));
    ZICRenderAlgorithms::CombineAlpha(img.get(), {});
    EXPECT_EQ(At(*img, 1, 1), (Px{1, 1, 9, 200}));

    ZImageCached empty;
    EXPECT_NO_THROW(ZICRenderAlgorithms::CombineAlphaT<uint8_t>(&empty, {}));
    // A depth of 12 matches none of the pixel types, and the call must throw instead of picking a
    // near one.
    ZImageCached odd(2, 2, 32, 12);
    EXPECT_THROW(ZICRenderAlgorithms::ReplaceAlpha(&odd, {}, 1), ZException);
}

TEST_F(AlphaFixture, OneAndManyThreadsAgree)
{
    auto w1 = Weight(200, 90, [](int x, int y) { return ((x * 7 + y) % 100) / 100.0; });
    auto w2 = Weight(200, 90, [](int x, int y) { return ((x + y * 3) % 50) / 50.0; });
    std::vector<double> got[2];
    for (int t = 0; t < 2; ++t)
    {
        // Rows are independent of one another, so the split among threads must not show in the
        // result.
        ToolkitModule::threadCount = t == 0 ? 1 : 5;
        auto img = Image(200, 90, 16, [](int x, int y) { return Px{1, 2, 3, double((x * y) % 65536)}; });
        ZICRenderAlgorithms::CombineAlpha(img.get(), {w1.get(), w2.get()});
        got[t] = All(*img);
    }
    EXPECT_EQ(got[0], got[1]);
    // Last pixel, x = 199 and y = 89: alpha 17711, weights 0.82 and 0.32. 17711 x 0.82 x 0.32 is
    // about 4647.4, stored as 4647. The product is rounded to float after the first weight, as the
    // nested casts spell out.
    EXPECT_EQ(got[0][4 * (90 * 200 - 1) + 3], std::floor(float(float(89 * 199 % 65536) * float(((199 * 7 + 89) % 100) / 100.0)) * float(((199 + 89 * 3) % 50) / 50.0)));
}

class TightPoolAlpha : public AlphaFixture
{
protected:
    int PoolMB() const override { return 3; }
};

// Weight rows taken before the image row fails are given back.
TEST_F(TightPoolAlpha, FailedRowsReleaseTheirRows)
{
    ToolkitModule::threadCount = 1;
    auto img = Image(8, 4, 8, [](int, int) { return Px{1, 2, 3, 255}; });
    auto w = Weight(8, 4, [](int, int) { return 0.5; });
    {
        std::vector<std::unique_ptr<ZImageCached>> fillers;
        for (int i = 0; i < 2; ++i)
        {
            fillers.push_back(std::make_unique<ZImageCached>(8, 8, 32, 8));
            // The row stays held until ReleaseLine below, which is what uses up the small pool.
            fillers.back()->GetLineRead(0);
        }
        EXPECT_THROW(ZICRenderAlgorithms::CombineAlpha(img.get(), {w.get()}), ZException);
        // The rows must go back before the check that nothing is held, or the fillers' own rows
        // would be counted.
        for (auto& f : fillers)
            f->ReleaseLine(0);
    }
    ExpectNothingHeld();
    EXPECT_EQ(At(*img, 0, 0), (Px{1, 2, 3, 255})) << "a failed row is unchanged";
}
} // namespace
