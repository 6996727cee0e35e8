// Half and double resolution steps of the band pyramid, and the shared row loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "DAzido/TempFileManager.h"
#include "DAzido/ToolkitModule.h"
#include "DAzido/ZException.h"
#include "DAzido/ZPoolMemManager.h"
#include "TestSupport.h"
#include "ZImage/cache/ZImageCached.h"
#include "ZImage/pyramid/ZFilterFrame.h"
#include "ZImage/pyramid/ZImageFilters.h"
#include "support/PyramidFixture.h"

namespace
{
// Adds nothing to the fixture; it gives the tests below their suite name.
class Pyramid : public PyramidFixture
{
};

// Binomial weights 1 4 6 4 1 over 16. They sum to 1, so a window that lies wholly inside an opaque
// image keeps its full alpha.
const double kKernel[5] = {1 / 16.0, 4 / 16.0, 6 / 16.0, 4 / 16.0, 1 / 16.0};

// Maps a tap position to an index in 0..n-1, or to -1 when the tap falls outside and must be
// dropped. n must be positive.
int WrapRef(int c, int n, bool wrap)
{
    if (c >= 0 && c < n)
        return c;
    if (!wrap)
        return -1;
    // The second remainder folds negative positions as well: for c = -1 and n = 4, -1 + 4 = 3; for
    // c = -2 and n = 1, 0 + 1 = 1 and then 0.
    return ((c % n) + n) % n;
}

// The 5 x 5 binomial window of the half step, in double precision.
Pixels HalfReference(const Pixels& s, int W, int H, int comps, int bits, bool wrap)
{
    // Odd sizes round up, so 5 x 3 becomes 3 x 2 and a 1 x 1 image stays 1 x 1.
    const int dw = (W + 1) / 2, dh = (H + 1) / 2;
    Pixels d(size_t(dw) * dh * comps, 0.0);
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x) {
            double acc[4] = {0, 0, 0, 0};
            for (int j = 0; j < 5; ++j) {
                const int r = 2 * y + j - 2;
                // Rows outside the image are dropped even when wrap is set; only columns wrap. The
                // lost weight is not made up for, so results fade towards the edges.
                if (r < 0 || r >= H)
                    continue;
                for (int k = 0; k < 5; ++k) {
                    const int c = WrapRef(2 * x + k - 2, W, wrap);
                    if (c < 0)
                        continue;
                    const double* p = &s[(size_t(r) * W + c) * comps];
                    const double w = kKernel[j] * kKernel[k];
                    if (comps == 1) {
                        acc[0] += w * p[0];
                    } else if (p[3] > 0.001) {
                        // Colour is summed multiplied by alpha, so that a transparent pixel adds
                        // no colour. The division by the alpha sum further down takes the factor
                        // out again.
                        for (int i = 0; i < 3; ++i)
                            acc[i] += w * p[3] * p[i];
                        acc[3] += w * p[3];
                    }
                }
            }
            double* o = &d[(size_t(y) * dw + x) * comps];
            if (comps == 1) {
                // Integer grey rounds half up: a lone 255 has weight 36/256, which gives 35.86 and
                // is stored as 36.
                o[0] = bits == 32 ? acc[0] : std::floor(acc[0] + 0.5);
                // A non-zero sum is not rounded away: a lone 1 at a window corner gives 1/256,
                // which would round to 0, and is stored as 1.
                if (bits != 32 && o[0] == 0 && acc[0] != 0)
                    o[0] = 1;
            } else if (acc[3] > 0.001) {
                for (int i = 0; i < 3; ++i)
                    o[i] = acc[i] / acc[3];
                o[3] = acc[3];
                // RGBA truncates where grey rounds: the same weight of 36/256 on alpha 255 gives
                // 35.86 and is stored as 35.
                if (bits != 32)
                    for (int i = 0; i < 4; ++i)
                        o[i] = std::floor(o[i]);
            }
        }
    return d;
}
} // namespace

// ---------------------------------------------------------------------------
// Shared row loop

TEST_F(Pyramid, RowLoopVisitsEveryRowAndReportsOneFailureEvenWithAnEmptyMessage)
{
    struct Case
    {
        std::vector<int> failing;
        QString message;
    };
    // The last case fails in two rows that throw the same message, so the expectation holds
    // whichever of them is reported.
    const Case cases[] = {{{}, ""}, {{3}, ""}, {{0, 17}, "bad row"}};
    for (const Case& c : cases) {
        // The counters are atomic because rows may run on several threads at once.
        std::vector<std::atomic<int>> visits(40);
        bool thrown = false;
        try {
            ZParallelRows("Test::Rows", 40, [&](int y) {
                visits[size_t(y)]++;
                for (int f : c.failing)
                    if (f == y)
                        throw ZException(c.message, "ctx");
            });
        } catch (const ZException& e) {
            thrown = true;
            EXPECT_EQ(e.Message(), c.message);
            EXPECT_EQ(e.Context(), "ctx");
        }
        EXPECT_EQ(thrown, !c.failing.empty()) << "an empty message is still a failure";
        // Each of the 40 rows has run once even when another row threw: a failure does not cut the
        // loop short, and the exception surfaces only after the rows are done.
        for (auto& v : visits)
            EXPECT_EQ(v.load(), 1);
    }
}

TEST_F(Pyramid, RowLoopGivesOtherExceptionsTheMethodContext)
{
    // A std::exception thrown in a row arrives as a ZException: what() becomes the message, and
    // the name passed to the loop becomes the context.
    try {
        ZParallelRows("Test::Rows", 3, [](int y) {
            if (y == 1)
                throw std::runtime_error("boom");
        });
        ADD_FAILURE() << "no exception";
    } catch (const ZException& e) {
        EXPECT_EQ(e.Message(), "boom");
        EXPECT_EQ(e.Context(), "Test::Rows");
    }
}

