// Resize by linear interpolation and super-sampling with factors and offsets,
// against a plain double-precision reference of the same mapping and against
// OpenCV's resize where that computes the same thing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "DAzido/ToolkitModule.h"
#include "DAzido/ZException.h"
#include "ZImage/ZImage.h"
#include "support/ExceptionMessage.h"

namespace
{
// Resizes small random or smooth images with ZImage::Resize and compares the pixels with
// independent answers. Two double-precision references compute each pixel straight from the
// mapping and allow for rounding, OpenCV gives an outside opinion, and a float version with a
// fixed order of additions must agree bit for bit. Other tests compare Resize with itself: strips
// against the whole, one thread against four, automatic against chosen interpolation. Pixels are
// read as doubles whatever their depth, so one comparison serves 8, 16 and 32 bits. Throughout, 0
// asks for automatic interpolation, 2 is linear and 8 is averaging over the covered area.
double Sample(const ZImage& image, int x, int y, int c)
{
    // The address goes through Line() and the pixel stride, so padding at the end of rows does not
    // matter. The wider components are copied out with memcpy, which needs no alignment.
    const uint8_t* p = image.Line(y) + std::ptrdiff_t(x) * image.BytesPerPixel();
    switch (image.BitsPerComponent()) {
    case 8: return p[c];
    case 16: { uint16_t v; std::memcpy(&v, p + 2 * c, 2); return v; }
    default: { float v; std::memcpy(&v, p + 4 * c, 4); return v; }
    }
}

void FillRandom(ZImage& image, unsigned seed)
{
    // A fixed seed makes the picture the same on each run, so a failure can be repeated. Integer
    // components take the low bits of the generator and cover their full range; floats stay in [0,
    // 1).
    std::mt19937 rng(seed);
    for (int y = 0; y < image.Height(); ++y) {
        uint8_t* row = image.Line(y);
        for (int i = 0; i < image.Width() * image.Components(); ++i) {
            switch (image.BitsPerComponent()) {
            case 8: row[i] = uint8_t(rng()); break;
            case 16: reinterpret_cast<uint16_t*>(row)[i] = uint16_t(rng()); break;
            default: reinterpret_cast<float*>(row)[i] = std::uniform_real_distribution<float>(0.f, 1.f)(rng); break;
            }
        }
    }
}

// A smooth picture: resampling differences stay small and visible.
void FillSmooth(ZImage& image)
{
    // Full scale of the depth, so that the same wave fills 8-bit, 16-bit and float images alike.
    const double full = image.BitsPerComponent() == 8 ? 255 : image.BitsPerComponent() == 16 ? 65535 : 1;
    for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x)
            for (int c = 0; c < image.Components(); ++c) {
                // The wave stays between 0.1 and 0.9 of full scale, about 26 to 230 in 8 bits, so
                // nothing clips. The phase shift by c gives each channel its own pattern, which
                // makes swapped channels show.
                const double v = full * (0.5 + 0.4 * std::sin(0.13 * x + 0.7 * c) * std::cos(0.09 * y - 0.3 * c));
                uint8_t* p = image.Line(y) + std::ptrdiff_t(x) * image.BytesPerPixel();
                switch (image.BitsPerComponent()) {
                case 8: p[c] = uint8_t(std::lround(v)); break;
                case 16: reinterpret_cast<uint16_t*>(p)[c] = uint16_t(std::lround(v)); break;
                default: reinterpret_cast<float*>(p)[c] = float(v); break;
                }
            }
}

// Reference: destination = factor * (source - offset), pixel i covering [i, i + 1).
double RefLinear(const ZImage& s, int x, int y, int c, double fx, double fy, double ox, double oy)
{
    // Turns a source coordinate into two neighbours and a weight. Clamping to the outermost pixel
    // centres repeats the edge pixel outside the image; at u = n - 1 both indices are the last
    // pixel and t is 0, so no read goes past the end.
    auto axis = [](double u, int n, int& i0, int& i1, double& t) {
        u = std::clamp(u, 0.0, double(n - 1));
        i0 = int(std::floor(u));
        i1 = std::min(i0 + 1, n - 1);
        t = u - i0;
    };
    int x0, x1, y0, y1;
    double tx, ty;
    // Pixel centres lie at + 0.5, hence the shift before and after the division. With factor 0.5
    // and no offset, destination pixel 0 gives 0.5 / 0.5 - 0.5 = 0.5, halfway between source
    // pixels 0 and 1.
    axis((x + 0.5) / fx + ox - 0.5, s.Width(), x0, x1, tx);
    axis((y + 0.5) / fy + oy - 0.5, s.Height(), y0, y1, ty);
    const double top = (1 - tx) * Sample(s, x0, y0, c) + tx * Sample(s, x1, y0, c);
    const double bottom = (1 - tx) * Sample(s, x0, y1, c) + tx * Sample(s, x1, y1, c);
    return (1 - ty) * top + ty * bottom;
}

