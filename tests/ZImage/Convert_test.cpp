// Pixel conversion and copy between the nine formats, with the value rules written
// out independently here, plus the argument checks of the copy operations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include <QtGui/QImage>

#include "DAzido/ToolkitModule.h"
#include "DAzido/ZException.h"
#include "ZImage/ZImage.h"
#include "support/ExceptionMessage.h"

namespace
{
// Reads one sample through memcpy, so the pixel bytes need no alignment. A double holds every
// 8-bit, 16-bit and float value exactly, which lets the tests compare with ==. Any depth other
// than 8 or 16 is read as a float.
double Sample(const ZImage& image, int x, int y, int c)
{
    const uint8_t* p = image.Line(y) + std::ptrdiff_t(x) * image.BytesPerPixel();
    switch (image.BitsPerComponent()) {
    case 8: return p[c];
    case 16: { uint16_t v; std::memcpy(&v, p + 2 * c, 2); return v; }
    default: { float v; std::memcpy(&v, p + 4 * c, 4); return v; }
    }
}

// The counterpart of Sample. For the integer depths the value must already lie in the type's
// range, because converting an out-of-range double to an unsigned integer is undefined; at float
// depth it is narrowed to the nearest float.
void SetSample(ZImage& image, int x, int y, int c, double value)
{
    uint8_t* p = image.Line(y) + std::ptrdiff_t(x) * image.BytesPerPixel();
    switch (image.BitsPerComponent()) {
    case 8: p[c] = uint8_t(value); break;
    case 16: { const uint16_t v = uint16_t(value); std::memcpy(p + 2 * c, &v, 2); break; }
    default: { const float v = float(value); std::memcpy(p + 4 * c, &v, 4); break; }
    }
}

// The sample value of full opacity at a depth, used where the source has no alpha to convert.
double Full(int bits)
{
    return bits == 8 ? 255.0 : bits == 16 ? 65535.0 : 1.0;
}

// The depth rule for one value.
double RefConvert(double v, int from, int to)
{
    // Equal depths pass through untouched, so a float copy keeps values outside 0..1 and NaN
    // instead of clamping them.
    if (from == to)
        return v;
    // 65535 / 255 is exactly 257, so 0 and 255 land on the two ends of the 16-bit range with no
    // rounding.
    if (from == 8 && to == 16)
        return v * 257;
    // Multiplies by the float reciprocal instead of dividing. The two can differ in the last bit,
    // and the tests compare exactly.
    if (from == 8 && to == 32)
        return float(v) * (1.0f / 255.0f);
    if (from == 16 && to == 8) {
        // Integer rounding of u / 257 without dividing by 257. For 127 it gives 255 / 256 = 0, for
        // 128 it gives 256 / 256 = 1, and for 65535 it gives (65535 - 255 + 128) / 256 = 255.
        const int u = int(v);
        return (u - u / 256 + 128) / 256;
    }
    if (from == 16 && to == 32)
        return float(v) * (1.0f / 65535.0f);
    const float f = float(v);
    if (to == 8) {
        // NaN has to be caught before the clamp: its comparisons are all false, so std::max and
        // std::min in this argument order would hand it through. nearbyint then sends ties to the
        // even neighbour in the default rounding mode.
        const float t = std::isnan(f) ? 0.0f : std::min(std::max(f, 0.0f), 1.0f);
        return std::nearbyint(t * 255.0f);
    }
    // Here the value is scaled first and clamped in the target range, the other way round from the
    // 8-bit branch.
    float s = f * 65535.0f;
    s = std::isnan(s) ? 0.0f : std::min(std::max(s, 0.0f), 65535.0f);
    return std::nearbyint(s);
}

// Grey value of a colour at its own depth. Each depth rounds differently: 8 bits in fixed point
// with half a unit added, 16 bits by truncation, float not at all.
double RefLuminance(double r, double g, double b, int bits)
{
    // The weights add up to 32769, one more than the divisor, yet white stays in range: (255 *
    // 32769 + 16384) / 32768 truncates to 255. Pure red gives 2514874 / 32768 = 76.
    if (bits == 8)
        return (9798 * int(r) + 19235 * int(g) + 3736 * int(b) + 16384) / 32768;
    const float l = 0.299f * float(r) + 0.587f * float(g) + 0.114f * float(b);
    return bits == 16 ? std::trunc(l) : l;
}

double RefLuminanceTo(double r, double g, double b, int from, int to)
{
    // A deeper target converts the components first and weighs them there, which keeps precision:
    // 8-bit red to 16 bits gives 19594, where weighing first would give 76 * 257 = 19532. Equal or
    // lower depths weigh at the source depth, then convert.
    if (to > from)
        return RefLuminance(RefConvert(r, from, to), RefConvert(g, from, to), RefConvert(b, from, to), to);
    return RefConvert(RefLuminance(r, g, b, from), from, to);
}

// Destination sample c of a pixel whose source samples are s.
double RefPixel(const double* s, int srcChannels, int from, int dstChannels, int to, int c)
{
    // A grey target looks at the first three samples only, so source alpha has no influence on it.
    if (dstChannels == 1)
        return srcChannels == 1 ? RefConvert(s[0], from, to) : RefLuminanceTo(s[0], s[1], s[2], from, to);
    // Alpha is converted like any other sample when the source has it; otherwise the pixel becomes
    // opaque.
    if (c == 3)
        return srcChannels == 4 ? RefConvert(s[3], from, to) : Full(to);
    // A grey source is repeated into red, green and blue.
    return RefConvert(s[srcChannels == 1 ? 0 : c], from, to);
}

// Fills each sample from a generator started at the given seed, so a second call with the same
// image shape and seed in the same build produces the same pixels.
void FillRandom(ZImage& image, unsigned seed)
{
    std::mt19937 rng(seed);
    const int bits = image.BitsPerComponent();
    // Floats include values outside 0..1 and exact halves of the integer scales.
    const float specials[] = {-0.5f, 0.0f, 0.5f, 1.0f, 2.0f, 127.5f / 255.0f, 0.5f / 65535.0f,
                              std::numeric_limits<float>::quiet_NaN()};
    for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x)
            for (int c = 0; c < image.Components(); ++c) {
                // About one float in five comes from the special values, the rest from slightly
                // beyond 0..1 on both sides. The modulus 8 in the pick must stay equal to the
                // length of that array.
                double v;
                if (bits == 8)
                    v = rng() % 256;
                else if (bits == 16)
                    v = rng() % 65536;
                else if (rng() % 5 == 0)
                    v = specials[rng() % 8];
                else
                    v = std::uniform_real_distribution<float>(-0.1f, 1.1f)(rng);
                SetSample(image, x, y, c, v);
            }
}

