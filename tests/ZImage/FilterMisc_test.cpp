// Filling a cached image from a resized in-memory image, joint-bilateral upsampling and
// the separable convolution.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <locale>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

#include <QtCore/QSet>
#include <QtCore/QStringList>

#include "DAzido/TempFileManager.h"
#include "DAzido/ToolkitModule.h"
#include "DAzido/ZException.h"
#include "DAzido/ZPoolMemManager.h"
#include "TestSupport.h"
#include "ZImage/ZImage.h"
#include "ZImage/cache/ZImageCached.h"
#include "ZImage/pyramid/ZImageFilters.h"
#include "support/PyramidFixture.h"

namespace
{
// Checks three ZICExpand operations against results worked out independently here. ResizeFrom is
// held against one ZImage::Resize of the whole picture, while upsampleSolution and
// SymetricConvolution are held against plain per-pixel loops or hand-computed values. Component
// values travel as Pixels: Write and MakeImage put them into cached and in-memory images, and Read
// and ImagePixels bring them back for comparison. Refused calls go through ExpectInvalidBitmap,
// whose returned context lets ExpectDistinct tell one check from another. Resizes and runs with
// different thread counts must agree exactly; integer results compared with the reference loops
// get a tolerance of 1.
class Filters : public PyramidFixture
{
};

using P4 = std::array<double, 4>;

// An in-memory image with the given components, row after row.
std::unique_ptr<ZImage> MakeImage(int w, int h, int type, int bits, const Pixels& v)
{
    // Any depth other than 8 or 16 is written as float. The vector must hold w * h * components
    // values, since it is indexed without a check.
    auto img = std::make_unique<ZImage>(w, h, type, bits, true);
    const int n = w * ZImage::ComponentsOfType(type);
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < n; ++i) {
            // The vector is packed without gaps, whereas the image row is found through Line(y),
            // so the image may use whatever row stride it likes.
            const double x = v[size_t(y) * n + i];
            uint8_t* row = img->Line(y);
            // The integer casts drop the fraction, so 9.7 is stored as 9, and values must already
            // fit the depth. Callers that need the stored values read them back with ImagePixels.
            if (bits == 8)
                row[i] = uint8_t(x);
            else if (bits == 16)
                reinterpret_cast<uint16_t*>(row)[i] = uint16_t(x);
            else
                reinterpret_cast<float*>(row)[i] = float(x);
        }
    return img;
}

// Inverse of MakeImage, giving the components in the same order. The mixed conditional below
// yields float before widening to double, which is exact for 8-bit and 16-bit values because float
// holds integers up to 65535 without loss.
Pixels ImagePixels(const ZImage& img)
{
    Pixels v;
    const int n = img.Width() * img.Components();
    for (int y = 0; y < img.Height(); ++y)
        for (int i = 0; i < n; ++i) {
            const uint8_t* row = img.Line(y);
            v.push_back(img.BitsPerComponent() == 8    ? row[i]
                        : img.BitsPerComponent() == 16 ? reinterpret_cast<const uint16_t*>(row)[i]
                                                       : reinterpret_cast<const float*>(row)[i]);
        }
    return v;
}

// The context of the refusal, so that callers can tell the checks apart.
QString ExpectInvalidBitmap(const std::function<void()>& call, const char* what)
{
    // Only ZException is caught; another exception type escapes to the test framework.
    try {
        call();
        ADD_FAILURE() << what << ": no exception";
    } catch (const ZException& e) {
        EXPECT_EQ(e.Message(), "Invalid Bitmap") << what;
        return e.Context();
    }
    // Reached when nothing was thrown. The failure is already recorded, so the test carries on
    // with an empty context.
    return QString();
}

// A set drops duplicates, so its size falls below the list's as soon as two contexts are equal.
// The joined list is printed to show which ones collided.
void ExpectDistinct(const QStringList& contexts)
{
    EXPECT_EQ(QSet<QString>(contexts.begin(), contexts.end()).size(), contexts.size()) << contexts.join(" | ").toStdString();
}
} // namespace

