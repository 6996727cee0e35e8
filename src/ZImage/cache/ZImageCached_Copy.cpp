// Copies between cached images, crop copy with conversion, alpha extraction,
// blending by alpha and alpha setting. Every pass runs over rows in parallel and
// takes rows only through the row access, so images larger than memory work.

#include "ZImage/cache/ZImageCached.h"
#include "ZImage/cache/ZImageCachedStore.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>
#include <type_traits>

#include "DAzido/ToolkitModule.h"
#include "DAzido/ZException.h"
#include "DAzido/ZOmp.h"
#include "ZImage/ZImagePixel.h"

namespace
{
// The row operations below are written for these three layouts alone, so the public methods test
// the type before they take rows.
bool IsCacheLayout(int type)
{
    return type == GFL_GREY || type == GFL_RGB || type == GFL_RGBA;
}

// A one-row ZImage over cache memory; the row pointer is swapped in per row.
class RowView
{
public:
    RowView(int width, int type, int bits, int stride)
        : m_image(width, 1, type, bits, false, &m_dummy, stride) {}
    ZImage& At(uint8_t* row)
    {
        // The returned image is the same object each time and is valid only while the caller holds
        // the row. One view therefore serves one thread and one row at a time.
        m_image.Bitmap()->Data = row;
        return m_image;
    }
    // The last row has been given back by now, so the image must not be destroyed while still
    // pointing at it.
    ~RowView() { m_image.Bitmap()->Data = reinterpret_cast<uint8_t*>(&m_dummy); }

private:
    // Declared before m_image so that it exists when the image is built over its address and
    // outlives the image at destruction.
    uint64_t m_dummy = 0;
    ZImage m_image;
};
}

// ---------------------------------------------------------------------------

void ZImageCached::Copy(const ZImageCached& source, int dw, int dh, int doubledColumn)
{
    if (&source == this)
        return;
    // The old content goes before the new table is made, so the two never need pool blocks or
    // spill files together. It is also gone when a check below throws.
    FreeBitmap();
    // An empty source gives an empty image, whatever the other arguments are.
    if (source.m_width <= 0 || source.m_height <= 0 || !source.m_blocks) {
        m_width = m_height = 0;
        m_bytesPerPixel = 0;
        m_bytesPerLine = 0;
        m_bitsPerComponent = m_components = m_pixelType = 0;
        m_linesPerBlock = m_blockCount = 0;
        return;
    }
    if (dw < 0 || dh < 0 || doubledColumn < -1 || doubledColumn >= source.m_width)
        ZTHROW_TR("ZException", "Invalid Parameter");

    // A source 10 columns wide with dw 2 and a doubled column becomes 13 wide.
    Create(source.m_width + dw + (doubledColumn != -1 ? 1 : 0), source.m_height + dh, source.m_pixelType,
           source.m_bitsPerComponent);

    const size_t p = m_bytesPerPixel;
    const size_t n = p * size_t(source.m_width);
    // Byte counts for one row. With 8-bit RGB, width 10, dw 2 and doubledColumn 3: p is 3, n 30,
    // left 12 (columns 0 to 3), margin 6 and written 39; the row is padded to 40 bytes, so padding
    // is 1.
    const size_t left = doubledColumn >= 0 ? size_t(doubledColumn + 1) * p : 0;
    const size_t margin = p * size_t(dw);
    const size_t written = margin + n + (doubledColumn >= 0 ? p : 0);
    const size_t padding = size_t(m_bytesPerLine) - written;
    // Source row y lands on row y + dh. The first dh rows are never taken here and so read as
    // zeros, which puts the added rows at the top, as the margin puts the added columns at the
    // left.
    const int rows = source.m_height;
    ZParallelRows("ZImageCached::Copy", rows, ToolkitModule::coreCount, [&](int y) {
        ZCachedLine src(source, y);
        // Every byte of the row is written below (margin, pixels, padding) and nothing
        // can fail once the row is taken: its block need not be zero-filled first.
        ZCachedLine dst(*this, y + dh, ZCachedLine::Overwrite);
        std::memset(dst.Data(), 0, margin);
        std::memset(dst.Data() + written, 0, padding);
        uint8_t* d = dst.Data() + margin;
        if (doubledColumn < 0) {
            std::memcpy(d, src.Data(), n);
        } else {
            std::memcpy(d, src.Data(), left);
            // The pixel that ends at left is the doubled column: in the example above, bytes 9 to
            // 11 are written again at 12, and the remaining 18 bytes follow at 15.
            std::memcpy(d + left, src.Data() + left - p, p);
            std::memcpy(d + left + p, src.Data() + left, n - left);
        }
    });
}