struct Format
{
    int type;
    int bits;
};
const Format kFormats[] = {{ZImage::Grey, 8},  {ZImage::Grey, 16}, {ZImage::Grey, 32},
                           {ZImage::RGB, 8},   {ZImage::RGB, 16},  {ZImage::RGB, 32},
                           {ZImage::RGBA, 8},  {ZImage::RGBA, 16}, {ZImage::RGBA, 32}};

// Equality that also accepts NaN against NaN, which == would reject. Float samples copied at the
// same depth can be NaN on both sides.
bool SameValue(double a, double b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

// Converts the rectangle (x, y, w, h) of src into dst at (dx, dy) and checks every
// destination sample: converted inside the rectangle, unchanged outside.
void CheckCopyRect(const ZImage& src, ZImage& dst, int x, int y, int w, int h, int dx, int dy)
{
    // Taken before the copy, so that samples outside the rectangle have their old values to be
    // compared with.
    const ZImage before(dst);
    src.CopyRect(x, y, w, h, dst, dx, dy);
    const int sc = src.Components();
    const int dc = dst.Components();
    // Limits the output when a whole conversion is wrong. Only the pixel loops test it, so a pixel
    // already begun still reports its remaining samples.
    int failures = 0;
    for (int py = 0; py < dst.Height() && failures < 5; ++py)
        for (int px = 0; px < dst.Width() && failures < 5; ++px) {
            // The rectangle is half-open: column dx + w and row dy + h already count as outside.
            const bool inside = px >= dx && px < dx + w && py >= dy && py < dy + h;
            // Zeroed so that the failure message can print four source values even for a source
            // with fewer components or a pixel outside the rectangle.
            double s[4] = {};
            if (inside)
                for (int c = 0; c < sc; ++c)
                    s[c] = Sample(src, px - dx + x, py - dy + y, c);
            for (int c = 0; c < dc; ++c) {
                // Inside, the expected value is computed from the source pixel found by undoing
                // the offset, px - dx + x; outside, it is the old value, compared without any
                // conversion.
                const double want = inside ? RefPixel(s, sc, src.BitsPerComponent(), dc, dst.BitsPerComponent(), c)
                                           : Sample(before, px, py, c);
                const double got = Sample(dst, px, py, c);
                if (!SameValue(got, want)) {
                    ADD_FAILURE() << "type " << src.Type() << "/" << src.BitsPerComponent() << " -> "
                                  << dst.Type() << "/" << dst.BitsPerComponent() << " at (" << px << ", "
                                  << py << ") sample " << c << ": got " << got << ", want " << want
                                  << " (source " << s[0] << ", " << s[1] << ", " << s[2] << ", " << s[3] << ")";
                    ++failures;
                }
            }
        }
}
} // namespace

