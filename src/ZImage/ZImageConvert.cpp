// Pixel conversion between the nine formats (grey, RGB, RGBA x 8, 16, 32 bits)
// while copying a rectangle, and everything built on it.

#include "ZImage/ZImage.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

#include <QtGui/QImage>

#include "DAzido/ToolkitModule.h"
#include "DAzido/ZException.h"
#include "ZImage/ZImagePixel.h"

namespace ZImageConvertDetail
{
using namespace ZImagePixel;

// Callers test this before ChannelsOf, which cannot report an unknown type.
bool IsLayout(int type)
{
    return type == ZImage::Grey || type == ZImage::RGB || type == ZImage::RGBA;
}

// RGBA is the fall-through case: any type other than Grey and RGB counts as four channels, so the
// type must have been checked first.
int ChannelsOf(int type)
{
    return type == ZImage::Grey ? 1 : type == ZImage::RGB ? 3 : 4;
}

// Below this many pixels a rectangle is converted on the calling thread: the image
// cache converts single rows from inside its own parallel regions.
constexpr int64_t kParallelPixels = 1 << 15;

// row(y) for every row of a width x height rectangle, in parallel once it is large enough.
template <typename Row>
void ForEachRow(int width, int height, Row&& row)
{
    // The pixel count is taken in 64 bits so that it cannot wrap. The limit is 32768 pixels: 256 x
    // 128 runs in parallel, 256 x 127 = 32512 does not, and a single row never does, however wide
    // it is.
    if (height > 1 && int64_t(width) * height >= kParallelPixels && ToolkitModule::threadCount > 1) {
#pragma omp parallel for schedule(static) num_threads(ToolkitModule::threadCount)
        for (int y = 0; y < height; ++y)
            row(y);
    } else {
        // No team at all for small rectangles (single rows of the image cache).
        for (int y = 0; y < height; ++y)
            row(y);
    }
}

// One row: n pixels of SC channels of S into DC channels of D. With SwapRB the
// destination gets B, G, R (, A): the memory order of a 32-bit ARGB QImage.
template <typename S, typename D, int SC, int DC, bool SwapRB>
void ConvertRow(const S* __restrict s, D* __restrict d, int n)
{
    // Float to integer without a change of layout is one flat run of n * SC samples, so it goes to
    // the bulk routine together with the full value of the target depth.
    if constexpr (SC == DC && !SwapRB && std::is_same_v<S, float> && !std::is_same_v<D, float>) {
        FloatsToInt<D>(s, d, n * SC, float(Depth<D>::full));
        return;
    } else if constexpr (SC == DC && !SwapRB) {
        // Same layout: one flat run of samples.
        const int samples = n * SC;
#pragma omp simd
        for (int i = 0; i < samples; ++i)
            d[i] = Convert<S, D>(s[i]);
        return;
    }
    if constexpr (std::endian::native == std::endian::little && std::is_same_v<S, uint8_t>
                  && std::is_same_v<D, uint8_t> && DC == 4 && SC >= 3) {
        // 8-bit colour to 8-bit RGBA: whole pixels as 32-bit words. With three source
        // samples the word reaches one byte into the next pixel, so the last pixel
        // goes through the general loop below.
        const int words = SC == 4 ? n : n - 1;
        for (int i = 0; i < words; ++i) {
            uint32_t v;
            // Three-byte pixels start at addresses that are not multiples of 4, so the word is
            // read with memcpy and not through a cast pointer.
            std::memcpy(&v, s + std::ptrdiff_t(i) * SC, 4);
            // The top byte came from the next pixel's first sample; setting it to 255 makes it
            // this pixel's opaque alpha.
            if constexpr (SC == 3)
                v |= 0xFF000000u;
            // Exchanges the lowest and third bytes and keeps green and alpha. Bytes 11 22 33 FF
            // (hex) read as 0xFF332211; the mask keeps 0xFF002200, the shifts add 0x00110000 and
            // 0x33, and the result 0xFF112233 is stored as 33 22 11 FF.
            if constexpr (SwapRB)
                v = (v & 0xFF00FF00u) | ((v & 0xFFu) << 16) | ((v >> 16) & 0xFFu);
            std::memcpy(d + std::ptrdiff_t(i) * 4, &v, 4);
        }
        // True for four source samples, where the words covered the whole row.
        if (words >= n)
            return;
        // Moves on to the one pixel left over: with n = 10, nine were done as words and n becomes
        // 1. A row of one pixel has words = 0 and goes to the general loop unmoved.
        if (words > 0) {
            s += std::ptrdiff_t(words) * SC;
            d += std::ptrdiff_t(words) * 4;
            n -= words;
        }
    }
    // Destination positions of red and blue. Only colour sources need them, since a grey source
    // writes the same value to all three.
    constexpr int R = SwapRB ? 2 : 0;
    constexpr int B = SwapRB ? 0 : 2;
#pragma omp simd
    for (int i = 0; i < n; ++i) {
        const S* p = s + i * SC;
        D* q = d + i * DC;
        // A grey destination takes the luminance of the first three samples; a fourth source
        // sample is ignored.
        if constexpr (DC == 1) {
            if constexpr (SC == 1)
                q[0] = Convert<S, D>(p[0]);
            else
                q[0] = LuminanceTo<S, D>(p[0], p[1], p[2]);
        } else {
            if constexpr (SC == 1) {
                const D g = Convert<S, D>(p[0]);
                q[0] = g;
                q[1] = g;
                q[2] = g;
            } else {
                q[R] = Convert<S, D>(p[0]);
                q[1] = Convert<S, D>(p[1]);
                q[B] = Convert<S, D>(p[2]);
            }
            // A source without alpha becomes fully opaque, using the full value of the
            // destination's depth.
            if constexpr (DC == 4) {
                if constexpr (SC == 4)
                    q[3] = Convert<S, D>(p[3]);
                else
                    q[3] = Depth<D>::full;
            }
        }
    }
}

// Both line steps are in bytes, so the two sides may have different row padding. Each row's
// address is formed on the byte pointer before it is cast to the sample type.
template <typename S, typename D, int SC, int DC, bool SwapRB>
void ConvertRect(const uint8_t* src, std::ptrdiff_t srcLine, uint8_t* dst, std::ptrdiff_t dstLine,
                 int width, int height)
{
    // Identical formats need no arithmetic and are copied as bytes. Only width pixels are copied,
    // so padding and pixels beside the rectangle in the destination stay as they were.
    auto row = [&](int y) {
        if constexpr (std::is_same_v<S, D> && SC == DC && !SwapRB)
            std::memcpy(dst + y * dstLine, src + y * srcLine, size_t(width) * SC * sizeof(S));
        else
            ConvertRow<S, D, SC, DC, SwapRB>(reinterpret_cast<const S*>(src + y * srcLine),
                                             reinterpret_cast<D*>(dst + y * dstLine), width);
    };
    ForEachRow(width, height, row);
}

// Turns a channel count known at run time into a compile-time constant, so that f can use it as a
// template argument. Any count other than 1 and 3 is treated as 4.
template <typename F>
void WithChannels(int channels, F&& f)
{
    switch (channels) {
    case 1: f(std::integral_constant<int, 1>{}); break;
    case 3: f(std::integral_constant<int, 3>{}); break;
    default: f(std::integral_constant<int, 4>{}); break;
    }
}

// Converts a rectangle between two checked formats; pointers are at the rectangles'
// first pixels.
void ConvertPixels(const uint8_t* src, std::ptrdiff_t srcLine, int srcBits, int srcChannels,
                   uint8_t* dst, std::ptrdiff_t dstLine, int dstBits, int dstChannels,
                   int width, int height)
{
    // The nested calls select one ConvertRect instantiation out of 3 depths and 3 channel counts
    // on each side, 81 in all. s and d serve only for their types, sc and dc only for their
    // constants, so the choice is made once per rectangle and not per pixel.
    ZImagePixel::ByDepth(srcBits, [&](auto s) {
        ZImagePixel::ByDepth(dstBits, [&](auto d) {
            WithChannels(srcChannels, [&](auto sc) {
                WithChannels(dstChannels, [&](auto dc) {
                    ConvertRect<decltype(s), decltype(d), sc.value, dc.value, false>(
                        src, srcLine, dst, dstLine, width, height);
                });
            });
        });
    });
}
} // namespace ZImageConvertDetail

