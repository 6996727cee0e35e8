// Band store modes and the bilinear resize with band arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <type_traits>
#include <vector>

#include "DAzido/TempFileManager.h"
#include "DAzido/ToolkitModule.h"
#include "DAzido/ZException.h"
#include "DAzido/ZPoolMemManager.h"
#include "TestSupport.h"
#include "ZImage/cache/ZImageCached.h"
#include "ZImage/pyramid/ZBandBase.h"
#include "ZImage/pyramid/ZImageFilters.h"
#include "support/PyramidFixture.h"

namespace
{
// Adds nothing to the fixture; it only gives the tests that need its setup a suite name of their
// own.
class FilterBand : public PyramidFixture
{
};

using P4 = std::array<double, 4>;
// Colour the float stores write into a pixel without coverage. The float store test pins it to
// ZBand::EmptyLog.
const float kEmpty = -11.5129f;

// Runs one store function on a four-component pixel of type T and returns the result as doubles,
// so the three depths share one table form. The destination values must fit T.
template <typename T, typename F>
P4 Apply(F store, P4 dest, std::array<float, 4> value)
{
    T d[4] = {T(dest[0]), T(dest[1]), T(dest[2]), T(dest[3])};
    store(d, value.data());
    return {double(d[0]), double(d[1]), double(d[2]), double(d[3])};
}
} // namespace

// ---------------------------------------------------------------------------
// Store functions

TEST(BandStore, IntegerStores)
{
    // One call of a store: bits and mode choose the function, dest is the pixel before the call
    // and value the float pixel going in.
    struct Case
    {
        const char* name;
        int bits, mode;
        P4 dest;
        std::array<float, 4> value;
        P4 want;
    };
    // Differences are kept around 127 or 32767. Adding gives dest + value - 127, so 100 and 130
    // make 103; subtracting gives dest - value + 127. At 16 bits 40000 - 0 + 32767 exceeds the
    // range and is held at 65535. Where either side has alpha 0, adding clears the pixel while
    // subtracting stores no difference and keeps the destination's alpha.
    const Case cases[] = {
        {"set, alpha 0 ignores colour", 8, StoreSet, {9, 9, 9, 9}, {300, -4, 127.5f, 0}, {0, 0, 0, 0}},
        {"set, small alpha is covered", 8, StoreSet, {9, 9, 9, 9}, {300, -4, 127.5f, 0.4f}, {255, 0, 128, 0}},
        {"set 16, clamp and round", 16, StoreSet, {0, 0, 0, 0}, {70000, -1, 1.49f, 65535}, {65535, 0, 1, 65535}},
        {"add 127 keeps colour", 8, StoreAdd, {10, 200, 255, 30}, {127, 127, 127, 5}, {10, 200, 255, 30}},
        {"add, alpha untouched", 8, StoreAdd, {100, 100, 100, 30}, {130, 0, 300, 200}, {103, 0, 255, 30}},
        {"add on uncovered dest", 8, StoreAdd, {100, 100, 100, 0}, {130, 130, 130, 255}, {0, 0, 0, 0}},
        {"add uncovered value", 8, StoreAdd, {100, 100, 100, 9}, {130, 130, 130, 0}, {0, 0, 0, 0}},
        {"subtract equal value", 8, StoreSubtract, {50, 60, 70, 255}, {50, 60, 70, 1}, {127, 127, 127, 255}},
        {"subtract on uncovered dest", 8, StoreSubtract, {50, 60, 70, 0}, {1, 2, 3, 255}, {127, 127, 127, 0}},
        {"subtract uncovered value", 8, StoreSubtract, {50, 60, 70, 8}, {1, 2, 3, 0}, {127, 127, 127, 0}},
        {"subtract 16 clamps high", 16, StoreSubtract, {40000, 0, 100, 7}, {0, 65535, 100, 1}, {65535, 0, 32767, 7}},
        {"add 16", 16, StoreAdd, {40000, 10, 32767, 7}, {32767, 0, 65535, 1}, {40000, 0, 65535, 7}},
        {"add 16 on uncovered dest", 16, StoreAdd, {1, 1, 1, 0}, {1, 1, 1, 1}, {0, 0, 0, 0}},
        {"subtract 16 on uncovered", 16, StoreSubtract, {1, 1, 1, 0}, {1, 1, 1, 1}, {32767, 32767, 32767, 0}},
    };
    for (const Case& c : cases) {
        P4 got;
        if (c.bits == 8)
            got = Apply<uint8_t>(c.mode == StoreSet ? StorePixelSet8 : c.mode == StoreAdd ? StorePixelAdd8 : StorePixelSubtract8,
                                 c.dest, c.value);
        else
            got = Apply<uint16_t>(c.mode == StoreSet    ? StorePixelSet16
                                  : c.mode == StoreAdd ? StorePixelAdd16
                                                       : StorePixelSubtract16,
                                  c.dest, c.value);
        EXPECT_EQ(got, c.want) << c.name;
    }
}