// Runs all 81 ordered pairs of the nine formats, including each format to itself, through
// CheckCopyRect.
TEST(Convert, EveryFormatPairMatchesTheValueRules)
{
    unsigned seed = 1;
    for (const Format& from : kFormats)
        for (const Format& to : kFormats) {
            // The seed moves on with every pair, so a value that happens to hide an error in one
            // pair is not repeated in all of them.
            ZImage src(13, 6, from.type, from.bits);
            FillRandom(src, seed++);
            ZImage dst(17, 9, to.type, to.bits);
            // A nonzero background over the full line length makes a stray write of zeros visible
            // outside the rectangle.
            std::memset(dst.Data(), 0x3C, size_t(dst.BytesPerLine()) * dst.Height());
            // The 9 x 4 rectangle starts inside the source and lands on columns 5..13 and rows
            // 4..7 of a 17 x 9 destination, so untouched pixels remain on all four sides.
            CheckCopyRect(src, dst, 2, 1, 9, 4, 5, 4);
        }
}

TEST(Convert, LargeRectanglesInParallelMatchToo)
{
    // The thread count is shared by the whole process, so it is put back at the end for the tests
    // that follow. CheckCopyRect reports mismatches without leaving the test, so they do not skip
    // that step.
    const int saved = ToolkitModule::threadCount;
    ToolkitModule::threadCount = 4;
    for (const Format& from : {Format{ZImage::RGB, 8}, Format{ZImage::RGBA, 32}, Format{ZImage::Grey, 16}})
        for (const Format& to : {Format{ZImage::RGBA, 8}, Format{ZImage::Grey, 8}, Format{ZImage::RGB, 16}}) {
            // Neither 301 nor 257 is divisible by the four threads, so the work cannot be shared
            // out in equal whole rows or columns.
            ZImage src(301, 257, from.type, from.bits);
            FillRandom(src, 99);
            ZImage dst(310, 260, to.type, to.bits, true);
            // Copies the whole source and still leaves a border: 3 columns left, 6 right, 2 rows
            // above and 1 below.
            CheckCopyRect(src, dst, 0, 0, 301, 257, 3, 2);
        }
    ToolkitModule::threadCount = saved;
}