TEST_F(Pyramid, RowsTakenBeforeAFailureAreReleased)
{
    ZImageCached img(64, 64, GFL_RGBA, 8);
    EXPECT_THROW(ZParallelRows("Test::Rows", 64,
                                                 [&](int y) {
                                                     // The row set lives inside the callable, so
                                                     // unwinding destroys it when the row throws. Row y
                                                     // of the same image is taken for reading and for
                                                     // writing, and both holds must be gone afterwards.
                                                     ZICExpand::Detail::RowSet<3> rows(img);
                                                     rows.Read<uint8_t>(y);
                                                     rows.Write<uint8_t>(y);
                                                     // Rows 0, 5, ... 60 throw, 13 of the 64. An int is
                                                     // neither a ZException nor a std::exception, and the
                                                     // loop must still turn it into a ZException.
                                                     if (y % 5 == 0)
                                                         throw 7;
                                                 }),
                 ZException);
    ExpectNothingPinned();
}

// ---------------------------------------------------------------------------
// Half resolution

TEST_F(Pyramid, HalfSizes)
{
    // Source width and height, then the expected destination width and height.
    const int sizes[][4] = {{5, 3, 3, 2}, {4, 4, 2, 2}, {1, 1, 1, 1}};
    for (auto& s : sizes) {
        ZImageCached src(s[0], s[1], GFL_RGBA, 16);
        // The destination starts empty; the half step gives it its size, pixel type and depth.
        ZImageCached dest;
        ZICExpand::CreateHalf55(src, &dest, false);
        // Rows taken for a full overwrite go back after a successful step too.
        ExpectNothingPinned();
        EXPECT_EQ(dest.Width(), s[2]);
        EXPECT_EQ(dest.Height(), s[3]);
        EXPECT_EQ(dest.PixelType(), GFL_RGBA);
        EXPECT_EQ(dest.BitsPerComponent(), 16);
    }
}

TEST_F(Pyramid, HalfWorkedValues)
{
    struct Case
    {
        const char* name;
        int type, w, h;
        bool wrap;
        Pixels src;
        int x, y; // destination pixel checked
        Pixels want;
    };
    // One colour everywhere, so the quotient stays 200, 100, 50 for each covered window, and a
    // lost tap shows up in the alpha alone.
    Pixels opaque(size_t(12 * 9 * 4));
    for (size_t i = 0; i < opaque.size(); ++i)
        opaque[i] = i % 4 == 0 ? 200 : i % 4 == 1 ? 100 : i % 4 == 2 ? 50 : 255;
    // A lone 1 at column 4, row 4. Destination pixel (1,1) is centred on (2,2) and reads 0..4 on
    // both axes; (3,3) is centred on (6,6) and reads 4..8. Both meet the 1 at a corner, while
    // (0,0) reads no further than 2 and misses it.
    Pixels single(size_t(9 * 9), 0.0);
    single[4 * 9 + 4] = 1;
    // On the left edge the taps at columns -2 and -1 are missing, which leaves 11/16 of the
    // weight: 255 * 11 / 16 = 175.3, stored as 175. With wrap, the right edge pixel 5 reads
    // columns 8..12, and column 12 becomes 0, so no weight is lost. Rows do not wrap, so the top
    // fades in either case.
    const Case cases[] = {
        {"grey 255 alone", GFL_GREY, 1, 1, false, {255}, 0, 0, {36}},
        {"rgba alone", GFL_RGBA, 1, 1, false, {10, 20, 30, 255}, 0, 0, {10, 20, 30, 35}},
        {"lone 1 is kept", GFL_GREY, 9, 9, false, single, 1, 1, {1}},
        {"lone 1 reaches the window edge", GFL_GREY, 9, 9, false, single, 3, 3, {1}},
        {"lone 1 outside the window", GFL_GREY, 9, 9, false, single, 0, 0, {0}},
        {"opaque interior", GFL_RGBA, 12, 9, false, opaque, 3, 2, {200, 100, 50, 255}},
        {"opaque left edge fades", GFL_RGBA, 12, 9, false, opaque, 0, 2, {200, 100, 50, 175}},
        {"opaque left edge with wrap", GFL_RGBA, 12, 9, true, opaque, 0, 2, {200, 100, 50, 255}},
        {"opaque right edge with wrap", GFL_RGBA, 12, 9, true, opaque, 5, 2, {200, 100, 50, 255}},
        {"opaque top fades with wrap", GFL_RGBA, 12, 9, true, opaque, 3, 0, {200, 100, 50, 175}},
    };
    for (const Case& c : cases) {
        ZImageCached src(c.w, c.h, c.type, 8);
        Write(src, c.src);
        ZImageCached dest;
        ZICExpand::CreateHalf55(src, &dest, c.wrap);
        const Pixels d = Read(dest);
        const int n = src.Components();
        // Cuts the n samples of pixel (x, y) out of the row-by-row interleaved buffer.
        Pixels got(d.begin() + (c.y * dest.Width() + c.x) * n, d.begin() + (c.y * dest.Width() + c.x + 1) * n);
        EXPECT_EQ(got, c.want) << c.name;
    }
}

// Two different ways to an all-zero result. The first source has colour but no alpha, so no window
// is covered. The second is RGB, for which the step still creates a destination of the right size
// and type but leaves it at zero.
TEST_F(Pyramid, HalfTransparentAndRGBSourcesGiveZero)
{
    ZImageCached clear(7, 5, GFL_RGBA, 8);
    Pixels v(size_t(7 * 5 * 4), 90.0);
    for (size_t i = 3; i < v.size(); i += 4)
        v[i] = 0;
    Write(clear, v);
    ZImageCached rgb(7, 5, GFL_RGB, 16);
    Write(rgb, Pixels(size_t(7 * 5 * 3), 1000.0));
    for (ZImageCached* src : {&clear, &rgb}) {
        ZImageCached dest;
        ZICExpand::CreateHalf55(*src, &dest, false);
        EXPECT_EQ(dest.Width(), 4);
        EXPECT_EQ(dest.Height(), 3);
        EXPECT_EQ(dest.PixelType(), src->PixelType());
        for (double x : Read(dest))
            ASSERT_EQ(x, 0.0);
    }
}

