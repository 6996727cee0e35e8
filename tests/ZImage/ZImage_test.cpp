// The in-memory image: record fields, reuse, outside buffers, deep copies and sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "DAzido/ZException.h"
#include "ZImage/ZImage.h"
#include "support/ExceptionMessage.h"

TEST(ZImage, DefaultIsEmptyAndOwning)
{
    ZImage image;
    EXPECT_TRUE(image.IsEmpty());
    EXPECT_EQ(image.Bitmap(), nullptr);
    // Ownership reads true even with no pixels; the tests below expect this same state after Free
    // and after copying an empty image.
    EXPECT_TRUE(image.OwnsPixels());
}

TEST(ZImage, CreateSetsTheRecord)
{
    ZImage image(333, 7, ZImage::RGB, 8);
    const GflBitmap* b = image.Bitmap();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Type, ZImage::RGB);
    EXPECT_EQ(b->Origin, 0);
    EXPECT_EQ(b->Width, 333);
    EXPECT_EQ(b->Height, 7);
    EXPECT_EQ(b->BytesPerLine, 1000u); // 999 rounded up to a multiple of 4
    EXPECT_EQ(b->LinePadding, 4);
    EXPECT_EQ(b->BitsPerComponent, 8);
    EXPECT_EQ(b->ComponentsPerPixel, 3);
    EXPECT_EQ(b->BytesPerPixel, 3);
    EXPECT_EQ(b->Xdpi, 0);
    EXPECT_EQ(b->Ydpi, 0);
    EXPECT_EQ(b->TransparentIndex, -1);
    EXPECT_EQ(b->ColorUsed, 0);
    EXPECT_EQ(b->ColorMap, nullptr);
    EXPECT_NE(b->Data, nullptr);
    EXPECT_EQ(b->Comment, nullptr);
    EXPECT_EQ(b->MetaData, nullptr);
    EXPECT_EQ(b->XOffset, 0);
    EXPECT_EQ(b->YOffset, 0);
    EXPECT_EQ(b->Name, nullptr);
    EXPECT_TRUE(image.OwnsPixels());

    // 32 bits are 4 bytes, times 4 components gives 16 per pixel, and 5 pixels give 80, already a
    // multiple of 4. The rows therefore have no padding, and the loop below checks every byte of
    // the cleared image.
    ZImage deep(5, 3, ZImage::RGBA, 32, true);
    EXPECT_EQ(deep.BytesPerPixel(), 16);
    EXPECT_EQ(deep.BytesPerLine(), 80);
    for (int y = 0; y < 3; ++y)
        for (int i = 0; i < 80; ++i)
            ASSERT_EQ(deep.Line(y)[i], 0);
}

TEST(ZImage, ComponentsFollowTheTypeMasks)
{
    struct Case { int type; int components; };
    // The last two rows mix masks and fix the order of the checks: 0x12 holds a one-component bit
    // (0x2) and a three-component bit (0x10) and must give 1, while 0x30 holds 0x10 and 0x20 and
    // must give 3. The smaller component count wins.
    const Case cases[] = {{0x1, 1}, {0x2, 1}, {0x4, 1}, {0x10, 3}, {0x40, 3}, {0x1000, 3},
                          {0x20, 4}, {0x80, 4}, {0x100, 4}, {0x200, 4}, {0x400, 4}, {0x2000, 4},
                          {0x12, 1}, {0x30, 3}};
    for (const Case& c : cases) {
        ZImage image(4, 2, c.type, 16);
        EXPECT_EQ(image.Components(), c.components) << c.type;
        EXPECT_EQ(image.BytesPerPixel(), c.components * 2) << c.type;
        EXPECT_EQ(ZImage::ComponentsOfType(c.type), c.components);
    }
    // None of these values holds a bit from the table above, so Create has to throw.
    for (int type : {0, 0x8, 0x800, 0x4000, 0x8000}) {
        // The image starts out filled, so IsEmpty afterwards shows that the failed call also
        // dropped the old record.
        ZImage image(4, 2, ZImage::RGB, 8);
        EXPECT_EQ(MessageOf([&] { image.Create(4, 2, type, 8); }), "Invalid Parameter") << type;
        EXPECT_TRUE(image.IsEmpty()) << "a failed Create leaves the image empty";
    }
}

