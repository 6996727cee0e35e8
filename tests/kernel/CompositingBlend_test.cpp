// Row-parallel blending: linear weighted and strongest-weight composition, the
// row coverage and column wrap they share, progress, abort and failures.
#include "support/CompositingFixture.h"

#include "DAzido/ZException.h"
#include "kernel/compositing/ZICRenderLinear.h"
#include "kernel/compositing/ZICRenderPoisson.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <random>
#include <stdexcept>
#include <ostream>

namespace
{
// A sample of a worked case: colour and alpha, mask value or -1 for no mask.
struct Sample
{
    Px px;
    int mask;
};

struct WorkedCase
{
    const char* name;
    std::vector<Sample> samples;
    Px want;
};

// GoogleTest finds this overload through the argument's namespace and prints the case name instead
// of the raw bytes of the struct.
void PrintTo(const WorkedCase& c, std::ostream* os) { *os << c.name; }

class BlendFixture : public CompositingFixture
{
protected:
    // Every sample as a 6 x 3 piece over a fresh 6 x 3 output.
    std::unique_ptr<ZImageCached> Pieces(const std::vector<Sample>& samples, int bits)
    {
        // All samples lie exactly on top of each other, so every output pixel sees the same stack,
        // in the order of the list.
        for (const Sample& s : samples)
            AddFlat(0, 0, 6, 3, bits, s.px, s.mask);
        return std::make_unique<ZImageCached>(6, 3, 32, bits);
    }
};

// ---------------------------------------------------------------------------
// Linear

class LinearWorked : public BlendFixture, public ::testing::WithParamInterface<WorkedCase>
{
};

TEST_P(LinearWorked, EightBit)
{
    auto out = Pieces(GetParam().samples, 8);
    ZICRenderLinear(&m_pieces, out.get(), &m_abort, &m_pause).run();
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x)
            ASSERT_EQ(At(*out, x, y), GetParam().want) << x << "," << y;
    // Each row taken from the image cache during the blend has to be given back, or its block
    // could never be spilled.
    ExpectNothingHeld();
}

// Every mask gets 1e-10 added, so two zero masks still weigh equally and give (10 + 21) / 2 =
// 15.5, stored as 16. Masks 100 and 50 give (10000 + 10000) / 150 = 133. Alphas 255 and 51 give
// (25500 + 10200) / 306 = 116.7, stored as 117, with alpha (255 + 51) / 2 = 153. A piece without a
// mask weighs as mask 1, so against mask 255 the red is 255 / 256, stored as 1.
const WorkedCase kLinear[] = {
    {"one_piece", {{{10, 20, 30, 255}, -1}}, {10, 20, 30, 255}},
    {"two_equal", {{{10, 20, 30, 255}, -1}, {{21, 40, 61, 255}, -1}}, {16, 30, 46, 255}},
    {"masks_255_0", {{{10, 20, 30, 255}, 255}, {{21, 40, 61, 255}, 0}}, {10, 20, 30, 255}},
    {"masks_0_0", {{{10, 20, 30, 255}, 0}, {{21, 40, 61, 255}, 0}}, {16, 30, 46, 255}},
    {"masks_100_50", {{{100, 100, 100, 255}, 100}, {{200, 200, 200, 255}, 50}}, {133, 133, 133, 255}},
    {"alpha_weights", {{{100, 100, 100, 255}, -1}, {{200, 200, 200, 51}, -1}}, {117, 117, 117, 153}},
    {"mask_keeps_alpha", {{{7, 8, 9, 128}, 200}}, {7, 8, 9, 128}},
    {"mask_against_none", {{{0, 100, 200, 255}, 255}, {{255, 255, 255, 255}, -1}}, {1, 101, 200, 255}},
    {"transparent_only", {{{50, 60, 70, 0}, -1}, {{80, 90, 100, 0}, 30}}, {0, 0, 0, 0}},
};
INSTANTIATE_TEST_SUITE_P(Cases, LinearWorked, ::testing::ValuesIn(kLinear),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BlendFixture, LinearDeepAndFloatDepths)
{
    {
        auto out = Pieces({{{1000, 2000, 65535, 65535}, -1}, {{2001, 3000, 0, 65535}, -1}}, 16);
        ZICRenderLinear(&m_pieces, out.get(), &m_abort, &m_pause).run();
        // Halves round up: 3001 / 2 = 1500.5 becomes 1501 and 65535 / 2 = 32767.5 becomes 32768.
        // The float blend below is not rounded at all.
        EXPECT_EQ(At(*out, 2, 1), (Px{1501, 2500, 32768, 65535}));
    }
    // Both lists are emptied, or the 16-bit pieces would join the float blend that follows.
    m_pieces.clear();
    m_owned.clear();
    {
        auto out = Pieces({{{0.25, 0.5, 1.0, 1.0}, -1}, {{0.5, 0.25, 0.0, 1.0}, -1}}, 32);
        ZICRenderLinear(&m_pieces, out.get(), &m_abort, &m_pause).run();
        EXPECT_EQ(At(*out, 5, 2), (Px{0.375, 0.375, 0.5, 1.0}));
    }
}