// ---------------------------------------------------------------------------
// Filling from a resized in-memory image

TEST_F(Filters, ResizeFromRefusesOtherFormatsAndChangesNothing)
{
    ZImageCached dest(6, 4, GFL_RGBA, 8);
    // A uniform fill with a known value makes any write by a refused call visible in the last
    // check.
    Write(dest, Pixels(6 * 4 * 4, 33.0));
    ZImage empty;
    // Each image differs from the destination in one property only, depth or type, so each refusal
    // can be traced to one check.
    ZImage deep(3, 2, GFL_RGBA, 16, true), grey(3, 2, GFL_GREY, 8, true);
    const QString noPicture = ExpectInvalidBitmap([&] { ZICExpand::ResizeFrom(dest, &empty, 0, 0, 0, 0); }, "no picture");
    // The null case has to be refused too, but its context is not compared with the others.
    ExpectInvalidBitmap([&] { ZICExpand::ResizeFrom(dest, nullptr, 0, 0, 0, 0); }, "null");
    const QString type = ExpectInvalidBitmap([&] { ZICExpand::ResizeFrom(dest, &grey, 0, 0, 0, 0); }, "type");
    const QString depth = ExpectInvalidBitmap([&] { ZICExpand::ResizeFrom(dest, &deep, 0, 0, 0, 0); }, "depth");
    ExpectDistinct({noPicture, type, depth});
    EXPECT_EQ(Read(dest), Pixels(6 * 4 * 4, 33.0));
}

TEST_F(Filters, ResizeFromMatchesOneResizeOfTheWhole)
{
    struct Case
    {
        const char* name;
        int W, H, sw, sh, type, bits;
        double sx, sy, ox, oy;
    };
    // A factor of 0 means destination size over source size: the first case gets 40 / 20 = 2
    // across and 30 / 10 = 3 down. The last case mixes a derived 9 / 30 = 0.3 across with a given
    // 0.3 down, where the sizes alone would yield 7 / 20 = 0.35.
    const Case cases[] = {
        {"zero factors from sizes", 40, 30, 20, 10, GFL_RGBA, 8, 0, 0, 0, 0},
        {"given factors and offsets", 33, 17, 12, 9, GFL_GREY, 16, 3.0, 2.0, 0.5, 1.25},
        {"shrinking float", 9, 7, 30, 20, GFL_RGB, 32, 0, 0.3, 2, 0},
    };
    for (const Case& c : cases) {
        const int comps = ZImage::ComponentsOfType(c.type);
        auto src = MakeImage(c.sw, c.sh, c.type, c.bits, Random(c.sw, c.sh, comps, c.bits, 4));
        ZImageCached dest(c.W, c.H, c.type, c.bits);
        ZICExpand::ResizeFrom(dest, src.get(), c.sx, c.sy, c.ox, c.oy);
        ZImage whole;
        // The expected picture gets the derived factors spelled out, so a wrong derivation inside
        // ResizeFrom shows up as different pixels.
        src->Resize(whole, c.W, c.H, ZImage::InterpolationAuto, c.sx == 0 ? double(c.W) / c.sw : c.sx,
                    c.sy == 0 ? double(c.H) / c.sh : c.sy, c.ox, c.oy);
        // Compared for exact equality, floats included: filling the cached image must give the
        // same values as resizing in one go.
        EXPECT_EQ(Read(dest), ImagePixels(whole)) << c.name;
    }
}

