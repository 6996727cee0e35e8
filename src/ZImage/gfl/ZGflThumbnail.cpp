// Thumbnails of the picture-file layer: the file's own EXIF thumbnail or the
// decoded picture, boxed and turned upright.

#include "ZImage/gfl/ZGflOiio.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace ZGflThumbnailDetail
{
// The file's own EXIF thumbnail, decoded; null when it has none or it is unreadable.
GflBitmap* LoadEmbeddedThumbnail(const char* path, const GflLoadParams& p)
{
    std::vector<uint8_t> jpeg;
    if (!gfl_detail::ReadExifThumbnail(path, jpeg) || jpeg.empty())
        return nullptr;
    // The reader points into jpeg without copying it. Both are declared before the ImageInput, so
    // they are destroyed after it and stay valid while it reads.
    OIIO::Filesystem::IOMemReader reader(jpeg.data(), jpeg.size());
    OIIO::ImageSpec config = gfl_detail::ReadConfig(p);
    std::unique_ptr<OIIO::ImageInput> in = OIIO::ImageInput::create("jpeg");
    OIIO::ImageSpec spec;
    // The proxy has to be set before open, since the name given there is no real file. Fetching
    // the error clears it, so a bad thumbnail leaves no message behind.
    if (!in || !in->set_ioproxy(&reader) || !in->open("thumbnail.jpg", spec, config)) {
        (void)OIIO::geterror();
        return nullptr;
    }
    in->threads(1);
    GflLoadParams q = p;
    // The flag is cleared on a copy, because p belongs to the caller and is used again for the
    // full picture.
    q.Flags &= ~GFL_LOAD_ORIGINAL_DEPTH;
    GflBitmap* b = nullptr;
    if (gfl_detail::DecodeOpened(*in, 0, q, &b) != GFL_NO_ERROR)
        return nullptr;
    b->XOffset = b->YOffset = 0;
    // Metadata comes from the picture file at path, not from the small JPEG, so an empty spec is
    // passed.
    if (p.Flags & GFL_LOAD_METADATA)
        gfl_detail::ReadMetadata(path, OIIO::ImageSpec(), false, b);
    return b;
}
} // namespace ZGflThumbnailDetail

GflError gflLoadThumbnailUTF8(const char* path, int32_t width, int32_t height, GflBitmap** bitmap,
                              const GflLoadParams* params, GflFileInformation* info)
{
    // Cleared before the checks and set again only at the very end, so each later error return
    // leaves the caller with null.
    if (bitmap)
        *bitmap = nullptr;
    if (!path || !bitmap || width <= 0 || height <= 0)
        return GFL_ERROR_BAD_PARAMETERS;
    gfl_detail::EnsureOiioSetup();
    GflLoadParams defaults;
    gflGetDefaultLoadParams(&defaults);
    const GflLoadParams& p = params ? *params : defaults;

    GflBitmap* full = nullptr;
    if ((p.Flags & GFL_LOAD_EMBEDDED_THUMBNAIL) && gfl_detail::Readable(path)) {
        // The file information still describes the whole picture.
        GflFileInformation whole;
        GflError e = gflGetFileInformationUTF8(path, p.FormatIndex, &whole);
        if (e != GFL_NO_ERROR)
            return e;
        full = ZGflThumbnailDetail::LoadEmbeddedThumbnail(path, p);
        if (full && info)
            *info = whole;
    }
    // Reached without the flag as well as after a missing or unreadable thumbnail. This load then
    // fills info itself.
    if (!full) {
        GflError e = gflLoadBitmapUTF8(path, &full, &p, info);
        if (e != GFL_NO_ERROR)
            return e;
    }
    const int orientation = (p.Flags & GFL_LOAD_ORIENT_THUMBNAIL) ? gfl_detail::ReadExifOrientation(path) : 1;
    const bool swap = orientation >= 5 && orientation <= 8;
    // Orientations 5 to 8 exchange width and height, and turning comes after scaling. A request of
    // 160x120 therefore scales into 120x160, which turns to 160x120.
    const int boxW = swap ? height : width, boxH = swap ? width : height;

    GflBitmap* thumb = full;
    if (full->Width > boxW || full->Height > boxH) {
        // The smaller ratio keeps the proportions: 4000x3000 into 160x160 gives min(0.04, 0.053),
        // so 160x120. The lower limit of 1 keeps very thin pictures from rounding to 0. Smaller
        // pictures are never enlarged.
        double s = std::min(double(boxW) / full->Width, double(boxH) / full->Height);
        int tw = std::max(1, int(std::lround(full->Width * s)));
        int th = std::max(1, int(std::lround(full->Height * s)));
        thumb = gfl_detail::AllocBitmap(full->Type, tw, th, full->BitsPerComponent,
                                        uint32_t(std::max<int>(1, full->LinePadding)), false);
        if (!thumb) {
            gflFreeBitmap(full);
            return GFL_ERROR_NO_MEMORY;
        }
        OIIO::TypeDesc t = gfl_detail::TypeOfBits(full->BitsPerComponent);
        int comps = full->ComponentsPerPixel;
        // Both buffers wrap the bitmaps' own memory, so resize writes straight into thumb. The
        // line strides account for padded rows.
        OIIO::ImageBuf src(OIIO::ImageSpec(full->Width, full->Height, comps, t), full->Data, OIIO::AutoStride,
                           OIIO::stride_t(full->BytesPerLine));
        OIIO::ImageBuf dst(OIIO::ImageSpec(tw, th, comps, t), thumb->Data, OIIO::AutoStride,
                           OIIO::stride_t(thumb->BytesPerLine));
        if (!OIIO::ImageBufAlgo::resize(dst, src, "box", 0.0f, OIIO::ROI(), 1)) {
            gflFreeBitmap(full);
            gflFreeBitmap(thumb);
            return GFL_ERROR_NO_MEMORY;
        }
        thumb->Xdpi = full->Xdpi;
        thumb->Ydpi = full->Ydpi;
        // Swapping hands metadata and name to thumb, so freeing full does not take them along.
        std::swap(thumb->MetaData, full->MetaData);
        std::swap(thumb->Name, full->Name);
        gflFreeBitmap(full);
    }
    // If no scaling was needed, thumb is full itself, so freeing thumb here releases the only
    // bitmap held.
    if (orientation >= 2 && orientation <= 8) {
        GflBitmap* upright = gfl_detail::Oriented(thumb, orientation);
        if (!upright) {
            gflFreeBitmap(thumb);
            return GFL_ERROR_NO_MEMORY;
        }
        std::swap(upright->MetaData, thumb->MetaData);
        std::swap(upright->Name, thumb->Name);
        gflFreeBitmap(thumb);
        thumb = upright;
    }
    *bitmap = thumb;
    return GFL_NO_ERROR;
}