TEST(BandStore, FloatStoresAndTheCoverageThreshold)
{
    // Float coverage is decided against 0.001 as a double. The float nearest to it lies just above
    // and its lower neighbour just below, so these two values pin the threshold to a single float
    // step.
    const float above = 0.001f;                        // 0.001 + 4.7e-11: covered
    const float below = std::nextafter(above, 0.0f);   // 0.001 - 6.9e-11: not covered
    ASSERT_GT(double(above), 0.001);
    ASSERT_LT(double(below), 0.001);
    struct Case
    {
        const char* name;
        int mode;
        P4 dest;
        std::array<float, 4> value;
        P4 want;
    };
    // Float differences have no offset: 1 + 0.5 is 1.5 and 1 - 0.5 is 0.5, with the destination's
    // alpha kept. Without coverage on either side, adding writes the empty colour with alpha 0;
    // subtracting on a thin destination writes zeros, alpha included.
    const Case cases[] = {
        {"set covered", StoreSet, {1, 1, 1, 1}, {-2, 3, 0.5f, above}, {-2, 3, 0.5, above}},
        {"set just below", StoreSet, {1, 1, 1, 1}, {-2, 3, 0.5f, below}, {kEmpty, kEmpty, kEmpty, 0}},
        {"add", StoreAdd, {1, 2, 3, 0.5}, {0.5f, -1, 2, 0.9f}, {1.5, 1, 5, 0.5}},
        {"add on thin dest", StoreAdd, {1, 2, 3, 0.0005}, {0.5f, -1, 2, 0.9f}, {kEmpty, kEmpty, kEmpty, 0}},
        {"add thin value", StoreAdd, {1, 2, 3, 0.5}, {0.5f, -1, 2, 0.0005f}, {kEmpty, kEmpty, kEmpty, 0}},
        {"subtract", StoreSubtract, {1, 2, 3, 0.5}, {0.5f, -1, 2, 0.9f}, {0.5, 3, 1, 0.5}},
        {"subtract on thin dest", StoreSubtract, {1, 2, 3, 0.0005}, {0.5f, -1, 2, 0.9f}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const P4 got = Apply<float>(c.mode == StoreSet    ? StorePixelSetFloat
                                    : c.mode == StoreAdd ? StorePixelAddFloat
                                                         : StorePixelSubtractFloat,
                                    c.dest, c.value);
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(float(got[size_t(i)]), float(c.want[size_t(i)])) << c.name << " component " << i;
    }
    EXPECT_EQ(ZBand::EmptyLog, kEmpty);
    uint32_t bits = 0;
    std::memcpy(&bits, &ZBand::EmptyLog, 4);
    // Pins the exact bit pattern, so changing both constants together would still be noticed.
    EXPECT_EQ(bits, 0xC13834D7u);
}

// Subtracting a value and adding it back must return the original wherever nothing was clamped.
// Both alphas are set high enough to count as covered.
TEST(BandStore, SubtractThenAddRestoresCoveredPixels)
{
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int i = 0; i < 2000; ++i) {
        const float v8[4] = {u(gen) * 255, u(gen) * 255, u(gen) * 255, 200};
        uint8_t d8[4] = {uint8_t(u(gen) * 255), uint8_t(u(gen) * 255), uint8_t(u(gen) * 255), 255};
        uint8_t orig8[4];
        std::memcpy(orig8, d8, 4);
        StorePixelSubtract8(d8, v8);
        // Looked at between the two steps, because a difference at 0 or 255 may have been cut off
        // and then cannot be undone. It also skips the few differences that land there exactly.
        const bool clamped8 = std::any_of(d8, d8 + 3, [](uint8_t x) { return x == 0 || x == 255; });
        StorePixelAdd8(d8, v8);
        if (!clamped8) {
            for (int c = 0; c < 4; ++c) {
                // Each of the two steps rounds by up to one half, so a tie can leave the restored
                // value one off.
                ASSERT_LE(std::abs(int(d8[c]) - int(orig8[c])), 1);
            }
        }
        // Float stores do not clamp, so every round is checked, with room only for the rounding of
        // the float arithmetic.
        const float vf[4] = {u(gen) * 10 - 5, u(gen) * 10 - 5, u(gen) * 10 - 5, 0.5f};
        float df[4] = {u(gen) * 10 - 5, u(gen) * 10 - 5, u(gen) * 10 - 5, 0.7f};
        float origf[4];
        std::memcpy(origf, df, 16);
        StorePixelSubtractFloat(df, vf);
        StorePixelAddFloat(df, vf);
        for (int c = 0; c < 4; ++c)
            ASSERT_NEAR(df[c], origf[c], 1e-5);
    }
}