// A piece past the right edge continues at the left edge; previous output pixels
// stay where nothing covers them.
TEST_F(BlendFixture, PiecesWrapAtTheRightEdge)
{
    for (int bits : {8, 16, 32})
    {
        SCOPED_TRACE(bits);
        m_pieces.clear();
        m_owned.clear();
        // Steps of 1/256 are exact in single precision, so the float results can be compared with
        // ==.
        const double s = bits == 32 ? 1.0 / 256.0 : 1.0;
        const double top = bits == 8 ? 255 : bits == 16 ? 65535 : 1;
        // The piece is 20 wide and starts at 30 in an output 40 wide, so it fills columns 30 to 39
        // and then 0 to 9. It starts at row 1, which is why output row 2 shows its own row 1.
        Add(30, 1, 20, 2, bits, [=](int x, int y) { return Px{x * s, y * s, 3 * s, top}; });
        ZImageCached linear(40, 4, 32, bits), strongest(40, 4, 32, bits);
        ZICRenderLinear(&m_pieces, &linear, &m_abort, &m_pause).run();
        ZICRenderPoisson(&m_pieces, &strongest, &m_abort, &m_pause).run();
        for (int x = 0; x < 40; ++x)
        {
            const bool covered = x >= 30 || x < 10;
            // Maps an output column back to the piece: column 35 is its column 5, and column 4 is
            // its column 14.
            const double col = x >= 30 ? x - 30 : x + 10;
            for (ZImageCached* out : {&linear, &strongest})
            {
                EXPECT_EQ(At(*out, x, 0), (Px{0, 0, 0, 0}));
                EXPECT_EQ(At(*out, x, 3), (Px{0, 0, 0, 0}));
                const Px want = covered ? Px{col * s, 1 * s, 3 * s, top} : Px{0, 0, 0, 0};
                EXPECT_EQ(At(*out, x, 2), want) << x;
            }
        }
    }
}

// A piece whose rows list their runs of pixels blends as the same piece with every pixel
// outside the runs transparent: runs that start before the right edge and go past it,
// runs that start past it, several runs, none. The pixels outside the runs are opaque
// here, so a blend that read them would differ.
TEST_F(BlendFixture, RunsOfAPieceBlendAsItsRowsWithTheRestTransparent)
{
    // Each row lists pairs of start and end in piece columns, the end excluded. The piece starts
    // at 30 of 40, so its column 10 is the first one past the right edge. Row 0 has one run before
    // that edge and one after it, row 1 spans the whole width, row 2 has no run, and row 3 goes
    // from output columns 38 and 39 on to 0 to 3.
    const std::vector<std::vector<qint32>> runs = {{2, 5, 12, 17}, {0, 20}, {}, {8, 14}};
    const auto inRun = [&](int x, int y) {
        const std::vector<qint32>& r = runs[size_t(y)];
        for (size_t k = 0; k + 1 < r.size(); k += 2)
            if (x >= r[k] && x < r[k + 1])
                return true;
        return false;
    };
    for (int bits : {8, 16})
    {
        SCOPED_TRACE(bits);
        const double top = bits == 8 ? 255 : 65535;
        const auto colour = [=](int x, int y) { return Px{double((7 * x + 3 * y) % 200), 40.0 + y, 90.0, top}; };
        const auto under = [=](int x, int y) { return Px{10.0 + x, 200.0 - 5 * y, 30.0, top}; };
        const auto mask = [](int x, int y) { return (x * 37 + y * 11) % 256; };
        ZImageCached withRuns(40, 4, 32, bits), transparent(40, 4, 32, bits);
        for (const bool listed : {true, false})
        {
            m_pieces.clear();
            m_owned.clear();
            // An opaque layer below, with mask 0 in every third column, so the runs blend against
            // both strong and almost weightless pixels.
            Add(0, 0, 40, 4, bits, under, [](int x, int) { return x % 3 == 0 ? 0 : 255; });
            BlendPiece* p = Add(30, 0, 20, 4, bits,
                                [&](int x, int y) { return listed || inRun(x, y) ? colour(x, y) : Px{0, 0, 0, 0}; },
                                mask);
            // Only the first pass lists the runs, and its pixels are opaque everywhere. The second
            // pass has no list but is transparent outside the runs. The piece keeps a pointer to
            // the vector, which must outlive the blend.
            if (listed)
                p->columns = &runs;
            ZICRenderLinear(&m_pieces, listed ? &withRuns : &transparent, &m_abort, &m_pause).run();
        }
        EXPECT_EQ(All(withRuns), All(transparent));
    }
}