// Averages the source rectangle that the destination pixel covers, each source pixel weighted by
// its overlap. With factor 0.4, pixel 1 covers 2.5 to 5 and takes half of pixel 2 and all of
// pixels 3 and 4, divided by 2.5.
double RefArea(const ZImage& s, int x, int y, int c, double fx, double fy, double ox, double oy)
{
    auto span = [](int i, double f, double o, int n, double& a, double& b) {
        // Clipping happens before the area is taken, so a footprint hanging over the edge is
        // averaged over its inner part only and does not darken.
        a = std::clamp(i / f + o, 0.0, double(n));
        b = std::clamp((i + 1) / f + o, 0.0, double(n));
        if (b <= a) { // outside: the nearest edge pixel
            a = (i / f + o) <= 0 ? 0 : n - 1;
            // A width of one keeps the divisor in the final average from being zero.
            b = a + 1;
        }
    };
    double ax, bx, ay, by;
    span(x, fx, ox, s.Width(), ax, bx);
    span(y, fy, oy, s.Height(), ay, by);
    double sum = 0;
    for (int j = int(std::floor(ay)); j < int(std::ceil(by)); ++j)
        for (int i = int(std::floor(ax)); i < int(std::ceil(bx)); ++i) {
            const double w = (std::min(bx, i + 1.0) - std::max(ax, double(i)))
                           * (std::min(by, j + 1.0) - std::max(ay, double(j)));
            if (w > 0)
                sum += w * Sample(s, i, j, c);
        }
    // The clipped area equals the sum of the weights, so a constant image keeps its value.
    return sum / ((bx - ax) * (by - ay));
}

// Largest difference between two images of one format.
double MaxDifference(const ZImage& a, const ZImage& b)
{
    // A size mismatch is recorded without stopping, because the ASSERT macros cannot be used in a
    // function that returns a value.
    EXPECT_EQ(a.Width(), b.Width());
    EXPECT_EQ(a.Height(), b.Height());
    double worst = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
            for (int c = 0; c < a.Components(); ++c)
                worst = std::max(worst, std::abs(Sample(a, x, y, c) - Sample(b, x, y, c)));
    return worst;
}

// Stricter than a tolerance: floats must agree in each bit. Only the pixel bytes of a row are
// compared, so differing row padding does not count, and neither does the Type() of the images.
bool SameBytes(const ZImage& a, const ZImage& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.BytesPerPixel() != b.BytesPerPixel())
        return false;
    for (int y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.Line(y), b.Line(y), size_t(a.Width()) * a.BytesPerPixel()) != 0)
            return false;
    return true;
}

cv::Mat View(const ZImage& image)
{
    // The Mat is a header over the image's own memory, with BytesPerLine as its step. What OpenCV
    // writes through it lands in the image, which must therefore outlive the Mat.
    const int depth = image.BitsPerComponent() == 8 ? CV_8U : image.BitsPerComponent() == 16 ? CV_16U : CV_32F;
    return cv::Mat(image.Height(), image.Width(), CV_MAKETYPE(depth, image.Components()), image.Data(),
                   size_t(image.BytesPerLine()));
}

bool IsZero(const ZImage& image)
{
    // Looks at pixel bytes only; row padding may hold anything.
    for (int y = 0; y < image.Height(); ++y)
        for (int i = 0; i < image.Width() * image.BytesPerPixel(); ++i)
            if (image.Line(y)[i] != 0)
                return false;
    return true;
}
} // namespace

