// Encoding of the picture-file layer over OpenImageIO: how a bitmap's rows become
// a page of the chosen format, and the one-picture save.

#include "ZImage/gfl/ZGflFile.h"
#include "ZImage/gfl/ZGflOiio.h"

#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

namespace ZGflEncodeDetail
{
using gfl_detail::RowMode;

const char* ExrCompression(int code)
{
    static const char* names[] = {"none", "rle", "zips", "zip", "piz", "pxr24", "b44", "b44a"};
    if (code < 0 || code > 7)
        return "piz";
    return names[code];
}

template <typename T>
void ConvertRow(const uint8_t* srcBytes, uint8_t* dstBytes, const GflBitmap& b, RowMode mode)
{
    const T* src = reinterpret_cast<const T*>(srcBytes);
    T* dst = reinterpret_cast<T*>(dstBytes);
    const int w = b.Width;
    switch (mode) {
    case RowMode::DropAlpha:
        for (int x = 0; x < w; ++x, src += 4, dst += 3) {
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
        }
        break;
    case RowMode::GreyToRgb:
        for (int x = 0; x < w; ++x, dst += 3)
            dst[0] = dst[1] = dst[2] = src[x];
        break;
    case RowMode::ColourMap:
        if constexpr (std::is_same_v<T, uint8_t>) {
            for (int x = 0; x < w; ++x, dst += 3) {
                uint8_t i = src[x];
                dst[0] = b.ColorMap->Red[i];
                dst[1] = b.ColorMap->Green[i];
                dst[2] = b.ColorMap->Blue[i];
            }
        }
        break;
    case RowMode::Direct:
        break;
    }
}
} // namespace ZGflEncodeDetail

GflError gfl_detail::PlanPage(const FormatEntry& f, const GflBitmap& b, PageLayout& pl)
{
    if (b.Width <= 0 || b.Height <= 0)
        return GFL_ERROR_BAD_BITMAP;
    if (b.BitsPerComponent != 8 && b.BitsPerComponent != 16 && b.BitsPerComponent != 32)
        return GFL_ERROR_BAD_BITMAP;
    int comps;
    switch (b.Type) {
    case GFL_GREY: comps = 1; break;
    case GFL_RGB: comps = 3; break;
    case GFL_RGBA: comps = 4; break;
    case GFL_COLORS:
        if (b.BitsPerComponent != 8 || !b.ColorMap)
            return GFL_ERROR_BAD_BITMAP;
        comps = 1;
        break;
    default:
        return GFL_ERROR_BAD_BITMAP;
    }
    uint64_t minRow = uint64_t(b.Width) * comps * (b.BitsPerComponent / 8);
    if (b.Data && b.BytesPerLine < minRow)
        return GFL_ERROR_BAD_BITMAP;
    pl.srcComps = comps;
    pl.srcType = TypeOfBits(b.BitsPerComponent);
    int channels = comps;
    pl.mode = RowMode::Direct;
    if (b.Type == GFL_COLORS) {
        pl.mode = RowMode::ColourMap;
        channels = 3;
    }
    if (channels == 4 && !f.keepsAlpha) {
        pl.mode = RowMode::DropAlpha;
        channels = 3;
    } else if (channels == 1 && !f.keepsGrey) {
        pl.mode = RowMode::GreyToRgb;
        channels = 3;
    }
    switch (f.depth) {
    case FileDepth::Byte:
        pl.fileType = OIIO::TypeDesc::UINT8;
        break;
    case FileDepth::ByteOrShort:
        pl.fileType = b.BitsPerComponent == 8 ? OIIO::TypeDesc::UINT8 : OIIO::TypeDesc::UINT16;
        break;
    case FileDepth::AsBitmap:
        pl.fileType = pl.srcType;
        break;
    case FileDepth::Float:
        pl.fileType = OIIO::TypeDesc::FLOAT;
        break;
    case FileDepth::None:
        return GFL_ERROR_BAD_FORMAT_INDEX;
    }
    pl.fileChannels = channels;
    return GFL_NO_ERROR;
}