TEST(Convert, EveryIntegerValueOfTheDepthRules)
{
    // One row with as many columns as there are values, so the column index is also the source
    // value in the checks below.
    ZImage g8(256, 1, ZImage::Grey, 8);
    for (int v = 0; v < 256; ++v)
        g8.Data()[v] = uint8_t(v);
    // Reused for both conversions, first empty and then holding 16-bit pixels, so ConvertTo also
    // has to replace a destination of the wrong depth.
    ZImage out;
    g8.ConvertTo(out, ZImage::Grey, 16);
    for (int v = 0; v < 256; ++v)
        ASSERT_EQ(Sample(out, v, 0, 0), v * 257);
    g8.ConvertTo(out, ZImage::Grey, 32);
    for (int v = 0; v < 256; ++v)
        ASSERT_EQ(float(Sample(out, v, 0, 0)), float(v) * (1.0f / 255.0f));

    ZImage g16(65536, 1, ZImage::Grey, 16);
    for (int v = 0; v < 65536; ++v)
        SetSample(g16, v, 0, 0, v);
    g16.ConvertTo(out, ZImage::Grey, 8);
    for (int v = 0; v < 65536; ++v)
        ASSERT_EQ(Sample(out, v, 0, 0), (v - v / 256 + 128) / 256) << v;
    // Close to v / 257 rounded to the nearest (128 gives 1, just past the half).
    for (int v = 0; v < 65536; ++v)
        ASSERT_LE(std::abs(Sample(out, v, 0, 0) - v / 257.0), 0.503) << v;
}

TEST(Convert, ValuesNamedByTheRules)
{
    // One pixel and its expected result. The lists must hold one entry per component of their
    // format, since their sizes drive the loops below.
    struct Case { Format from; std::vector<double> in; Format to; std::vector<double> want; };
    const float k255 = 1.0f / 255.0f;
    const Case cases[] = {
        {{ZImage::Grey, 8}, {200}, {ZImage::RGBA, 16}, {51400, 51400, 51400, 65535}},
        {{ZImage::Grey, 8}, {200}, {ZImage::RGB, 32}, {200 * k255, 200 * k255, 200 * k255}},
        {{ZImage::Grey, 16}, {128}, {ZImage::Grey, 8}, {1}},
        {{ZImage::Grey, 16}, {127}, {ZImage::Grey, 8}, {0}},
        {{ZImage::Grey, 16}, {65535}, {ZImage::Grey, 8}, {255}},
        {{ZImage::Grey, 32}, {-0.5}, {ZImage::Grey, 8}, {0}},
        {{ZImage::Grey, 32}, {0.5}, {ZImage::Grey, 8}, {128}},   // 127.5 to the even 128
        {{ZImage::Grey, 32}, {2.0}, {ZImage::Grey, 8}, {255}},
        {{ZImage::Grey, 32}, {-0.5}, {ZImage::Grey, 16}, {0}},
        {{ZImage::Grey, 32}, {0.5}, {ZImage::Grey, 16}, {32768}}, // 32767.5 to the even 32768
        {{ZImage::Grey, 32}, {2.0}, {ZImage::Grey, 16}, {65535}},
        {{ZImage::Grey, 32}, {std::nan("")}, {ZImage::Grey, 8}, {0}},
        {{ZImage::RGB, 8}, {255, 0, 0}, {ZImage::Grey, 8}, {76}},
        {{ZImage::RGB, 8}, {255, 0, 0}, {ZImage::Grey, 16}, {19594}}, // at 16 bits, not 76 x 257
        {{ZImage::RGB, 8}, {255, 255, 255}, {ZImage::Grey, 8}, {255}},
        {{ZImage::RGB, 16}, {65535, 65535, 65535}, {ZImage::Grey, 16}, {65535}},
        {{ZImage::RGBA, 8}, {0, 0, 255, 0}, {ZImage::Grey, 8}, {29}}, // alpha ignored
        {{ZImage::Grey, 16}, {1000}, {ZImage::RGBA, 32},
         {1000 * (1.0f / 65535.0f), 1000 * (1.0f / 65535.0f), 1000 * (1.0f / 65535.0f), 1.0}},
        {{ZImage::RGB, 32}, {0.2, 0.4, 0.6}, {ZImage::RGBA, 8}, {51, 102, 153, 255}},
        {{ZImage::RGBA, 16}, {1, 2, 3, 257}, {ZImage::RGBA, 8}, {0, 0, 0, 1}},
        {{ZImage::RGBA, 8}, {1, 2, 3, 4}, {ZImage::RGB, 16}, {257, 514, 771}},
        {{ZImage::RGB, 8}, {1, 2, 3}, {ZImage::RGBA, 8}, {1, 2, 3, 255}},
    };
    // Each case is a 1 x 1 image converted into an empty destination, so ConvertTo has to create
    // the target format itself.
    for (const Case& c : cases) {
        ZImage src(1, 1, c.from.type, c.from.bits);
        for (size_t i = 0; i < c.in.size(); ++i)
            SetSample(src, 0, 0, int(i), c.in[i]);
        ZImage dst;
        src.ConvertTo(dst, c.to.type, c.to.bits);
        // A fatal check, because the loop below would index samples the pixel does not have if the
        // counts differed.
        ASSERT_EQ(dst.Components(), int(c.want.size()));
        // Both sides are narrowed to float, so expected values written as float products or as
        // decimals meet the stored sample at the same precision.
        for (size_t i = 0; i < c.want.size(); ++i)
            EXPECT_EQ(float(Sample(dst, 0, 0, int(i))), float(c.want[i]))
                << c.from.type << "/" << c.from.bits << " -> " << c.to.type << "/" << c.to.bits << " sample " << i;
    }
    // About 0.784 and 0.01526, as the rules say.
    EXPECT_NEAR(200 * k255, 0.784, 1e-3);
    EXPECT_NEAR(1000 / 65535.0, 0.01526, 1e-5);
}