void ZImage::CopyRect(int x, int y, int width, int height, ZImage& dest, int dx, int dy) const
{
    using namespace ZImageConvertDetail;
    // Source and destination must be different images: rows are copied with memcpy or through
    // __restrict pointers, and both require memory that does not overlap.
    if (&dest == this)
        ZTHROW_TR("ZException", "Invalid Parameter");
    if (!m_bitmap)
        ZTHROW_TR("ZException", "Invalid Bitmap");
    if (!ZImagePixel::IsKnownDepth(m_bitmap->BitsPerComponent))
        ZTHROW_TR("ZException", "Invalid Bitmap");
    if (!IsLayout(m_bitmap->Type))
        ZTHROW_TR("ZException", "Invalid Bitmap");
    const GflBitmap* d = dest.m_bitmap;
    if (!d)
        ZTHROW_TR("ZException", "Invalid Parameter");
    if (!IsLayout(d->Type))
        ZTHROW_TR("ZException", "Invalid Parameter");
    if (!ZImagePixel::IsKnownDepth(d->BitsPerComponent))
        ZTHROW_TR("ZException", "Invalid Parameter");
    // The target position must lie inside the destination even for an empty rectangle, so dx equal
    // to the destination's width is refused although width may be 0.
    if (dx < 0 || dx >= d->Width)
        ZTHROW_TR("ZException", "Invalid Parameter");
    if (dy < 0 || dy >= d->Height)
        ZTHROW_TR("ZException", "Invalid Parameter");
    // The rectangle must fit both images: a negative size or one running past the
    // destination would write outside its buffer.
    if (width < 0 || x < 0 || int64_t(x) + width > m_bitmap->Width || int64_t(dx) + width > d->Width)
        ZTHROW_TR("ZException", "Invalid Parameter");
    if (height < 0 || y < 0 || int64_t(y) + height > m_bitmap->Height || int64_t(dy) + height > d->Height)
        ZTHROW_TR("ZException", "Invalid Parameter");
    if (width == 0 || height == 0)
        return;

    const int srcChannels = ChannelsOf(m_bitmap->Type);
    const int dstChannels = ChannelsOf(d->Type);
    const int srcPixel = srcChannels * (m_bitmap->BitsPerComponent / 8);
    const int dstPixel = dstChannels * (d->BitsPerComponent / 8);
    const std::ptrdiff_t srcLine = BytesPerLine();
    const std::ptrdiff_t dstLine = dest.BytesPerLine();
    // Byte offset of the rectangle's first pixel: x = 10 in a 16-bit RGB image is 10 * 6 = 60
    // bytes into row y.
    const uint8_t* src = Data() + y * srcLine + std::ptrdiff_t(x) * srcPixel;
    uint8_t* dst = dest.Data() + dy * dstLine + std::ptrdiff_t(dx) * dstPixel;
    ConvertPixels(src, srcLine, m_bitmap->BitsPerComponent, srcChannels, dst, dstLine,
                  d->BitsPerComponent, dstChannels, width, height);
}