TEST(Resize, SameSizeIsAnExactCopy)
{
    ZImage src(400, 300, ZImage::RGB, 8);
    FillRandom(src, 1);
    ZImage dst;
    // Taken at their word, factor 2 and offset 5 would place the first pixel at source coordinate
    // 0.5 / 2 + 5 - 0.5 = 4.75. An exact copy shows that an unchanged size overrides both.
    src.Resize(dst, 400, 300, 0, 2.0, 2.0, 5.0, 5.0);
    EXPECT_TRUE(SameBytes(src, dst));
    EXPECT_TRUE(dst.OwnsPixels());
}

TEST(Resize, AutomaticInterpolationFollowsTheFactors)
{
    ZImage src(400, 300, ZImage::Grey, 32);
    FillRandom(src, 2);
    // At exactly half size both methods average 2 x 2 pixels: no difference to see.
    struct Case { int w, h, expected; bool methodsDiffer; };
    // One factor above 1 is enough for linear: 800 x 150 enlarges x by 2 and halves y, and still
    // expects 2. With both factors below 1, as in 300 x 200, area averaging is expected.
    for (const Case& c : {Case{200, 150, 8, false}, Case{800, 150, 2, true}, Case{400, 600, 2, true},
                          Case{300, 200, 8, true}}) {
        ZImage automatic, chosen, other;
        src.Resize(automatic, c.w, c.h, 0);
        src.Resize(chosen, c.w, c.h, c.expected);
        // Comparing with the method not expected proves that the match above tells the two apart.
        src.Resize(other, c.w, c.h, c.expected == 2 ? 8 : 2);
        EXPECT_TRUE(SameBytes(automatic, chosen)) << c.w << "x" << c.h;
        if (c.methodsDiffer) {
            EXPECT_FALSE(SameBytes(automatic, other)) << c.w << "x" << c.h;
        }
        EXPECT_EQ(automatic.Type(), ZImage::Grey);
        EXPECT_EQ(automatic.BitsPerComponent(), 32);
    }
}

TEST(Resize, OffsetsSelectTheSourceRegion)
{
    // Factors 0.5 and offsets (0, 100): rows 100 to 199 reduced by half.
    ZImage src(400, 300, ZImage::RGBA, 16);
    FillRandom(src, 3);
    ZImage band(400, 100, ZImage::RGBA, 16);
    src.CopyRect(0, 100, 400, 100, band, 0, 0);

    ZImage strip, expected;
    // Row 0 covers source rows 100 to 102 and row 49 covers 198 to 200, so no footprint leaves the
    // band and its edges cannot influence the result. That is why the bytes can be equal.
    // Automatic interpolation resolves to 8 here, as both factors are 0.5.
    src.Resize(strip, 200, 50, 0, 0.5, 0.5, 0.0, 100.0);
    band.Resize(expected, 200, 50, 8);
    EXPECT_TRUE(SameBytes(strip, expected));
}

TEST(Resize, StripsJoinIntoTheWholeResult)
{
    // The per-strip vertical offset y0 / factor continues one mapping across strips.
    for (double factor : {1.7, 0.37}) {
        for (int interpolation : {0, 2, 8}) {
            ZImage src(97, 61, ZImage::RGB, 32);
            FillSmooth(src);
            // The sizes are truncated, 164 x 103 for factor 1.7, and 164 / 97 is not 1.7. The
            // factors must be passed explicitly, or whole and strips would each derive their own.
            const int w = int(97 * factor), h = int(61 * factor);
            ZImage whole;
            src.Resize(whole, w, h, interpolation, factor, factor, 0.0, 0.0);
            const int strip = 7;
            for (int y0 = 0; y0 < h; y0 += strip) {
                // The last strip may be shorter: 103 rows leave 5 after fourteen strips of 7.
                const int n = std::min(strip, h - y0);
                ZImage part;
                // Row r of the strip starts at r / factor + y0 / factor, which is where row y0 + r
                // of the whole starts. The two sums can round differently, so the comparison below
                // allows 1e-5 instead of asking for equal bits.
                src.Resize(part, w, n, interpolation, factor, factor, 0.0, y0 / factor);
                for (int r = 0; r < n; ++r)
                    for (int i = 0; i < w * 3; ++i)
                        ASSERT_NEAR(reinterpret_cast<const float*>(part.Line(r))[i],
                                    reinterpret_cast<const float*>(whole.Line(y0 + r))[i], 1e-5)
                            << "factor " << factor << " interpolation " << interpolation << " row " << y0 + r;
            }
        }
    }
}