TEST_F(Pyramid, HalfMatchesDoubleReferenceAtEveryDepth)
{
    // The last two sizes are narrower than the five-tap window, so with wrap a single source
    // column can be read by several taps.
    const int sizes[][2] = {{13, 9}, {8, 6}, {2, 3}, {1, 5}};
    unsigned seed = 1;
    for (int bits : {8, 16, 32})
        for (int type : {GFL_GREY, GFL_RGBA})
            for (bool wrap : {false, true})
                for (auto& s : sizes) {
                    const int comps = type == GFL_GREY ? 1 : 4;
                    ZImageCached src(s[0], s[1], type, bits);
                    Write(src, Random(s[0], s[1], comps, bits, seed++));
                    // The reference works on the samples read back from the cache, and so on the
                    // values the step itself sees at this depth.
                    const Pixels in = Read(src);
                    ZImageCached dest;
                    ZICExpand::CreateHalf55(src, &dest, wrap);
                    const std::string what = "bits " + std::to_string(bits) + " type " + std::to_string(type) +
                                             " wrap " + std::to_string(wrap) + " " + std::to_string(s[0]) + "x" +
                                             std::to_string(s[1]);
                    // At 8 and 16 bits a tiny difference between float and double sums can fall on
                    // the other side of a whole number, so one step is allowed.
                    ExpectNear(Read(dest), HalfReference(in, s[0], s[1], comps, bits, wrap), bits == 32 ? 1e-5 : 1.0,
                               what.c_str());
                    EXPECT_EQ(Read(src), in) << "source unchanged";
                }
}

// 8-bit grey halves of rows wide enough for the vector body, with and without wrap,
// against the same single-precision sums written out (row taps in order, then column
// taps in order, a value never rounded away to 0): equal to the last bit.
TEST_F(Pyramid, GreyHalfOfWideRowsIsExact)
{
    // Each weight is a multiple of 1/16 and exact in a float. After both passes a grey sum is at
    // most 255 in steps of 1/256, which fits in 16 bits, so the sums carry no rounding error.
    const float k[5] = {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f};
    const int sizes[][2] = {{14, 5}, {15, 4}, {16, 3}, {33, 6}, {64, 5}, {101, 7}};
    unsigned seed = 40;
    for (bool sparse : {false, true})
        for (bool wrap : {false, true})
            for (auto& sz : sizes) {
                const int W = sz[0], H = sz[1], dw = (W + 1) / 2, dh = (H + 1) / 2;
                ZImageCached src(W, H, GFL_GREY, 8);
                Pixels in = Random(W, H, 1, 8, seed++);
                // Zeros and small values, so that the never-to-zero rule matters; in the sparse
                // picture most windows hold a lone 1, whose share rounds to 0.
                for (size_t i = 0; i < in.size(); i += sparse ? 1 : 3)
                    in[i] = sparse ? (i % 7 == 3 ? 1 : 0) : i % 2 ? 0 : 1;
                Write(src, in);
                // Result of the row pass: already halved in width, still with all H source rows,
                // which the column pass then reads.
                std::vector<float> rows(size_t(dw) * H);
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < dw; ++x) {
                        float acc = 0.0f;
                        for (int t = 0; t < 5; ++t) {
                            const int c = WrapRef(2 * x + t - 2, W, wrap);
                            if (c >= 0)
                                acc += k[t] * float(in[size_t(y) * W + c]);
                        }
                        rows[size_t(y) * dw + x] = acc;
                    }
                Pixels want(size_t(dw) * dh);
                for (int y = 0; y < dh; ++y)
                    for (int x = 0; x < dw; ++x) {
                        float acc = 0.0f;
                        for (int t = 0; t < 5; ++t) {
                            const int r = 2 * y + t - 2;
                            // Rows have no wrap, unlike the columns in the row pass above.
                            if (r >= 0 && r < H)
                                acc += k[t] * rows[size_t(r) * dw + x];
                        }
                        // Adding 0.5 and truncating rounds half up. The limit comes before the
                        // conversion, so a full 255 stays 255.
                        int v = int(std::min(acc + 0.5f, 255.0f));
                        if (v == 0 && acc != 0.0f)
                            v = 1;
                        want[size_t(y) * dw + x] = v;
                    }
                ZImageCached dest;
                ZICExpand::CreateHalf55(src, &dest, wrap);
                ASSERT_EQ(Read(dest), want) << W << "x" << H << " wrap " << wrap << " sparse " << sparse;
            }
}