// Whole rows against the base agree with the per-pixel stores, in the vector body and
// the scalar tail, for covered and uncovered pixels on either side and values at the
// clamps.
template <typename T, int Mode>
void CheckBaseRowAgainstStores(std::mt19937& gen, int n)
{
    const int top = std::is_same_v<T, uint8_t> ? 255 : 65535;
    std::uniform_int_distribution<int> value(0, top);
    std::uniform_int_distribution<int> pick(0, 5);
    auto component = [&] {
        // Extremes often, so that both clamps are reached.
        const int k = pick(gen);
        // One draw in six is 0 and one in six is the maximum. Alpha comes from the same function,
        // so uncovered pixels appear on both sides too.
        return T(k == 0 ? 0 : k == 1 ? top : value(gen));
    };
    std::vector<T> d(4 * size_t(n)), b(4 * size_t(n));
    for (int i = 0; i < 4 * n; ++i) {
        d[size_t(i)] = component();
        b[size_t(i)] = component();
    }
    // The expected row is built pixel by pixel: BaseValue turns the base pixel into the float
    // value, and Store applies it to a copy of d. It must be finished before BaseRow, which
    // overwrites d.
    std::vector<T> want = d;
    for (int i = 0; i < n; ++i) {
        float v[4];
        ZBand::BaseValue(b.data() + 4 * i, v);
        BandStore<T, Mode>::Store(want.data() + 4 * i, v);
    }
    ZBand::BaseRow<T, Mode>(d.data(), b.data(), n);
    ASSERT_EQ(d, want) << "bits " << 8 * sizeof(T) << " mode " << Mode << " width " << n;
}

TEST(BandStore, BaseRowsMatchThePixelStores)
{
    std::mt19937 gen(11);
    // Zero checks the empty row, the smallest widths may not fill one vector step, and 5 and 37
    // leave a remainder after any even step.
    for (int n : {0, 1, 3, 4, 5, 8, 37, 256}) {
        for (int round = 0; round < 20; ++round) {
            CheckBaseRowAgainstStores<uint8_t, StoreSubtract>(gen, n);
            CheckBaseRowAgainstStores<uint8_t, StoreAdd>(gen, n);
            CheckBaseRowAgainstStores<uint16_t, StoreSubtract>(gen, n);
            CheckBaseRowAgainstStores<uint16_t, StoreAdd>(gen, n);
        }
    }
}