TEST(Resize, MatchesTheReferenceForEveryFormat)
{
    struct Mapping { int w, h; double fx, fy, ox, oy; };
    // A factor of 0 stands for the ratio of the sizes. In the fourth mapping y runs from -2.5 to
    // about 24.2 over a source of 23 rows, so both the top and the bottom edge are crossed.
    const Mapping mappings[] = {
        {23, 17, 0, 0, 0, 0},            // down by about 2.6
        {80, 50, 0, 0, 0, 0},            // up by about 2.2
        {61, 9, 0, 0, 0, 0},             // up in x, down in y
        {30, 20, 1.5, 0.75, 3.25, -2.5}, // explicit factors and offsets reaching past the source
        {12, 12, 0.25, 0.25, 1.0, 2.0},
    };
    for (int type : {ZImage::Grey, ZImage::RGB, ZImage::RGBA})
        for (int bits : {8, 16, 32}) {
            ZImage src(37, 23, type, bits);
            FillRandom(src, unsigned(type * bits));
            // Integer results: the reference rounded, plus the float sums' error.
            const double tolerance = bits == 32 ? 1e-5 : bits == 16 ? 0.52 : 0.501;
            for (const Mapping& m : mappings)
                for (int interpolation : {2, 8}) {
                    ZImage dst;
                    src.Resize(dst, m.w, m.h, interpolation, m.fx, m.fy, m.ox, m.oy);
                    // The references need a real factor, so the zero is resolved here to the ratio
                    // that Resize is expected to use.
                    const double fx = m.fx ? m.fx : double(m.w) / src.Width();
                    const double fy = m.fy ? m.fy : double(m.h) / src.Height();
                    double worst = 0;
                    for (int y = 0; y < m.h; ++y)
                        for (int x = 0; x < m.w; ++x)
                            for (int c = 0; c < dst.Components(); ++c) {
                                const double want = interpolation == 2
                                    ? RefLinear(src, x, y, c, fx, fy, m.ox, m.oy)
                                    : RefArea(src, x, y, c, fx, fy, m.ox, m.oy);
                                worst = std::max(worst, std::abs(Sample(dst, x, y, c) - want));
                            }
                    EXPECT_LE(worst, tolerance) << "type " << type << " bits " << bits << " to " << m.w << "x"
                                                << m.h << " interpolation " << interpolation;
                }
        }
}

TEST(Resize, FewWideFootprintsFarOutsideTheSource)
{
    // The first destination pixel covers the whole source, the others lie beyond it.
    for (int type : {ZImage::Grey, ZImage::RGB}) {
        ZImage src(400, 3, type, 32);
        FillRandom(src, 11);
        ZImage dst;
        // Pixel 0 covers 0 to 1000, clipped to the 400 source columns, while pixel 1 already
        // starts at 1000. All later pixels therefore repeat column 399.
        src.Resize(dst, 3000, 3, 8, 0.001, 1.0, 0.0, 0.0);
        for (int x : {0, 1, 2999})
            for (int c = 0; c < dst.Components(); ++c)
                EXPECT_NEAR(Sample(dst, x, 1, c), RefArea(src, x, 1, c, 0.001, 1.0, 0.0, 0.0), 1e-5) << x;
        // A lone edge pixel has weight 1 in both directions, so the float must come through
        // unchanged, not merely close.
        EXPECT_EQ(Sample(dst, 2999, 2, 0), Sample(src, 399, 2, 0));
    }
}

