/*
 * Checks the conversion from packed RGB to planar YUV 4:2:0 in two ways. First its planes are
 * compared sample by sample with those of swscale for many sizes, contents and both matrices,
 * where MakePicture supplies the input, Reference the expected planes and Convert the result of
 * the plain and the wide path. Then coloured patches go through VideoEncodePipe into a file and
 * are read back by VideoReader and by the ffmpeg program. Buffers are laid out to reveal stray
 * access: pictures end with their last pixel, and planes carry a filled margin beside each row.
 */
#include "TestSupport.h"

#include "ZImage/ZImage.h"
#include "video/write/VideoEncodePipe.h"
#include "video/VideoLibav.h"
#include "video/VideoModule.h"
#include "video/read/VideoReader.h"
#include "video/write/VideoYuvConvert.h"
#include "support/VideoFixtures.h"

#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <utility>
#include <random>
#include <vector>

namespace
{
// Packed pixels of 3 or 4 bytes with rows stride bytes apart. The stride may exceed width * bpp,
// so pixels are reached through At() and not by counting on from the row before.
struct Picture
{
    int width = 0, height = 0, bpp = 3;
    std::ptrdiff_t stride = 0;
    std::vector<uint8_t> bytes; // the last row ends the buffer, so reads past it are caught
    const uint8_t* At(int x, int y) const { return bytes.data() + y * stride + std::ptrdiff_t(x) * bpp; }
    uint8_t* At(int x, int y) { return bytes.data() + y * stride + std::ptrdiff_t(x) * bpp; }
};

// Plane 0 is brightness at full size, planes 1 and 2 are colour at half size in both directions.
// Halves are rounded up, so an odd last column or row still has its colour sample: 37 x 5 pixels
// have 19 x 3.
struct Planes
{
    int width = 0, height = 0;
    std::vector<uint8_t> plane[3];
    int linesize[3] = {};
    int Width(int p) const { return p == 0 ? width : (width + 1) / 2; }
    int Height(int p) const { return p == 0 ? height : (height + 1) / 2; }
    uint8_t Sample(int p, int x, int y) const { return plane[p][size_t(y) * size_t(linesize[p]) + size_t(x)]; }
};

enum class Content { Noise, Flat, Gradient };

// The flat colour is read for Content::Flat and may be null otherwise. The random numbers start
// from the given seed, so a failing case gives the same picture in the next run.
Picture MakePicture(int width, int height, int bpp, int padding, Content content, const uint8_t* flat, uint32_t seed)
{
    Picture pic;
    pic.width = width;
    pic.height = height;
    pic.bpp = bpp;
    pic.stride = std::ptrdiff_t(width) * bpp + padding;
    // The last row gets no padding: 130 x 34 pixels of 3 bytes with 13 bytes of padding have a
    // stride of 403 and take 403 * 33 + 390 = 13689 bytes. The padding keeps the value 0xEE, so a
    // conversion that reads it as pixels gives samples that differ from the reference.
    pic.bytes.assign(size_t(pic.stride) * size_t(height - 1) + size_t(width) * size_t(bpp), 0xEE);
    std::mt19937 rng(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            uint8_t* p = pic.At(x, y);
            for (int c = 0; c < bpp; ++c)
            {
                int v = 0;
                if (content == Content::Noise)
                    v = int(rng() & 255);
                else if (content == Content::Flat)
                    v = c < 3 ? flat[c] : 77;
                else // soft shading with a little grain, as a rendered panorama has
                    v = int(128 + 90 * std::sin(x * (0.021 + 0.007 * c) + y * 0.034) + 30 * std::cos(y * 0.05 - c) +
                            int(rng() % 7) - 3);
                p[c] = uint8_t(std::clamp(v, 0, 255));
            }
        }
    return pic;
}

// The planes start out filled with 0xA5, margins included, so a later look at the bytes tells
// whether anything was written where it should not be.
Planes Blank(int width, int height)
{
    Planes out;
    out.width = width;
    out.height = height;
    for (int p = 0; p < 3; ++p)
    {
        out.linesize[p] = out.Width(p) + 7; // a margin that must stay untouched
        out.plane[p].assign(size_t(out.linesize[p]) * size_t(out.Height(p)), 0xA5);
    }
    return out;
}

// The encoder's former conversion, with its flags and colour details.
Planes Swscale(const Picture& pic, VideoYuvMatrix matrix)
{
    Planes out = Blank(pic.width, pic.height);
    SwsContext* sws = sws_getContext(pic.width, pic.height, pic.bpp == 3 ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_RGBA,
                                     pic.width, pic.height, AV_PIX_FMT_YUV420P, SWS_BILINEAR | SWS_ACCURATE_RND,
                                     nullptr, nullptr, nullptr);
    // The function returns a value, so gtest's ASSERT macros cannot be used here. The expectation
    // marks the test as failed and the blank planes are handed back.
    EXPECT_NE(sws, nullptr);
    if (!sws)
        return out;
    const int m = matrix == VideoYuvMatrix::Bt709 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    // The 1 says that the RGB side uses the full range 0 to 255, the 0 after the second table that
    // the YUV side uses the limited video range. Brightness stays at 0, and 1 << 16 is a factor of
    // one for contrast and saturation.
    sws_setColorspaceDetails(sws, sws_getCoefficients(SWS_CS_DEFAULT), 1, sws_getCoefficients(m), 0, 0, 1 << 16,
                             1 << 16);
    // swscale's vector loops read past the end of the last row: it gets a copy with a
    // tail (the pictures end their buffers to catch such reads in the code under test).
    std::vector<uint8_t> padded(pic.bytes.size() + size_t(pic.stride) + 256, 0);
    std::copy(pic.bytes.begin(), pic.bytes.end(), padded.begin());
    const uint8_t* source[4] = {padded.data(), nullptr, nullptr, nullptr};
    const int sourceStride[4] = {int(pic.stride), 0, 0, 0};
    uint8_t* dest[4] = {out.plane[0].data(), out.plane[1].data(), out.plane[2].data(), nullptr};
    const int destStride[4] = {out.linesize[0], out.linesize[1], out.linesize[2], 0};
    sws_scale(sws, source, sourceStride, 0, pic.height, dest, destStride);
    sws_freeContext(sws);
    return out;
}

// swscale reads past the last column of odd widths and shortens its chroma filter for
// fewer than 8 rows: the reference of those is the picture with its last column and row
// repeated to an even width and at least 8 even rows.
Planes Reference(const Picture& pic, VideoYuvMatrix matrix)
{
    // Rounds up to even numbers and then to at least 8 rows: 37 x 5 becomes 38 x 8, and 63 x 16
    // becomes 64 x 16. Sizes that need no change go straight to swscale.
    const int width = (pic.width + 1) & ~1, height = std::max((pic.height + 1) & ~1, 8);
    if (width == pic.width && height == pic.height)
        return Swscale(pic, matrix);
    Picture big;
    big.width = width;
    big.height = height;
    big.bpp = pic.bpp;
    big.stride = std::ptrdiff_t(width) * pic.bpp;
    big.bytes.resize(size_t(big.stride) * size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            std::memcpy(big.At(x, y), pic.At(std::min(x, pic.width - 1), std::min(y, pic.height - 1)), size_t(pic.bpp));
    const Planes full = Swscale(big, matrix);
    // Just the part that belongs to the real picture is taken over, into planes with the usual
    // margin. For 37 x 5 that is 19 of 19 colour columns and 3 of 4 colour rows.
    Planes out = Blank(pic.width, pic.height);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < out.Height(p); ++y)
            for (int x = 0; x < out.Width(p); ++x)
                out.plane[p][size_t(y) * size_t(out.linesize[p]) + size_t(x)] = full.Sample(p, x, y);
    return out;
}

// The last argument picks between the plain and the wide path of the conversion; both start from
// blank planes of the same layout, so their whole buffers can be compared.
Planes Convert(const Picture& pic, VideoYuvMatrix matrix, bool wide)
{
    Planes out = Blank(pic.width, pic.height);
    uint8_t* planes[3] = {out.plane[0].data(), out.plane[1].data(), out.plane[2].data()};
    EXPECT_TRUE(VideoYuvConvert::RgbToYuv420(pic.bytes.data(), pic.bpp, pic.stride, pic.width, pic.height, matrix,
                                             planes, out.linesize, wide));
    return out;
}

TEST(VideoYuvConvert, MatchesTheFormerSwscaleConversion)
{
    struct Size
    {
        int width, height, padding;
    };
    const Size sizes[] = {
        {64, 16, 0},  {130, 34, 13}, {4096, 8, 0}, {1920, 24, 5}, // even (wide-path tails included)
        {63, 16, 0},  {101, 18, 3},                              // odd width
        {64, 15, 0},  {66, 9, 1},                                // odd height
        {2, 2, 0},    {1, 1, 0},     {3, 3, 2},   {64, 4, 0},   {37, 5, 0}, // short pictures
    };
    const uint8_t flats[][3] = {{0, 0, 0},     {255, 255, 255}, {255, 0, 0},   {0, 255, 0},
                                {0, 0, 255},   {255, 255, 0},   {0, 255, 255}, {255, 0, 255},
                                {128, 128, 128}, {201, 150, 122}};
    int64_t samples = 0, exact = 0;
    double worstShare = 1.0;
    for (const Size& size : sizes)
        for (const VideoYuvMatrix matrix : {VideoYuvMatrix::Bt601, VideoYuvMatrix::Bt709})
            for (const int bpp : {3, 4})
                for (int content = 0; content < 2 + int(std::size(flats)); ++content)
                {
                    const Content kind = content == 0 ? Content::Noise
                                         : content == 1 ? Content::Gradient
                                                        : Content::Flat;
                    const uint8_t* flat = kind == Content::Flat ? flats[content - 2] : nullptr;
                    SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << " padding " << size.padding
                                                    << (matrix == VideoYuvMatrix::Bt709 ? " BT.709" : " BT.601")
                                                    << " bpp " << bpp << " content " << content);
                    const Picture pic = MakePicture(size.width, size.height, bpp, size.padding, kind, flat,
                                                    uint32_t(size.width * 977 + size.height * 31 + bpp + content));
                    const Planes reference = Reference(pic, matrix);
                    const Planes plain = Convert(pic, matrix, false);
                    const Planes wide = Convert(pic, matrix, true);
                    int64_t caseSamples = 0, caseExact = 0;
                    int worst = 0;
                    for (int p = 0; p < 3; ++p)
                    {
                        // Whole buffers: the margins past each row stay as they were.
                        ASSERT_EQ(wide.plane[p], plain.plane[p]) << "plane " << p;
                        for (size_t i = 0; i < plain.plane[p].size(); ++i)
                        {
                            // The position within the row tells margin from samples: a brightness
                            // row of 130 pixels has a line size of 137, and its columns 130 to 136
                            // must still be 0xA5.
                            if (int(i % size_t(plain.linesize[p])) >= plain.Width(p))
                            {
                                ASSERT_EQ(plain.plane[p][i], 0xA5) << "plane " << p << " margin written";
                            }
                        }
                        for (int y = 0; y < plain.Height(p); ++y)
                            for (int x = 0; x < plain.Width(p); ++x)
                            {
                                const int d = std::abs(int(plain.Sample(p, x, y)) - int(reference.Sample(p, x, y)));
                                if (d > 1 && worst <= 1) // the first one tells enough
                                {
                                    ADD_FAILURE() << "plane " << p << " at " << x << "," << y << ": "
                                                  << int(plain.Sample(p, x, y)) << " against "
                                                  << int(reference.Sample(p, x, y));
                                }
                                worst = std::max(worst, d);
                                ++caseSamples;
                                caseExact += d == 0;
                            }
                    }
                    ASSERT_LE(worst, 1);
                    const double share = double(caseExact) / double(caseSamples);
                    // A flat picture must match exactly, as no rounding between neighbours is
                    // involved. Elsewhere one sample in twenty may be off by one. At 1 x 1 there
                    // are three samples in all, so a single miss gives 0.67 and fails.
                    EXPECT_GE(share, kind == Content::Flat ? 1.0 : 0.95);
                    worstShare = std::min(worstShare, share);
                    samples += caseSamples;
                    exact += caseExact;
                }
    // Kept in the test report as figures to compare between runs; nothing is checked against them
    // here.
    RecordProperty("exactShare", std::to_string(double(exact) / double(samples)));
    RecordProperty("worstCaseShare", std::to_string(worstShare));
}