// Places the whole image with its top left corner at x, y of dest and clips what runs over the
// right or bottom edge. A corner outside dest is refused, not clipped.
void ZImage::CopyTo(ZImage& dest, int x, int y) const
{
    using namespace ZImageConvertDetail;
    if (!m_bitmap)
        ZTHROW_TR("ZException", "Invalid Bitmap");
    if (!dest.m_bitmap)
        ZTHROW_TR("ZException", "Invalid Parameter");
    if (!IsLayout(m_bitmap->Type))
        ZTHROW_TR("ZException", "Invalid Parameter");
    if (!IsLayout(dest.m_bitmap->Type))
        ZTHROW_TR("ZException", "Invalid Parameter");
    if (x < 0 || x >= dest.m_bitmap->Width)
        ZTHROW_TR("ZException", "Invalid Parameter");
    if (y < 0 || y >= dest.m_bitmap->Height)
        ZTHROW_TR("ZException", "Invalid Parameter");
    // A source 100 wide at x = 950 in a destination 1000 wide gives min(1050, 1000) - 950 = 50
    // columns. The sum is formed in 64 bits so that it cannot overflow.
    const int width = int(std::min<int64_t>(int64_t(x) + m_bitmap->Width, dest.m_bitmap->Width) - x);
    const int height = int(std::min<int64_t>(int64_t(y) + m_bitmap->Height, dest.m_bitmap->Height) - y);
    CopyRect(0, 0, width, height, dest, x, y);
}

void ZImage::ConvertTo(ZImage& dest, int type, int bits) const
{
    using namespace ZImageConvertDetail;
    if (!m_bitmap)
        ZTHROW_TR("ZException", "Invalid Bitmap");
    if (!IsLayout(m_bitmap->Type))
        ZTHROW_TR("ZException", "Invalid Bitmap");
    // Must come before Create, which could free the pixels that are still to be read.
    if (&dest == this)
        ZTHROW_TR("ZException", "Invalid Parameter");
    // A dest that already has this size and format keeps its buffer, so repeated conversions into
    // one image do not allocate. No clearing is needed because every pixel is written below.
    dest.Create(m_bitmap->Width, m_bitmap->Height, type, bits, false, nullptr, 0);
    // An empty picture stops here: CopyRect would refuse position 0, 0 in a destination without
    // pixels.
    if (m_bitmap->Width > 0 && m_bitmap->Height > 0)
        CopyRect(0, 0, m_bitmap->Width, m_bitmap->Height, dest, 0, 0);
}