TEST(Resize, AgreesWithOpenCV)
{
    struct Case { int bits, channels, w, h, cvInterpolation, ours; double tolerance; };
    const Case cases[] = {
        {32, 3, 211, 97, cv::INTER_LINEAR, 2, 1e-4},  // up
        {32, 4, 41, 29, cv::INTER_LINEAR, 2, 1e-4},   // down, plain linear
        {32, 1, 25, 15, cv::INTER_AREA, 8, 1e-4},     // down by exactly 4
        {32, 3, 33, 20, cv::INTER_AREA, 8, 1e-4},     // down by a fraction
        {8, 3, 211, 97, cv::INTER_LINEAR, 2, 1.0},    // OpenCV rounds its weights to 11 bits
        {8, 4, 25, 15, cv::INTER_AREA, 8, 1.0},
        {16, 1, 33, 20, cv::INTER_AREA, 8, 1.0},
    };
    for (const Case& c : cases) {
        const int type = c.channels == 1 ? ZImage::Grey : c.channels == 3 ? ZImage::RGB : ZImage::RGBA;
        ZImage src(100, 60, type, c.bits);
        FillSmooth(src);
        ZImage ours;
        // No factors are passed, so both libraries derive them from the sizes and use the same
        // mapping.
        src.Resize(ours, c.w, c.h, c.ours);
        ZImage theirs(c.w, c.h, type, c.bits);
        cv::Mat out = View(theirs);
        cv::resize(View(src), out, cv::Size(c.w, c.h), 0, 0, c.cvInterpolation);
        // cv::resize allocates new memory if the given Mat does not fit in size or type. The same
        // data pointer proves that the result went into theirs, which is what gets compared.
        ASSERT_EQ(out.data, theirs.Data());
        EXPECT_LE(MaxDifference(ours, theirs), c.tolerance)
            << c.bits << " bits, " << c.channels << " channels to " << c.w << "x" << c.h;
    }
}

TEST(Resize, ParallelAndSerialResultsAreIdentical)
{
    // The target reduces x and enlarges y. How the rows are divided among threads must not reach
    // the pixels, so the bytes have to be equal.
    ZImage src(640, 480, ZImage::RGBA, 8);
    FillRandom(src, 4);
    // The thread count is shared by the whole process and is put back at the end. EXPECT_TRUE
    // carries on after a failure, so a mismatch does not skip the restoring line.
    const int saved = ToolkitModule::threadCount;
    for (int interpolation : {2, 8}) {
        ZImage one, four;
        ToolkitModule::threadCount = 1;
        src.Resize(one, 333, 777, interpolation);
        ToolkitModule::threadCount = 4;
        src.Resize(four, 333, 777, interpolation);
        EXPECT_TRUE(SameBytes(one, four));
    }
    ToolkitModule::threadCount = saved;
}

TEST(Resize, WhatCannotBeResampledStaysCleared)
{
    ZImage indexed(40, 30, 4, 8);
    // With a source free of zeros, any pixel that was copied or averaged would show up in the
    // result.
    std::memset(indexed.Data(), 0x77, size_t(indexed.BytesPerLine()) * 30);
    ZImage dst;
    indexed.Resize(dst, 20, 15);
    EXPECT_EQ(dst.Width(), 20);
    EXPECT_EQ(dst.Height(), 15);
    EXPECT_EQ(dst.Type(), 4);
    EXPECT_TRUE(IsZero(dst));

    ZImage rgb(40, 30, ZImage::RGB, 8);
    std::memset(rgb.Data(), 0x77, size_t(rgb.BytesPerLine()) * 30);
    // Not a number, a negative and an infinite factor each leave a cleared image of the requested
    // size, without an exception.
    for (double bad : {std::nan(""), -2.0, HUGE_VAL}) {
        rgb.Resize(dst, 20, 15, 0, bad, 0.5);
        EXPECT_TRUE(IsZero(dst)) << bad;
        // A negative offset is valid, so -2 is left out. The test is written as a negation because
        // NaN fails every comparison and would be dropped by bad >= 0.
        if (!(bad < 0)) {
            rgb.Resize(dst, 20, 15, 0, 0.5, 0.5, bad, 0.0);
            EXPECT_TRUE(IsZero(dst)) << bad;
        }
    }
    rgb.Resize(dst, 20, 15, 5); // no such interpolation
    EXPECT_TRUE(IsZero(dst));
    // The counterpart: the same source with a valid request gives pixels that are not zero.
    rgb.Resize(dst, 20, 15, 8);
    EXPECT_FALSE(IsZero(dst));
}

