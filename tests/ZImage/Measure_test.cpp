/*
 * Checks two measurements of ZImage: GetGrey, which writes grey values into float rows owned by
 * the caller, and AutoCropRect, which derives a rectangle from the alpha of a 32-bit RGBA picture.
 * The GetGrey tests pass a picture filled with a marker, so that untouched samples can be told
 * from written ones. The crop tests start from a fully covered picture, set alpha to 0 where a
 * part should be missing, and read the limits from four floats passed by reference.
 */
#include <gtest/gtest.h>

#include "ZImage/ZImage.h"
#include "DAzido/ZException.h"
#include "ZImage/SiftFloatImage.h"

#include <cmath>
#include <vector>

namespace
{
// A float picture with its own storage, pre-filled with a marker.
struct FloatPicture
{
    // Filled with -1, a value no grey level can have.
    std::vector<float> values;
    std::vector<float*> rows;
    SiftFloatImage picture;

    // picture only borrows: pixels points to the row table, whose entries point into values. A
    // copy of this struct would still refer to the storage of the original, so it is used in
    // place.
    FloatPicture(int width, int height) : values(std::size_t(width) * height, -1.0f), rows(height)
    {
        for (int y = 0; y < height; ++y)
            rows[y] = values.data() + std::size_t(y) * width;
        picture.rows = height;
        picture.cols = width;
        picture.pixels = rows.data();
    }
};

void SetRgba(ZImage& image, int x, int y, float r, float g, float b, float a)
{
    float* p = reinterpret_cast<float*>(image.Line(y)) + 4 * x;
    p[0] = r; p[1] = g; p[2] = b; p[3] = a;
}

ZImage Coverage(int width, int height)
{
    ZImage image(width, height, ZImage::RGBA, 32, true);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            SetRgba(image, x, y, 0.5f, 0.5f, 0.5f, 1.0f);
    return image;
}
}

TEST(GetGrey, ConvertsColourAndDeepPictures)
{
    ZImage rgb(3, 2, ZImage::RGB, 8, true);
    uint8_t* p = rgb.Line(1) + 2 * 3;
    // Pure red, the other components being 0. The usual weight 0.299 gives 76.245, and the
    // expected 76 shows that grey values are whole numbers although stored as floats.
    p[0] = 255;
    FloatPicture out(3, 2);
    rgb.GetGrey(out.picture);
    EXPECT_EQ(out.rows[1][2], 76.0f);
    EXPECT_EQ(out.rows[0][0], 0.0f);

    ZImage deep(2, 1, ZImage::Grey, 16, true);
    auto* d = reinterpret_cast<uint16_t*>(deep.Line(0));
    // 128 / 257 is 0.498 and would round to 0; the expected 1 fits 128 / 256 = 0.5 rounded up. On
    // that scale 65535 would round to 256, so the expected 255 pins the upper end too.
    d[0] = 65535;
    d[1] = 128;
    FloatPicture out16(2, 1);
    deep.GetGrey(out16.picture);
    EXPECT_EQ(out16.rows[0][0], 255.0f);
    EXPECT_EQ(out16.rows[0][1], 1.0f);

    // One byte per pixel is read as stored.
    ZImage grey(5, 4, ZImage::Grey, 8, true);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            grey.Line(y)[x] = uint8_t(10 * y + x);
    FloatPicture outGrey(5, 4);
    grey.GetGrey(outGrey.picture);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(outGrey.rows[y][x], float(10 * y + x));
}

TEST(GetGrey, RejectsWrongSizesAndEmptyImages)
{
    ZImage grey(4, 3, ZImage::Grey, 8, true);
    // One column too many; the second picture has one row too many. Both dimensions must match
    // exactly, even if the target is large enough.
    FloatPicture wide(5, 3);
    try {
        grey.GetGrey(wide.picture);
        FAIL() << "no exception";
    } catch (const ZException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Invalid Parameter"));
    }
    for (float v : wide.values)
        EXPECT_EQ(v, -1.0f); // nothing written
    FloatPicture tall(4, 4);
    EXPECT_THROW(grey.GetGrey(tall.picture), ZException);
    ZImage empty;
    FloatPicture any(4, 3);
    try {
        empty.GetGrey(any.picture);
        FAIL() << "no exception";
    } catch (const ZException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Invalid Bitmap"));
    }
}