TEST(Convert, CopyRectChecks)
{
    // The sizes set the limits in the table: x + w may reach 10 and y + h may reach 8 in the
    // source, 6 and 5 in the destination. The 12-bit image and the one of type 4 stand for formats
    // CopyRect must refuse.
    ZImage src(10, 8, ZImage::RGB, 8, true);
    ZImage dst(6, 5, ZImage::RGBA, 16, true);
    ZImage empty;
    ZImage odd(4, 4, ZImage::RGB, 12, true);
    ZImage indexed(4, 4, 4, 8, true);

    // The lambdas capture the images by reference and run only in the loop below, so the images
    // must outlive the table.
    struct Case { const char* what; std::function<void()> call; const char* message; };
    // An unusable source is reported as a bitmap error, everything else as a parameter error. In
    // the overflow case 2 + 0x7fffffff does not fit an int, so a plain x + w comparison could wrap
    // to a negative number and pass. The accepted cases come last because the exact fit writes
    // opaque alpha into dst, after which the snapshot no longer matches.
    const Case cases[] = {
        {"into itself", [&] { src.CopyRect(0, 0, 1, 1, src, 0, 0); }, "Invalid Parameter"},
        {"empty source", [&] { empty.CopyRect(0, 0, 1, 1, dst, 0, 0); }, "Invalid Bitmap"},
        {"source depth", [&] { odd.CopyRect(0, 0, 1, 1, dst, 0, 0); }, "Invalid Bitmap"},
        {"source layout", [&] { indexed.CopyRect(0, 0, 1, 1, dst, 0, 0); }, "Invalid Bitmap"},
        {"empty destination", [&] { src.CopyRect(0, 0, 1, 1, empty, 0, 0); }, "Invalid Parameter"},
        {"destination layout", [&] { src.CopyRect(0, 0, 1, 1, indexed, 0, 0); }, "Invalid Parameter"},
        {"destination depth", [&] { src.CopyRect(0, 0, 1, 1, odd, 0, 0); }, "Invalid Parameter"},
        {"dx negative", [&] { src.CopyRect(0, 0, 1, 1, dst, -1, 0); }, "Invalid Parameter"},
        {"dx at width", [&] { src.CopyRect(0, 0, 1, 1, dst, 6, 0); }, "Invalid Parameter"},
        {"dy at height", [&] { src.CopyRect(0, 0, 1, 1, dst, 0, 5); }, "Invalid Parameter"},
        {"x negative", [&] { src.CopyRect(-1, 0, 1, 1, dst, 0, 0); }, "Invalid Parameter"},
        {"x + w beyond", [&] { src.CopyRect(5, 0, 6, 1, dst, 0, 0); }, "Invalid Parameter"},
        {"y + h beyond", [&] { src.CopyRect(0, 7, 1, 2, dst, 0, 0); }, "Invalid Parameter"},
        {"x + w overflows", [&] { src.CopyRect(2, 0, 0x7fffffff, 1, dst, 0, 0); }, "Invalid Parameter"},
        // A rectangle that does not fit the destination would write outside it.
        {"w beyond destination", [&] { src.CopyRect(0, 0, 7, 1, dst, 0, 0); }, "Invalid Parameter"},
        {"h beyond destination", [&] { src.CopyRect(0, 0, 1, 3, dst, 0, 3); }, "Invalid Parameter"},
        {"negative width", [&] { src.CopyRect(5, 0, -3, 1, dst, 0, 0); }, "Invalid Parameter"},
        {"negative height", [&] { src.CopyRect(0, 5, 1, -3, dst, 0, 0); }, "Invalid Parameter"},
        {"empty rectangle", [&] { src.CopyRect(3, 3, 0, 0, dst, 5, 4); }, "<none>"},
        {"exact fit", [&] { src.CopyRect(4, 3, 6, 5, dst, 0, 0); }, "<none>"},
    };
    const ZImage before(dst);
    for (const Case& c : cases) {
        EXPECT_EQ(MessageOf(c.call), c.message) << c.what;
        // A refused call must leave the destination byte for byte as it was, so the checks have to
        // come before the first write.
        if (std::string(c.message) != "<none>") {
            EXPECT_EQ(std::memcmp(dst.Data(), before.Data(), size_t(dst.BytesPerLine()) * dst.Height()), 0) << c.what;
        }
    }
}