TEST_F(Filters, ResizeFromCarriesTheMappingAcrossStrips)
{
    // 8000 bytes a row: strips of 8192 rows, so 8193 rows make two strips.
    const int W = 8000, H = 8193;
    Pixels v(size_t(100) * 129);
    // Steps of 37 modulo 251 make neighbouring pixels and rows differ: row 0 begins 0, 37, 74 and
    // row 1 begins with 186. A row taken from the wrong source position therefore shows.
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = double((i * 37) % 251);
    auto src = MakeImage(100, 129, GFL_GREY, 8, v);
    ZImageCached dest(W, H, GFL_GREY, 8);
    // The strip height follows from the row size, so padding in the rows would move the boundary
    // away from row 8192.
    ASSERT_EQ(dest.BytesPerLine(), 8000);
    // The horizontal factor is derived as 8000 / 100 = 80. The vertical one is given as 64 and not
    // as 8193 / 129, about 63.5, so a second strip that worked out its own factor or restarted the
    // offset would differ.
    ZICExpand::ResizeFrom(dest, src.get(), 0, 64.0, 0, 0.25);
    ZImage whole;
    src->Resize(whole, W, H, ZImage::InterpolationAuto, 80.0, 64.0, 0, 0.25);
    // Samples the top and both sides of the boundary: row 8191 ends the first strip and row 8192
    // is the whole second one.
    for (int y : {0, 1, 8190, 8191, 8192}) {
        ZCachedLine row(dest, y, false);
        EXPECT_EQ(std::memcmp(row.Data(), whole.Line(y), size_t(W)), 0) << "row " << y;
    }
}

// ---------------------------------------------------------------------------
// Joint-bilateral upsampling

namespace
{
double RangeWeight(int i)
{
    const double t = i / 1000.0;
    const double x = (1.0 / (0.1 * std::sqrt(2.0 * M_PI))) * std::exp(-(t * t) / 0.02);
    // Printing with five decimals in scientific form and parsing again rounds the weight to six
    // significant digits, for example 3.98942 for index 0. The classic locale keeps the decimal
    // point the same in both directions, whatever the global locale is.
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(5);
    out << std::scientific << x;
    std::istringstream in(out.str());
    in.imbue(std::locale::classic());
    double r = 0;
    in >> r;
    return r;
}

// Spatial weights for offsets -2 to 2 in both directions, largest at the centre. They add up to
// 571, the divisor used in UpsampleReference.
const int kSpatial[5][5] = {{2, 7, 12, 7, 2}, {7, 31, 52, 31, 7}, {12, 52, 127, 52, 12}, {7, 31, 52, 31, 7}, {2, 7, 12, 7, 2}};

// Turns the difference of one colour component into a range index from -2000 to 2000. Ratio mode
// applies to 32-bit data only; for other depths the flag has no effect.
int Index(double fine, double coarse, int bits, bool ratio)
{
    float f;
    if (bits == 32 && ratio) {
        // The smaller value goes over the larger, so equal non-negative values give 1 and index 0.
        // The added 0.0001 avoids 0 / 0: for 0 against 1 the quotient is about 0.0001 and the
        // index 1999.
        const double q = coarse < fine ? (coarse + 0.0001) / (fine + 0.0001) : (fine + 0.0001) / (coarse + 0.0001);
        f = (1.0f - float(q)) * 2000.0f;
    } else if (bits == 32) {
        f = (float(fine) - float(coarse)) * 1000.0f;
    } else {
        // The scaled difference is a fraction of full range in thousandths, truncated on return: a
        // step of 1 in 8 bits gives 1000 / 255 = 3.92 and so index 3. Even 65535 * 1000 still fits
        // an int.
        f = float(int(fine - coarse) * 1000) / (bits == 8 ? 255.0f : 65535.0f);
    }
    // Clamping comes before the conversion, so a large float difference cannot overflow the int. A
    // difference of 5 gives 5000 and becomes 2000.
    return int(std::max(-2000.0f, std::min(2000.0f, f)));
}

// Computes each output pixel as the weighted mean of the solution over a 5 x 5 window of guide
// pixels. A weight is the spatial factor times one range weight for each of the three colour
// components.
Pixels UpsampleReference(const Pixels& fine, int W, int H, const Pixels& guide, const Pixels& sol, int gW, int gH,
                         int bits, int solBits, bool ratio)
{
    Pixels out(size_t(W) * H, 0.0);
    const float rx = float(gW) / float(W), ry = float(gH) / float(H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const double* p = &fine[(size_t(y) * W + x) * 4];
            // Alpha is only tested for zero and does not scale anything. A fine pixel with alpha 0
            // keeps the initial 0.
            if (p[3] == 0)
                continue;
            // Truncation picks the guide pixel below the fine one: with 13 fine and 4 guide
            // columns, x = 12 gives 3.69 and so column 3.
            const int cx = int(float(x) * rx), cy = int(float(y) * ry);
            double sw = 0, sv = 0;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    const int gx = cx + dx, gy = cy + dy;
                    // Taps outside the guide are skipped, not mirrored or repeated. Dividing by
                    // the sum of the weights used makes up for them.
                    if (gx < 0 || gy < 0 || gx >= gW || gy >= gH)
                        continue;
                    const double* g = &guide[(size_t(gy) * gW + gx) * 4];
                    if (g[3] == 0)
                        continue;
                    double w = kSpatial[dy + 2][dx + 2] / 571.0;
                    for (int c = 0; c < 3; ++c)
                        w *= RangeWeight(Index(p[c], g[c], bits, ratio));
                    sw += w;
                    sv += w * sol[size_t(gy) * gW + gx];
                }
            // Without a usable guide pixel the sum stays 0 and so does the output, which also
            // avoids a division by zero. Integer solutions are truncated, not rounded.
            if (sw != 0)
                out[size_t(y) * W + x] = solBits == 32 ? double(float(sv / sw)) : std::trunc(sv / sw);
        }
    return out;
}
} // namespace