void ZImage::ExtractAlpha(ZImage& dest, int bits) const
{
    using namespace ZImageConvertDetail;
    if (!m_bitmap)
        ZTHROW_TR("ZException", "Invalid Bitmap");
    // Tests the number of components and not the type, so any record with at least four samples
    // per pixel is accepted.
    if (m_bitmap->ComponentsPerPixel < 4)
        ZTHROW_TR("ZException", "Invalid Parameter");
    const int srcBits = m_bitmap->BitsPerComponent;
    if (!ZImagePixel::IsKnownDepth(srcBits))
        ZTHROW_TR("ZException", "Invalid Bitmap");
    if (!ZImagePixel::IsKnownDepth(bits))
        ZTHROW_TR("ZException", "Invalid Parameter");

    const int width = m_bitmap->Width;
    const int height = m_bitmap->Height;
    // The result is built in a separate image, so dest may be this very image: its pixels remain
    // readable until the last row is done.
    ZImage alpha;
    alpha.Create(width, height, Grey, bits, false, nullptr, 0);
    const int srcChannels = m_bitmap->ComponentsPerPixel;
    const std::ptrdiff_t srcLine = BytesPerLine();
    const std::ptrdiff_t dstLine = alpha.BytesPerLine();
    const uint8_t* src = Data();
    uint8_t* dst = alpha.Data();
    ZImagePixel::ByDepth(srcBits, [&](auto s) {
        ZImagePixel::ByDepth(bits, [&](auto d) {
            using S = decltype(s);
            using D = decltype(d);
            auto row = [&](int y) {
                // Starts at the fourth sample of the row; stepping by srcChannels then reaches the
                // fourth sample of each following pixel.
                const S* p = reinterpret_cast<const S*>(src + y * srcLine) + 3;
                D* q = reinterpret_cast<D*>(dst + y * dstLine);
                for (int i = 0; i < width; ++i)
                    q[i] = Convert<S, D>(p[i * srcChannels]);
            };
            ForEachRow(width, height, row);
        });
    });

    // The destination becomes a fresh, owning grey image (also when it was this one).
    dest.Free();
    // Hands the record over without copying pixels. alpha must be emptied afterwards, or its
    // destructor would free the record dest now holds.
    dest.m_bitmap = alpha.m_bitmap;
    dest.m_ownsPixels = true;
    alpha.m_bitmap = nullptr;
}

void ZImage::ToQImage(QImage& out) const
{
    using namespace ZImageConvertDetail;
    if (!m_bitmap)
        ZTHROW_TR("ZException", "Invalid Bitmap");
    const int width = m_bitmap->Width;
    const int height = m_bitmap->Height;
    // The output is replaced before the format check, so its former picture is gone even when that
    // check throws.
    out = QImage(width, height, QImage::Format_ARGB32);
    if (!IsLayout(m_bitmap->Type) || !ZImagePixel::IsKnownDepth(m_bitmap->BitsPerComponent))
        ZTHROW_TR("ZException", "Invalid Bitmap");
    // Tested ahead of isNull: a QImage without pixels is null as well, and an empty picture is not
    // a memory error.
    if (width <= 0 || height <= 0)
        return;
    if (out.isNull())
        ZTHROW_TR("ZException", "Not enough memory");

    // Converted straight into the QImage's memory, in its B, G, R, A byte order.
    const int srcChannels = ChannelsOf(m_bitmap->Type);
    const uint8_t* src = Data();
    uint8_t* dst = out.bits();
    const std::ptrdiff_t srcLine = BytesPerLine();
    const std::ptrdiff_t dstLine = out.bytesPerLine();
    // Only the source format varies here; the destination is fixed at 8 bits, four channels and
    // swapped red and blue.
    ZImagePixel::ByDepth(m_bitmap->BitsPerComponent, [&](auto s) {
        WithChannels(srcChannels, [&](auto sc) {
            ConvertRect<decltype(s), uint8_t, sc.value, 4, true>(src, srcLine, dst, dstLine, width, height);
        });
    });
}