// Random pieces, masked and not, some past the right edge, odd widths: every output
// component equals the weighted mean formed as written (single-precision sums, the
// mask terms in double, quotients rounded half up); columns without weight untouched.
TEST_F(BlendFixture, LinearMatchesThePixelFormula)
{
    for (int bits : {8, 16, 32})
    {
        SCOPED_TRACE(bits);
        m_pieces.clear();
        m_owned.clear();
        const double top = bits == 8 ? 255 : bits == 16 ? 65535 : 1;
        const int W = 157, H = 9;
        // Seeded with the depth, so every run of the test draws the same pieces and a failure can
        // be repeated.
        std::mt19937 rng(bits);
        std::uniform_int_distribution<int> u(0, 255);
        struct Spec
        {
            int x, w;
            bool masked;
        };
        // Two pieces pass the right edge at 157: 120 + 77 = 197 continues into columns 0 to 39,
        // and 150 + 9 = 159 into columns 0 and 1.
        const Spec specs[] = {{0, 157, true}, {3, 61, false}, {120, 77, true}, {150, 9, false}, {40, 101, true}};
        std::vector<std::vector<double>> values;
        for (const Spec& sp : specs)
        {
            // Five values are kept per pixel: three colours, alpha and mask.
            std::vector<double> v(size_t(sp.w) * H * 5);
            for (size_t i = 0; i < v.size(); ++i)
            {
                const int k = int(i % 5);
                double x = u(rng) / 255.0 * top;
                if (bits != 32)
                    x = std::floor(x);
                // About one pixel in six is fully transparent, enough for some columns to have no
                // weight in any piece.
                if (k == 3 && u(rng) < 40)
                    x = 0;
                if (k == 4)
                    x = u(rng);
                v[i] = x;
            }
            // The lambdas find their piece by index, since a later push_back can move the outer
            // vector and leave pointers into it dangling. The index and sp are captured by value
            // because both change with each turn of the loop.
            const size_t at = values.size();
            values.push_back(v);
            auto pixel = [&, at, sp](int x, int y) {
                const double* p = &values[at][(size_t(y) * sp.w + x) * 5];
                return Px{p[0], p[1], p[2], p[3]};
            };
            if (sp.masked)
                Add(sp.x, 0, sp.w, H, bits, pixel,
                    [&, at, sp](int x, int y) { return int(values[at][(size_t(y) * sp.w + x) * 5 + 4]); });
            else
                Add(sp.x, 0, sp.w, H, bits, pixel);
        }
        ZImageCached out(W, H, 32, bits);
        // What the output held before: the columns without weight keep it.
        const Px before{1, 2, 3, 4};
        // The output is filled with known values first, so that an untouched pixel can be told
        // from one written as 0.
        for (int y = 0; y < H; ++y)
        {
            ZCachedLine row(out, y, true);
            for (int c = 0; c < 4 * W; ++c)
            {
                const double v = before[size_t(c % 4)];
                if (bits == 8)
                    row.As<uint8_t>()[c] = uint8_t(v);
                else if (bits == 16)
                    row.As<uint16_t>()[c] = uint16_t(v);
                else
                    row.As<float>()[c] = float(v);
            }
        }
        ZICRenderLinear(&m_pieces, &out, &m_abort, &m_pause).run();
        for (int y = 0; y < H; ++y)
            for (int c = 0; c < W; ++c)
            {
                // Single-precision sums depend on the order of adding, so the pieces are added in
                // vector order, the same as in the blend. Changing a type or the order here breaks
                // the exact comparison.
                float sr = 0, sg = 0, sb = 0, sw = 0, sm = 0;
                for (size_t k = 0; k < std::size(specs); ++k)
                {
                    const Spec& sp = specs[k];
                    // Undoes the wrap: for the piece at 120, output column 10 gives 10 + 157 - 120
                    // = 47, which lies inside its width of 77.
                    const int i = c >= sp.x ? c - sp.x : c + W - sp.x;
                    if (i >= sp.w)
                        continue;
                    const double* p = &values[k][(size_t(y) * sp.w + i) * 5];
                    const float a = float(bits == 32 ? float(p[3]) : p[3]);
                    float w = a;
                    // A transparent pixel adds nothing to sm. The final alpha is therefore the
                    // mean over the visible pieces only and is not thinned by empty ones.
                    if (a > 0)
                    {
                        if (sp.masked)
                        {
                            // The sum is formed in double and then cut to float at every piece.
                            // Doing it all in float would lose the 1e-10 at once beside any mask
                            // above 0.
                            sm = float(p[4] + 1e-10 + double(sm));
                            w = float((p[4] + 1e-10) * double(a));
                        }
                        else
                            sm += 1.0f;
                    }
                    sr += float(bits == 32 ? float(p[0]) : p[0]) * w;
                    sg += float(bits == 32 ? float(p[1]) : p[1]) * w;
                    sb += float(bits == 32 ? float(p[2]) : p[2]) * w;
                    sw += w;
                }
                const Px got = At(out, c, y);
                // Without weight the quotients would be 0 / 0, so the pixel has to keep what it
                // held.
                if (!(sw > 0))
                {
                    ASSERT_EQ(got, before) << c << "," << y;
                    continue;
                }
                auto store = [&](float q) { return bits == 32 ? double(q) : std::trunc(double(q) + 0.5); };
                // Colours are divided by the sum of the weights, alpha by the sum of the masks: sw
                // / sm is the mask-weighted mean alpha.
                const Px want{store(sr / sw), store(sg / sw), store(sb / sw), store(sw / sm)};
                ASSERT_EQ(got, want) << c << "," << y;
            }
    }
}