void ZImageCached::CropCopyTo(int x, int y, int w, int h, ZImageCached* dest, int dx, int dy) const
{
    if (!IsValid())
        ZTHROW_TR("ZException", "Invalid Bitmap");
    if (!ZImagePixel::IsKnownDepth(m_bitsPerComponent))
        ZTHROW_TR("ZException", "Invalid Bitmap");
    if (!IsCacheLayout(m_pixelType))
        ZTHROW_TR("ZException", "Invalid Bitmap");
    if (!dest || !dest->IsValid())
        ZTHROW_TR("ZException", "Invalid Parameter");
    if (!IsCacheLayout(dest->m_pixelType))
        ZTHROW_TR("ZException", "Invalid Parameter");
    if (!ZImagePixel::IsKnownDepth(dest->m_bitsPerComponent))
        ZTHROW_TR("ZException", "Invalid Parameter");
    if (dx < 0 || dx >= dest->m_width)
        ZTHROW_TR("ZException", "Invalid Parameter");
    if (dy < 0 || dy >= dest->m_height)
        ZTHROW_TR("ZException", "Invalid Parameter");
    // The sum is taken in 64 bits so that a large w cannot overflow and pass the test. A width or
    // height of 0 is accepted and ends in the early return below.
    if (x < 0 || x >= m_width || w < 0 || int64_t(x) + w > m_width)
        ZTHROW_TR("ZException", "Invalid Parameter");
    if (y < 0 || y >= m_height || h < 0 || int64_t(y) + h > m_height)
        ZTHROW_TR("ZException", "Invalid Parameter");
    if (dest == this)
        ZTHROW_TR("ZException", "Invalid Parameter");

    // Clipping to dest moves only the right and bottom edges: with dest 100 wide, dx 90 and w 30,
    // w becomes 10.
    if (dest->m_width < w + dx)
        w = dest->m_width - dx;
    if (dest->m_height < h + dy)
        h = dest->m_height - dy;
    if (w <= 0 || h <= 0)
        return;

    // Row takes are not const because they may load a block and change its use count; the pixels
    // of this image are only read.
    ZImageCached& self = const_cast<ZImageCached&>(*this);
    // Row views per thread, made on the thread's first row.
    const int threads = std::max(1, ToolkitModule::threadCount);
    // One slot per thread number, so no lock is needed. The vectors must hold as many slots as the
    // thread count given to the row loop, or the index would run past their end.
    std::vector<std::unique_ptr<RowView>> srcViews(static_cast<size_t>(threads)), dstViews(static_cast<size_t>(threads));
    ZParallelRows("ZImageCached::CropCopyTo", h, threads, [&](int i) {
        std::unique_ptr<RowView>& srcView = srcViews[size_t(OmpThreadNumber())];
        std::unique_ptr<RowView>& dstView = dstViews[size_t(OmpThreadNumber())];
        if (!srcView)
            srcView = std::make_unique<RowView>(m_width, m_pixelType, m_bitsPerComponent, m_bytesPerLine);
        if (!dstView)
            dstView = std::make_unique<RowView>(dest->m_width, dest->m_pixelType, dest->m_bitsPerComponent,
                                                dest->m_bytesPerLine);
        ZCachedLine src(self, y + i, false);
        // A plain write take, not an overwrite: the pixels left and right of the pasted span must
        // survive, and the conversion can still fail while the row is held.
        ZCachedLine dst(*dest, dy + i, true);
        // Both views are one row high, so the row coordinate is 0 on each side and only the
        // columns differ.
        srcView->At(src.Data()).CopyRect(x, 0, w, 1, dstView->At(dst.Data()), dx, 0);
    });
}

void ZImageCached::ConvertTo(ZImageCached* dest, int pixelType, int bitsPerComponent) const
{
    if (!IsValid())
        ZTHROW_TR("ZException", "Invalid Bitmap");
    if (!IsCacheLayout(m_pixelType))
        ZTHROW_TR("ZException", "Invalid Bitmap");
    if (!dest || dest == this)
        ZTHROW_TR("ZException", "Invalid Parameter");
    // Create discards what dest held, which is why dest may not be this image. Both sizes then
    // agree, and the crop copy covers the whole image without clipping.
    dest->Create(m_width, m_height, pixelType, bitsPerComponent);
    CropCopyTo(0, 0, m_width, m_height, dest, 0, 0);
}

