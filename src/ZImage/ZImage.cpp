/*
 * Builds, copies, clears and releases the single bitmap record behind an image. Constructors and
 * assignment forward to Create and Copy, which drop the old record through Free before they build
 * another, so a failure after that point leaves the image empty rather than half built. A new
 * record stays in a local pointer and reaches m_bitmap only once its pixels exist. m_ownsPixels is
 * stored together with it and tells Free whether the pixel buffer may go back to the library's
 * allocator.
 */
#include "ZImage/ZImage.h"

#include <cstring>
#include <limits>

#include "DAzido/ZException.h"

namespace
{
// Largest pixel buffer we hand out: rows are addressed with ptrdiff_t and the
// record keeps bytes per line in 32 bits.
constexpr int64_t kMaxBytesPerLine = std::numeric_limits<int32_t>::max();
constexpr uint64_t kMaxBufferBytes = uint64_t(std::numeric_limits<std::ptrdiff_t>::max()) / 2;

// Zeroed record from the library's allocator (the one gflFreeBitmap releases with).
GflBitmap* AllocRecord()
{
    auto* bitmap = static_cast<GflBitmap*>(gflMemoryAlloc(sizeof(GflBitmap)));
    if (bitmap)
        std::memset(static_cast<void*>(bitmap), 0, sizeof(GflBitmap));
    return bitmap;
}

void* AllocBytes(uint64_t bytes)
{
    // Never a null pointer for an empty picture: the record always has pixels.
    return gflMemoryAlloc(bytes ? size_t(bytes) : 1);
}
} // namespace

ZImage::ZImage(int width, int height, int type, int bits, bool clear, void* pixels, int stride)
{
    Create(width, height, type, bits, clear, pixels, stride);
}

ZImage::ZImage(const ZImage& source)
{
    Copy(source);
}

ZImage& ZImage::operator=(const ZImage& source)
{
    Copy(source);
    return *this;
}

ZImage::~ZImage()
{
    Free();
}

void ZImage::Free()
{
    // An empty image is accepted, so the destructor, Create and Copy can call this without a test
    // of their own.
    if (!m_bitmap)
        return;
    if (!m_ownsPixels) {
        // The outside buffer is the caller's: keep the library from freeing it.
        m_bitmap->Data = nullptr;
        m_ownsPixels = true;
    }
    gflFreeBitmap(m_bitmap);
    m_bitmap = nullptr;
}

void ZImage::Create(int width, int height, int type, int bits, bool clear, void* pixels, int stride)
{
    // The match does not look at m_ownsPixels: an image laid over an outside buffer stays on that
    // buffer, and clear then zeroes the caller's memory.
    if (m_bitmap && !pixels && m_bitmap->Width == width && m_bitmap->Height == height
        && m_bitmap->Type == type && m_bitmap->BitsPerComponent == bits) {
        if (clear)
            Clear();
        return;
    }
    // The old record goes before the parameters are checked, so a call refused below leaves the
    // image empty.
    Free();

    const int components = ComponentsOfType(type);
    if (components == 0 || width < 0 || height < 0 || bits < 0 || bits > 0xffff)
        ZTHROW_TR("ZException", "Invalid Parameter");
    // Rows are addressed with an unsigned 32-bit bytes per line: a negative stride
    // would turn into a huge one.
    if (pixels && stride < 0)
        ZTHROW_TR("ZException", "Invalid Parameter");
    // Whole bytes per component: RGB at 16 bits gives 3 * 2 = 6.
    const int bytesPerPixel = components * (bits / 8);

    // Sizes in 64 bits: a 32-bit product would wrap and give a buffer too small.
    int64_t bytesPerLine;
    if (pixels) {
        bytesPerLine = stride;
    } else {
        // Rounds the row up to a multiple of 4 bytes: 5 RGB pixels of 8 bits take 15 bytes, and
        // (15 + 3) / 4 * 4 = 16. This agrees with the LinePadding of 4 set for owned buffers.
        bytesPerLine = (int64_t(width) * bytesPerPixel + 3) / 4 * 4;
        if (bytesPerLine > kMaxBytesPerLine)
            ZTHROW_TR("ZException", "Not enough memory");
    }
    const uint64_t bufferBytes = uint64_t(height) * uint64_t(bytesPerLine < 0 ? 0 : bytesPerLine);
    if (!pixels && bufferBytes > kMaxBufferBytes)
        ZTHROW_TR("ZException", "Not enough memory");

    GflBitmap* bitmap = AllocRecord();
    if (!bitmap)
        ZTHROW_TR("ZException", "Not enough memory");

    bool owns = true;
    if (pixels) {
        bitmap->Data = static_cast<decltype(bitmap->Data)>(pixels);
        bitmap->LinePadding = (stride % 4 == 0) ? 4 : 2;
        owns = false;
    } else {
        bitmap->Data = static_cast<decltype(bitmap->Data)>(AllocBytes(bufferBytes));
        if (!bitmap->Data) {
            // The record is not in m_bitmap yet, so Free would never reach it and it would leak on
            // the throw.
            gflMemoryFree(bitmap);
            ZTHROW_TR("ZException", "Not enough memory");
        }
        bitmap->LinePadding = 4;
    }
    bitmap->BytesPerLine = decltype(bitmap->BytesPerLine)(bytesPerLine);
    bitmap->Type = decltype(bitmap->Type)(type);
    bitmap->Origin = 0;
    bitmap->Width = width;
    bitmap->Height = height;
    bitmap->BitsPerComponent = decltype(bitmap->BitsPerComponent)(bits);
    bitmap->ComponentsPerPixel = decltype(bitmap->ComponentsPerPixel)(components);
    bitmap->BytesPerPixel = decltype(bitmap->BytesPerPixel)(bytesPerPixel);
    bitmap->Xdpi = 0;
    bitmap->Ydpi = 0;
    bitmap->TransparentIndex = -1;
    bitmap->ColorUsed = (type == 2 || type == 4) ? 256 : 0;
    bitmap->ColorMap = nullptr;
    if (type == 4) {
        // Not an error when it fails: the record then has no colour map.
        bitmap->ColorMap = static_cast<GflColorMap*>(gflMemoryAlloc(sizeof(GflColorMap)));
        if (bitmap->ColorMap)
            std::memset(static_cast<void*>(bitmap->ColorMap), 0, sizeof(GflColorMap));
    }
    bitmap->Comment = nullptr;
    bitmap->MetaData = nullptr;
    bitmap->XOffset = 0;
    bitmap->YOffset = 0;
    bitmap->Name = nullptr;

    m_bitmap = bitmap;
    m_ownsPixels = owns;
    if (clear)
        Clear();
}