// The base moved under rows of pieces that differ by up to the whole range: every
// covered piece's difference from it fits a band without a clamp, the base moves no
// further than that takes, alpha and pixels no piece covers stay, in the vector body
// and the scalar tail alike; and the subtract that refuses a row where some difference
// would be clamped.
template <typename T>
void CheckFittedBase(std::mt19937& gen, int n, int pieces)
{
    // Top is the largest component value and zero the stored value that stands for no difference,
    // 127 at 8 bits. A difference therefore has room for 127 downwards and 128 upwards.
    const int top = std::is_same_v<T, uint8_t> ? 255 : 65535;
    const int zero = std::is_same_v<T, uint8_t> ? ZBand::Zero8 : ZBand::Zero16;
    std::uniform_int_distribution<int> value(0, top);
    std::uniform_int_distribution<int> pick(0, 5);
    auto component = [&] {
        const int k = pick(gen);
        return T(k == 0 ? 0 : k == 1 ? top : value(gen));
    };
    // Alpha is forced to 0 one time in six on top of the zeros that component() gives, so pixels
    // covered by some pieces only, or by none, turn up regularly.
    std::vector<std::vector<T>> rows(size_t(pieces), std::vector<T>(4 * size_t(n)));
    for (auto& row : rows)
        for (int i = 0; i < 4 * n; ++i)
            row[size_t(i)] = i % 4 == 3 && pick(gen) == 0 ? T(0) : component();
    // The base is a blend of the pieces: covered wherever one of them is.
    std::vector<T> base(4 * size_t(n));
    // Alpha is kept at 1 or more, so the base counts as covered even where no piece does; there
    // FitBase must leave the colour alone.
    for (int i = 0; i < 4 * n; ++i)
        base[size_t(i)] = i % 4 == 3 ? std::max(T(1), component()) : component();
    // Starts as an inverted range, least at the top and greatest at 0, so the first covering piece
    // sets both ends. Each GatherRange call then widens it by one row, and a pixel no piece covers
    // stays inverted.
    std::vector<T> lo(4 * size_t(n), T(top)), hi(4 * size_t(n), T(0));
    for (const auto& row : rows)
        ZBand::GatherRange<T>(row.data(), lo.data(), hi.data(), n);
    std::vector<T> fitted = base;
    ZBand::FitBase<T>(fitted.data(), lo.data(), hi.data(), n);
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(fitted[4 * size_t(i) + 3], base[4 * size_t(i) + 3]) << "alpha at " << i;
        for (int c = 0; c < 3; ++c) {
            const size_t k = 4 * size_t(i) + size_t(c);
            // The limits follow from 0 <= piece - base + zero <= top. At 8 bits a piece of 255
            // needs a base of at least 255 - 128 = 127 and a piece of 0 a base of at most 127, so
            // pieces at both extremes leave 127 as the one possible base.
            int least = 0, most = top;
            bool covered = false;
            for (const auto& row : rows)
                if (row[4 * size_t(i) + 3] != 0) {
                    covered = true;
                    least = std::max(least, int(row[k]) - (top - zero));
                    most = std::min(most, int(row[k]) + zero);
                }
            // Holds for any set of pieces, because two of them differ by at most top, which is
            // exactly the room below and above zero together.
            ASSERT_LE(least, most);
            // Clamping into the permitted interval is the smallest move that works; a base that
            // already fits stays as it is.
            const int want = covered ? std::clamp(int(base[k]), least, most) : int(base[k]);
            ASSERT_EQ(int(fitted[k]), want) << "bits " << 8 * sizeof(T) << " width " << n << " pixel " << i;
            for (const auto& row : rows)
                if (row[4 * size_t(i) + 3] != 0) {
                    const int d = int(row[k]) - want + zero;
                    ASSERT_TRUE(d >= 0 && d <= top) << d;
                }
        }
    }
    // A row's subtract that must fit: against the fitted base it is BaseRow's; against the
    // base as it was, it is that where every covered difference fits, and otherwise leaves
    // the covered pixels as they were.
    for (const std::vector<T>* under : {&fitted, &base})
        for (const auto& row : rows) {
            // Works out independently whether the row can be subtracted without a clamp. Pixels
            // the row does not cover are left out, since they carry no difference.
            bool fits = true;
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < 3; ++c) {
                    const T* q = under->data() + 4 * i;
                    const int d = int(row[4 * size_t(i) + size_t(c)]) - (q[3] != 0 ? int(q[c]) : 0) + zero;
                    fits = fits && (row[4 * size_t(i) + 3] == 0 || (d >= 0 && d <= top));
                }
            // The fitted base must accept every row it was fitted for; only the original base may
            // cause a refusal.
            ASSERT_TRUE(fits || under != &fitted);
            std::vector<T> want = row, got = row;
            ZBand::BaseRow<T, StoreSubtract>(want.data(), under->data(), n);
            // The return value says whether the whole row fitted. One covered component out of
            // range is enough to refuse all of it.
            ASSERT_EQ(ZBand::SubtractFitting<T>(got.data(), under->data(), n), fits) << "width " << n;
            if (fits)
                ASSERT_EQ(got, want) << "bits " << 8 * sizeof(T) << " width " << n;
            else
                for (int i = 0; i < n; ++i) {
                    // After a refusal only the covered pixels are promised to be unchanged, so
                    // uncovered ones are not compared.
                    if (row[4 * size_t(i) + 3] == 0)
                        continue;
                    for (int c = 0; c < 4; ++c)
                        ASSERT_EQ(got[4 * size_t(i) + size_t(c)], row[4 * size_t(i) + size_t(c)]) << "pixel " << i;
                }
        }
}