TEST(Convert, CopyToClipsAtTheRightAndBottom)
{
    // Rows hold 10, 11 and 12, so a destination pixel tells which source row it came from.
    ZImage src(4, 3, ZImage::Grey, 8);
    for (int i = 0; i < 3; ++i)
        std::memset(src.Line(i), 10 + i, 4);
    // The count below takes any nonzero pixel as written, so the destination has to start at zero.
    ZImage dst(6, 5, ZImage::Grey, 8, true);

    src.CopyTo(dst, 5, 4); // exactly one pixel
    int changed = 0;
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x)
            changed += dst.Line(y)[x] != 0;
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(dst.Line(4)[5], 10);

    // Source columns 0..2 go to columns 3..5 and rows 0..2 to rows 1..3; the fourth source column
    // is cut off. The lower right corner therefore holds 12 from the last source row.
    src.CopyTo(dst, 3, 1); // 3 x 3 of the 4 x 3
    EXPECT_EQ(dst.Line(1)[3], 10);
    EXPECT_EQ(dst.Line(3)[5], 12);
    EXPECT_EQ(dst.Line(1)[2], 0);

    ZImage empty;
    ZImage indexed(2, 2, 4, 8);
    EXPECT_EQ(MessageOf([&] { src.CopyTo(dst, -1, 0); }), "Invalid Parameter");
    EXPECT_EQ(MessageOf([&] { src.CopyTo(dst, 6, 0); }), "Invalid Parameter");
    EXPECT_EQ(MessageOf([&] { src.CopyTo(dst, 0, -1); }), "Invalid Parameter");
    EXPECT_EQ(MessageOf([&] { empty.CopyTo(dst, 0, 0); }), "Invalid Bitmap");
    EXPECT_EQ(MessageOf([&] { src.CopyTo(empty, 0, 0); }), "Invalid Parameter");
    // CopyTo reports a source of unsupported layout as a parameter error, whereas CopyRect and
    // ConvertTo call the same image an invalid bitmap.
    EXPECT_EQ(MessageOf([&] { indexed.CopyTo(dst, 0, 0); }), "Invalid Parameter");
    EXPECT_EQ(MessageOf([&] { src.CopyTo(indexed, 0, 0); }), "Invalid Parameter");
}