// The same for 8-bit RGBA: alpha-weighted row taps in order ((alpha times weight) times
// red, green, blue and 1), column taps in order, the quotient by the alpha sum and each
// component truncated into 0..255; transparent and faint pixels among them.
TEST_F(Pyramid, RgbaHalfOfWideRowsIsExact)
{
    // An alpha-weighted colour sum is at most 255 * 255 = 65025 in steps of 1/256, which still
    // fits the 24 bits of a float. The sums are therefore exact here, and the first rounding
    // happens in the quotient.
    const float k[5] = {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f};
    const int sizes[][2] = {{14, 5}, {15, 4}, {16, 3}, {33, 6}, {64, 5}, {101, 7}};
    unsigned seed = 90;
    for (bool wrap : {false, true})
        for (auto& sz : sizes) {
            const int W = sz[0], H = sz[1], dw = (W + 1) / 2, dh = (H + 1) / 2;
            ZImageCached src(W, H, GFL_RGBA, 8);
            Pixels in = Random(W, H, 4, 8, seed++);
            // The alpha of every fifth pixel becomes 0, starting with pixel 0; below, that of
            // every eleventh becomes 1, starting with pixel 1. Where both meet, as at pixel 45,
            // the later value stays.
            for (size_t i = 3; i < in.size(); i += 20)
                in[i] = 0;
            for (size_t i = 7; i < in.size(); i += 44)
                in[i] = 1;
            Write(src, in);
            std::vector<std::array<float, 4>> rows(size_t(dw) * H);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < dw; ++x) {
                    std::array<float, 4> acc = {0.0f, 0.0f, 0.0f, 0.0f};
                    for (int t = 0; t < 5; ++t) {
                        const int c = WrapRef(2 * x + t - 2, W, wrap);
                        if (c < 0)
                            continue;
                        const double* p = &in[(size_t(y) * W + c) * 4];
                        const float aw = float(p[3]) * k[t];
                        for (int i = 0; i < 3; ++i)
                            acc[size_t(i)] += aw * float(p[i]);
                        acc[3] += aw * 1.0f;
                    }
                    rows[size_t(y) * dw + x] = acc;
                }
            Pixels want(size_t(dw) * dh * 4);
            for (int y = 0; y < dh; ++y)
                for (int x = 0; x < dw; ++x) {
                    std::array<float, 4> acc = {0.0f, 0.0f, 0.0f, 0.0f};
                    for (int t = 0; t < 5; ++t) {
                        const int r = 2 * y + t - 2;
                        if (r >= 0 && r < H)
                            for (int i = 0; i < 4; ++i)
                                acc[size_t(i)] += k[t] * rows[size_t(r) * dw + x][size_t(i)];
                    }
                    double* o = &want[(size_t(y) * dw + x) * 4];
                    // A single alpha of 1 at a window corner sums to 1/256 = 0.0039 and counts as
                    // covered: the colour is stored although the alpha itself truncates to 0.
                    if (!(acc[3] >= 0.001f)) {
                        o[0] = o[1] = o[2] = o[3] = 0;
                        continue;
                    }
                    // Clamps first, so that the conversion to int sees only 0..255, then drops the
                    // fraction: 35.86 gives 35.
                    const auto truncate = [](float v) { return double(int(std::min(std::max(v, 0.0f), 255.0f))); };
                    for (int i = 0; i < 3; ++i)
                        o[i] = truncate(acc[size_t(i)] / acc[3]);
                    o[3] = truncate(acc[3]);
                }
            ZImageCached dest;
            ZICExpand::CreateHalf55(src, &dest, wrap);
            ASSERT_EQ(Read(dest), want) << W << "x" << H << " wrap " << wrap;
        }
}

TEST_F(Pyramid, HalfWrapOnOnePixelWideImageTakesEveryTapFromTheColumn)
{
    // Every tap wraps onto the only column: the row blur has the full kernel weight.
    ZImageCached src(1, 3, GFL_RGBA, 8);
    Write(src, Pixels(12, 255.0));
    ZImageCached dest;
    ZICExpand::CreateHalf55(src, &dest, true);
    // The second result row is centred on source row 2 and lacks rows 3 and 4 instead. That costs
    // the same 5/16 of the weight, hence the same 175.
    const Pixels d = Read(dest);
    // Rows -2, -1 missing: alpha = 255 * (6 + 4 + 1) / 16 = 175.3.
    EXPECT_EQ(d, (Pixels{255, 255, 255, 175, 255, 255, 255, 175}));
}

// ---------------------------------------------------------------------------
// Double resolution

namespace
{
// The alpha-weighted 3 x 3 expansion, in double precision, before the store.
std::vector<std::array<double, 4>> DoubleReference(const Pixels& s, int w, int h, int dw, int dh, bool wrap)
{
    // Lists the source indices and weights that feed position X of the doubled axis, for rows and
    // columns alike. An even X lies on source pixel X / 2 and takes weights 1, 6, 1 over 16; an
    // odd X lies between two pixels and takes 4 and 4. Both sum to 8/16. Taps outside the axis are
    // left out of the list unless wrapIt folds them back.
    auto taps = [](int X, int n, bool wrapIt, std::vector<std::pair<int, double>>& out) {
        out.clear();
        const int c = X / 2;
        if (X % 2 == 0) {
            const int idx[3] = {c - 1, c, c + 1};
            const double wt[3] = {1 / 16.0, 6 / 16.0, 1 / 16.0};
            for (int i = 0; i < 3; ++i) {
                const int k = WrapRef(idx[i], n, wrapIt);
                if (k >= 0)
                    out.push_back({k, wt[i]});
            }
        } else {
            for (int i = 0; i < 2; ++i) {
                const int k = WrapRef(c + i, n, wrapIt);
                if (k >= 0)
                    out.push_back({k, 4 / 16.0});
            }
        }
    };
    std::vector<std::array<double, 4>> out(size_t(dw) * dh);
    std::vector<std::pair<int, double>> tx, ty;
    for (int y = 0; y < dh; ++y) {
        // Rows never wrap, whatever the wrap argument says; it is passed on for columns alone.
        taps(y, h, false, ty);
        for (int x = 0; x < dw; ++x) {
            taps(x, w, wrap, tx);
            double acc[4] = {0, 0, 0, 0};
            for (auto& [r, wy] : ty)
                for (auto& [c, wx] : tx) {
                    const double* p = &s[(size_t(r) * w + c) * 4];
                    // Skipping a nearly transparent pixel keeps its colour and its trace of alpha
                    // out of the sums.
                    if (p[3] <= 0.001)
                        continue;
                    for (int i = 0; i < 3; ++i)
                        acc[i] += wx * wy * p[3] * p[i];
                    acc[3] += wx * wy * p[3];
                }
            std::array<double, 4> v = {0, 0, 0, 0};
            // The weights of each axis sum to 1/2, so a fully covered pixel collects only 1/4 of
            // its alpha, and the factor 4 restores it. Without coverage the value stays all zero,
            // and the alpha of 0 is what tells the store that nothing was there.
            if (acc[3] > 0.001)
                v = {acc[0] / acc[3], acc[1] / acc[3], acc[2] / acc[3], 4 * acc[3]};
            out[size_t(y) * dw + x] = v;
        }
    }
    return out;
}
} // namespace