TEST_F(Filters, UpsampleRefusesBadArguments)
{
    ZImageCached fine(8, 8, GFL_RGBA, 8), greyFine(8, 8, GFL_GREY, 8);
    // The valid arguments are built once and each refused call swaps in one bad image, so only the
    // tested property can be the cause.
    auto guide = MakeImage(4, 4, GFL_RGBA, 8, Pixels(64, 9.0));
    auto guide16 = MakeImage(4, 4, GFL_RGBA, 16, Pixels(64, 9.0));
    auto rgbGuide = MakeImage(4, 4, GFL_RGB, 8, Pixels(48, 9.0));
    auto sol = MakeImage(4, 4, GFL_GREY, 8, Pixels(16, 9.0));
    auto smallSol = MakeImage(3, 4, GFL_GREY, 8, Pixels(12, 9.0));
    auto rgbaSol = MakeImage(4, 4, GFL_RGBA, 8, Pixels(64, 9.0));
    ZImage empty;
    const QString fineType =
        ExpectInvalidBitmap([&] { delete ZICExpand::upsampleSolution(greyFine, sol.get(), guide.get(), false); }, "fine grey");
    const QString guideType =
        ExpectInvalidBitmap([&] { delete ZICExpand::upsampleSolution(fine, sol.get(), rgbGuide.get(), false); }, "guide type");
    ExpectInvalidBitmap([&] { delete ZICExpand::upsampleSolution(fine, sol.get(), &empty, false); }, "empty guide");
    const QString solutionType =
        ExpectInvalidBitmap([&] { delete ZICExpand::upsampleSolution(fine, rgbaSol.get(), guide.get(), false); }, "solution type");
    // Each check names its own place.
    ExpectDistinct({fineType, guideType, solutionType});
    ExpectInvalidBitmap([&] { delete ZICExpand::upsampleSolution(fine, sol.get(), guide16.get(), false); }, "guide depth");
    ExpectInvalidBitmap([&] { delete ZICExpand::upsampleSolution(fine, smallSol.get(), guide.get(), false); }, "solution size");
    // The same fine image, guide and solution pass together, which shows that the refusals came
    // from the swapped image. The result takes its width from the fine image and its type from the
    // solution.
    std::unique_ptr<ZImageCached> ok(ZICExpand::upsampleSolution(fine, sol.get(), guide.get(), false));
    EXPECT_EQ(ok->Width(), 8);
    EXPECT_EQ(ok->PixelType(), GFL_GREY);
}