// ---------------------------------------------------------------------------
// Strongest weight

struct StrongCase
{
    const char* name;
    std::vector<Sample> samples;
    bool labels;
    std::vector<quint16> pieceLabels;
    Px want;
};

// Same purpose as the overload for WorkedCase: readable case names in the failure output.
void PrintTo(const StrongCase& c, std::ostream* os) { *os << c.name; }

class StrongestWorked : public BlendFixture, public ::testing::WithParamInterface<StrongCase>
{
};

TEST_P(StrongestWorked, EightBit)
{
    const StrongCase& c = GetParam();
    auto out = Pieces(c.samples, 8);
    // The list may be shorter than the pieces; those beyond it keep the label they were created
    // with.
    for (size_t i = 0; i < c.pieceLabels.size(); ++i)
        m_pieces[qsizetype(i)]->label = c.pieceLabels[i];
    ZICRenderPoisson blend(&m_pieces, out.get(), &m_abort, &m_pause);
    // The flag has to be set before run. It makes the output's alpha component carry the winning
    // piece's label instead of full opacity.
    blend.labelFlag = c.labels;
    blend.run();
    EXPECT_EQ(At(*out, 3, 1), c.want);
    ExpectNothingHeld();
}

// The strongest piece gives its colour unchanged. The output alpha is full, not the piece's own: a
// winner with alpha 1 is still stored with 255. A later piece must be strictly stronger, so ties
// go to the first. An unmasked pixel with alpha 1 beats an opaque one with mask 0. A label too
// large for the depth keeps its low bits: 260 - 256 = 4. Where everything is transparent, no label
// is written either.
const StrongCase kStrongest[] = {
    {"alpha_decides", {{{1, 2, 3, 200}, -1}, {{4, 5, 6, 255}, -1}}, false, {}, {4, 5, 6, 255}},
    {"tie_first_wins", {{{1, 2, 3, 255}, -1}, {{4, 5, 6, 255}, -1}}, false, {}, {1, 2, 3, 255}},
    {"masks_100_50", {{{1, 2, 3, 255}, 100}, {{4, 5, 6, 255}, 50}}, false, {}, {1, 2, 3, 255}},
    {"mask_zero_loses", {{{1, 2, 3, 255}, 0}, {{4, 5, 6, 1}, -1}}, false, {}, {4, 5, 6, 255}},
    {"masks_zero_first", {{{1, 2, 3, 255}, 0}, {{4, 5, 6, 255}, 0}}, false, {}, {1, 2, 3, 255}},
    {"label", {{{1, 2, 3, 100}, -1}, {{4, 5, 6, 255}, -1}}, true, {1, 3}, {4, 5, 6, 3}},
    {"label_low_bits", {{{4, 5, 6, 255}, -1}}, true, {260}, {4, 5, 6, 4}},
    {"transparent_only", {{{4, 5, 6, 0}, -1}, {{7, 8, 9, 0}, 200}}, true, {}, {0, 0, 0, 0}},
};
INSTANTIATE_TEST_SUITE_P(Cases, StrongestWorked, ::testing::ValuesIn(kStrongest),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BlendFixture, StrongestDeepAndFloatDepths)
{
    {
        auto out = Pieces({{{100, 200, 300, 40000}, -1}, {{7, 8, 9, 50000}, -1}}, 16);
        ZICRenderPoisson blend(&m_pieces, out.get(), &m_abort, &m_pause);
        blend.labelFlag = true;
        m_pieces[1]->label = 300;
        blend.run();
        // At this depth the label 300 fits whole, whereas 8 bits would leave 44.
        EXPECT_EQ(At(*out, 0, 0), (Px{7, 8, 9, 300}));
    }
    m_pieces.clear();
    m_owned.clear();
    {
        // Float literals are used on both sides, so the expected doubles hold exactly the values
        // that the float image can store.
        auto out = Pieces({{{0.1f, 0.2f, 0.3f, 0.5f}, -1}, {{0.4f, 0.5f, 0.6f, 0.25f}, -1}}, 32);
        ZICRenderPoisson(&m_pieces, out.get(), &m_abort, &m_pause).run();
        EXPECT_EQ(At(*out, 0, 0), (Px{0.1f, 0.2f, 0.3f, 1.0}));
    }
}