TEST(VideoYuvConvert, RefusesWhatItCannotConvert)
{
    const Picture pic = MakePicture(4, 4, 3, 0, Content::Noise, nullptr, 1);
    Planes out = Blank(4, 4);
    uint8_t* planes[3] = {out.plane[0].data(), out.plane[1].data(), out.plane[2].data()};
    uint8_t* missing[3] = {out.plane[0].data(), nullptr, out.plane[2].data()};
    // Passes on the 4 x 4 picture's stride and planes, so each call below differs from a valid one
    // in a single argument.
    const auto convert = [&](const uint8_t* pixels, int bpp, int w, int h, uint8_t* const* to) {
        return VideoYuvConvert::RgbToYuv420(pixels, bpp, pic.stride, w, h, VideoYuvMatrix::Bt709, to, out.linesize);
    };
    EXPECT_FALSE(convert(nullptr, 3, 4, 4, planes));
    EXPECT_FALSE(convert(pic.bytes.data(), 2, 4, 4, planes));
    EXPECT_FALSE(convert(pic.bytes.data(), 3, 0, 4, planes));
    EXPECT_FALSE(convert(pic.bytes.data(), 3, 4, -2, planes));
    EXPECT_FALSE(convert(pic.bytes.data(), 3, 4, 4, missing));
    // A refusal must come before the first write. This matters most for the call with a missing
    // plane, where the other two are valid and could have been filled already.
    for (int p = 0; p < 3; ++p)
        EXPECT_TRUE(std::all_of(out.plane[p].begin(), out.plane[p].end(), [](uint8_t v) { return v == 0xA5; }));
}

