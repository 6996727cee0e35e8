// Decoding and encoding of the picture-file layer over OpenImageIO.

#include "ZImage/gfl/ZGflPrivate.h"

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

using namespace OIIO;

namespace
{
mode_t g_umask = 022;

// ---------------------------------------------------------------------------
// Small helpers

int FormatIndexOfOiio(const char* oiioName)
{
    for (int32_t i = 0; i < gfl_detail::FormatCount(); ++i)
        if (std::strcmp(gfl_detail::Format(i)->oiioName, oiioName) == 0)
            return i;
    return -1;
}

void CopyText(char* dst, size_t size, const std::string& text)
{
    size_t n = std::min(size - 1, text.size());
    std::memcpy(dst, text.data(), n);
    dst[n] = 0;
}

TypeDesc TypeOfBits(int bits)
{
    return bits == 8 ? TypeDesc::UINT8 : bits == 16 ? TypeDesc::UINT16 : TypeDesc::FLOAT;
}

int FileBits(const ImageSpec& spec)
{
    int bps = spec.get_int_attribute("oiio:BitsPerSample", 0);
    if (bps > 0)
        return bps;
    return int(spec.format.size()) * 8;
}

bool IsCmyk(const ImageSpec& spec)
{
    std::string a = spec.get_string_attribute("jpeg:ColorSpace");
    std::string b = spec.get_string_attribute("tiff:ColorSpace");
    return a == "CMYK" || a == "YCCK" || b == "CMYK" || spec.get_int_attribute("tiff:PhotometricInterpretation", -1) == 5;
}

bool IsLab(const ImageSpec& spec)
{
    int p = spec.get_int_attribute("tiff:PhotometricInterpretation", -1);
    std::string b = spec.get_string_attribute("tiff:ColorSpace");
    return p == 8 || p == 9 || p == 10 || b == "CIELab" || b == "ICCLab" || b == "ITULab";
}

// Resolution in pixels per inch (0 when the file gives none).
void DpiOf(const ImageSpec& spec, uint16_t& xdpi, uint16_t& ydpi)
{
    float xr = spec.get_float_attribute("XResolution", 0.f);
    float yr = spec.get_float_attribute("YResolution", 0.f);
    if (spec.get_string_attribute("ResolutionUnit") == "cm") {
        xr *= 2.54f;
        yr *= 2.54f;
    }
    xdpi = uint16_t(std::lround(std::clamp(xr, 0.f, 65535.f)));
    ydpi = uint16_t(std::lround(std::clamp(yr, 0.f, 65535.f)));
}

void FillInfo(GflFileInformation* info, ImageInput& in, const ImageSpec& spec)
{
    std::memset(info, 0, sizeof(*info));
    const char* oiioName = in.format_name();
    int index = FormatIndexOfOiio(oiioName);
    info->FormatIndex = index;
    const auto* f = gfl_detail::Format(index);
    CopyText(info->FormatName, sizeof(info->FormatName), f ? f->name : oiioName);
    std::string description = f ? f->description : oiioName;
    if (f && std::strcmp(f->name, "tiff") == 0 && spec.tile_width > 0)
        description = "TIFF tiled";
    CopyText(info->Description, sizeof(info->Description), description);
    info->Width = spec.width;
    info->Height = spec.height;
    info->BitsPerComponent = uint16_t(FileBits(spec));
    bool cmyk = IsCmyk(spec);
    info->ComponentsPerPixel = uint16_t(cmyk ? std::max(spec.nchannels, 4) : spec.nchannels);
    info->ColorModel = cmyk ? GFL_CM_CMYK : IsLab(spec) ? GFL_CM_LAB : spec.nchannels < 3 ? GFL_CM_GREY : GFL_CM_RGB;
    int images = 1;
    while (in.seek_subimage(images, 0))
        ++images;
    in.seek_subimage(0, 0);
    (void)in.geterror();  // the failed seek past the last page is not an error
    info->NumberOfImages = images;
    DpiOf(spec, info->Xdpi, info->Ydpi);
    info->XOffset = spec.x;
    info->YOffset = spec.y;
    CopyText(info->CompressionDescription, sizeof(info->CompressionDescription),
             spec.get_string_attribute("compression"));
}

bool Readable(const char* path)
{
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return ok;
}

ImageSpec ReadConfig(const GflLoadParams& p)
{
    ImageSpec config;
    // Keep alpha as the file stores it: the image core treats alpha as coverage.
    config.attribute("oiio:UnassociatedAlpha", 1);
    config.attribute("raw:use_camera_wb", int(p.RawUseCameraBalance != 0));
    config.attribute("raw:auto_bright", int(p.RawAutoBright != 0));
    config.attribute("raw:HighlightMode", p.RawHighlight ? 2 : 0);
    if (!p.RawUseCameraBalance && (p.RawRedScaling != 1.0f || p.RawBlueScaling != 1.0f)
        && p.RawRedScaling > 0.f && p.RawBlueScaling > 0.f) {
        float mul[4] = {p.RawRedScaling, 1.0f, p.RawBlueScaling, 1.0f};
        config.attribute("raw:user_mul", TypeDesc(TypeDesc::FLOAT, 4), mul);
    }
    return config;
}

std::unique_ptr<ImageInput> OpenInput(const char* path, const GflLoadParams& p, GflError& error)
{
    error = GFL_NO_ERROR;
    if (!Readable(path)) {
        error = GFL_ERROR_FILE_OPEN;
        return nullptr;
    }
    ImageSpec config = ReadConfig(p);
    std::unique_ptr<ImageInput> in;
    if (p.FormatIndex >= 0) {
        const auto* f = gfl_detail::Format(p.FormatIndex);
        if (!f) {
            error = GFL_ERROR_BAD_FORMAT_INDEX;
            return nullptr;
        }
        in = ImageInput::create(f->oiioName, false, &config);
        ImageSpec spec;
        if (in && !in->open(path, spec, config))
            in.reset();
    } else {
        in = ImageInput::open(path, &config);
    }
    if (!in) {
        (void)OIIO::geterror();
        error = GFL_ERROR_UNKNOWN_FORMAT;
        return nullptr;
    }
    in->threads(1);
    return in;
}

// ---------------------------------------------------------------------------
// Decoding

struct Layout
{
    int outType = GFL_RGB;
    int outComps = 3;
    int bits = 8;
    int colour[3] = {0, 1, 2};  // source channels of R, G, B (grey: colour[0])
    int colourCount = 3;        // 1 or 3 source colour channels
    int alpha = -1;             // source channel of alpha, -1 none
    int readCount = 3;          // channels read: [0, readCount)
    bool toGrey = false;        // RGB source reduced to grey
};

Layout ChooseLayout(const ImageSpec& spec, const GflLoadParams& p)
{
    Layout l;
    int nc = std::max(spec.nchannels, 1);
    int a = spec.alpha_channel;
    if (a < 0 && (nc == 2 || nc == 4))
        a = nc - 1;
    if (a >= nc)
        a = -1;
    if (p.Flags & GFL_LOAD_SKIP_ALPHA)
        a = -1;
    bool srcColour = nc >= 3 && a != 1 && a != 2;
    l.colourCount = srcColour ? 3 : 1;
    l.alpha = a;

    int type = srcColour ? (a >= 0 ? GFL_RGBA : GFL_RGB) : (a >= 0 ? GFL_RGBA : GFL_GREY);
    if (p.Flags & GFL_LOAD_FORCE_COLOR_MODEL) {
        if (p.ColorModel == GFL_GREY)
            type = GFL_GREY;
        else if (p.ColorModel == GFL_RGB)
            type = GFL_RGB;
        else if (p.ColorModel == GFL_RGBA)
            type = GFL_RGBA;
    }
    l.outType = type;
    l.outComps = gflComponentsOfType(unsigned(type));
    l.toGrey = type == GFL_GREY && srcColour;
    if (type != GFL_RGBA)
        l.alpha = -1;
    int last = l.colourCount - 1;
    if (l.alpha > last)
        last = l.alpha;
    l.readCount = last + 1;

    l.bits = 8;
    if (p.Flags & GFL_LOAD_ORIGINAL_DEPTH) {
        int bps = FileBits(spec);
        TypeDesc f = spec.format;
        if (f.basetype == TypeDesc::HALF || f.basetype == TypeDesc::FLOAT || f.basetype == TypeDesc::DOUBLE
            || f.basetype == TypeDesc::UINT32 || f.basetype == TypeDesc::INT32)
            l.bits = 32;
        else if (bps > 8)
            l.bits = 16;
    }
    return l;
}

// Pure channel prefix of the file in the order the bitmap wants it.
bool IsDirect(const Layout& l)
{
    if (l.toGrey)
        return false;
    if (l.outType == GFL_GREY)
        return l.colourCount == 1 && l.readCount == 1;
    if (l.outType == GFL_RGB)
        return l.colourCount == 3 && l.readCount == 3;
    return l.colourCount == 3 && l.alpha == 3 && l.readCount == 4;
}

template <typename T>
constexpr float FullScale()
{
    if constexpr (std::is_same_v<T, uint8_t>)
        return 255.0f;
    else if constexpr (std::is_same_v<T, uint16_t>)
        return 65535.0f;
    else
        return 1.0f;
}

template <typename T>
T AlphaOf(uint8_t a8)
{
    if constexpr (std::is_same_v<T, uint8_t>)
        return a8;
    else if constexpr (std::is_same_v<T, uint16_t>)
        return uint16_t(a8 * 257);
    else
        return float(a8) / 255.0f;
}

template <typename T>
void RepackRow(const T* src, T* dst, int width, const Layout& l, T defaultAlpha)
{
    const int rc = l.readCount;
    const int oc = l.outComps;
    for (int x = 0; x < width; ++x, src += rc, dst += oc) {
        if (l.toGrey) {
            float v = 0.299f * float(src[0]) + 0.587f * float(src[1]) + 0.114f * float(src[2]);
            if constexpr (std::is_same_v<T, float>)
                dst[0] = v;
            else
                dst[0] = T(std::min(FullScale<T>(), v + 0.5f));
        } else if (oc == 1) {
            dst[0] = src[l.colour[0]];
        } else {
            if (l.colourCount == 3) {
                dst[0] = src[0];
                dst[1] = src[1];
                dst[2] = src[2];
            } else {
                dst[0] = dst[1] = dst[2] = src[0];
            }
            if (oc == 4)
                dst[3] = l.alpha >= 0 ? src[l.alpha] : defaultAlpha;
        }
    }
}

GflBitmap* NewBitmap(int type, int width, int height, int bits, uint32_t padding)
{
    int comps = gflComponentsOfType(unsigned(type));
    auto* b = static_cast<GflBitmap*>(gflMemoryAlloc(sizeof(GflBitmap)));
    if (!b)
        return nullptr;
    std::memset(b, 0, sizeof(*b));
    if (padding == 0)
        padding = 1;
    uint64_t row = uint64_t(width) * uint64_t(comps) * uint64_t(bits / 8);
    row = (row + padding - 1) / padding * padding;
    if (row > 0x7FFFFFFFull) {
        gflMemoryFree(b);
        return nullptr;
    }
    b->Type = uint16_t(type);
    b->Width = width;
    b->Height = height;
    b->BytesPerLine = uint32_t(row);
    b->LinePadding = int16_t(padding);
    b->BitsPerComponent = uint16_t(bits);
    b->ComponentsPerPixel = uint16_t(comps);
    b->BytesPerPixel = uint16_t(comps * (bits / 8));
    b->TransparentIndex = -1;
    b->ColorUsed = type == GFL_GREY ? 256 : 0;
    b->Data = static_cast<uint8_t*>(gflMemoryAlloc(size_t(row) * size_t(height)));
    if (!b->Data) {
        gflMemoryFree(b);
        return nullptr;
    }
    return b;
}

template <typename T>
GflError ReadRepacked(ImageInput& in, int subimage, const Layout& l, GflBitmap* b, uint8_t defaultAlpha8)
{
    const ImageSpec& spec = in.spec();
    const int strip = 64;
    const size_t rowElems = size_t(b->Width) * size_t(l.readCount);
    std::vector<T> tmp;
    try {
        tmp.resize(rowElems * strip);
    } catch (const std::bad_alloc&) {
        return GFL_ERROR_NO_MEMORY;
    }
    const T da = AlphaOf<T>(defaultAlpha8);
    if (spec.tile_width > 0) {
        // Tiled files are read whole: scanline reads of tiles are not supported.
        try {
            tmp.resize(rowElems * size_t(b->Height));
        } catch (const std::bad_alloc&) {
            return GFL_ERROR_NO_MEMORY;
        }
        if (!in.read_image(subimage, 0, 0, l.readCount, TypeDesc(BaseTypeFromC<T>::value), tmp.data()))
            return GFL_ERROR_FILE_READ;
        for (int y = 0; y < b->Height; ++y)
            RepackRow<T>(tmp.data() + size_t(y) * rowElems,
                         reinterpret_cast<T*>(b->Data + size_t(y) * b->BytesPerLine), b->Width, l, da);
        return GFL_NO_ERROR;
    }
    for (int y0 = 0; y0 < b->Height; y0 += strip) {
        int y1 = std::min(b->Height, y0 + strip);
        if (!in.read_scanlines(subimage, 0, spec.y + y0, spec.y + y1, 0, 0, l.readCount, TypeDesc(BaseTypeFromC<T>::value),
                               tmp.data()))
            return GFL_ERROR_FILE_READ;
        for (int y = y0; y < y1; ++y)
            RepackRow<T>(tmp.data() + size_t(y - y0) * rowElems,
                         reinterpret_cast<T*>(b->Data + size_t(y) * b->BytesPerLine), b->Width, l, da);
    }
    return GFL_NO_ERROR;
}

void ReadMetadata(const char* path, const ImageSpec& spec, bool tiff, GflBitmap* b)
{
    GflMetadata* meta = gfl_detail::EnsureMetadata(b);
    if (!meta)
        return;
    gfl_detail::ReadExiv2Metadata(path, meta, true);
    // A TIFF stores its position in resolution units: hand it on in pixels.
    if (tiff && meta->exif && (spec.x || spec.y)) {
        gflBitmapSetEXIFValueRational2(meta->exif, GFL_EXIF_MAIN_IFD, 286, uint32_t(spec.x), 1);
        gflBitmapSetEXIFValueRational2(meta->exif, GFL_EXIF_MAIN_IFD, 287, uint32_t(spec.y), 1);
    }
    const ParamValue* icc = spec.find_attribute("ICCProfile");
    if (icc && icc->type().basetype == TypeDesc::UINT8 && icc->type().basevalues() > 0) {
        uint32_t n = uint32_t(icc->type().basevalues());
        GflIccProfile rec{static_cast<uint8_t*>(gflMemoryAlloc(n)), n};
        if (rec.Data) {
            std::memcpy(rec.Data, icc->data(), n);
            gflBitmapSetICCProfile(b, &rec);
        }
    }
}

// Decodes the current subimage of an open file into a new bitmap (pixels, place,
// resolution).
GflError DecodeOpened(ImageInput& in, int subimage, const GflLoadParams& p, GflBitmap** out)
{
    const ImageSpec spec = in.spec();
    if (spec.width <= 0 || spec.height <= 0 || spec.depth > 1 || spec.nchannels <= 0)
        return GFL_ERROR_FILE_READ;
    Layout l = ChooseLayout(spec, p);
    GflBitmap* b = NewBitmap(l.outType, spec.width, spec.height, l.bits, p.LinePadding);
    if (!b)
        return GFL_ERROR_NO_MEMORY;

    GflError error;
    if (IsDirect(l)) {
        bool ok = in.read_image(subimage, 0, 0, l.readCount, TypeOfBits(l.bits), b->Data, AutoStride,
                                stride_t(b->BytesPerLine));
        error = ok ? GFL_NO_ERROR : GFL_ERROR_FILE_READ;
    } else if (l.bits == 8) {
        error = ReadRepacked<uint8_t>(in, subimage, l, b, p.DefaultAlpha);
    } else if (l.bits == 16) {
        error = ReadRepacked<uint16_t>(in, subimage, l, b, p.DefaultAlpha);
    } else {
        error = ReadRepacked<float>(in, subimage, l, b, p.DefaultAlpha);
    }
    // Decoders report damaged data as errors even when they return pixels.
    if (error == GFL_NO_ERROR && in.has_error())
        error = GFL_ERROR_FILE_READ;
    (void)in.geterror();
    if (error != GFL_NO_ERROR) {
        gflFreeBitmap(b);
        return error;
    }
    b->XOffset = spec.x;
    b->YOffset = spec.y;
    DpiOf(spec, b->Xdpi, b->Ydpi);
    *out = b;
    return GFL_NO_ERROR;
}

GflError LoadImpl(const char* path, GflBitmap** bitmap, const GflLoadParams* params, GflFileInformation* info)
{
    if (bitmap)
        *bitmap = nullptr;
    if (!path || !bitmap)
        return GFL_ERROR_BAD_PARAMETERS;
    gfl_detail::EnsureOiioSetup();
    GflLoadParams defaults;
    gflGetDefaultLoadParams(&defaults);
    const GflLoadParams& p = params ? *params : defaults;

    GflError error;
    std::unique_ptr<ImageInput> in = OpenInput(path, p, error);
    if (!in)
        return error;
    int subimage = std::max(0, p.ImageWanted);
    if (subimage > 0 && !in->seek_subimage(subimage, 0))
        return GFL_ERROR_BAD_PARAMETERS;
    if (info) {
        FillInfo(info, *in, in->spec());
        in->seek_subimage(subimage, 0);
    }
    const ImageSpec spec = in->spec();
    GflBitmap* b = nullptr;
    error = DecodeOpened(*in, subimage, p, &b);
    if (error != GFL_NO_ERROR)
        return error;
    const bool tiff = std::strcmp(in->format_name(), "tiff") == 0;
    std::string name = spec.get_string_attribute("oiio:subimagename");
    if (name.empty() && tiff)
        name = gfl_detail::TiffPageName(path, subimage);
    if (!name.empty())
        b->Name = gfl_detail::DupString(name.c_str());
    if (p.Flags & GFL_LOAD_METADATA)
        ReadMetadata(path, spec, tiff, b);
    in->close();
    *bitmap = b;
    return GFL_NO_ERROR;
}

// The file's own EXIF thumbnail, decoded; null when it has none or it is unreadable.
GflBitmap* LoadEmbeddedThumbnail(const char* path, const GflLoadParams& p)
{
    std::vector<uint8_t> jpeg;
    if (!gfl_detail::ReadExifThumbnail(path, jpeg) || jpeg.empty())
        return nullptr;
    Filesystem::IOMemReader reader(jpeg.data(), jpeg.size());
    ImageSpec config = ReadConfig(p);
    std::unique_ptr<ImageInput> in = ImageInput::create("jpeg");
    ImageSpec spec;
    if (!in || !in->set_ioproxy(&reader) || !in->open("thumbnail.jpg", spec, config)) {
        (void)OIIO::geterror();
        return nullptr;
    }
    in->threads(1);
    GflLoadParams q = p;
    q.Flags &= ~GFL_LOAD_ORIGINAL_DEPTH;
    GflBitmap* b = nullptr;
    if (DecodeOpened(*in, 0, q, &b) != GFL_NO_ERROR)
        return nullptr;
    b->XOffset = b->YOffset = 0;
    if (p.Flags & GFL_LOAD_METADATA)
        ReadMetadata(path, ImageSpec(), false, b);
    return b;
}

// A new bitmap holding b turned upright for an EXIF orientation (2 to 8).
GflBitmap* Oriented(const GflBitmap* b, int orientation)
{
    const bool swap = orientation >= 5;
    const int W = b->Width, H = b->Height;
    GflBitmap* d = NewBitmap(b->Type, swap ? H : W, swap ? W : H, b->BitsPerComponent, uint32_t(std::max<int>(1, b->LinePadding)));
    if (!d)
        return nullptr;
    const size_t bpp = b->BytesPerPixel;
    for (int y = 0; y < d->Height; ++y) {
        uint8_t* row = d->Data + size_t(y) * d->BytesPerLine;
        for (int x = 0; x < d->Width; ++x) {
            int sx = x, sy = y;
            switch (orientation) {
            case 2: sx = W - 1 - x; break;
            case 3: sx = W - 1 - x; sy = H - 1 - y; break;
            case 4: sy = H - 1 - y; break;
            case 5: sx = y; sy = x; break;
            case 6: sx = y; sy = H - 1 - x; break;
            case 7: sx = W - 1 - y; sy = H - 1 - x; break;
            case 8: sx = W - 1 - y; sy = x; break;
            default: break;
            }
            std::memcpy(row + size_t(x) * bpp, b->Data + size_t(sy) * b->BytesPerLine + size_t(sx) * bpp, bpp);
        }
    }
    d->Xdpi = swap ? b->Ydpi : b->Xdpi;
    d->Ydpi = swap ? b->Xdpi : b->Ydpi;
    return d;
}

// ---------------------------------------------------------------------------
// Encoding

// How a bitmap's rows become the file's channels.
enum class RowMode { Direct, DropAlpha, GreyToRgb, ColourMap };

struct PageLayout
{
    RowMode mode = RowMode::Direct;
    int fileChannels = 3;
    TypeDesc srcType = TypeDesc::UINT8;   // of the samples handed to OpenImageIO
    TypeDesc fileType = TypeDesc::UINT8;  // stored in the file
    int srcComps = 3;
};

GflError PlanPage(const gfl_detail::FormatEntry& f, const GflBitmap& b, PageLayout& pl)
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
    const std::string name = f.name;
    if (name == "jpeg") {
        if (channels == 4) {
            pl.mode = RowMode::DropAlpha;
            channels = 3;
        }
        pl.fileType = TypeDesc::UINT8;
    } else if (name == "png") {
        pl.fileType = b.BitsPerComponent == 8 ? TypeDesc::UINT8 : TypeDesc::UINT16;
    } else if (name == "tiff") {
        pl.fileType = pl.mode == RowMode::ColourMap ? TypeDesc::UINT8 : pl.srcType;
    } else if (name == "exr") {
        pl.fileType = TypeDesc::FLOAT;
    } else if (name == "hdri") {
        if (channels == 4) {
            pl.mode = RowMode::DropAlpha;
        } else if (channels == 1) {
            pl.mode = RowMode::GreyToRgb;
        }
        channels = 3;
        pl.fileType = TypeDesc::FLOAT;
    } else {
        return GFL_ERROR_BAD_FORMAT_INDEX;
    }
    pl.fileChannels = channels;
    return GFL_NO_ERROR;
}