TEST_F(Filters, UpsampleRangeTableValues)
{
    // The far entries are tiny but not zero: at index 2000 the weight is still 5.52095e-87. A
    // guide pixel of a very different colour therefore keeps some weight.
    const std::pair<int, double> known[] = {{0, 3.98942},     {1, 3.98922},      {100, 2.41971},    {200, 0.53991},
                                            {500, 1.48672e-05}, {1000, 7.6946e-22}, {2000, 5.52095e-87}};
    for (auto [i, v] : known) {
        EXPECT_DOUBLE_EQ(RangeWeight(i), v) << i;
        EXPECT_DOUBLE_EQ(RangeWeight(-i), v) << -i;
    }
}

TEST_F(Filters, UpsampleWorkedWeights)
{
    // One fine pixel over a 2 x 1 guide: guide pixel 0 under it (spatial 127), pixel 1
    // beside it (spatial 52). Solutions 10 and 110.
    struct Case
    {
        const char* name;
        int bits;
        bool ratio;
        P4 fine, g0, g1;
        int index1; // range index of the differing component of guide pixel 1; -1: no weight
        double fixed; // expected result when not from the weights (< 0: use the weights)
    };
    // In the first case both colours match, so only the spatial weights count: (10 * 127 + 110 *
    // 52) / 179 is about 39.05. The guide alpha of 9 there must not reduce the weight, because
    // only an alpha of 0 excludes a pixel.
    const Case cases[] = {
        {"equal colours", 8, false, {100, 100, 100, 255}, {100, 100, 100, 255}, {100, 100, 100, 9}, 0, -1},
        {"8-bit difference 255", 8, false, {255, 7, 7, 255}, {255, 7, 7, 255}, {0, 7, 7, 255}, 1000, -1},
        {"8-bit difference 1", 8, false, {101, 7, 7, 255}, {101, 7, 7, 255}, {100, 7, 7, 255}, 3, -1},
        {"16-bit difference", 16, false, {30000, 7, 7, 1}, {30000, 7, 7, 1}, {20000, 7, 7, 1}, 152, -1},
        {"ratio 0 against 1", 32, true, {0, 0.5, 0.5, 1}, {0, 0.5, 0.5, 1}, {1, 0.5, 0.5, 1}, 1999, -1},
        {"float difference beyond the table", 32, false, {5, 0.5, 0.5, 1}, {5, 0.5, 0.5, 1}, {0, 0.5, 0.5, 1}, 2000, -1},
        {"negative colour by ratio", 32, true, {-3, 0.5, 0.5, 1}, {-3, 0.5, 0.5, 1}, {1, 0.5, 0.5, 1}, 2000, -1},
        {"guide alpha 0 adds nothing", 8, false, {100, 100, 100, 255}, {100, 100, 100, 255}, {100, 100, 100, 0}, -1, -1},
        {"fine alpha 0", 8, false, {100, 100, 100, 0}, {100, 100, 100, 255}, {100, 100, 100, 255}, 0, 0},
        {"no guide coverage", 32, true, {1, 1, 1, 1}, {1, 1, 1, 0}, {1, 1, 1, 0}, 0, 0},
    };
    for (const Case& c : cases) {
        ZImageCached fine(1, 1, GFL_RGBA, c.bits);
        Write(fine, Pixels(c.fine.begin(), c.fine.end()));
        Pixels g(c.g0.begin(), c.g0.end());
        g.insert(g.end(), c.g1.begin(), c.g1.end());
        auto guide = MakeImage(2, 1, GFL_RGBA, c.bits, g);
        // A 32-bit solution gives an untruncated result, so small weight differences remain
        // visible.
        auto sol = MakeImage(2, 1, GFL_GREY, 32, {10, 110});
        std::unique_ptr<ZImageCached> out(ZICExpand::upsampleSolution(fine, sol.get(), guide.get(), c.ratio));
        const double got = Read(*out)[0];
        double want = c.fixed;
        if (want < 0) {
            const double w0 = 127.0 / 571.0;
            // The two matching components contribute the same factors to both pixels and cancel in
            // the quotient. What remains is the range weight of the differing component relative
            // to that of index 0.
            const double w1 = c.index1 < 0 ? 0.0 : RangeWeight(c.index1) / RangeWeight(0) * 52.0 / 571.0;
            want = (10 * w0 + 110 * w1) / (w0 + w1);
        }
        // The tolerance is relative above 1 and absolute below, which also suits the cases
        // expecting 0.
        EXPECT_NEAR(got, want, 1e-5 * std::max(1.0, want)) << c.name;
    }
}