TEST_F(Pyramid, DoubleSinglePixelAlphas)
{
    struct Case
    {
        bool wrap;
        Pixels alphas; // (0,0) (1,0) (0,1) (1,1)
    };
    // Without wrap an even position keeps 6/16 of the weight and an odd one 4/16: 4 * 6/16 * 6/16
    // = 0.5625, 4 * 4/16 * 6/16 = 0.375 and 4 * 4/16 * 4/16 = 0.25. With wrap each column position
    // gets its full 8/16, so only the row matters: 4 * 8/16 * 6/16 = 0.75 and 4 * 8/16 * 4/16 =
    // 0.5.
    const Case cases[] = {{false, {0.5625, 0.375, 0.375, 0.25}}, {true, {0.75, 0.75, 0.5, 0.5}}};
    for (const Case& c : cases) {
        ZImageCached src(1, 1, GFL_RGBA, 32);
        Write(src, {0.25, 0.5, 2.0, 0.8});
        // Unlike the half step, the double step writes into an image the caller has already
        // created at its final size.
        ZImageCached dest(2, 2, GFL_RGBA, 32);
        ZICExpand::CreateDouble55(src, &dest, StoreSet, c.wrap);
        const Pixels d = Read(dest);
        for (int i = 0; i < 4; ++i) {
            EXPECT_FLOAT_EQ(d[size_t(i) * 4 + 0], 0.25f);
            EXPECT_FLOAT_EQ(d[size_t(i) * 4 + 1], 0.5f);
            EXPECT_FLOAT_EQ(d[size_t(i) * 4 + 2], 2.0f);
            EXPECT_FLOAT_EQ(d[size_t(i) * 4 + 3], float(c.alphas[size_t(i)] * 0.8)) << "wrap " << c.wrap << " pixel " << i;
        }
    }
}

TEST_F(Pyramid, DoubleWithoutCoverageStoresTheUncoveredValue)
{
    struct Case
    {
        int bits, mode;
        Pixels want;
    };
    const float e = -11.5129f;
    // What a pixel without coverage holds afterwards, by depth and mode. Integer subtraction
    // stores its middle value, 127 or 32767, while float subtraction stores 0. The alpha is 0 in
    // each case.
    const Case cases[] = {{8, StoreSet, {0, 0, 0, 0}},        {16, StoreSet, {0, 0, 0, 0}},
                          {32, StoreSet, {e, e, e, 0}},       {8, StoreSubtract, {127, 127, 127, 0}},
                          {16, StoreSubtract, {32767, 32767, 32767, 0}}, {32, StoreSubtract, {0, 0, 0, 0}}};
    for (const Case& c : cases) {
        ZImageCached src(3, 2, GFL_RGBA, c.bits);
        Pixels s(size_t(3 * 2 * 4), 77.0);
        // At 32 bits the alpha is not zero but 0.0005, just under the coverage threshold of 0.001,
        // so the threshold itself is tested and not only a plain zero.
        for (size_t i = 3; i < s.size(); i += 4)
            s[i] = c.bits == 32 ? 0.0005 : 0;
        Write(src, s);
        ZImageCached dest(6, 4, GFL_RGBA, c.bits);
        // The destination starts at 100 everywhere, a value found in no expected result, so a step
        // that skipped uncovered pixels would be noticed.
        Write(dest, Pixels(size_t(6 * 4 * 4), 100.0));
        ZICExpand::CreateDouble55(src, &dest, c.mode, false);
        const Pixels d = Read(dest);
        for (size_t i = 0; i < d.size(); ++i)
            ASSERT_FLOAT_EQ(float(d[i]), float(c.want[i % 4])) << c.bits << " mode " << c.mode << " at " << i;
    }
}

TEST_F(Pyramid, DoubleMatchesDoubleReferenceForEveryDepthAndMode)
{
    struct Size
    {
        int w, h, dw, dh;
    };
    // Destinations of twice the source, smaller ones such as 9 x 7 from 5 x 4, and one with rows
    // to spare: 4 x 3 expands to six rows, while that destination has nine.
    const Size sizes[] = {{5, 4, 10, 8}, {5, 4, 9, 7}, {4, 3, 8, 9}, {1, 2, 2, 4}, {2, 3, 4, 6}, {3, 3, 4, 5}};
    unsigned seed = 100;
    for (int bits : {8, 16, 32})
        for (int mode : {StoreSet, StoreAdd, StoreSubtract})
            for (bool wrap : {false, true})
                for (const Size& s : sizes) {
                    ZImageCached src(s.w, s.h, GFL_RGBA, bits);
                    Write(src, Random(s.w, s.h, 4, bits, seed++));
                    const Pixels in = Read(src);
                    ZImageCached dest(s.dw, s.dh, GFL_RGBA, bits);
                    Write(dest, Random(s.dw, s.dh, 4, bits, seed++));
                    const Pixels before = Read(dest);
                    ZICExpand::CreateDouble55(src, &dest, mode, wrap);
                    // Starts from the old contents for two reasons: add and subtract combine with
                    // them, and rows the source does not reach must keep them.
                    Pixels want = before;
                    // The expansion ends after 2 * h rows. For the 8 x 9 destination that is 6,
                    // and rows 6 to 8 stay as they were.
                    const int rows = std::min(s.dh, 2 * s.h);
                    const auto values = DoubleReference(in, s.w, s.h, s.dw, rows, wrap);
                    for (int i = 0; i < s.dw * rows; ++i)
                        StoreRef(bits, mode, &want[size_t(i) * 4], values[size_t(i)]);
                    const std::string what = "bits " + std::to_string(bits) + " mode " + std::to_string(mode) +
                                             " wrap " + std::to_string(wrap) + " dest " + std::to_string(s.dw) + "x" +
                                             std::to_string(s.dh);
                    ExpectNear(Read(dest), want, bits == 32 ? 1e-4 : 1.0, what.c_str());
                }
}