TEST(ZImage, GreyAndIndexedColourTables)
{
    ZImage grey(3, 3, ZImage::Grey, 8);
    EXPECT_EQ(grey.Bitmap()->ColorUsed, 256);
    EXPECT_EQ(grey.Bitmap()->ColorMap, nullptr);

    ZImage indexed(3, 3, 4, 8);
    // Both formats report 256 colours, but only the indexed one gets a table: 1024 bytes, four for
    // each colour, all zero at the start.
    EXPECT_EQ(indexed.Bitmap()->ColorUsed, 256);
    ASSERT_NE(indexed.Bitmap()->ColorMap, nullptr);
    const auto* map = reinterpret_cast<const uint8_t*>(indexed.Bitmap()->ColorMap);
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(map[i], 0);
}

TEST(ZImage, CreateWithTheSameFormatKeepsTheBuffer)
{
    ZImage image(10, 4, ZImage::RGBA, 16, true);
    // The address is kept so that the later calls can be shown to reuse the buffer rather than
    // allocate an equal one.
    uint8_t* pixels = image.Data();
    std::memset(pixels, 0x5A, size_t(image.BytesPerLine()) * 4);

    image.Create(10, 4, ZImage::RGBA, 16, false);
    EXPECT_EQ(image.Data(), pixels);
    EXPECT_EQ(image.Data()[17], 0x5A) << "without clear the pixels keep their values";

    image.Create(10, 4, ZImage::RGBA, 16, true);
    EXPECT_EQ(image.Data(), pixels);
    for (int i = 0; i < image.BytesPerLine() * 4; ++i)
        ASSERT_EQ(pixels[i], 0);

    image.Create(10, 4, ZImage::RGBA, 8, false);
    // The address is not compared here, because an allocator may hand the freed block out again.
    EXPECT_EQ(image.BitsPerComponent(), 8) << "another depth builds a new record";
}

TEST(ZImage, OutsideBuffer)
{
    // An odd stride, wider than the 900 bytes that 300 RGB pixels need, shows that the caller's
    // value is kept and not rounded.
    const int stride = 1001;
    std::vector<uint8_t> buffer(size_t(stride) * 5, 0x33);

    {
        ZImage image(300, 5, ZImage::RGB, 8, false, buffer.data(), stride);
        EXPECT_FALSE(image.OwnsPixels());
        EXPECT_EQ(image.Data(), buffer.data());
        EXPECT_EQ(image.BytesPerLine(), 1001);
        EXPECT_EQ(image.Bitmap()->LinePadding, 2);
        // Byte 899 is the last pixel byte of the last row, at offset 4 * 1001 + 899 = 4903 of the
        // buffer.
        image.Line(4)[899] = 0x44;

        // A matching Create without a buffer keeps the outside record.
        image.Create(300, 5, ZImage::RGB, 8, false);
        EXPECT_EQ(image.Data(), buffer.data());
        EXPECT_FALSE(image.OwnsPixels());
    }
    // Releasing the image leaves the buffer and its contents alone.
    EXPECT_EQ(buffer[0], 0x33);
    EXPECT_EQ(buffer[size_t(4) * stride + 899], 0x44);

    // A buffer always builds a new record, even when the format matches.
    ZImage image(250, 5, ZImage::RGBA, 8);
    // 250 RGBA pixels fill the stride of 1000 exactly, so clearing covers 5 * 1000 = 5000 of the
    // 5005 bytes.
    image.Create(250, 5, ZImage::RGBA, 8, true, buffer.data(), 1000);
    EXPECT_EQ(image.Data(), buffer.data());
    EXPECT_FALSE(image.OwnsPixels());
    EXPECT_EQ(image.Bitmap()->LinePadding, 4);
    EXPECT_EQ(buffer[4999], 0) << "clear zeroes height x stride bytes";
    EXPECT_EQ(buffer[5000], 0x33) << "and nothing beyond";
    image.Free();
    EXPECT_TRUE(image.IsEmpty());
    EXPECT_TRUE(image.OwnsPixels());

    // A negative stride is refused before anything is written through it.
    std::fill(buffer.begin(), buffer.end(), uint8_t(0x55));
    // Starting at offset 4000 and stepping by -1000, the five rows would begin at 4000, 3000,
    // 2000, 1000 and 0. The two bytes checked below are the starts of the first two.
    EXPECT_EQ(MessageOf([&] { image.Create(4, 5, ZImage::Grey, 8, true, buffer.data() + 4000, -1000); }),
              "Invalid Parameter");
    EXPECT_TRUE(image.IsEmpty());
    EXPECT_EQ(buffer[4000], 0x55);
    EXPECT_EQ(buffer[3000], 0x55);
}