TEST(BandStore, BaseFittedUnderDifferingPiecesHoldsEveryDifference)
{
    std::mt19937 gen(12);
    // A single piece leaves the base wide limits, while four pieces often force it into a narrow
    // interval.
    for (int n : {0, 1, 3, 4, 5, 8, 37, 256})
        for (int pieces : {1, 2, 4})
            for (int round = 0; round < 10; ++round) {
                CheckFittedBase<uint8_t>(gen, n, pieces);
                CheckFittedBase<uint16_t>(gen, n, pieces);
            }
}

// ---------------------------------------------------------------------------
// Bilinear resize

namespace
{
// Bilinear sampling with the index rule of the resize, in double precision, before the store.
std::vector<P4> ResizeReference(const Pixels& s, int W, int H, int w, int h, bool wrap, double dx, double dy)
{
    std::vector<P4> out(size_t(w) * h);
    // The scale is divided in float and only then widened, so the reference starts from the same
    // rounded ratio as a float division; a double ratio would sample slightly elsewhere for 7 /
    // 11.
    const double sx = double(float(W) / float(w)), sy = double(float(H) / float(h));
    for (int y = 0; y < h; ++y) {
        // Rows above the source are held at the first one. The wrap setting concerns columns only.
        const double fy = std::max(0.0, (y - dy) * sy);
        int y0 = int(fy);
        const double wy = fy - y0;
        // Clamped after the weight is taken. Past the end both rows become the last one, so the
        // weight no longer changes the result.
        y0 = std::min(y0, H - 1);
        const int y1 = std::min(y0 + 1, H - 1);
        for (int x = 0; x < w; ++x) {
            double fx = (x - dx) * sx;
            // The width is added once, so a wrapped position must lie above -W; the resize refuses
            // offsets that break this.
            if (fx < 0)
                fx = wrap ? fx + W : 0;
            int x0 = int(fx);
            const double wx = fx - x0;
            int x1;
            // Within the source the last column is paired with the first when wrapping and with
            // itself otherwise. For W = 2 and position 1.5 that gives columns 1 and 0, or 1 and 1.
            if (x0 < W) {
                x1 = x0 + 1 == W ? (wrap ? 0 : W - 1) : x0 + 1;
            } else if (wrap) {
                // Only one width is taken off, which is enough as long as the position stays below
                // 2W.
                x0 -= W;
                x1 = (x0 + 1) % W;
            } else {
                x0 = x1 = W - 1;
            }
            const int xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1};
            const double wt[4] = {(1 - wx) * (1 - wy), wx * (1 - wy), (1 - wx) * wy, wx * wy};
            double acc[4] = {0, 0, 0, 0};
            for (int t = 0; t < 4; ++t) {
                // Colours are weighted by alpha, so a transparent neighbour adds no colour.
                // Halfway between opaque 200 and a transparent pixel the sum is 0.5 * 255 * 200
                // over 127.5, which gives colour 200 with alpha 127.5.
                const double* p = &s[(size_t(ys[t]) * W + xs[t]) * 4];
                for (int c = 0; c < 3; ++c)
                    acc[c] += wt[t] * p[3] * p[c];
                acc[3] += wt[t] * p[3];
            }
            P4 v = {0, 0, 0, 0};
            // With no coverage at all the division would be 0 / 0, so the pixel stays zero.
            if (acc[3] > 0)
                v = {acc[0] / acc[3], acc[1] / acc[3], acc[2] / acc[3], acc[3]};
            out[size_t(y) * w + x] = v;
        }
    }
    return out;
}
} // namespace