// 8-bit add and subtract over rows wide enough for the vector body (odd and even widths,
// a destination one pixel short of twice the source, transparent pixels on both sides),
// against the same single-precision sums written out: alpha-weighted row taps in order,
// then column taps in order, the quotient, and the band store rounded half up. Equal to
// the last bit.
TEST_F(Pyramid, DoubleAddAndSubtractOfWideRowsAreExact)
{
    const float k[5] = {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f};
    struct Size
    {
        int w, h, dw, dh;
    };
    // Even widths, destinations one pixel short of twice the source (5 from 3, 13 from 7, 65 from
    // 33), and one height cut from 4 rows to 3.
    const Size sizes[] = {{2, 2, 4, 4}, {3, 3, 5, 6}, {4, 2, 8, 3}, {7, 4, 13, 8}, {8, 3, 16, 6}, {19, 5, 38, 9}, {33, 3, 65, 6}};
    unsigned seed = 700;
    for (int mode : {StoreAdd, StoreSubtract})
        for (bool wrap : {false, true})
            for (const Size& sz : sizes) {
                const int w = sz.w, h = sz.h, dw = sz.dw, dh = sz.dh;
                ZImageCached src(w, h, GFL_RGBA, 8);
                Pixels in = Random(w, h, 4, 8, seed++);
                // Faint alphas too: their sums fall under the coverage threshold.
                for (size_t i = 3; i < in.size(); i += 28)
                    in[i] = 0;
                for (size_t i = 7; i < in.size(); i += 36)
                    in[i] = 1;
                Write(src, in);
                ZImageCached dest(dw, dh, GFL_RGBA, 8);
                const Pixels before = Random(dw, dh, 4, 8, seed++);
                Write(dest, before);

                // Row pass: working pixel X of source row r.
                std::vector<std::array<float, 4>> work(size_t(2 * w) * h);
                for (int r = 0; r < h; ++r)
                    for (int X = 0; X < 2 * w; ++X) {
                        const int c = X / 2;
                        std::array<float, 4> acc = {0.0f, 0.0f, 0.0f, 0.0f};
                        // On the doubled grid only every second kernel tap meets a source pixel:
                        // taps 0, 2 and 4 for an even X, taps 1 and 3 for an odd one.
                        const int first = X % 2 ? 1 : 0;
                        for (int t = first; t < 5; t += 2) {
                            // Turns a kernel tap into a source column. An even X gets c - 1, c, c
                            // + 1 from taps 0, 2, 4; an odd X gets c and c + 1 from taps 1 and 3.
                            const int col = WrapRef(c + (t + first) / 2 - 1, w, wrap);
                            if (col < 0)
                                continue;
                            const double* p = &in[(size_t(r) * w + col) * 4];
                            const float aw = float(p[3]) * k[t];
                            for (int i = 0; i < 3; ++i)
                                acc[size_t(i)] += aw * float(p[i]);
                            acc[3] += aw * 1.0f;
                        }
                        work[size_t(r) * 2 * w + X] = acc;
                    }
                Pixels want = before;
                // Rows from 2 * h onwards are outside the expansion and keep their values from
                // before.
                for (int R = 0; R < std::min(dh, 2 * h); ++R)
                    for (int x = 0; x < dw; ++x) {
                        const int y = R / 2, i = R % 2;
                        std::array<float, 4> acc = {0.0f, 0.0f, 0.0f, 0.0f};
                        for (int t = i; t < 5; t += 2) {
                            // The same tap arithmetic as in the row pass, now for source rows. R =
                            // 5 gives y = 2 and i = 1, so taps 1 and 3 read rows 2 and 3.
                            const int r = y + (i + t) / 2 - 1;
                            if (r < 0 || r >= h)
                                continue;
                            for (int c = 0; c < 4; ++c)
                                acc[size_t(c)] += k[t] * work[size_t(r) * 2 * w + x][size_t(c)];
                        }
                        double* o = &want[(size_t(R) * dw + x) * 4];
                        // o still holds the old destination pixel here. A transparent destination
                        // is treated like missing coverage: the colour becomes neutral and the
                        // alpha 0, whatever the source holds.
                        if (!(acc[3] >= 0.001f) || o[3] == 0) {
                            const double e = mode == StoreSubtract ? 127 : 0;
                            o[0] = o[1] = o[2] = e;
                            o[3] = 0;
                            continue;
                        }
                        // Only the colours are combined; the destination keeps its own alpha in
                        // both modes.
                        for (int c = 0; c < 3; ++c) {
                            const float q = acc[size_t(c)] / acc[3];
                            const float d = float(o[c]);
                            // Differences are stored around 127. With d = 150 and q = 100,
                            // subtracting gives 27 + 150 = 177, and adding q back gives 50 + 100 =
                            // 150. The brackets fix the order of the float operations, which can
                            // matter to the last bit because q is seldom whole.
                            const float t = mode == StoreSubtract ? (127.0f - q) + d : (d - 127.0f) + q;
                            // Clamps before rounding, so 255 + 0.5 floors to 255 and the result
                            // stays within a byte.
                            o[c] = std::floor(std::clamp(double(t), 0.0, 255.0) + 0.5);
                        }
                    }
                ZICExpand::CreateDouble55(src, &dest, mode, wrap);
                ASSERT_EQ(Read(dest), want) << "mode " << mode << " wrap " << wrap << " " << w << "x" << h << " to "
                                            << dw << "x" << dh;
            }
}