const char* ExrCompression(int code)
{
    static const char* names[] = {"none", "rle", "zips", "zip", "piz", "pxr24", "b44", "b44a"};
    if (code < 0 || code > 7)
        return "piz";
    return names[code];
}

ImageSpec PageSpec(const gfl_detail::FormatEntry& f, const GflBitmap& b, const GflSaveParams& p, const PageLayout& pl)
{
    ImageSpec spec(b.Width, b.Height, pl.fileChannels, pl.fileType);
    if (pl.fileChannels == 4)
        spec.alpha_channel = 3;
    spec.attribute("oiio:UnassociatedAlpha", 1);
    const std::string name = f.name;
    if (name == "tiff" || name == "exr") {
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
    if (name == "jpeg") {
        int q = std::clamp<int>(p.Quality, 1, 100);
        spec.attribute("Compression", "jpeg:" + std::to_string(q));
        spec.attribute("CompressionQuality", q);
    } else if (name == "png") {
        if (p.Compression >= 0)
            spec.attribute("png:compressionLevel", std::clamp<int>(p.Compression, 0, 9));
    } else if (name == "tiff") {
        const char* c = p.Compression == GFL_LZW ? "lzw" : p.Compression == GFL_ZIP ? "zip" : "none";
        spec.attribute("Compression", c);
    } else if (name == "exr") {
        spec.attribute("Compression", ExrCompression(p.Compression < 0 ? 4 : p.Compression));
        if (b.Name && b.Name[0])
            spec.attribute("oiio:subimagename", b.Name);
    }
    if ((p.Flags & GFL_SAVE_ICC_PROFILE) && gflBitmapHasICCProfile(&b)) {
        const GflIccProfile* icc = b.MetaData->icc;
        spec.attribute("ICCProfile", TypeDesc(TypeDesc::UINT8, int(icc->Length)), icc->Data);
    }
    return spec;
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

std::string DirName(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string BaseName(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ExivCanWrite(const gfl_detail::FormatEntry& f)
{
    const std::string n = f.name;
    return n == "jpeg" || n == "tiff" || n == "png" || n == "psd";
}

bool HasExivBlocks(const GflMetadata* m)
{
    return m && ((m->exif && m->exif->Root) || (m->iptc && m->iptc->NumberOfItems) || (m->xmp && m->xmp->Length));
}
} // namespace

// One output file written under a temporary name in the target's folder and put in
// place only when complete.
struct GflFile
{
    const gfl_detail::FormatEntry* format = nullptr;
    GflSaveParams params{};
    std::string target;
    std::string temp;
    std::unique_ptr<ImageOutput> out;
    int pages = 0;
    bool failed = false;
    GflMetadata* meta = nullptr;  // blocks of the first page, written after the pixels
    std::vector<std::string> pageNames;
    GflPsdWriter* psd = nullptr;  // Photoshop files are written by our own writer

    ~GflFile()
    {
        Discard();
        gfl_detail::FreeMetadata(meta);
    }

    bool IsPhotoshop() const { return std::strcmp(format->oiioName, "psd") == 0; }

    void Discard()
    {
        if (psd) {
            gfl_detail::PsdDestroy(psd);
            psd = nullptr;
        }
        if (out) {
            out->close();
            (void)out->geterror();
            out.reset();
        }
        if (!temp.empty()) {
            ::unlink(temp.c_str());
            temp.clear();
        }
    }

    GflError Create(const char* path)
    {
        target = path;
        // Like any save over a file, refuse one the user may not write (renaming
        // over it would otherwise replace it).
        struct stat old;
        if (::stat(path, &old) == 0 && (S_ISDIR(old.st_mode) || ::access(path, W_OK) != 0))
            return GFL_ERROR_FILE_CREATE;
        std::string pattern = DirName(target) + "/." + BaseName(target) + ".XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back(0);
        int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0)
            return GFL_ERROR_FILE_CREATE;
        // The finished file gets the mode a new file would get, or the old file's.
        struct stat st;
        mode_t mode = (::stat(path, &st) == 0) ? (st.st_mode & 07777) : (0666 & ~g_umask);
        (void)::fchmod(fd, mode);
        ::close(fd);
        temp = name.data();
        if (IsPhotoshop()) {
            GflError e;
            psd = gfl_detail::PsdCreate(std::strcmp(format->name, "psb") == 0, temp, e);
            if (!psd)
                return e;
        }
        return GFL_NO_ERROR;
    }

    void KeepMetadata(const GflBitmap* b)
    {
        if (pages != 1 || !b->MetaData)
            return;
        meta = static_cast<GflMetadata*>(gflMemoryAlloc(sizeof(GflMetadata)));
        if (meta) {
            new (meta) GflMetadata();
            meta->exif = gfl_detail::CopyExif(b->MetaData->exif);
            meta->iptc = gfl_detail::CopyIptc(b->MetaData->iptc);
            meta->xmp = gfl_detail::CopyXmp(b->MetaData->xmp);
        }
    }

    GflError AddPage(const GflBitmap* b, GflWriteLineCallback getLine, void* user)
    {
        if (failed)
            return GFL_ERROR_FILE_WRITE;
        GflError e = AddPageImpl(b, getLine, user);
        if (e != GFL_NO_ERROR)
            failed = true;
        return e;
    }

    GflError AddPageImpl(const GflBitmap* b, GflWriteLineCallback getLine, void* user)
    {
        if (!b)
            return GFL_ERROR_BAD_BITMAP;
        if (!b->Data && !getLine)
            return GFL_ERROR_BAD_PARAMETERS;
        if (pages > 0 && !format->multiPage)
            return GFL_ERROR_BAD_PARAMETERS;
        if (psd) {
            GflError e = gfl_detail::PsdAddPage(psd, b, getLine, user, (params.Flags & GFL_SAVE_ICC_PROFILE) != 0);
            if (e != GFL_NO_ERROR)
                return e;
            ++pages;
            pageNames.push_back(b->Name ? b->Name : "");
            KeepMetadata(b);
            return GFL_NO_ERROR;
        }
        PageLayout pl;
        GflError e = PlanPage(*format, *b, pl);
        if (e != GFL_NO_ERROR)
            return e;
        ImageSpec spec = PageSpec(*format, *b, params, pl);
        if (!out) {
            out = ImageOutput::create(format->oiioName);
            if (!out) {
                (void)OIIO::geterror();
                return GFL_ERROR_BAD_FORMAT_INDEX;
            }
            out->threads(1);
            if (!out->open(temp, spec, ImageOutput::Create)) {
                (void)out->geterror();
                return GFL_ERROR_FILE_CREATE;
            }
        } else if (!out->open(temp, spec, ImageOutput::AppendSubimage)) {
            (void)out->geterror();
            return GFL_ERROR_FILE_WRITE;
        }
        ++pages;
        pageNames.push_back(b->Name ? b->Name : "");

        const int y0 = spec.y;
        if (pl.mode == RowMode::Direct && b->Data) {
            if (!out->write_image(pl.srcType, b->Data, AutoStride, stride_t(b->BytesPerLine)))
                return GFL_ERROR_FILE_WRITE;
        } else {
            const size_t sample = pl.srcType.size();
            std::vector<uint8_t> scratch;
            if (pl.mode != RowMode::Direct)
                scratch.resize(size_t(b->Width) * pl.fileChannels * sample);
            for (int y = 0; y < b->Height; ++y) {
                uint8_t* row = nullptr;
                if (b->Data) {
                    row = b->Data + size_t(y) * b->BytesPerLine;
                } else if (getLine(&row, y, 0, user) != 0 || !row) {
                    return GFL_ERROR_FILE_WRITE;
                }
                const uint8_t* pixels = row;
                if (pl.mode != RowMode::Direct) {
                    if (sample == 1)
                        ConvertRow<uint8_t>(row, scratch.data(), *b, pl.mode);
                    else if (sample == 2)
                        ConvertRow<uint16_t>(row, scratch.data(), *b, pl.mode);
                    else
                        ConvertRow<float>(row, scratch.data(), *b, pl.mode);
                    pixels = scratch.data();
                }
                if (!out->write_scanline(y0 + y, 0, pl.srcType, pixels))
                    return GFL_ERROR_FILE_WRITE;
            }
        }
        KeepMetadata(b);
        return GFL_NO_ERROR;
    }

    GflError Finish()
    {
        if (failed || pages == 0 || (!out && !psd)) {
            Discard();
            return failed ? GFL_ERROR_FILE_WRITE : GFL_ERROR_BAD_PARAMETERS;
        }
        if (psd) {
            GflError e = gfl_detail::PsdFinish(psd, temp);
            gfl_detail::PsdDestroy(psd);
            psd = nullptr;
            if (e != GFL_NO_ERROR) {
                Discard();
                return e;
            }
        } else {
            bool ok = out->close();
            (void)out->geterror();
            out.reset();
            if (!ok) {
                Discard();
                return GFL_ERROR_FILE_WRITE;
            }
        }
        if (HasExivBlocks(meta) && ExivCanWrite(*format) && !gfl_detail::WriteExiv2Metadata(temp, meta, std::strcmp(format->name, "tiff") == 0)) {
            Discard();
            return GFL_ERROR_FILE_WRITE;
        }
        const bool named = std::any_of(pageNames.begin(), pageNames.end(), [](const std::string& n) { return !n.empty(); });
        if (named && std::strcmp(format->name, "tiff") == 0 && !gfl_detail::TiffSetPageNames(temp, pageNames)) {
            Discard();
            return GFL_ERROR_FILE_WRITE;
        }
        if (::rename(temp.c_str(), target.c_str()) != 0) {
            Discard();
            return GFL_ERROR_FILE_WRITE;
        }
        temp.clear();
        return GFL_NO_ERROR;
    }
};

void gfl_detail::EnsureOiioSetup()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Decoding runs inside the callers' parallel regions: no threads of its own.
        OIIO::attribute("threads", 1);
        OIIO::attribute("exr_threads", -1);
        mode_t m = ::umask(022);
        ::umask(m);
        g_umask = m;
    });
}