TEST_F(FilterBand, ResizeWorkedCases)
{
    struct Case
    {
        const char* name;
        int W, H;
        Pixels src;
        int w, h;
        bool wrap;
        float dx, dy;
        Pixels want;
    };
    // Two pixels: red opaque, blue opaque; and red opaque next to a transparent one.
    const Pixels rb = {200, 0, 0, 255, 0, 0, 100, 255};
    const Pixels rt = {200, 0, 0, 255, 0, 90, 0, 0};
    // Destination column x samples position (x - dx) * W / w. With dx 0.5 column 0 lies at -0.5:
    // without wrap it is held at 0 and gives pure red, with wrap it becomes 1.5 and gives the
    // average of last and first. In the final case dy is -2, so row 0 already samples 2 * 2 / 3 =
    // 1.33, where both rows are the last.
    const Case cases[] = {
        {"same size copies", 2, 1, rb, 2, 1, false, 0, 0, rb},
        {"transparent pixel gives 0", 2, 1, rt, 2, 1, false, 0, 0, {200, 0, 0, 255, 0, 0, 0, 0}},
        {"doubling, last column alone", 2, 1, rb, 4, 1, false, 0, 0,
         {200, 0, 0, 255, 100, 0, 50, 255, 0, 0, 100, 255, 0, 0, 100, 255}},
        {"doubling with wrap pairs last and first", 2, 1, rb, 4, 1, true, 0, 0,
         {200, 0, 0, 255, 100, 0, 50, 255, 0, 0, 100, 255, 100, 0, 50, 255}},
        {"covered beside uncovered keeps colour", 2, 1, rt, 4, 1, false, 0, 0,
         {200, 0, 0, 255, 200, 0, 0, 128, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"half offset without wrap", 2, 1, rb, 2, 1, false, 0.5f, 0, {200, 0, 0, 255, 100, 0, 50, 255}},
        {"half offset with wrap", 2, 1, rb, 2, 1, true, 0.5f, 0, {100, 0, 50, 255, 100, 0, 50, 255}},
        {"rows below repeat the last", 1, 2, {10, 10, 10, 255, 90, 90, 90, 255}, 1, 3, false, 0, -2,
         {90, 90, 90, 255, 90, 90, 90, 255, 90, 90, 90, 255}},
    };
    for (const Case& c : cases) {
        ZImageCached src(c.W, c.H, GFL_RGBA, 8);
        Write(src, c.src);
        ZImageCached dest(c.w, c.h, GFL_RGBA, 8);
        ZICExpand::ResizeBiliOp(src, &dest, StoreSet, c.wrap, c.dx, c.dy);
        EXPECT_EQ(Read(dest), c.want) << c.name;
    }
}

// A scale of exactly 2 puts each sample on an even column and row with zero weight for the
// neighbours. Halving therefore picks pixels and does not average them.
TEST_F(FilterBand, ResizeHalvingTakesEvenPixels)
{
    ZImageCached src(8, 6, GFL_RGBA, 16);
    Write(src, Random(8, 6, 4, 16, 3));
    const Pixels s = Read(src);
    ZImageCached dest(4, 3, GFL_RGBA, 16);
    ZICExpand::ResizeBiliOp(src, &dest, StoreSet, false, 0, 0);
    const Pixels d = Read(dest);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            const double* p = &s[(size_t(2 * y) * 8 + 2 * x) * 4];
            const double* q = &d[(size_t(y) * 4 + x) * 4];
            // Uncovered source pixels come out as zero in all components, whatever colour they
            // carried.
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(q[c], p[3] == 0 ? 0.0 : p[c]) << x << "," << y;
        }
}