// A half taken in a virtual transparent frame equals the half of the frame made for
// real, and a double step into a window equals that window of the whole expansion: to the
// bit, for grey and RGBA at every depth, odd and even margins, with and without wrap.
TEST_F(Pyramid, FramedHalfAndOffsetDoubleMatchTheWholeImages)
{
    // Size of the piece, then the width of the empty margin on each side. The first case makes a
    // 13 x 11 frame, whose half is 7 x 6.
    struct Case
    {
        int w, h, left, top, right, bottom;
    };
    // The wide ones take the row passes' vector paths on both sides of odd and even margins.
    const Case cases[] = {{9, 6, 2, 3, 2, 2},  {16, 5, 3, 2, 0, 1}, {1, 1, 2, 2, 2, 2},
                          {21, 8, 0, 0, 0, 0}, {12, 7, 0, 3, 2, 0}, {45, 3, 3, 1, 2, 2},
                          {44, 4, 2, 2, 1, 0}};
    unsigned seed = 900;
    for (int bits : {8, 16, 32})
        for (int comps : {1, 4})
            for (bool wrap : {false, true})
                for (const Case& c : cases) {
                    const int type = comps == 4 ? GFL_RGBA : GFL_GREY;
                    const int W = c.left + c.w + c.right, H = c.top + c.h + c.bottom;
                    const std::string what = std::to_string(bits) + " bits, " + std::to_string(comps) + " comps, " +
                                             std::to_string(c.w) + "x" + std::to_string(c.h) + " wrap " +
                                             std::to_string(wrap);
                    ZImageCached piece(c.w, c.h, type, bits);
                    const Pixels in = Random(c.w, c.h, comps, bits, seed++);
                    Write(piece, in);
                    ZImageCached frame(W, H, type, bits);
                    // The margins are zero in each sample, alpha included. That is what the framed
                    // half step has to assume about the space around the piece without having it
                    // in memory.
                    Pixels framed(size_t(W) * H * comps, 0.0);
                    for (int y = 0; y < c.h; ++y)
                        for (int i = 0; i < c.w * comps; ++i)
                            framed[(size_t(y + c.top) * W + c.left) * comps + i] = in[size_t(y) * c.w * comps + i];
                    Write(frame, framed);
                    ZImageCached whole, virtualHalf;
                    ZICExpand::CreateHalf55(frame, &whole, wrap);
                    // Gets the piece alone, with its position in the frame and the size of the
                    // whole frame. The result has the size of the frame's half, not of the
                    // piece's.
                    ZICExpand::CreateHalf55Framed(piece, &virtualHalf, wrap, c.left, c.top, W, H);
                    ASSERT_EQ(Bytes(virtualHalf), Bytes(whole)) << "half, " << what;
                    // The double step is compared for RGBA only; grey ends with the half.
                    if (comps != 4)
                        continue;
                    // The expansion of that half stored into the frame, and into the piece alone.
                    const int mode = StoreSubtract;
                    // Subtracts into the frame in place. This must come after the halves are
                    // taken, because the frame no longer holds the picture afterwards.
                    ZICExpand::CreateDouble55(whole, &frame, mode, wrap);
                    // The last two arguments say where the piece's first pixel lies in the doubled
                    // image. They also decide whether it falls on an even or an odd position, and
                    // so which taps it uses.
                    ZICExpand::CreateDouble55(virtualHalf, &piece, mode, wrap, c.left, c.top);
                    const Pixels all = Read(frame);
                    Pixels window;
                    // Cuts the rows of the piece out of the expanded frame, four samples to a
                    // pixel.
                    for (int y = 0; y < c.h; ++y)
                        window.insert(window.end(), all.begin() + std::ptrdiff_t((size_t(y + c.top) * W + c.left) * 4),
                                      all.begin() + std::ptrdiff_t((size_t(y + c.top) * W + c.left + c.w) * 4));
                    ASSERT_EQ(Read(piece), window) << "double, " << what;
                }
}

TEST_F(Pyramid, DoubleRefusesMismatchedImages)
{
    ZImageCached src(4, 4, GFL_RGBA, 8);
    // Each of the first three breaks one rule: the pixel type differs, the depth differs, or the
    // width of 9 exceeds twice the source width of 4.
    ZImageCached grey(8, 8, GFL_GREY, 8), deep(8, 8, GFL_RGBA, 16), wide(9, 8, GFL_RGBA, 8), ok(8, 8, GFL_RGBA, 8);
    for (ZImageCached* d : {&grey, &deep, &wide}) {
        const Pixels before = Read(*d);
        EXPECT_THROW(ZICExpand::CreateDouble55(src, d, StoreSet, false), ZException);
        // The refusal comes before the first write, so the destination is unchanged.
        EXPECT_EQ(Read(*d), before);
    }
    // Sizes and formats fit here; it is the store mode 3 that is refused.
    EXPECT_THROW(ZICExpand::CreateDouble55(src, &ok, 3, false), ZException);
    EXPECT_NO_THROW(ZICExpand::CreateDouble55(src, &ok, StoreAdd, false));
}

// Unlike a mismatch between images, a source depth that no step supports raises no exception: each
// step returns without doing anything.
TEST_F(Pyramid, UnsupportedDepthLeavesTheDestinationAlone)
{
    ZImageCached src;
    try {
        src.Create(4, 4, GFL_RGBA, 12);
    } catch (const ZException&) {
        GTEST_SKIP() << "the cache refuses 12-bit images";
    }
    ZImageCached dest(8, 8, GFL_RGBA, 8);
    Write(dest, Pixels(size_t(8 * 8 * 4), 9.0));
    EXPECT_NO_THROW(ZICExpand::CreateDouble55(src, &dest, StoreSet, false));
    EXPECT_NO_THROW(ZICExpand::ResizeBiliOp(src, &dest, StoreSet, false, 0, 0));
    // On a supported depth this step would turn the destination into a 2 x 2 image, so the width
    // of 8 checked below proves that it was not created anew.
    EXPECT_NO_THROW(ZICExpand::CreateHalf55(src, &dest, false));
    EXPECT_EQ(dest.Width(), 8);
    EXPECT_EQ(Read(dest), Pixels(size_t(8 * 8 * 4), 9.0));
}