void ZImageCached::ExtractAlpha(ZImageCached* dest, int bitsPerComponent) const
{
    if (!IsValid())
        ZTHROW_TR("ZException", "Invalid Bitmap");
    if (m_pixelType != GFL_RGBA)
        ZTHROW_TR("ZException", "Invalid Bitmap");
    if (!dest)
        ZTHROW_TR("ZException", "Invalid Parameter");

    // The result is built apart from dest, so a failure in the row loop leaves dest untouched, and
    // dest may even be this image, whose rows are all read before its content is replaced.
    ZImageCached alpha(m_width, m_height, GFL_GREY, bitsPerComponent);
    ZImageCached& self = const_cast<ZImageCached&>(*this);
    // A row view and a grey row per thread, made on the thread's first row.
    struct Scratch
    {
        std::unique_ptr<RowView> view;
        // Reused for each row the thread handles.
        ZImage grey;
    };
    const int threads = std::max(1, ToolkitModule::coreCount);
    std::vector<Scratch> scratch(static_cast<size_t>(threads));
    ZParallelRows("ZImageCached::ExtractAlpha", m_height, threads, [&](int y) {
        Scratch& t = scratch[size_t(OmpThreadNumber())];
        if (!t.view)
            t.view = std::make_unique<RowView>(m_width, m_pixelType, m_bitsPerComponent, m_bytesPerLine);
        ZCachedLine src(self, y, false);
        ZCachedLine dst(alpha, y, true);
        t.view->At(src.Data()).ExtractAlpha(t.grey, bitsPerComponent);
        // The two rows may be padded differently, so the shorter length bounds the copy on both
        // sides.
        const size_t n = std::min<size_t>(size_t(alpha.m_bytesPerLine), size_t(t.grey.BytesPerLine()));
        std::memcpy(dst.Data(), t.grey.Line(0), n);
    });
    // The finished image becomes dest as it is: no second pass over the rows.
    dest->TakeContent(alpha);
}

// ---------------------------------------------------------------------------
// Blending

namespace
{
// Stride is the number of components per pixel and Channels how many of them are blended. With 3
// and 4, an RGBA destination keeps its own alpha. For 8-bit samples, a = 0.25, source 201 and
// destination 100 give 50.25 + 75 = 125.25, stored as 125.
template <typename T, int Channels, int Stride>
void BlendRow(const float* alpha, const T* src, T* dst, int width)
{
    for (int j = 0; j < width; ++j) {
        const float a = alpha[j];
        const T* s = src + size_t(j) * Stride;
        T* d = dst + size_t(j) * Stride;
        for (int c = 0; c < Channels; ++c) {
            const float sa = float(s[c]) * a;
            const float da = (1.0f - a) * float(d[c]);
            d[c] = CacheStore::Component<T>(sa + da);
        }
    }
}

// Both rows must already have the same type and depth. Only the destination is shifted by x; alpha
// and source start at column 0.
template <typename T>
void BlendRowByType(int type, const float* alpha, const uint8_t* src, uint8_t* dst, int x, int width)
{
    const T* s = reinterpret_cast<const T*>(src);
    T* d = reinterpret_cast<T*>(dst);
    switch (type) {
    case GFL_GREY:
        BlendRow<T, 1, 1>(alpha, s, d + x, width);
        break;
    case GFL_RGB:
        BlendRow<T, 3, 3>(alpha, s, d + size_t(x) * 3, width);
        break;
    // RGBA, the only layout left once the caller has checked the destination's type.
    default:
        BlendRow<T, 3, 4>(alpha, s, d + size_t(x) * 4, width);
        break;
    }
}
}