TEST_F(FilterBand, ResizeFloatCopiesOnlyCoveredPixels)
{
    ZImageCached src(2, 1, GFL_RGBA, 32);
    // The alphas lie on either side of the 0.001 threshold: 0.002 is copied as it is, 0.0009 is
    // replaced by the empty colour with alpha 0.
    Write(src, {0.5, 0.25, -3, 0.002, 7, 7, 7, 0.0009});
    ZImageCached dest(2, 1, GFL_RGBA, 32);
    ZICExpand::ResizeBiliOp(src, &dest, StoreSet, false, 0, 0);
    const Pixels d = Read(dest);
    const Pixels want = {0.5, 0.25, -3, 0.002, kEmpty, kEmpty, kEmpty, 0};
    for (size_t i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(float(d[i]), float(want[i])) << i;
}

TEST_F(FilterBand, ResizeMatchesDoubleReferenceForEveryDepthAndMode)
{
    struct Geometry
    {
        int W, H, w, h;
        float dx, dy;
    };
    // Enlarging, shrinking, equal size with fractional offsets, and widening while flattening. The
    // offsets of both signs reach columns and rows beyond each edge but stay inside the limits the
    // resize accepts when wrapping.
    const Geometry geometries[] = {{7, 5, 11, 9, 0.3f, 0.6f}, {9, 8, 5, 3, 0.0f, 0.0f}, {6, 4, 6, 4, -0.4f, 1.7f},
                                   {5, 5, 13, 2, 2.2f, -0.5f}};
    unsigned seed = 11;
    for (int bits : {8, 16, 32})
        for (int mode : {StoreSet, StoreAdd, StoreSubtract})
            for (bool wrap : {false, true})
                for (const Geometry& g : geometries) {
                    ZImageCached src(g.W, g.H, GFL_RGBA, bits);
                    Write(src, Random(g.W, g.H, 4, bits, seed++));
                    const Pixels in = Read(src);
                    ZImageCached dest(g.w, g.h, GFL_RGBA, bits);
                    // Adding and subtracting read the old destination, so it needs known random
                    // content. The copy in want is taken before the resize changes it.
                    Write(dest, Random(g.w, g.h, 4, bits, seed++));
                    Pixels want = Read(dest);
                    ZICExpand::ResizeBiliOp(src, &dest, mode, wrap, g.dx, g.dy);
                    const auto values = ResizeReference(in, g.W, g.H, g.w, g.h, wrap, g.dx, g.dy);
                    // The reference stops before the store; StoreRef then applies the mode to the
                    // saved destination in place.
                    for (size_t i = 0; i < values.size(); ++i)
                        StoreRef(bits, mode, &want[i * 4], values[i]);
                    const std::string what = "bits " + std::to_string(bits) + " mode " + std::to_string(mode) +
                                             " wrap " + std::to_string(wrap) + " to " + std::to_string(g.w) + "x" +
                                             std::to_string(g.h);
                    // Float and double sums can fall on different sides of a rounding tie, so
                    // integer depths may differ by one step.
                    ExpectNear(Read(dest), want, bits == 32 ? 1e-4 : 1.0, what.c_str());
                }
}

TEST_F(FilterBand, ResizeRefusesWhatWouldReadOutsideTheSource)
{
    // One source and three destinations: a matching one, one with the wrong layout and one with
    // the wrong depth.
    ZImageCached src(4, 4, GFL_RGBA, 8), dest(4, 4, GFL_RGBA, 8), grey(4, 4, GFL_GREY, 8), deep(4, 4, GFL_RGBA, 16);
    EXPECT_THROW(ZICExpand::ResizeBiliOp(src, &grey, StoreSet, false, 0, 0), ZException);
    EXPECT_THROW(ZICExpand::ResizeBiliOp(src, &deep, StoreSet, false, 0, 0), ZException);
    EXPECT_THROW(ZICExpand::ResizeBiliOp(src, &dest, 5, false, 0, 0), ZException);
    // At equal size the position is x - dx. An offset of 4.5 puts column 0 at -4.5, still negative
    // after adding the width 4; an offset of -5 puts column 3 at 8, which is still 4 after taking
    // the width off.
    EXPECT_THROW(ZICExpand::ResizeBiliOp(src, &dest, StoreSet, true, 4.5f, 0), ZException) << "at -W or below";
    EXPECT_THROW(ZICExpand::ResizeBiliOp(src, &dest, StoreSet, true, -5.0f, 0), ZException) << "at 2W or beyond";
    EXPECT_THROW(ZICExpand::ResizeBiliOp(src, &dest, StoreSet, false, NAN, 0), ZException);
    // Row 0 would sample 3e9, which does not fit an int, so the index conversion would be
    // undefined.
    EXPECT_THROW(ZICExpand::ResizeBiliOp(src, &dest, StoreSet, false, 0, -3e9f), ZException);

    // Just inside the limits: opaque columns 10, 20, 30, 40, sampled where the offsets say.
    Pixels columns;
    for (int i = 0; i < 16; ++i) {
        const double v = 10.0 * (i % 4 + 1);
        columns.insert(columns.end(), {v, v, v, 255.0});
    }
    Write(src, columns);
    // Builds four identical grey rows from one list, matching the source, whose columns differ but
    // whose rows do not.
    auto rowsOf = [](std::initializer_list<double> row) {
        Pixels all;
        for (int y = 0; y < 4; ++y)
            for (double v : row)
                all.insert(all.end(), {v, v, v, 255.0});
        return all;
    };
    EXPECT_NO_THROW(ZICExpand::ResizeBiliOp(src, &dest, StoreSet, true, 3.5f, 0));
    // Positions are 0.5, 1.5, 2.5 and 3.5 after wrapping: 15, 25 and 35 lie between neighbours,
    // and the last averages 40 with the first column's 10.
    EXPECT_EQ(Read(dest), rowsOf({15, 25, 35, 25})) << "half a pixel off, wrapped";
    EXPECT_NO_THROW(ZICExpand::ResizeBiliOp(src, &dest, StoreSet, false, 100.0f, -50.0f));
    EXPECT_EQ(Read(dest), rowsOf({10, 10, 10, 10})) << "far off, held at the first column and the last row";
}

TEST_F(FilterBand, ResizeOntoItselfIsRefused)
{
    // Rows would be read by some threads while others overwrite them.
    ZImageCached img(6, 4, GFL_RGBA, 8);
    Write(img, Pixels(size_t(6 * 4 * 4), 50.0));
    EXPECT_THROW(ZICExpand::ResizeBiliOp(img, &img, StoreSet, false, 0, 0), ZException);
    // The refusal has to come before any row is written.
    EXPECT_EQ(Read(img), Pixels(size_t(6 * 4 * 4), 50.0));
}

TEST_F(FilterBand, ResizeOneThreadAndManyThreadsIdentical)
{
    for (int bits : {8, 16, 32}) {
        ZImageCached src(173, 91, GFL_RGBA, bits);
        Write(src, Random(173, 91, 4, bits, 21));
        std::vector<QByteArray> out[2];
        for (int run = 0; run < 2; ++run) {
            // The first run uses one thread and the second six, with everything else equal.
            ToolkitModule::threadCount = run == 0 ? 1 : 6;
            ZImageCached dest(250, 130, GFL_RGBA, bits);
            // The same seed in both runs, because StoreAdd builds on what the destination already
            // holds.
            Write(dest, Random(250, 130, 4, bits, 22));
            ZICExpand::ResizeBiliOp(src, &dest, StoreAdd, true, 0.37f, 0.81f);
            out[run] = Bytes(dest);
        }
        // Compares raw bytes without a tolerance: splitting the rows among threads must not change
        // a single rounding.
        EXPECT_TRUE(out[0] == out[1]) << bits;
    }
}

TEST(BandStore, PackedRoundingMatchesTheDoubleRule)
{
    // Every float step around each half-integer, plus ends, out-of-range values and NaN.
    std::vector<float> values = {-1e30f, -1.0f, -0.5f, -0.0f, 0.0f, 254.5f, 255.0f, 255.4f, 256.0f,
                                 65534.5f, 65535.0f, 65535.6f, 1e30f, NAN, INFINITY, -INFINITY};
    // Every integer up to 300 is covered, which includes the whole 8-bit range; above that a step
    // of 97 keeps the list short while still sampling the 16-bit range.
    for (int n = 0; n < 65536; n += (n < 300 ? 1 : 97)) {
        // Starts three float steps below the half and then takes seven values: three below, the
        // half itself and three above.
        float t = float(n) + 0.5f;
        for (int i = 0; i < 3; ++i)
            t = std::nextafter(t, 0.0f);
        for (int i = 0; i < 7; ++i, t = std::nextafter(t, 1e9f))
            values.push_back(t);
    }
    for (float t : values) {
        // The same value fills all four lanes. Lane 0 is compared for 8 bits and lane 2 for 16,
        // each against the scalar conversion.
        const ZBand::I4 r8 = ZBand::ToComponents<255>(ZBand::F4{t, t, t, t});
        const ZBand::I4 r16 = ZBand::ToComponents<65535>(ZBand::F4{t, t, t, t});
        ASSERT_EQ(r8[0], int(ZBand::To8(t))) << t;
        ASSERT_EQ(r16[2], int(ZBand::To16(t))) << t;
    }
}