TEST(Resize, Failures)
{
    ZImage empty, dst;
    // Caught by hand, since the message and the context of the exception are both examined. An
    // empty source throws with no message text, only a context.
    try {
        empty.Resize(dst, 10, 10);
        ADD_FAILURE() << "no exception";
    } catch (const ZException& e) {
        EXPECT_TRUE(e.Message().isEmpty());
        EXPECT_TRUE(e.Context().startsWith(QStringLiteral("File: ")));
    }
    try {
        empty.ResizeInPlace(10, 10);
        ADD_FAILURE() << "no exception";
    } catch (const ZException& e) {
        EXPECT_TRUE(e.Message().isEmpty());
    }
    ZImage src(10, 10, ZImage::Grey, 8, true);
    // Source and destination must be different objects. The refusal comes before anything is
    // changed, as the width of 10 afterwards shows.
    EXPECT_EQ(MessageOf([&] { src.Resize(src, 5, 5); }), "Invalid Parameter");
    EXPECT_EQ(src.Width(), 10);
}

TEST(Resize, InPlaceLeavesAnOutsideBufferAlone)
{
    std::vector<uint8_t> buffer(64 * 8, 0x40);
    // The image lies directly over the buffer: 16 pixels of 4 bytes make the 64 bytes a row.
    ZImage image(16, 8, ZImage::RGBA, 8, false, buffer.data(), 64);
    image.ResizeInPlace(8, 4);
    EXPECT_TRUE(image.OwnsPixels());
    EXPECT_NE(image.Data(), buffer.data());
    EXPECT_EQ(image.Width(), 8);
    EXPECT_EQ(image.Height(), 4);
    // The last byte of the last row, 8 pixels of 4 bytes. Averaging a constant picture must give
    // the same constant right into the corner.
    EXPECT_EQ(image.Line(3)[31], 0x40);
    for (uint8_t b : buffer)
        ASSERT_EQ(b, 0x40);

    // Also at the same size the image ends up owning a copy.
    ZImage same(16, 8, ZImage::RGBA, 8, false, buffer.data(), 64);
    same.ResizeInPlace(16, 8);
    EXPECT_TRUE(same.OwnsPixels());
    EXPECT_NE(same.Data(), buffer.data());
    EXPECT_EQ(same.BytesPerLine(), 64);
}