// ---------------------------------------------------------------------------
// Shared run

TEST_F(BlendFixture, PiecesOnRowKeepsVectorOrder)
{
    BlendPiece* a = AddFlat(0, 10, 4, 5, 8, {1, 1, 1, 255});
    BlendPiece* b = AddFlat(2, 12, 4, 1, 8, {1, 1, 1, 255});
    // Rows 9 and 15 lie just outside the first piece, which covers 10 to 14, so an error of one at
    // either end shows up.
    for (int row : {9, 15})
        EXPECT_TRUE(ZICRenderAlgorithms::PiecesOnRow(&m_pieces, row).isEmpty()) << row;
    for (int row = 10; row <= 14; ++row)
    {
        // The order matters for the result: ties in the strongest-weight blend go to the first
        // piece, and float sums depend on it.
        const QVector<BlendPiece*> want = row == 12 ? QVector<BlendPiece*>{a, b} : QVector<BlendPiece*>{a};
        EXPECT_EQ(ZICRenderAlgorithms::PiecesOnRow(&m_pieces, row), want) << row;
    }
}

TEST_F(BlendFixture, StepsFollowTheOutputHeight)
{
    struct Case
    {
        int height;
        int steps;
        int emitted;
    };
    // Up to 100 rows there is one step per row, above that the number of steps is capped at 100.
    // The steps emitted can differ by one from those announced: 105 rows announce 100 but emit
    // 101. A progress display must allow for that.
    for (const Case c : {Case{1, 1, 1}, Case{37, 37, 37}, Case{100, 100, 100}, Case{105, 100, 101},
                         Case{1080, 100, 100}})
    {
        m_pieces.clear();
        m_owned.clear();
        AddFlat(0, 0, 3, c.height, 8, {1, 2, 3, 255});
        ZImageCached out(3, c.height, 32, 8);
        ZICRenderLinear linear(&m_pieces, &out, &m_abort, &m_pause);
        // The counter is attached before run, so that no step is missed.
        StepCounter counter(linear);
        EXPECT_EQ(linear.stepCount(), c.steps) << c.height;
        // Asking twice must not add up or change the stride of the steps.
        EXPECT_EQ(linear.stepCount(), c.steps) << "asked again";
        linear.run();
        EXPECT_EQ(counter.count, c.emitted) << c.height;

        ZImageCached out2(3, c.height, 32, 8);
        ZICRenderPoisson strongest(&m_pieces, &out2, &m_abort, &m_pause);
        StepCounter counter2(strongest);
        EXPECT_EQ(strongest.stepCount(), c.steps);
        strongest.run();
        EXPECT_EQ(counter2.count, c.emitted) << c.height;
    }

    // An output without rows.
    ZImageCached empty;
    // Pieces are still listed from the last case, so it is the missing rows that make the run end
    // at once, with no steps.
    ZICRenderLinear linear(&m_pieces, &empty, &m_abort, &m_pause);
    StepCounter counter(linear);
    EXPECT_EQ(linear.stepCount(), 0);
    EXPECT_NO_THROW(linear.run());
    EXPECT_EQ(counter.count, 0);
}