TEST(Convert, ConvertToReusesAMatchingDestination)
{
    ZImage src(7, 5, ZImage::RGB, 16);
    FillRandom(src, 5);
    ZImage dst(7, 5, ZImage::RGBA, 8);
    // The address is kept to prove that a destination of the right size and format is written in
    // place, not reallocated.
    uint8_t* pixels = dst.Data();
    src.ConvertTo(dst, ZImage::RGBA, 8);
    EXPECT_EQ(dst.Data(), pixels);

    // Also when the matching destination lies over an outside buffer.
    std::vector<uint8_t> buffer(7 * 5 * 4);
    // A stride of 28 is 7 pixels of 4 bytes with no padding, so the buffer can be compared with
    // dst in one memcmp.
    ZImage view(7, 5, ZImage::RGBA, 8, false, buffer.data(), 28);
    src.ConvertTo(view, ZImage::RGBA, 8);
    EXPECT_EQ(view.Data(), buffer.data());
    EXPECT_EQ(std::memcmp(buffer.data(), dst.Data(), buffer.size()), 0);

    ZImage empty;
    ZImage indexed(2, 2, 4, 8);
    const ZImage before(src);
    // Conversion onto itself is refused even though the formats differ, and both pixels and type
    // must survive the refusal.
    EXPECT_EQ(MessageOf([&] { src.ConvertTo(src, ZImage::Grey, 8); }), "Invalid Parameter");
    EXPECT_EQ(std::memcmp(src.Data(), before.Data(), size_t(src.BytesPerLine()) * 5), 0);
    EXPECT_EQ(src.Type(), ZImage::RGB);
    EXPECT_EQ(MessageOf([&] { empty.ConvertTo(dst, ZImage::Grey, 8); }), "Invalid Bitmap");
    EXPECT_EQ(MessageOf([&] { indexed.ConvertTo(dst, ZImage::Grey, 8); }), "Invalid Bitmap");
    EXPECT_EQ(MessageOf([&] { src.ConvertTo(dst, 0x8000, 8); }), "Invalid Parameter");
}