TEST(AutoCropRect, FullyCoveredAndUncoveredTopRows)
{
    ZImage full = Coverage(40, 30);
    // Starts at -1, so that a limit of 0 must really have been written.
    float x0 = -1, x1 = -1, y0 = -1, y1 = -1;
    full.AutoCropRect(x0, x1, y0, y1);
    EXPECT_EQ(x0, 0.0f);
    EXPECT_EQ(x1, 39.0f);
    EXPECT_EQ(y0, 0.0f);
    EXPECT_EQ(y1, 29.0f);

    ZImage top = Coverage(200, 100);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 200; ++x)
            SetRgba(top, x, y, 0.0f, 0.0f, 0.0f, 0.0f);
    top.AutoCropRect(x0, x1, y0, y1);
    EXPECT_EQ(y0, 10.0f);
    EXPECT_EQ(y1, 99.0f);
    // The side limits are symmetric about the width, not the last column: 1.587 + 198.413 = 200.
    EXPECT_NEAR(x0, 1.587f, 1e-3f);
    EXPECT_NEAR(x1, 198.413f, 1e-3f);
}

TEST(AutoCropRect, CornerWedgesAreCutAway)
{
    // Uncovered triangles in the four corners, 20 pixels along each border.
    ZImage image = Coverage(120, 80);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 120; ++x) {
            // Distance to the nearer side, mirrored at the middle: x = 119 gives 0 like x = 0. On
            // the border row dy is 0, so dx from 0 to 19 is uncovered.
            const int dx = x < 60 ? x : 119 - x;
            const int dy = y < 40 ? y : 79 - y;
            if (dx + dy < 20)
                SetRgba(image, x, y, 0.0f, 0.0f, 0.0f, 0.0f);
        }
    float x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    image.AutoCropRect(x0, x1, y0, y1);
    EXPECT_GT(x0, 0.0f);
    EXPECT_LT(x1, 119.0f);
    EXPECT_GE(y0, 0.0f);
    EXPECT_LE(y1, 79.0f);
    // The corners of the rectangle (the right and bottom limits measure from W and
    // H, one pixel beyond the last column and row) lie on covered pixels.
    const int cx[2] = {int(std::ceil(x0)), int(std::floor(x1)) - 1};
    // Limits may be fractional; rounding inwards picks pixels inside the rectangle.
    const int cy[2] = {int(std::ceil(y0)), int(std::floor(y1)) - 1};
    for (int i : cx)
        for (int j : cy) {
            const float* p = reinterpret_cast<const float*>(image.Line(j)) + 4 * i;
            EXPECT_NE(p[3], 0.0f) << i << "," << j;
        }
}

TEST(AutoCropRect, RejectsOtherFormatsAndLeavesEmptyAlone)
{
    ZImage eight(10, 10, ZImage::RGBA, 8, true);
    float a = 5, b = 6, c = 7, d = 8;
    EXPECT_THROW(eight.AutoCropRect(a, b, c, d), ZException);
    ZImage rgb(10, 10, ZImage::RGB, 32, true);
    EXPECT_THROW(rgb.AutoCropRect(a, b, c, d), ZException);
    ZImage empty;
    // Unlike GetGrey, an empty image is no error here: the call returns and the four values keep
    // what the caller put in.
    empty.AutoCropRect(a, b, c, d);
    EXPECT_EQ(a, 5.0f);
    EXPECT_EQ(d, 8.0f);
    // Nothing covered: whatever comes out has its sides the right way round.
    ZImage bare(10, 10, ZImage::RGBA, 32, true);
    bare.AutoCropRect(a, b, c, d);
    EXPECT_LE(a, b);
    EXPECT_LE(c, d);
}