TEST_F(BlendFixture, AbortBeforeRunWritesNothing)
{
    AddFlat(0, 0, 5, 5, 8, {1, 2, 3, 255});
    // The flag is shared by both algorithms and set before they are built. A run that was aborted
    // returns quietly instead of throwing.
    m_abort = true;
    ZImageCached a(5, 5, 32, 8), b(5, 5, 32, 8);
    ZICRenderLinear linear(&m_pieces, &a, &m_abort, &m_pause);
    ZICRenderPoisson strongest(&m_pieces, &b, &m_abort, &m_pause);
    StepCounter ca(linear), cb(strongest);
    EXPECT_NO_THROW(linear.run());
    EXPECT_NO_THROW(strongest.run());
    EXPECT_EQ(ca.count + cb.count, 0);
    for (double v : All(a))
        ASSERT_EQ(v, 0.0);
    for (double v : All(b))
        ASSERT_EQ(v, 0.0);
}

// A bare algorithm over the shared row run, whose kernel fails on chosen rows.
class FailingRows : public ZICRenderAlgorithm
{
public:
    FailingRows(const BlendPieces* pieces, int height, std::atomic<bool>* abort, ZICPauseGate* pause)
        : ZICRenderAlgorithm(abort, pause), m_pieces(pieces), m_height(height)
    {
        // m_height is already set here, and a virtual call from a constructor runs this class's
        // own override.
        stepCount();
    }
    int stepCount() override { return RowStepCount(m_height); }
    void run() override
    {
        // RunRows calls the kernel once per row, possibly from several threads. The kernel throws
        // one standard and one library exception to show that both are caught.
        RunRows(m_pieces, m_height, 4, "FailingRows::run", [this](const std::vector<BlendPiece*>&, int r, float*) {
            if (r == 3)
                throw std::runtime_error("row three");
            if (r == 5)
                throw ZException(QStringLiteral("row five"), QStringLiteral("here"));
            ++blended;
        });
    }
    // Opens the base class's step function to the test.
    bool Step() { return stepAndContinue(); }
    // Atomic because rows may finish on several threads at once.
    std::atomic<int> blended{0};

private:
    const BlendPieces* m_pieces;
    int m_height;
};

TEST_F(BlendFixture, RowFailuresLeaveAsOneException)
{
    AddFlat(0, 0, 4, 8, 8, {1, 2, 3, 255});
    // With one thread the rows run in order, so row 3 is certain to fail before row 5.
    ToolkitModule::threadCount = 1;
    FailingRows algo(&m_pieces, 8, &m_abort, &m_pause);
    StepCounter steps(algo);
    try
    {
        algo.run();
        ADD_FAILURE() << "no exception";
    }
    catch (const ZException& e)
    {
        // The standard exception is turned into a ZException that keeps its text and takes its
        // context from the name handed to RunRows. The later failure with context "here" is
        // dropped.
        EXPECT_EQ(e.Message(), "row three") << "the failure recorded first";
        EXPECT_EQ(e.Context(), "FailingRows::run");
    }
    // Eight rows less the two that throw.
    EXPECT_EQ(algo.blended, 6) << "the other rows go on";
    EXPECT_EQ(steps.count, 6) << "failed rows are not counted";

    // One step per call; false once aborted.
    EXPECT_TRUE(algo.Step());
    m_abort = true;
    EXPECT_FALSE(algo.Step());
    // Six steps from the run and two from the calls to Step: the aborted call still counts one
    // before it returns false.
    EXPECT_EQ(steps.count, 8);
}

// An output depth the kernels do not know must not pass for a finished blend.
TEST_F(BlendFixture, UnsupportedDepthThrows)
{
    AddFlat(0, 0, 4, 4, 8, {1, 2, 3, 255});
    ZImageCached odd(4, 4, 32, 12);
    ZICRenderLinear linear(&m_pieces, &odd, &m_abort, &m_pause);
    ZICRenderPoisson strongest(&m_pieces, &odd, &m_abort, &m_pause);
    StepCounter ca(linear), cb(strongest);
    EXPECT_THROW(linear.run(), ZException);
    EXPECT_THROW(strongest.run(), ZException);
    // Every row fails, so none may be reported as progress.
    EXPECT_EQ(ca.count + cb.count, 0);
}