void ZImage::Copy(const ZImage& source)
{
    // Without this test Free would release the very record that is about to be read.
    if (&source == this)
        return;
    Free();
    const GflBitmap* src = source.m_bitmap;
    if (!src)
        return;

    // Uses the source's own bytes per line, so a source over a buffer with wide rows keeps its
    // padding: 100 rows of 512 bytes copy as 51200 bytes, whatever the width.
    const uint64_t bufferBytes = uint64_t(src->Height < 0 ? 0 : src->Height) * uint64_t(src->BytesPerLine);
    if (bufferBytes > kMaxBufferBytes)
        ZTHROW_TR("ZException", "Not enough memory");

    GflBitmap* bitmap = AllocRecord();
    if (!bitmap)
        ZTHROW_TR("ZException", "Not enough memory");
    std::memcpy(static_cast<void*>(bitmap), static_cast<const void*>(src), sizeof(GflBitmap));
    // The memcpy above also copied the source's pointers. They are nulled before anything can
    // fail, so releasing the new record cannot free memory of the source. Comment and MetaData
    // stay null: a copy does not carry them.
    bitmap->Data = nullptr;
    bitmap->ColorMap = nullptr;
    bitmap->Name = nullptr;
    bitmap->Comment = nullptr;
    bitmap->MetaData = nullptr;

    bitmap->Data = static_cast<decltype(bitmap->Data)>(AllocBytes(bufferBytes));
    if (!bitmap->Data) {
        gflMemoryFree(bitmap);
        ZTHROW_TR("ZException", "Not enough memory");
    }
    if (src->Data && bufferBytes)
        std::memcpy(bitmap->Data, src->Data, size_t(bufferBytes));

    if (src->ColorMap) {
        bitmap->ColorMap = static_cast<decltype(bitmap->ColorMap)>(gflMemoryAlloc(sizeof(GflColorMap)));
        if (!bitmap->ColorMap) {
            // From here the record has a pixel buffer attached, so the whole bitmap is released
            // and not just the record.
            gflFreeBitmap(bitmap);
            ZTHROW_TR("ZException", "Not enough memory");
        }
        std::memcpy(static_cast<void*>(bitmap->ColorMap), static_cast<const void*>(src->ColorMap), sizeof(GflColorMap));
    }
    if (src->Name) {
        const size_t n = std::strlen(src->Name) + 1;
        bitmap->Name = static_cast<char*>(gflMemoryAlloc(n));
        // A failed name allocation is tolerated; the copy then has no name.
        if (bitmap->Name)
            std::memcpy(bitmap->Name, src->Name, n);
    }

    m_bitmap = bitmap;
    m_ownsPixels = true;
}

void ZImage::Clear()
{
    if (!m_bitmap)
        ZTHROW_TR("ZException", "Invalid Bitmap");
    // Counts full rows, so padding is zeroed too, and the alpha of an RGBA image becomes 0.
    const uint64_t bytes = uint64_t(m_bitmap->Height < 0 ? 0 : m_bitmap->Height) * uint64_t(m_bitmap->BytesPerLine);
    if (bytes && m_bitmap->Data)
        std::memset(m_bitmap->Data, 0, size_t(bytes));
}