TEST(Convert, ExtractAlpha)
{
    // Alphas run 0..4, 40..44 and 80..84, all different and none equal to the colour value 7, so
    // reading the wrong component or pixel shows up.
    ZImage rgba(5, 3, ZImage::RGBA, 8);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            for (int c = 0; c < 4; ++c)
                SetSample(rgba, x, y, c, c == 3 ? 40 * y + x : 7);

    for (int bits : {8, 16, 32}) {
        // Sized for the deepest case, 15 pixels of 4 bytes; the smaller depths use only its
        // beginning.
        std::vector<uint8_t> buffer(5 * 3 * 4);
        ZImage dst(5, 3, ZImage::Grey, bits, false, buffer.data(), 5 * bits / 8);
        // Unlike ConvertTo, which writes into a matching view, ExtractAlpha must detach dst from
        // the outside buffer and leave it owning its pixels.
        rgba.ExtractAlpha(dst, bits);
        EXPECT_TRUE(dst.OwnsPixels()) << "the destination becomes a deep copy";
        EXPECT_NE(dst.Data(), buffer.data());
        EXPECT_EQ(dst.Type(), ZImage::Grey);
        EXPECT_EQ(dst.BitsPerComponent(), bits);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                EXPECT_EQ(Sample(dst, x, y, 0), RefConvert(40 * y + x, 8, bits));
    }

    // From every depth, and from any four-component layout.
    for (int from : {16, 32})
        for (int to : {8, 16, 32}) {
            // The layout value differs from the named ones; what matters to ExtractAlpha is that
            // the pixel has four components.
            ZImage src(9, 2, 0x200, from);
            FillRandom(src, unsigned(from + to));
            ZImage dst;
            src.ExtractAlpha(dst, to);
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 9; ++x)
                    ASSERT_TRUE(SameValue(Sample(dst, x, y, 0), RefConvert(Sample(src, x, y, 3), from, to)));
        }

    ZImage rgb(2, 2, ZImage::RGB, 8);
    ZImage empty;
    ZImage dst;
    EXPECT_EQ(MessageOf([&] { rgb.ExtractAlpha(dst, 8); }), "Invalid Parameter");
    EXPECT_EQ(MessageOf([&] { empty.ExtractAlpha(dst, 8); }), "Invalid Bitmap");
    EXPECT_EQ(MessageOf([&] { rgba.ExtractAlpha(dst, 12); }), "Invalid Parameter");
    // Reaches the alpha through ChangeType instead: pixel (1, 1) has alpha 40 + 1 = 41, which
    // widens to 41 * 257 at 16 bits.
    rgba.ChangeType(dst, 16);
    EXPECT_EQ(Sample(dst, 1, 1, 0), 41 * 257);
}

TEST(Convert, ToQImage)
{
    ZImage rgba(3, 2, ZImage::RGBA, 8);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            uint8_t* p = rgba.Line(y) + 4 * x;
            // Four different values, so any swapped pair of channels changes the packed word.
            p[0] = 10; p[1] = 20; p[2] = 30; p[3] = 40;
        }
    QImage out;
    rgba.ToQImage(out);
    ASSERT_EQ(out.format(), QImage::Format_ARGB32);
    ASSERT_EQ(out.size(), QSize(3, 2));
    // ARGB32 keeps a pixel as one 32-bit word with alpha on top: 40, 10, 20, 30 become 28, 0A, 14,
    // 1E in hexadecimal.
    EXPECT_EQ(reinterpret_cast<const uint32_t*>(out.constScanLine(1))[2], 0x280A141Eu);

    ZImage grey(2, 1, ZImage::Grey, 16);
    SetSample(grey, 0, 0, 0, 65535);
    // 128 is the smallest 16-bit value that becomes 1 at 8 bits, so simply taking the high byte
    // would give 0 here.
    SetSample(grey, 1, 0, 0, 128);
    grey.ToQImage(out);
    EXPECT_EQ(out.pixel(0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(out.pixel(1, 0), 0xFF010101u) << "grey becomes opaque";

    ZImage rgb(1, 1, ZImage::RGB, 32);
    SetSample(rgb, 0, 0, 0, 1.0);
    SetSample(rgb, 0, 0, 1, 0.5);
    SetSample(rgb, 0, 0, 2, -1.0);
    rgb.ToQImage(out);
    // 1.0 gives FF, 0.5 gives 127.5 and rounds to the even 128 or 80, and -1.0 is clamped to 0;
    // alpha is filled in as opaque.
    EXPECT_EQ(out.pixel(0, 0), 0xFFFF8000u);

    ZImage empty;
    // Given a size of its own so that the refused call can be seen to leave it alone.
    QImage keep(4, 4, QImage::Format_RGB32);
    EXPECT_EQ(MessageOf([&] { empty.ToQImage(keep); }), "Invalid Bitmap");
    EXPECT_EQ(keep.size(), QSize(4, 4)) << "out is not touched";
}