TEST_F(Filters, UpsampleMatchesDoubleReferenceForEveryDepthPair)
{
    struct Geometry
    {
        int W, H, gW, gH;
    };
    // Covers a guide smaller than the fine image, one of equal size, and one that is narrower but
    // taller (5 rows against 4), where the vertical step exceeds one guide pixel.
    const Geometry geometries[] = {{13, 11, 4, 3}, {6, 6, 6, 6}, {9, 4, 2, 5}};
    unsigned seed = 40;
    for (int bits : {8, 16, 32})
        for (int solBits : {8, 16, 32})
            for (bool ratio : {false, true})
                for (const Geometry& g : geometries) {
                    // Skipped before any random data is drawn, since Index ignores the ratio flag
                    // for integer depths.
                    if (ratio && bits != 32)
                        continue;
                    // Neighbouring colours alike enough that several taps weigh in.
                    Pixels f = Random(g.W, g.H, 4, bits, seed++);
                    Pixels gd = Random(g.gW, g.gH, 4, bits, seed++);
                    // Colours are pulled to a twentieth of their spread around mid-range, while
                    // alpha, every fourth value, is left alone. With the full spread the range
                    // weights would fall so fast that mostly one tap would decide the result.
                    for (size_t i = 0; i < f.size(); ++i)
                        if (i % 4 != 3)
                            f[i] = std::floor(Max(bits) * 0.5 + (f[i] - Max(bits) * 0.5) * 0.05) + (bits == 32 ? 0.1 * f[i] : 0);
                    for (size_t i = 0; i < gd.size(); ++i)
                        if (i % 4 != 3)
                            gd[i] = std::floor(Max(bits) * 0.5 + (gd[i] - Max(bits) * 0.5) * 0.05) + (bits == 32 ? 0.1 * gd[i] : 0);
                    ZImageCached fine(g.W, g.H, GFL_RGBA, bits);
                    Write(fine, f);
                    // The reference has to work on the values as stored, after conversion to the
                    // depth of the image. The guide is read back for the same reason.
                    f = Read(fine);
                    auto guide = MakeImage(g.gW, g.gH, GFL_RGBA, bits, gd);
                    gd = ImagePixels(*guide);
                    auto sol = MakeImage(g.gW, g.gH, GFL_GREY, solBits, Random(g.gW, g.gH, 1, solBits, seed++));
                    const Pixels s = ImagePixels(*sol);
                    std::unique_ptr<ZImageCached> out(ZICExpand::upsampleSolution(fine, sol.get(), guide.get(), ratio));
                    ASSERT_EQ(out->BitsPerComponent(), solBits);
                    const std::string what = "bits " + std::to_string(bits) + "/" + std::to_string(solBits) + " ratio " +
                                             std::to_string(ratio) + " " + std::to_string(g.W) + "x" + std::to_string(g.H);
                    // Integer results may differ by 1, because a tiny difference in the quotient
                    // can put it on the other side of a whole number before truncation.
                    ExpectNear(Read(*out), UpsampleReference(f, g.W, g.H, gd, s, g.gW, g.gH, bits, solBits, ratio),
                               solBits == 32 ? 1e-5 : 1.0, what.c_str());
                }
}