namespace
{
// The resize's own arithmetic written out plainly: the same float taps, the products
// and sums in the same order (vertical taps taken in pairs, horizontal taps one after
// another, the reducing axis first), so that a faster form must give the same bits.
struct OrderTaps
{
    // One list for each destination pixel, holding source index and weight in ascending order. No
    // list is empty, which the summing functions rely on.
    std::vector<std::vector<std::pair<int, float>>> of;
};

OrderTaps OrderAreaTaps(int n, int m, double f, double o)
{
    OrderTaps t;
    for (int i = 0; i < m; ++i) {
        std::vector<std::pair<int, float>> taps;
        const double a0 = i / f + o, b0 = (i + 1) / f + o;
        const double a = std::clamp(a0, 0.0, double(n)), b = std::clamp(b0, 0.0, double(n));
        if (!(b > a)) {
            taps.push_back({a0 <= 0.0 ? 0 : n - 1, 1.0f});
        } else {
            for (int k = int(std::floor(a)); k < std::min(int(std::ceil(b)), n); ++k) {
                // Source pixels without overlap add no tap. A tap of weight zero would shift the
                // pairs formed in Vertical and so change the rounding.
                const double overlap = std::min(b, k + 1.0) - std::max(a, double(k));
                if (overlap > 0.0)
                    taps.push_back({k, float(overlap * (1.0 / (b - a)))});
            }
        }
        t.of.push_back(taps);
    }
    return t;
}

OrderTaps OrderLinearTaps(int n, int m, double f, double o)
{
    OrderTaps t;
    for (int i = 0; i < m; ++i) {
        // Limiting u to -1 and n keeps the conversion to int in range for far offsets, while still
        // leaving both neighbours on the same edge pixel after their own clamping.
        const double u = std::clamp((i + 0.5) / f + o - 0.5, -1.0, double(n));
        const double frac = u - std::floor(u);
        const int i0 = std::clamp(int(std::floor(u)), 0, n - 1), i1 = std::clamp(int(std::floor(u)) + 1, 0, n - 1);
        // A single tap of weight 1 passes the value through exactly. Splitting one pixel into 1 -
        // frac and frac could lose its last bit.
        if (i0 == i1 || frac == 0.0)
            t.of.push_back({{i0, 1.0f}});
        else
            t.of.push_back({{i0, float(1.0 - frac)}, {i1, float(frac)}});
    }
    return t;
}

float Vertical(const std::vector<std::pair<int, float>>& taps, const std::function<float(int)>& row)
{
    if (taps.size() == 1)
        return taps[0].second * row(taps[0].first);
    float sum = 0.0f;
    size_t k = 0;
    for (; k + 1 < taps.size(); k += 2) {
        // Each pair is added up before it joins the total, so four taps give (a + b) + (c + d).
        // Float addition is not associative, and this grouping is part of the expected result.
        const float v = taps[k].second * row(taps[k].first) + taps[k + 1].second * row(taps[k + 1].first);
        sum = k == 0 ? v : sum + v;
    }
    // With an odd number of taps the last one is added alone, at the end.
    if (k < taps.size())
        sum = sum + taps[k].second * row(taps[k].first);
    return sum;
}

float Horizontal(const std::vector<std::pair<int, float>>& taps, const std::function<float(int)>& column)
{
    // Strictly left to right, unlike the vertical sum. The first tap is read without a check, so
    // the list must hold at least one.
    float sum = taps[0].second * column(taps[0].first);
    for (size_t k = 1; k < taps.size(); ++k)
        sum = sum + taps[k].second * column(taps[k].first);
    return sum;
}

ZImage ResizeInOrder(const ZImage& s, int w, int h, int interpolation, double fx, double fy, double ox, double oy)
{
    fx = fx ? fx : double(w) / s.Width();
    fy = fy ? fy : double(h) / s.Height();
    // Anything other than linear is treated as area averaging, so the caller has to resolve
    // automatic interpolation first.
    const bool linear = interpolation == ZImage::InterpolationLinear;
    const OrderTaps tx = linear ? OrderLinearTaps(s.Width(), w, fx, ox) : OrderAreaTaps(s.Width(), w, fx, ox);
    const OrderTaps ty = linear ? OrderLinearTaps(s.Height(), h, fy, oy) : OrderAreaTaps(s.Height(), h, fy, oy);
    ZImage d(w, h, s.Type(), s.BitsPerComponent(), true);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < s.Components(); ++c) {
                auto at = [&](int i, int j) { return float(Sample(s, i, j, c)); };
                float v;
                // The height alone decides the order. When it shrinks, each source column is
                // summed vertically and those sums are combined horizontally; otherwise rows come
                // first. Both orders agree in exact arithmetic but round differently in float: 50
                // x 70 to 77 x 50 goes vertical first, 40 x 30 to 70 x 50 horizontal first.
                if (h < s.Height())
                    v = Horizontal(tx.of[size_t(x)], [&](int i) {
                        return Vertical(ty.of[size_t(y)], [&](int j) { return at(i, j); });
                    });
                else
                    v = Vertical(ty.of[size_t(y)], [&](int j) {
                        return Horizontal(tx.of[size_t(x)], [&](int i) { return at(i, j); });
                    });
                uint8_t* p = d.Line(y) + std::ptrdiff_t(x) * d.BytesPerPixel();
                // Clamping and rounding concern the integer depths only. At 32 bits v is stored as
                // it is and q goes unused.
                const float top = s.BitsPerComponent() == 8 ? 255.0f : 65535.0f;
                const float q = std::nearbyint(std::clamp(v, 0.0f, top)); // halves to even
                switch (s.BitsPerComponent()) {
                case 8: p[c] = uint8_t(q); break;
                case 16: { const uint16_t u = uint16_t(q); std::memcpy(p + 2 * c, &u, 2); break; }
                default: std::memcpy(p + 4 * c, &v, 4); break;
                }
            }
    return d;
}
} // namespace