TEST(ZImage, CopyIsDeepAndOwning)
{
    const int stride = 64;
    std::vector<uint8_t> buffer(size_t(stride) * 3);
    for (size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = uint8_t(i * 7);
    // The pixels take 30 of the 64 bytes in a row. The memcmp further down spans all 192 bytes, so
    // the copy has to carry over the 34 spare bytes of each row too.
    ZImage view(10, 3, ZImage::RGB, 8, false, buffer.data(), stride);
    view.Bitmap()->XOffset = 12;
    view.Bitmap()->YOffset = -4;
    ASSERT_EQ(gflBitmapSetName(view.Bitmap(), "layer one"), GFL_NO_ERROR);

    ZImage copy(view);
    EXPECT_TRUE(copy.OwnsPixels());
    EXPECT_NE(copy.Data(), buffer.data());
    EXPECT_EQ(copy.BytesPerLine(), 64) << "the copy keeps the source's wider rows";
    EXPECT_EQ(copy.Bitmap()->LinePadding, 4);
    EXPECT_EQ(copy.Bitmap()->XOffset, 12);
    EXPECT_EQ(copy.Bitmap()->YOffset, -4);
    EXPECT_EQ(std::memcmp(copy.Data(), buffer.data(), buffer.size()), 0);
    ASSERT_NE(copy.Bitmap()->Name, nullptr);
    // Equal text at a different address: the name is duplicated, so each image can release its
    // own.
    EXPECT_NE(copy.Bitmap()->Name, view.Bitmap()->Name);
    EXPECT_STREQ(copy.Bitmap()->Name, "layer one");

    ZImage indexed(4, 4, 4, 8);
    reinterpret_cast<uint8_t*>(indexed.Bitmap()->ColorMap)[300] = 9;
    // The target already holds a named RGB copy, so the assignment has to replace a filled record,
    // colour table included.
    copy = indexed;
    ASSERT_NE(copy.Bitmap()->ColorMap, nullptr);
    EXPECT_NE(copy.Bitmap()->ColorMap, indexed.Bitmap()->ColorMap);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(copy.Bitmap()->ColorMap)[300], 9);

    // Releasing the target first would destroy the source here.
    copy.Copy(copy);
    EXPECT_FALSE(copy.IsEmpty()) << "copying an image onto itself keeps it";

    ZImage empty;
    copy.Copy(empty);
    EXPECT_TRUE(copy.IsEmpty());
    EXPECT_TRUE(copy.OwnsPixels());
}

TEST(ZImage, ClearNeedsABitmap)
{
    ZImage image;
    EXPECT_EQ(MessageOf([&] { image.Clear(); }), "Invalid Bitmap");
}

TEST(ZImage, SizesAreComputedIn64Bits)
{
    // Bytes per line beyond 32 bits is refused before anything is allocated.
    ZImage image(2, 2, ZImage::Grey, 8);
    // 0x7fffffff pixels of 16 bytes make 34359738352 bytes per line, far more than 32 bits can
    // hold.
    EXPECT_EQ(MessageOf([&] { image.Create(0x7fffffff, 1, ZImage::RGBA, 32); }), "Not enough memory");
    EXPECT_TRUE(image.IsEmpty());
    EXPECT_EQ(MessageOf([&] { image.Create(-1, 4, ZImage::Grey, 8); }), "Invalid Parameter");
    EXPECT_EQ(MessageOf([&] { image.Create(4, -1, ZImage::Grey, 8); }), "Invalid Parameter");

    // 65536 x 65537 bytes wraps to 65536 in 32 bits; the buffer must really hold
    // every row (only the first and last rows are touched).
    image.Create(65536, 65537, ZImage::Grey, 8);
    ASSERT_FALSE(image.IsEmpty());
    EXPECT_EQ(image.BytesPerLine(), 65536);
    // This byte lies at offset 65536 * 65536 + 65535 = 4295032831, the very last of the image.
    // With a wrapped size the write would land about 4 GB past the end.
    image.Line(65536)[65535] = 1;
    image.Line(0)[0] = 2;
    EXPECT_EQ(image.Line(65536)[65535], 1);
}

TEST(ZImage, ZeroSizedImagesHavePixels)
{
    // Zero is a valid size, unlike a negative one: the image counts as filled and has a pixel
    // pointer, and so does its copy.
    ZImage image(0, 0, ZImage::RGB, 8, true);
    ASSERT_FALSE(image.IsEmpty());
    EXPECT_NE(image.Data(), nullptr);
    ZImage copy(image);
    EXPECT_NE(copy.Data(), nullptr);
}