// Patches of saturated and skin colours, coded and read back: a matrix other than the
// one the stream is marked with moves them by far more than the coding does.
TEST(VideoYuvConvert, EncodedColoursReadBackThroughTheReader)
{
    VideoModule::Init();
    ScratchDir dir;
    const uint8_t colours[8][3] = {{230, 30, 30}, {30, 200, 40}, {40, 50, 220}, {240, 220, 40},
                                   {40, 210, 220}, {200, 40, 200}, {128, 128, 128}, {205, 150, 120}};
    struct Case
    {
        int width, height, bpp;
    };
    for (const Case c : {Case{128, 96, 3}, Case{128, 96, 4}, Case{1280, 720, 3}})
    {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " bpp " << c.bpp);
        // Four patches across and two down, in the order of the colours. At 128 x 96 a patch is 32
        // x 48, so pixel (70, 50) falls in row 1, column 2, and gets colour 1 * 4 + 2 = 6, the
        // grey.
        const int pw = c.width / 4, ph = c.height / 2;
        Picture pic = MakePicture(c.width, c.height, c.bpp, 8, Content::Flat, colours[0], 0);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                std::memcpy(pic.At(x, y), colours[(y / ph) * 4 + x / pw], 3);
        VideoEncodeSettings settings;
        settings.path = dir.File(QString("colours%1_%2.mp4").arg(c.height).arg(c.bpp));
        settings.width = c.width;
        settings.height = c.height;
        settings.threads = 2;
        VideoEncodePipe pipe;
        ASSERT_EQ(pipe.Open(settings), 0) << pipe.Error().toStdString();
        // The rows are 8 bytes longer than their pixels, so this also checks that the pipe goes by
        // the stride it is given: 392 bytes at 128 pixels of 3.
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(pipe.WriteFrame(pic.bytes.data(), c.bpp, pic.stride), 0) << pipe.Error().toStdString();
        ASSERT_EQ(pipe.Finish(), 0) << pipe.Error().toStdString();

        // Our reader's pixels and the ffmpeg program's reading of the same file.
        VideoReader reader;
        ASSERT_TRUE(reader.Open(settings.path, 0));
        ZImage image;
        ASSERT_TRUE(reader.ReadCurrentFrame(image));
        ASSERT_EQ(image.Width(), c.width);
        ASSERT_EQ(image.Height(), c.height);
        const QString raw = dir.File(QString("colours%1_%2.rgb").arg(c.height).arg(c.bpp));
        ASSERT_TRUE(VideoFixtures::Run("ffmpeg", {"-y", "-nostdin", "-v", "error", "-i", settings.path, "-frames:v", "1",
                                                  "-f", "rawvideo", "-pix_fmt", "rgb24", raw}));
        QFile file(raw);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray theirs = file.readAll();
        // Raw rgb24 has no header and no padding, so one frame of 128 x 96 is 36864 bytes. The
        // offsets computed for these pixels below rely on that.
        ASSERT_EQ(theirs.size(), qsizetype(c.width) * c.height * 3);
        const auto ours = [&](int x, int y) { return image.Line(y) + size_t(x) * size_t(image.BytesPerPixel()); };
        const auto ffmpeg = [&](int x, int y) {
            return reinterpret_cast<const uint8_t*>(theirs.constData()) + (size_t(y) * size_t(c.width) + size_t(x)) * 3;
        };
        // Both readings have to agree with the colours. If the writer and our reader shared the
        // same mistake, the two would cancel out, and the ffmpeg program's reading would show it.
        for (const auto& [name, pixel] : {std::pair<const char*, std::function<const uint8_t*(int, int)>>{"reader", ours},
                                          {"ffmpeg", ffmpeg}})
            for (int patch = 0; patch < 8; ++patch)
            {
                double sum[3] = {0, 0, 0};
                int count = 0;
                const int x0 = (patch % 4) * pw, y0 = (patch / 4) * ph;
                // Four pixels along each side of a patch are left out, because half-size colour
                // planes and coding blur the edges into the neighbours. A patch of 32 x 48 still
                // leaves 24 x 40 = 960 pixels for the mean.
                for (int y = y0 + 4; y < y0 + ph - 4; ++y)
                    for (int x = x0 + 4; x < x0 + pw - 4; ++x, ++count)
                        for (int k = 0; k < 3; ++k)
                            sum[k] += pixel(x, y)[k];
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(sum[k] / count, colours[patch][k], 5.0)
                        << name << " patch " << patch << " component " << k;
            }
    }
}
} // namespace