OIIO::ImageSpec gfl_detail::PageSpec(const FormatEntry& f, const GflBitmap& b, const GflSaveParams& p,
                                     const PageLayout& pl)
{
    OIIO::ImageSpec spec(b.Width, b.Height, pl.fileChannels, pl.fileType);
    if (pl.fileChannels == 4)
        spec.alpha_channel = 3;
    spec.attribute("oiio:UnassociatedAlpha", 1);
    if (f.keepsPosition) {
        spec.x = b.XOffset;
        spec.y = b.YOffset;
        spec.full_x = 0;
        spec.full_y = 0;
        spec.full_width = b.Width;
        spec.full_height = b.Height;
    }
    if (b.Xdpi || b.Ydpi) {
        spec.attribute("XResolution", float(b.Xdpi ? b.Xdpi : b.Ydpi));
        spec.attribute("YResolution", float(b.Ydpi ? b.Ydpi : b.Xdpi));
        spec.attribute("ResolutionUnit", "inch");
    }
    switch (f.option) {
    case SaveOption::Quality: {
        int q = std::clamp<int>(p.Quality, 1, 100);
        spec.attribute("Compression", "jpeg:" + std::to_string(q));
        spec.attribute("CompressionQuality", q);
        break;
    }
    case SaveOption::ZlibLevel:
        if (p.Compression >= 0)
            spec.attribute("png:compressionLevel", std::clamp<int>(p.Compression, 0, 9));
        break;
    case SaveOption::TiffScheme:
        spec.attribute("Compression", p.Compression == GFL_LZW ? "lzw" : p.Compression == GFL_ZIP ? "zip" : "none");
        break;
    case SaveOption::ExrMethod:
        spec.attribute("Compression", ZGflEncodeDetail::ExrCompression(p.Compression < 0 ? 4 : p.Compression));
        break;
    case SaveOption::None:
        break;
    }
    if (f.namesSubimages && b.Name && b.Name[0])
        spec.attribute("oiio:subimagename", b.Name);
    if ((p.Flags & GFL_SAVE_ICC_PROFILE) && gflBitmapHasICCProfile(&b)) {
        const GflIccProfile* icc = b.MetaData->icc;
        spec.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, int(icc->Length)), icc->Data);
    }
    return spec;
}

GflError gfl_detail::WritePixels(OIIO::ImageOutput& out, const GflBitmap& b, const PageLayout& pl, int y0,
                                 GflWriteLineCallback getLine, void* user)
{
    using ZGflEncodeDetail::ConvertRow;
    if (pl.mode == RowMode::Direct && b.Data) {
        if (!out.write_image(pl.srcType, b.Data, OIIO::AutoStride, OIIO::stride_t(b.BytesPerLine)))
            return GFL_ERROR_FILE_WRITE;
        return GFL_NO_ERROR;
    }
    const size_t sample = pl.srcType.size();
    std::vector<uint8_t> scratch;
    if (pl.mode != RowMode::Direct)
        scratch.resize(size_t(b.Width) * pl.fileChannels * sample);
    for (int y = 0; y < b.Height; ++y) {
        uint8_t* row = nullptr;
        if (b.Data) {
            row = b.Data + size_t(y) * b.BytesPerLine;
        } else if (getLine(&row, y, 0, user) != 0 || !row) {
            return GFL_ERROR_FILE_WRITE;
        }
        const uint8_t* pixels = row;
        if (pl.mode != RowMode::Direct) {
            if (sample == 1)
                ConvertRow<uint8_t>(row, scratch.data(), b, pl.mode);
            else if (sample == 2)
                ConvertRow<uint16_t>(row, scratch.data(), b, pl.mode);
            else
                ConvertRow<float>(row, scratch.data(), b, pl.mode);
            pixels = scratch.data();
        }
        if (!out.write_scanline(y0 + y, 0, pl.srcType, pixels))
            return GFL_ERROR_FILE_WRITE;
    }
    return GFL_NO_ERROR;
}

GflError gflSaveBitmapUTF8(const char* path, const GflBitmap* bitmap, const GflSaveParams* params)
{
    if (!path || !path[0] || !params)
        return GFL_ERROR_BAD_PARAMETERS;
    if (!bitmap)
        return GFL_ERROR_BAD_BITMAP;
    gfl_detail::EnsureOiioSetup();
    const auto* f = gfl_detail::Format(params->FormatIndex);
    if (!f || !f->writable)
        return GFL_ERROR_BAD_FORMAT_INDEX;
    GflError e;
    if (!f->ownWriter) {
        gfl_detail::PageLayout pl;
        e = gfl_detail::PlanPage(*f, *bitmap, pl);
        if (e != GFL_NO_ERROR)
            return e;
    }
    if (!bitmap->Data && !params->GetLine)
        return GFL_ERROR_BAD_PARAMETERS;
    GflFile file;
    file.format = f;
    file.params = *params;
    e = file.Create(path);
    if (e != GFL_NO_ERROR)
        return e;
    e = file.AddPage(bitmap, params->GetLine, params->GetLineParams);
    if (e != GFL_NO_ERROR)
        return e;  // the destructor removes the temporary file
    return file.Finish();
}