TEST_F(Filters, UpsampleOneThreadAndManyThreadsIdentical)
{
    ZImageCached fine(211, 97, GFL_RGBA, 32);
    Write(fine, Random(211, 97, 4, 32, 77));
    auto guide = MakeImage(53, 25, GFL_RGBA, 32, Random(53, 25, 4, 32, 78));
    auto sol = MakeImage(53, 25, GFL_GREY, 8, Random(53, 25, 1, 8, 79));
    std::vector<QByteArray> out[2];
    for (int run = 0; run < 2; ++run) {
        // The thread count is static state of ToolkitModule, so it is set before each call: 1
        // thread first, then 5.
        ToolkitModule::threadCount = run == 0 ? 1 : 5;
        std::unique_ptr<ZImageCached> r(ZICExpand::upsampleSolution(fine, sol.get(), guide.get(), true));
        out[run] = Bytes(*r);
    }
    // Compares raw bytes, so no rounding difference from splitting the work is accepted.
    EXPECT_TRUE(out[0] == out[1]);
}

// ---------------------------------------------------------------------------
// Separable convolution

namespace
{
// Runs the horizontal pass into m without rounding, then the vertical pass, and scales, rounds and
// clamps once at the end. Rounding between the passes would add error of its own.
Pixels ConvolveReference(const Pixels& s, int W, int H, int C, const std::vector<float>& k, int radius, float scale)
{
    Pixels m(s.size(), 0.0), d(s.size(), 0.0);
    const int n = int(k.size());
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int t = 0; t < n; ++t) {
                // Tap t reads position x - radius + t, so the radius says which tap lies on the
                // pixel. Taps outside the image are dropped and the rest is not renormalised,
                // which darkens the borders.
                const int c = x - radius + t;
                if (c >= 0 && c < W)
                    for (int i = 0; i < C; ++i)
                        m[(size_t(y) * W + x) * C + i] += k[size_t(t)] * s[(size_t(y) * W + c) * C + i];
            }
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int i = 0; i < C; ++i) {
                double acc = 0;
                for (int t = 0; t < n; ++t) {
                    const int r = y - radius + t;
                    if (r >= 0 && r < H)
                        acc += k[size_t(t)] * m[(size_t(r) * W + x) * C + i];
                }
                // Halves round up through floor(x + 0.5), and the clamp follows the rounding.
                d[(size_t(y) * W + x) * C + i] = std::min(255.0, std::max(0.0, std::floor(acc * scale + 0.5)));
            }
    return d;
}
} // namespace

TEST_F(Filters, ConvolutionWorkedValues)
{
    struct Case
    {
        const char* name;
        std::vector<float> kernel;
        int radius;
        float scale;
        double value;
        int x, y;
        double want;
    };
    // The corner case loses one tap of 0.25 in each pass: 200 * 0.75 * 0.75 = 112.5, which rounds
    // to 113. At the top edge only the vertical pass loses one, giving 150. With scale 0.5, the
    // value 5 becomes 2.5 and then 3.
    const Case cases[] = {
        {"interior unchanged", {0.25f, 0.5f, 0.25f}, 1, 1.0f, 200, 2, 2, 200},
        {"corner loses missing taps", {0.25f, 0.5f, 0.25f}, 1, 1.0f, 200, 0, 0, 113},
        {"edge loses one side", {0.25f, 0.5f, 0.25f}, 1, 1.0f, 200, 2, 0, 150},
        {"unit kernel", {1.0f}, 0, 1.0f, 77, 4, 3, 77},
        {"half scale rounds up", {1.0f}, 0, 0.5f, 5, 1, 1, 3},
        {"sums above 255 are clamped", {1.0f}, 0, 3.0f, 100, 1, 1, 255},
        {"negative results are clamped", {1.0f}, 0, -1.0f, 100, 1, 1, 0},
    };
    for (const Case& c : cases) {
        ZImageCached img(5, 5, GFL_RGB, 8);
        Write(img, Pixels(5 * 5 * 3, c.value));
        ZICExpand::SymetricConvolution(img, c.kernel.data(), int(c.kernel.size()), c.radius, c.scale);
        const Pixels d = Read(img);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(d[(size_t(c.y) * 5 + c.x) * 3 + i], c.want) << c.name;
    }
}