TEST_F(BlendFixture, OneAndManyThreadsGiveTheSameOutput)
{
    for (int bits : {8, 16, 32})
    {
        SCOPED_TRACE(bits);
        m_pieces.clear();
        m_owned.clear();
        const double top = bits == 8 ? 255 : bits == 16 ? 65535 : 1;
        for (int i = 0; i < 5; ++i)
        {
            // The columns are 0, 97, 194, 291 and 88, so the third and fourth pieces pass the
            // right edge at 300. The last piece ends at row 122 of 140, which leaves empty rows at
            // the bottom.
            const int x = (i * 97) % 300, y = i * 13;
            Add(x, y, 120 + 10 * i, 70, bits,
                [=](int px, int py) {
                    const double a = (px % 17 == 0) ? 0 : top * (0.3 + 0.7 * ((px + py + i) % 11) / 10.0);
                    // The integer depths need whole alphas, so only the float depth keeps the
                    // fraction.
                    return Px{top * ((px * 7 + i * 31) % 256) / 255.0, top * ((py * 5) % 256) / 255.0,
                              top * ((px + py) % 256) / 255.0, bits == 32 ? a : std::floor(a)};
                },
                [=](int px, int py) { return (px * 3 + py * 11 + i * 40) % 256; });
        }
        std::vector<double> results[2][2];
        for (int t = 0; t < 2; ++t)
        {
            // The first pass is the single-threaded reference. Results are indexed by thread
            // setting, then by algorithm.
            ToolkitModule::threadCount = t == 0 ? 1 : 6;
            ZImageCached a(300, 140, 32, bits), b(300, 140, 32, bits);
            ZICRenderLinear(&m_pieces, &a, &m_abort, &m_pause).run();
            ZICRenderPoisson(&m_pieces, &b, &m_abort, &m_pause).run();
            results[t][0] = All(a);
            results[t][1] = All(b);
        }
        // Exact equality can be asked for because a row is blended by one thread in piece order,
        // so float sums do not depend on the number of threads.
        EXPECT_EQ(results[0][0], results[1][0]);
        EXPECT_EQ(results[0][1], results[1][1]);
    }
}

// A blend told its output is blank writes each row whole instead of having its block
// zeroed first: the same bytes as a blend into a zeroed output, where pieces leave rows,
// columns or transparent pixels without weight too, although every pool block held
// other bytes before.
class ReusedPoolBlend : public BlendFixture
{
protected:
    // A small pool, so that filling every block with old bytes stays cheap.
    int PoolMB() const override { return 8; }
};

TEST_F(ReusedPoolBlend, BlankOutputWrittenWholeGivesTheBytesOfAZeroedOne)
{
    ToolkitModule::threadCount = 3;
    for (int bits : {8, 16, 32})
    {
        SCOPED_TRACE(bits);
        m_pieces.clear();
        m_owned.clear();
        {
            std::vector<std::unique_ptr<ZImageCached>> stale;
            // One image per block of the pool, each filled with 0xA7 and released at the end of
            // the scope. The images made afterwards then land on blocks with old bytes, and any
            // pixel the blend forgets to write shows up.
            for (int i = 0; i < ZPoolMemManager::instance()->BlockCount(); ++i)
            {
                stale.push_back(std::make_unique<ZImageCached>(250, 250, 32, 8));
                for (int y = 0; y < 250; ++y)
                {
                    ZCachedLine row(*stale.back(), y, true);
                    std::memset(row.Data(), 0xA7, size_t(stale.back()->BytesPerLine()));
                }
            }
        }
        const double top = bits == 8 ? 255 : bits == 16 ? 65535 : 1;
        // Scales the colours to the depth: 16-bit values go up to 199 * 200 = 39800, and float
        // values stay exact multiples of 1/256.
        const double s = bits == 32 ? 1.0 / 256.0 : bits == 16 ? 200.0 : 1.0;
        // Rows 0-2 and 40-49 are covered by nothing; the second piece runs past the right edge.
        Add(10, 3, 90, 30, bits,
            [=](int x, int y) { return (x + y) % 9 == 0 ? Px{0, 0, 0, 0} : Px{(x % 200) * s, y * s, 7 * s, top}; },
            [](int x, int) { return x < 20 ? 0 : 255 - x; });
        Add(60, 20, 80, 20, bits, [=](int x, int y) { return Px{(3 * x % 150) * s, (y + 100) * s, 40 * s, top}; });
        ZImageCached zeroed(120, 50, 32, bits), blank(120, 50, 32, bits);
        ZICRenderLinear(&m_pieces, &zeroed, &m_abort, &m_pause).run();
        ZICRenderLinear whole(&m_pieces, &blank, &m_abort, &m_pause);
        // Has to be called before run. The caller promises that the output holds nothing worth
        // keeping, so uncovered pixels are written as 0 instead of being left alone.
        whole.OutputIsBlank();
        whole.run();
        ExpectNothingHeld();
        EXPECT_EQ(All(blank), All(zeroed));
        // Column 5 is reached only by the wrapped part of the second piece, which starts at row
        // 20, so row 10 has no weight there. Row 45 lies below both pieces.
        EXPECT_EQ(At(blank, 5, 10), (Px{0, 0, 0, 0}));
        EXPECT_EQ(At(blank, 50, 45), (Px{0, 0, 0, 0}));
    }
}