void ZImageCached::BlendTo(ZImageCached* dest, int x, int y) const
{
    if (!IsValid())
        ZTHROW_TR("ZException", "Invalid Bitmap");
    if (!dest || !dest->IsValid())
        ZTHROW_TR("ZException", "Invalid Parameter");
    if (!IsCacheLayout(m_pixelType))
        ZTHROW_TR("ZException", "Invalid Parameter");
    if (!IsCacheLayout(dest->m_pixelType))
        ZTHROW_TR("ZException", "Invalid Parameter");
    if (x < 0 || x >= dest->m_width)
        ZTHROW_TR("ZException", "Invalid Parameter");
    if (y < 0 || y >= dest->m_height)
        ZTHROW_TR("ZException", "Invalid Parameter");

    // Size of the part that falls inside dest: with dest 100 wide, x = 90 and this image 30 wide,
    // ow is min(120, 100) - 90 = 10.
    const int ow = std::min(x + m_width, dest->m_width) - x;
    const int oh = std::min(y + m_height, dest->m_height) - y;

    if (m_pixelType != GFL_RGBA) {
        CropCopyTo(0, 0, ow, oh, dest, x, y);
        return;
    }

    // Alpha is taken out separately because converting to a grey or RGB destination leaves no
    // alpha channel to read. As 32-bit floats it serves directly as the blend weight: 1 replaces
    // the destination and 0 keeps it.
    ZImageCached alpha, converted;
    ExtractAlpha(&alpha, 32);
    ConvertTo(&converted, dest->m_pixelType, dest->m_bitsPerComponent);

    const int bits = dest->m_bitsPerComponent;
    const int type = dest->m_pixelType;
    // The conversion above has checked the destination's depth.
    ZImagePixel::ByDepth(bits, [&](auto tag) {
        using T = decltype(tag);
        // Each thread holds a row of three images at once, so it can pin up to three pool blocks.
        // The rows of dest are taken for writing with their content, since the blend reads them
        // first.
        ZParallelRows("ZImageCached::BlendTo", oh, ToolkitModule::coreCount, [&](int r) {
            ZCachedLine a(alpha, r, false);
            ZCachedLine s(converted, r, false);
            ZCachedLine d(*dest, y + r, true);
            BlendRowByType<T>(type, a.As<float>(), s.Data(), d.Data(), x, ow);
        });
    });
}

namespace
{
template <typename T>
void AlphaRow(const uint8_t* samples, uint8_t* row, int width)
{
    const T* s = reinterpret_cast<const T*>(samples);
    T* d = reinterpret_cast<T*>(row);
    // Component 3 of each pixel is its alpha; the three colour components are left as they are.
    // Samples and row must share the type T.
    for (int j = 0; j < width; ++j)
        d[size_t(j) * 4 + 3] = s[j];
}
}

void ZImageCached::SetAlpha(const ZImageCached* alpha)
{
    if (!IsValid())
        ZTHROW_TR("ZException", "Invalid Bitmap");
    if (m_pixelType != GFL_RGBA)
        ZTHROW_TR("ZException", "Invalid Bitmap");
    if (!alpha || alpha->m_pixelType != GFL_GREY)
        ZTHROW_TR("ZException", "Invalid Bitmap");
    if (alpha->m_width != m_width)
        ZTHROW_TR("ZException", "Invalid Parameter");
    if (alpha->m_height != m_height)
        ZTHROW_TR("ZException", "Invalid Parameter");
    if (!alpha->IsValid())
        ZTHROW_TR("ZException", "Invalid Parameter");

    const int bits = m_bitsPerComponent;
    // An unknown depth leaves the image unchanged, without an exception.
    if (!ZImagePixel::IsKnownDepth(bits))
        return;
    // Must outlive the row loop, since samples may point to it. Alpha of the same depth is read in
    // place, without a temporary image.
    ZImageCached converted;
    const ZImageCached* samples = alpha;
    if (alpha->m_bitsPerComponent != bits) {
        alpha->ConvertTo(&converted, GFL_GREY, bits);
        samples = &converted;
    }
    ZImagePixel::ByDepth(bits, [&](auto tag) {
        using T = decltype(tag);
        ZParallelRows("ZImageCached::SetAlpha", m_height, ToolkitModule::coreCount, [&](int r) {
            ZCachedLine s(*samples, r);
            // A write take keeps the block's content, which is needed because only one component
            // in four is written.
            ZCachedLine d(*this, r, true);
            AlphaRow<T>(s.Data(), d.Data(), m_width);
        });
    });
}

void ZImageCached::CopyInto(ZImage& dest)
{
    if (!IsValid() || !m_blocks)
        ZTHROW_TR("ZException", "Invalid Bitmap");
    dest.Create(m_width, m_height, m_pixelType, m_bitsPerComponent); // kept when it matches
    // Pixel bytes only: the padding is left out, so the rows of dest may have another stride.
    const size_t n = size_t(m_width) * m_bytesPerPixel;
    // An exception may not leave the body of an OpenMP loop, so each row runs through this object
    // and a failure is raised after the loop has ended.
    ZOmpFailure failure("ZImageCached::CopyInto");
#pragma omp parallel for schedule(static) num_threads(std::max(1, ToolkitModule::threadCount))
    for (int y = 0; y < m_height; ++y)
        failure.Run([&] {
            ZCachedLine row(*this, y, false);
            std::memcpy(dest.Line(y), row.Data(), n);
        });
    failure.ThrowIfFailed();
}