TEST_F(Filters, ConvolutionMatchesDoubleReference)
{
    const std::vector<float> kernel = {0.05f, 0.25f, 0.4f, 0.25f, 0.05f};
    unsigned seed = 60;
    for (int type : {GFL_GREY, GFL_RGB, GFL_RGBA})
        for (auto [w, h] : {std::pair{17, 13}, std::pair{2, 9}, std::pair{1, 1}}) {
            const int C = ZImage::ComponentsOfType(type);
            ZImageCached img(w, h, type, 8);
            Write(img, Random(w, h, C, 8, seed++));
            // The convolution works in place, so the input must be read before the call.
            const Pixels in = Read(img);
            ZICExpand::SymetricConvolution(img, kernel.data(), 5, 2, 0.9f);
            ExpectNear(Read(img), ConvolveReference(in, w, h, C, kernel, 2, 0.9f), 1.0,
                       ("type " + std::to_string(type) + " " + std::to_string(w) + "x" + std::to_string(h)).c_str());
        }
}

TEST_F(Filters, ConvolutionRefusesOtherDepths)
{
    const float k[1] = {1.0f};
    for (int bits : {16, 32}) {
        ZImageCached img(4, 4, GFL_GREY, bits);
        Write(img, Pixels(16, 3.0));
        ExpectInvalidBitmap([&] { ZICExpand::SymetricConvolution(img, k, 1, 0, 1.0f); }, "depth");
        // The refusal has to come before any pixel is touched.
        EXPECT_EQ(Read(img), Pixels(16, 3.0));
    }
    ZImageCached img(4, 4, GFL_GREY, 8);
    ExpectInvalidBitmap([&] { ZICExpand::SymetricConvolution(img, nullptr, 3, 1, 1.0f); }, "no kernel");
}

TEST_F(Filters, ConvolutionFailureInFirstPassLeavesImageUnchanged)
{
    const int wide = 65536;
    ZImageCached img(wide, 4, GFL_GREY, 8);
    Pixels v(size_t(wide) * 4);
    // The ramp drops from 199 to 0 again and again. The kernel would smooth those jumps, so even a
    // partly written result would differ from the input.
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = double(i % 200);
    Write(img, v);
    // 256 KiB working rows; every pool block but one pinned.
    ZPoolMemManager* pool = ZPoolMemManager::instance();
    // The step of LinesPerBlock puts each locked line into a block of its own. This happens after
    // the image is written, because hardly any pool space is left afterwards.
    ZImageCached pin(wide, 64 * pool->BlockCount(), GFL_GREY, 8);
    const int step = pin.LinesPerBlock();
    for (int b = 0; b < pool->BlockCount() - 1; ++b)
        pin.LockLineConst(b * step);
    const float k[3] = {0.25f, 0.5f, 0.25f};
    try {
        ZICExpand::SymetricConvolution(img, k, 3, 1, 1.0f);
        ADD_FAILURE() << "no exception";
    } catch (const ZException& e) {
        EXPECT_EQ(e.Message(), "No more block freeable :\nnot enough memory available\nor too many threads used");
    }
    // The test's own locks must go first, so that the next check sees only lines the failed call
    // might have left pinned. The same lines are released as were locked.
    for (int b = 0; b < pool->BlockCount() - 1; ++b)
        pin.ReleaseLine(b * step);
    ExpectNothingPinned();
    EXPECT_EQ(Read(img), v);
}

TEST_F(Filters, ConvolutionOneThreadAndManyThreadsIdentical)
{
    const std::vector<float> kernel = {0.1f, 0.2f, 0.4f, 0.2f, 0.1f};
    std::vector<QByteArray> out[2];
    for (int run = 0; run < 2; ++run) {
        ToolkitModule::threadCount = run == 0 ? 1 : 7;
        // The image is created anew for each run, since the convolution overwrites it. The fixed
        // seed gives both runs the same input.
        ZImageCached img(123, 87, GFL_RGBA, 8);
        Write(img, Random(123, 87, 4, 8, 5));
        ZICExpand::SymetricConvolution(img, kernel.data(), 5, 2, 1.0f);
        out[run] = Bytes(img);
    }
    EXPECT_TRUE(out[0] == out[1]);
}