// Pool of four blocks with three held elsewhere: rows that need two blocks at once
// fail, the others are blended, one exception comes back and no row stays held.
class TightPoolBlend : public BlendFixture
{
protected:
    int PoolMB() const override { return 4; }
};

TEST_F(TightPoolBlend, FailedRowsReleaseTheirRows)
{
    // One thread, so that the number of blocks in use at once depends on the row alone.
    ToolkitModule::threadCount = 1;
    AddFlat(0, 0, 8, 8, 8, {10, 20, 30, 255});
    // Rows 0 to 3 need only the first piece, rows 4 to 7 both pieces at once. This splits the
    // output into rows that can be blended and rows that cannot.
    AddFlat(0, 4, 8, 4, 8, {90, 90, 90, 255}, 200);
    ZImageCached linearOut(8, 8, 32, 8), strongestOut(8, 8, 32, 8);
    {
        // One block each, their first row held.
        std::vector<std::unique_ptr<ZImageCached>> fillers;
        for (int i = 0; i < 3; ++i)
        {
            fillers.push_back(std::make_unique<ZImageCached>(8, 8, 32, 8));
            // A held row pins its block until ReleaseLine, so only one of the four blocks can be
            // exchanged during the blends.
            fillers.back()->GetLineRead(0);
        }
        try
        {
            ZICRenderLinear(&m_pieces, &linearOut, &m_abort, &m_pause).run();
            ADD_FAILURE() << "no failure";
        }
        catch (const ZException& e)
        {
            EXPECT_TRUE(e.Message().startsWith("No more block freeable")) << e.Message().toStdString();
        }
        EXPECT_THROW(ZICRenderPoisson(&m_pieces, &strongestOut, &m_abort, &m_pause).run(), ZException);
        // Released before the checks below, since reading the output needs free blocks as well.
        for (auto& f : fillers)
            f->ReleaseLine(0);
    }
    ExpectNothingHeld();
    // The rows that failed stay 0 rather than half written, and the failure does not disturb the
    // rows above them.
    for (int y = 0; y < 8; ++y)
        EXPECT_EQ(At(linearOut, 3, y), (y < 4 ? Px{10, 20, 30, 255} : Px{0, 0, 0, 0})) << y;
}

// Blending much more than the pool holds spills blocks to disk and back.
class SmallPoolBlend : public BlendFixture
{
protected:
    int PoolMB() const override { return 12; }
};

TEST_F(SmallPoolBlend, SpilledPiecesBlendLikeResidentOnes)
{
    // Each piece takes 700 * 900 * 4 bytes, about 2.5 MB, and the output 5.8 MB. Together that is
    // about 16 MB, more than the pool of 12. The mask rises from 0 at both sides of a piece, so
    // neighbours fade into each other.
    for (int i = 0; i < 4; ++i)
        Add(i * 300, 0, 700, 900, 8,
            [=](int x, int y) { return Px{double((x + i * 50) % 256), double(y % 256), double(i * 60), 255}; },
            [=](int x, int) { return std::min(255, std::min(x, 699 - x)); });
    ZImageCached out(1600, 900, 32, 8);
    ZICRenderLinear(&m_pieces, &out, &m_abort, &m_pause).run();
    ExpectNothingHeld();
    // Where only piece 0 lies, and halfway in the overlap of pieces 0 and 1.
    EXPECT_EQ(At(out, 100, 500), (Px{100, double(500 % 256), 0, 255}));
    // Column 500 is column 500 of piece 0 with mask 199 and column 200 of piece 1 with mask 200;
    // piece 2 starts only at 600. The blue values 0 and 60 therefore mix to about 30, and the
    // tolerance of 1 covers rounding to whole numbers.
    const Px mid = At(out, 500, 10);
    EXPECT_EQ(mid[1], 10.0);
    EXPECT_NEAR(mid[2], 60.0 * 199.0 / (199.0 + 200.0), 1.0);
    EXPECT_EQ(mid[3], 255.0);
}
} // namespace