TEST(Resize, SameBitsAsThePlainArithmetic)
{
    struct Case { int sw, sh, w, h; double fx, fy, ox, oy; int interpolation; };
    const Case cases[] = {
        {200, 150, 142, 106, 0, 0, 0, 0, 8},          // about 0.71, as the video sources
        {101, 77, 50, 38, 0, 0, 0, 0, 8},             // 0.5 of odd sizes
        {97, 61, 32, 20, 0, 0, 0, 0, 8},              // 0.33: up to four taps
        {131, 71, 118, 63, 0, 0, 0, 0, 8},            // 0.9
        {61, 45, 9, 7, 0, 0, 0, 0, 8},                // many taps a pixel
        {37, 40, 1, 29, 0, 0, 0, 0, 8},               // one column
        {1, 40, 1, 13, 0, 0, 0, 0, 8},                // a source of one column
        {64, 3, 45, 1, 0, 0, 0, 0, 8},                // one row
        {64, 1, 45, 1, 0, 0, 0, 0, 8},                // a source of one row: horizontal only
        {150, 90, 106, 20, 0.71, 0.71, 0.0, 30.0, 8}, // a strip inside
        {150, 90, 121, 30, 0.71, 0.71, -7.5, 75.3, 8},// a strip crossing the edges
        {90, 70, 64, 50, 0, 0, 0, 0, 2},              // linear, reducing
        {50, 70, 77, 50, 0, 0, 0, 0, 0},              // up in x, down in y
        {40, 30, 70, 50, 0, 0, 0, 0, 8},              // enlarging
    };
    for (int type : {ZImage::Grey, ZImage::RGB, ZImage::RGBA})
        for (int bits : {8, 16, 32})
            for (const Case& c : cases) {
                ZImage src(c.sw, c.sh, type, bits);
                FillRandom(src, unsigned(c.sw * 7 + c.h + bits));
                ZImage dst;
                src.Resize(dst, c.w, c.h, c.interpolation, c.fx, c.fy, c.ox, c.oy);
                // Works out what automatic interpolation should choose: linear if either factor
                // exceeds 1, otherwise area. The case from 50 x 70 to 77 x 50 has 1.54 in x and so
                // becomes 2.
                const int interpolation = c.interpolation != 0 ? c.interpolation
                    : (c.fx ? c.fx : double(c.w) / c.sw) > 1.0 || (c.fy ? c.fy : double(c.h) / c.sh) > 1.0 ? 2 : 8;
                const ZImage want = ResizeInOrder(src, c.w, c.h, interpolation, c.fx, c.fy, c.ox, c.oy);
                // The message is built only on failure. Its largest difference separates a
                // last-bit deviation from a wrong pixel.
                EXPECT_TRUE(SameBytes(dst, want)) << "type " << type << " bits " << bits << ": " << c.sw << "x"
                                                  << c.sh << " to " << c.w << "x" << c.h << " offsets " << c.ox
                                                  << ", " << c.oy << " max difference " << MaxDifference(dst, want);
            }
}

TEST(Resize, SumsOfManyRowsKeepTheirGrouping)
{
    // Five rows whose weighted sum lands on a half in float when the taps are added in
    // pairs, (a + b) + (c + d) + e, and just above it when added one after another:
    // the grouping decides the rounded result.
    const int rows[3][5] = {{231, 229, 25, 112, 228}, {74, 69, 183, 65, 209}, {107, 2, 232, 69, 224}};
    const int want[3] = {154, 117, 120}; // 154.5, 116.500008 and 120.5 rounded (one after another: 155, 116, 121)
    // Only rows 0 to 4 are filled; the footprint ends at 4.65, so row 5 has no part in the sum.
    // All 16 columns are alike, so the position in the row must not affect the answer.
    ZImage src(16, 6, ZImage::RGB, 8, true);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 16; ++x)
            for (int c = 0; c < 3; ++c)
                src.Line(y)[x * 3 + c] = uint8_t(rows[c][y]);
    ZImage dst;
    // The single output row covers 0.35 to 4.65, giving weights 0.65, 1, 1, 1 and 0.65 over 4.3.
    // For the first channel that is (0.65 * (231 + 228) + 229 + 25 + 112) / 4.3 = 154.5, which
    // rounds to the even 154. Factor 1 in x leaves one tap of weight 1, so only the vertical sum
    // can round.
    src.Resize(dst, 16, 1, ZImage::InterpolationSuper, 1.0, 1 / 4.3, 0.0, 0.35);
    for (int x = 0; x < 16; ++x)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(Sample(dst, x, 0, c), want[c]) << "pixel " << x << " channel " << c;
}