TEST_F(Pyramid, BandPyramidBuiltAndCollapsedGivesTheImageBack)
{
    // The levels measure 37 x 29, 19 x 15, 10 x 8 and 5 x 4, so both odd and even sizes are
    // expanded on the way back.
    const int W = 37, H = 29, levels = 3;
    for (int bits : {8, 16, 32}) {
        // A smooth opaque picture, so that bands stay inside the integer range.
        Pixels in(size_t(W) * H * 4);
        std::mt19937 gen{unsigned(bits)};
        std::uniform_real_distribution<double> noise(-1.0, 1.0);
        // Brings the 8-bit values to the range of each depth: 255 * 257 = 65535 at 16 bits, and
        // 255 / 255 = 1 for floats.
        const double scale = bits == 8 ? 1.0 : bits == 16 ? 257.0 : 1.0 / 255.0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int c = 0; c < 4; ++c) {
                    // Colours stay between 52 and 222 before scaling: at most 60 + 72 + 42 + 40 +
                    // 8. The noise gives the finest band something to hold.
                    double v = c == 3 ? 255.0 : 60.0 + 2.0 * x + 1.5 * y + 20.0 * c + 8.0 * noise(gen);
                    v *= scale;
                    in[(size_t(y) * W + x) * 4 + c] = bits == 32 ? v : std::floor(v);
                }
        std::vector<std::unique_ptr<ZImageCached>> level;
        level.push_back(std::make_unique<ZImageCached>(W, H, GFL_RGBA, bits));
        Write(*level[0], in);
        for (int l = 1; l <= levels; ++l) {
            level.push_back(std::make_unique<ZImageCached>());
            ZICExpand::CreateHalf55(*level[size_t(l) - 1], level[size_t(l)].get(), false);
        }
        // Runs from fine to coarse, because level l must be reduced by the expansion of level l +
        // 1 while that one is still a picture. In the opposite order it would already be a band.
        // The coarsest level is never changed.
        for (int l = 0; l < levels; ++l)
            ZICExpand::CreateDouble55(*level[size_t(l) + 1], level[size_t(l)].get(), StoreSubtract, false);
        // Runs from coarse to fine, because a level can only be restored from a neighbour that is
        // itself restored. It expands the same pictures that were subtracted, apart from rounding.
        for (int l = levels - 1; l >= 0; --l)
            ZICExpand::CreateDouble55(*level[size_t(l) + 1], level[size_t(l)].get(), StoreAdd, false);
        // Each add and subtract rounds on its own; the error of a level carries into the next.
        ExpectNear(Read(*level[0]), in, bits == 32 ? 1e-4 : double(levels),
                   ("collapse bits " + std::to_string(bits)).c_str());
    }
}

TEST_F(Pyramid, OneThreadAndManyThreadsGiveIdenticalResults)
{
    for (int bits : {8, 16, 32}) {
        ZImageCached src(301, 157, GFL_RGBA, bits);
        Write(src, Random(301, 157, 4, bits, 7u + unsigned(bits)));
        // First index: the run. Second index: 0 for the half, 1 for the double step.
        std::vector<QByteArray> results[2][2];
        for (int run = 0; run < 2; ++run) {
            // Run 0 works with one thread, run 1 with seven. How the rows are shared out must not
            // show in a single byte.
            ToolkitModule::threadCount = run == 0 ? 1 : 7;
            ZImageCached half;
            ZICExpand::CreateHalf55(src, &half, true);
            results[run][0] = Bytes(half);
            ZImageCached expanded(301, 157, GFL_RGBA, bits);
            // The same seed in both runs gives the subtraction identical old contents to work on.
            Write(expanded, Random(301, 157, 4, bits, 99));
            ZICExpand::CreateDouble55(half, &expanded, StoreSubtract, true);
            results[run][1] = Bytes(expanded);
        }
        EXPECT_TRUE(results[0][0] == results[1][0]) << "half, bits " << bits;
        EXPECT_TRUE(results[0][1] == results[1][1]) << "double, bits " << bits;
    }
}

// A step holds one row at a time (a source row while it is expanded, then a destination
// row): with a single pool block free it still runs; with none, it fails with the pool's
// message, leaves the destination alone and keeps no row.
TEST_F(Pyramid, DoubleUnderPoolPressure)
{
    // 32 KiB source rows, 64 KiB destination rows, 1 MiB pool blocks.
    const int wide = 8192;
    ZImageCached src(wide, 4, GFL_RGBA, 8);
    Write(src, Pixels(size_t(wide) * 4 * 4, 200.0));
    // Source and destination are separate images and each fits in one pool block, so with one
    // block free they have to use it in turn.
    ZImageCached dest(2 * wide - 1, 3, GFL_RGBA, 8);
    // Puts a mark into sample 5 of each row, the green of pixel 1. It tells later whether the row
    // was written.
    for (int y = 0; y < 3; ++y)
        ZCachedLine(dest, y, true).Data()[5] = 42;
    ZPoolMemManager* pool = ZPoolMemManager::instance();
    // A helper image whose only use is to occupy the pool. Its rows take 64 KiB, so 16 of them
    // fill a block, and 64 rows for each pool block are more than enough, as the assertion
    // confirms.
    ZImageCached pin(65536, 64 * pool->BlockCount(), GFL_GREY, 8);
    const int step = pin.LinesPerBlock();
    ASSERT_GE(pin.BlockCount(), pool->BlockCount());
    // The order matters: the run without a free block must find the marks of 42 intact, and the
    // run with one block then replaces them by 200.
    for (int free : {0, 1}) {
        const int pinned = pool->BlockCount() - free;
        // Rows that are a whole block apart lie in different blocks, so each lock pins one more
        // block of the pool.
        for (int b = 0; b < pinned; ++b)
            pin.LockLineConst(b * step);
        bool failed = false;
        try {
            ZICExpand::CreateDouble55(src, &dest, StoreSet, false);
        } catch (const ZException& e) {
            failed = true;
            EXPECT_EQ(e.Message(), "No more block freeable :\nnot enough memory available\nor too many threads used");
        }
        // Reached with or without an exception, since the catch above swallows the failure. The
        // helper's rows must go back before the check that nothing is pinned.
        for (int b = 0; b < pinned; ++b)
            pin.ReleaseLine(b * step);
        ExpectNothingPinned();
        EXPECT_EQ(failed, free == 0) << free << " blocks free";
        for (int y = 0; y < 3; ++y)
            EXPECT_EQ(ZCachedLine(dest, y, false).Data()[5], free == 0 ? 42 : 200)
                << "destination row " << y << ", " << free << " blocks free";
    }
}