GflError gflLoadBitmapUTF8(const char* path, GflBitmap** bitmap, const GflLoadParams* params,
                           GflFileInformation* info)
{
    return LoadImpl(path, bitmap, params, info);
}

GflError gflGetFileInformationUTF8(const char* path, int32_t formatIndex, GflFileInformation* info)
{
    if (!path || !info)
        return GFL_ERROR_BAD_PARAMETERS;
    gfl_detail::EnsureOiioSetup();
    GflLoadParams p;
    gflGetDefaultLoadParams(&p);
    p.FormatIndex = formatIndex;
    GflError error;
    std::unique_ptr<ImageInput> in = OpenInput(path, p, error);
    if (!in)
        return error;
    FillInfo(info, *in, in->spec());
    in->close();
    return GFL_NO_ERROR;
}

GflError gflLoadThumbnailUTF8(const char* path, int32_t width, int32_t height, GflBitmap** bitmap,
                              const GflLoadParams* params, GflFileInformation* info)
{
    if (bitmap)
        *bitmap = nullptr;
    if (!path || !bitmap || width <= 0 || height <= 0)
        return GFL_ERROR_BAD_PARAMETERS;
    gfl_detail::EnsureOiioSetup();
    GflLoadParams defaults;
    gflGetDefaultLoadParams(&defaults);
    const GflLoadParams& p = params ? *params : defaults;

    GflBitmap* full = nullptr;
    if ((p.Flags & GFL_LOAD_EMBEDDED_THUMBNAIL) && Readable(path)) {
        // The file information still describes the whole picture.
        GflFileInformation whole;
        GflError e = gflGetFileInformationUTF8(path, p.FormatIndex, &whole);
        if (e != GFL_NO_ERROR)
            return e;
        full = LoadEmbeddedThumbnail(path, p);
        if (full && info)
            *info = whole;
    }
    if (!full) {
        GflError e = LoadImpl(path, &full, &p, info);
        if (e != GFL_NO_ERROR)
            return e;
    }
    const int orientation = (p.Flags & GFL_LOAD_ORIENT_THUMBNAIL) ? gfl_detail::ReadExifOrientation(path) : 1;
    const bool swap = orientation >= 5 && orientation <= 8;
    const int boxW = swap ? height : width, boxH = swap ? width : height;

    GflBitmap* thumb = full;
    if (full->Width > boxW || full->Height > boxH) {
        double s = std::min(double(boxW) / full->Width, double(boxH) / full->Height);
        int tw = std::max(1, int(std::lround(full->Width * s)));
        int th = std::max(1, int(std::lround(full->Height * s)));
        thumb = NewBitmap(full->Type, tw, th, full->BitsPerComponent, uint32_t(std::max<int>(1, full->LinePadding)));
        if (!thumb) {
            gflFreeBitmap(full);
            return GFL_ERROR_NO_MEMORY;
        }
        TypeDesc t = TypeOfBits(full->BitsPerComponent);
        int comps = full->ComponentsPerPixel;
        ImageBuf src(ImageSpec(full->Width, full->Height, comps, t), full->Data, AutoStride, stride_t(full->BytesPerLine));
        ImageBuf dst(ImageSpec(tw, th, comps, t), thumb->Data, AutoStride, stride_t(thumb->BytesPerLine));
        if (!ImageBufAlgo::resize(dst, src, "box", 0.0f, ROI(), 1)) {
            gflFreeBitmap(full);
            gflFreeBitmap(thumb);
            return GFL_ERROR_NO_MEMORY;
        }
        thumb->Xdpi = full->Xdpi;
        thumb->Ydpi = full->Ydpi;
        std::swap(thumb->MetaData, full->MetaData);
        std::swap(thumb->Name, full->Name);
        gflFreeBitmap(full);
    }
    if (orientation >= 2 && orientation <= 8) {
        GflBitmap* upright = Oriented(thumb, orientation);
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
    if (std::strcmp(f->oiioName, "psd") != 0) {
        PageLayout pl;
        e = PlanPage(*f, *bitmap, pl);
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

GflError gflFileCreateUTF8(GflFileHandle* handle, const char* path, uint32_t pictureCount, const GflSaveParams* params)
{
    if (!handle)
        return GFL_ERROR_BAD_PARAMETERS;
    *handle = nullptr;
    if (!path || !path[0] || !params || pictureCount == 0)
        return GFL_ERROR_BAD_PARAMETERS;
    gfl_detail::EnsureOiioSetup();
    const auto* f = gfl_detail::Format(params->FormatIndex);
    if (!f || !f->writable || (pictureCount > 1 && !f->multiPage))
        return GFL_ERROR_BAD_FORMAT_INDEX;
    auto file = std::make_unique<GflFile>();
    file->format = f;
    file->params = *params;
    GflError e = file->Create(path);
    if (e != GFL_NO_ERROR)
        return e;
    *handle = file.release();
    return GFL_NO_ERROR;
}

GflError gflFileAddPicture(GflFileHandle handle, const GflBitmap* bitmap)
{
    if (!handle)
        return GFL_ERROR_BAD_PARAMETERS;
    return handle->AddPage(bitmap, handle->params.GetLine, handle->params.GetLineParams);
}

GflError gflFileClose(GflFileHandle handle)
{
    if (!handle)
        return GFL_ERROR_BAD_PARAMETERS;
    GflError e = handle->Finish();
    delete handle;
    return e;
}
