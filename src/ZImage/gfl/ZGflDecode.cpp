// Decoding and file information of the picture-file layer over OpenImageIO.

#include "ZImage/gfl/ZGflOiio.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <climits>
#include <fcntl.h>
#include <new>
#include <mutex>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>
#include <vector>

#include "DAzido/ZSystemInfo.h"

namespace ZGflDecodeDetail
{
using OIIO::ImageInput;
using OIIO::ImageSpec;
using OIIO::TypeDesc;

// Longer text is cut to size - 1 bytes so that the terminator always fits: with size 8, a ten-byte
// text keeps its first seven. The cut counts bytes, not characters. size must be at least 1,
// because size - 1 wraps round at zero.
void CopyText(char* dst, size_t size, const std::string& text)
{
    size_t n = std::min(size - 1, text.size());
    std::memcpy(dst, text.data(), n);
    dst[n] = 0;
}

// Depth as stored in the file, which can be smaller than the type the samples arrive in: a 12-bit
// file read as 16-bit samples gives 12 here. Without the attribute, the byte size of the sample
// type times 8 is used.
int FileBits(const ImageSpec& spec)
{
    int bps = spec.get_int_attribute("oiio:BitsPerSample", 0);
    if (bps > 0)
        return bps;
    return int(spec.format.size()) * 8;
}

// Judges the colour model stored in the file, not the channels the reader delivers. Photometric
// value 5 is TIFF's code for separated inks; the default of -1 matches no code, so a missing tag
// counts as "no".
bool IsCmyk(const ImageSpec& spec)
{
    std::string a = spec.get_string_attribute("jpeg:ColorSpace");
    std::string b = spec.get_string_attribute("tiff:ColorSpace");
    return a == "CMYK" || a == "YCCK" || b == "CMYK" || spec.get_int_attribute("tiff:PhotometricInterpretation", -1) == 5;
}

bool IsLab(const ImageSpec& spec)
{
    // In TIFF, 8, 9 and 10 are the codes for CIELab, ICCLab and ITULab, the same three that are
    // tested by name below.
    int p = spec.get_int_attribute("tiff:PhotometricInterpretation", -1);
    std::string b = spec.get_string_attribute("tiff:ColorSpace");
    return p == 8 || p == 9 || p == 10 || b == "CIELab" || b == "ICCLab" || b == "ITULab";
}

// Resolution in pixels per inch (0 when the file gives none).
void DpiOf(const ImageSpec& spec, uint16_t& xdpi, uint16_t& ydpi)
{
    float xr = spec.get_float_attribute("XResolution", 0.f);
    float yr = spec.get_float_attribute("YResolution", 0.f);
    // Values per centimetre become values per inch: 100 per cm gives 254. Any other unit, or none,
    // is taken as inches.
    if (spec.get_string_attribute("ResolutionUnit") == "cm") {
        xr *= 2.54f;
        yr *= 2.54f;
    }
    // Clamping comes before the cast because a uint16_t would wrap: 70000 becomes 65535 rather
    // than 4464.
    xdpi = uint16_t(std::lround(std::clamp(xr, 0.f, 65535.f)));
    ydpi = uint16_t(std::lround(std::clamp(yr, 0.f, 65535.f)));
}

// Fills the record; false when the file's header is nonsense (no positive size).
// An error the reader had already met stays pending for the decode that follows.
bool FillInfo(GflFileInformation* info, ImageInput& in, const ImageSpec& spec)
{
    // Everything is cleared first, so when the size check below returns false the fields not yet
    // reached read as zero, while format, size and colour model are already filled in.
    std::memset(info, 0, sizeof(*info));
    const char* oiioName = in.format_name();
    const gfl_detail::FormatEntry* f = gfl_detail::FormatOfOiio(oiioName);
    info->FormatIndex = gfl_detail::FormatIndex(f);
    CopyText(info->FormatName, sizeof(info->FormatName), f ? f->name : oiioName);
    std::string description = f ? f->description : oiioName;
    if (f && f->tiledDescription && spec.tile_width > 0)
        description = f->tiledDescription;
    CopyText(info->Description, sizeof(info->Description), description);
    info->Width = spec.width;
    info->Height = spec.height;
    info->BitsPerComponent = uint16_t(FileBits(spec));
    bool cmyk = IsCmyk(spec);
    // A CMYK file that the reader hands over as three channels still reports four components.
    info->ComponentsPerPixel = uint16_t(cmyk ? std::max(spec.nchannels, 4) : spec.nchannels);
    // The stored model wins over the channel count; only then do one or two channels mean grey, so
    // grey with alpha is reported as grey.
    info->ColorModel = cmyk ? GFL_CM_CMYK : IsLab(spec) ? GFL_CM_LAB : spec.nchannels < 3 ? GFL_CM_GREY : GFL_CM_RGB;
    if (spec.width <= 0 || spec.height <= 0)
        return false;
    // geterror() also clears the error, so it is saved here and put back once the page count is
    // done. Otherwise the failed seek below would be mixed up with a real problem.
    const std::string pending = in.geterror();
    int images = 1;
    // Pages are counted by seeking until a seek fails. Page 0 exists already, so counting starts
    // at 1: in a three-page file the seeks to 1 and 2 succeed, the seek to 3 fails, and images is
    // 3.
    while (in.seek_subimage(images, 0))
        ++images;
    // The reader is left on the first page whatever page it was on before, so a caller that wants
    // another page must seek again, as LoadImpl does.
    in.seek_subimage(0, 0);
    (void)in.geterror();  // the failed seek past the last page is not an error
    if (!pending.empty())
        in.errorfmt("{}", pending);
    info->NumberOfImages = images;
    DpiOf(spec, info->Xdpi, info->Ydpi);
    info->XOffset = spec.x;
    info->YOffset = spec.y;
    CopyText(info->CompressionDescription, sizeof(info->CompressionDescription),
             spec.get_string_attribute("compression"));
    return true;
}

std::unique_ptr<ImageInput> OpenInput(const char* path, const GflLoadParams& p, GflError& error)
{
    error = GFL_NO_ERROR;
    // Tested separately so that a path that cannot be opened is told apart from a file that no
    // reader accepts.
    if (!gfl_detail::Readable(path)) {
        error = GFL_ERROR_FILE_OPEN;
        return nullptr;
    }
    ImageSpec config = gfl_detail::ReadConfig(p);
    std::unique_ptr<ImageInput> in;
    // A format index of zero or more tries that one reader only; a negative index lets the library
    // find the reader itself. An index without a table entry is an error of its own, not a reason
    // to fall back on detection.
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
    // Keeps this reader from spreading its work over threads, in line with the global setting in
    // EnsureOiioSetup.
    in->threads(1);
    return in;
}

// Where each bitmap channel comes from in the file.
struct Layout
{
    int outType = GFL_RGB;
    int outComps = 3;
    // Takes the values 8, 16 or 32; 32 stands for float samples, as in TypeOfBits.
    int bits = 8;
    int colour[3] = {0, 1, 2};  // source channels of R, G, B (grey: colour[0])
    int colourCount = 3;        // 1 or 3 source colour channels
    int alpha = -1;             // source channel of alpha, -1 none
    int readCount = 3;          // channels read: [0, readCount)
    bool toGrey = false;        // RGB source reduced to grey
};

// Settles first which channels the file offers, then the type the caller gets, then how many
// channels must be read, and last the depth. DecodeBytes, IsDirect and RepackRow all depend on
// these fields agreeing with each other.
Layout ChooseLayout(const ImageSpec& spec, const GflLoadParams& p)
{
    Layout l;
    int nc = std::max(spec.nchannels, 1);
    int a = spec.alpha_channel;
    // With no channel marked as alpha, the last one of two or four is taken for it: channel 1 of
    // two, channel 3 of four.
    if (a < 0 && (nc == 2 || nc == 4))
        a = nc - 1;
    if (a >= nc)
        a = -1;
    if (p.Flags & GFL_LOAD_SKIP_ALPHA)
        a = -1;
    // Colour needs channels 0 to 2 free of alpha. If alpha sits at 1 or 2, only channel 0 is used,
    // as grey.
    bool srcColour = nc >= 3 && a != 1 && a != 2;
    l.colourCount = srcColour ? 3 : 1;
    l.alpha = a;

    // Grey with alpha also becomes RGBA, with the grey repeated in the three colour channels by
    // RepackRow.
    int type = srcColour ? (a >= 0 ? GFL_RGBA : GFL_RGB) : (a >= 0 ? GFL_RGBA : GFL_GREY);
    // Only these three models can be forced; with any other value the type chosen above stands.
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
    // Alpha the bitmap cannot hold is dropped here, before readCount is worked out, so that it is
    // not read for nothing.
    if (type != GFL_RGBA)
        l.alpha = -1;
    // Reading always starts at channel 0, so the count runs up to the highest channel needed. Grey
    // with alpha at 1 reads 2 channels; RGB with alpha at 5 reads 6, and RepackRow skips 3 and 4.
    int last = l.colourCount - 1;
    if (l.alpha > last)
        last = l.alpha;
    l.readCount = last + 1;

    l.bits = 8;
    // Without this flag everything is decoded to 8 bits. With it, float and 32-bit integer files
    // become float, and files of more than 8 bits become 16: a 12-bit file gives 16, an 8-bit one
    // stays at 8.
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
    // Each case demands an exact channel match, since the decoder then writes straight into the
    // bitmap. RGBA without a source alpha fails the last test and is repacked, which is where the
    // default alpha gets filled in.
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
    // The 8-bit value is stretched to the full range of the type: 255 * 257 is 65535, and 128
    // becomes 32896. Float alpha runs from 0 to 1.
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
            // The weights add up to 1, so equal R, G and B keep their value. Pixel 200, 100, 50
            // gives 59.8 + 58.7 + 5.7 = 124.2, stored as 124.
            float v = 0.299f * float(src[0]) + 0.587f * float(src[1]) + 0.114f * float(src[2]);
            // Float results are stored as they are, even beyond 1. Integers are rounded by adding
            // 0.5 and capped, since 65535 + 0.5 must not go past the type's range.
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
            // The default alpha is used when the file has none or the caller asked to skip it.
            if (oc == 4)
                dst[3] = l.alpha >= 0 ? src[l.alpha] : defaultAlpha;
        }
    }
}

// Reads into a temporary buffer of readCount channels per pixel and lets RepackRow build each
// bitmap row. T must match l.bits, because the bitmap's rows are written as T.
template <typename T>
GflError ReadRepacked(ImageInput& in, int subimage, const Layout& l, GflBitmap* b, uint8_t defaultAlpha8)
{
    const ImageSpec& spec = in.spec();
    // DecodeBytes counts the same 64 rows for its estimate; the two must change together.
    const int strip = 64;
    const size_t rowElems = size_t(b->Width) * size_t(l.readCount);
    // Tiled files are read whole: scanline reads of tiles are not supported. The
    // buffer is not zeroed: the decoder writes all of it.
    const size_t rows = spec.tile_width > 0 ? size_t(b->Height) : size_t(strip);
    // The nothrow form turns a failed allocation into an error code instead of an exception.
    std::unique_ptr<T[]> tmp(new (std::nothrow) T[rowElems * rows]);
    if (!tmp)
        return GFL_ERROR_NO_MEMORY;
    const T da = AlphaOf<T>(defaultAlpha8);
    const TypeDesc type(OIIO::BaseTypeFromC<T>::value);
    if (spec.tile_width > 0) {
        if (!in.read_image(subimage, 0, 0, l.readCount, type, tmp.get()))
            return GFL_ERROR_FILE_READ;
        for (int y = 0; y < b->Height; ++y)
            RepackRow<T>(tmp.get() + size_t(y) * rowElems,
                         reinterpret_cast<T*>(b->Data + size_t(y) * b->BytesPerLine), b->Width, l, da);
        return GFL_NO_ERROR;
    }
    for (int y0 = 0; y0 < b->Height; y0 += strip) {
        // The last strip may be shorter: a height of 150 is read as rows 0-64, 64-128 and 128-150,
        // each end excluded.
        int y1 = std::min(b->Height, y0 + strip);
        // The library counts scanlines from the page's own origin, so spec.y is added here, while
        // the bitmap rows below count from 0.
        if (!in.read_scanlines(subimage, 0, spec.y + y0, spec.y + y1, 0, 0, l.readCount, type, tmp.get()))
            return GFL_ERROR_FILE_READ;
        for (int y = y0; y < y1; ++y)
            RepackRow<T>(tmp.get() + size_t(y - y0) * rowElems,
                         reinterpret_cast<T*>(b->Data + size_t(y) * b->BytesPerLine), b->Width, l, da);
    }
    return GFL_NO_ERROR;
}

// Bytes a decode takes: the bitmap and the repacking buffer.
uint64_t DecodeBytes(const ImageSpec& spec, const Layout& l)
{
    // Width and height must already be known to be positive, as DecodeOpened checks; a negative
    // one would turn into a huge unsigned number.
    const uint64_t sample = uint64_t(l.bits / 8);
    const uint64_t w = uint64_t(spec.width), h = uint64_t(spec.height);
    uint64_t bytes = w * h * uint64_t(l.outComps) * sample;
    // A 1000 x 1000 untiled grey file with alpha, at 8 bits, takes 4,000,000 bytes as RGBA plus
    // 1000 * 2 * 64 = 128,000 for the strip. If it is tiled, the buffer holds all 1000 rows
    // instead.
    if (!IsDirect(l))
        bytes += w * uint64_t(l.readCount) * sample * (spec.tile_width > 0 ? h : 64u);
    return bytes;
}

GflError LoadImpl(const char* path, GflBitmap** bitmap, const GflLoadParams* params, GflFileInformation* info)
{
    // Cleared before any check, so each error return leaves the caller with a null bitmap.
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
    // Negative page numbers mean the first page; a page past the end is reported as a bad
    // parameter.
    int subimage = std::max(0, p.ImageWanted);
    if (subimage > 0 && !in->seek_subimage(subimage, 0))
        return GFL_ERROR_BAD_PARAMETERS;
    if (info) {
        if (!FillInfo(info, *in, in->spec()))
            return GFL_ERROR_FILE_READ;
        // Seeking to the page asked for again must not drop an error met before.
        const std::string pending = in->geterror();
        // FillInfo has moved the reader to page 0.
        in->seek_subimage(subimage, 0);
        if (!pending.empty())
            in->errorfmt("{}", pending);
    }
    // Copied, as the name and metadata steps still need this page's description after the decode.
    const ImageSpec spec = in->spec();
    GflBitmap* b = nullptr;
    error = gfl_detail::DecodeOpened(*in, subimage, p, &b);
    if (error != GFL_NO_ERROR)
        return error;
    const gfl_detail::FormatEntry* f = gfl_detail::FormatOfOiio(in->format_name());
    const bool tiff = f && f->tiffLayout;
    std::string name = spec.get_string_attribute("oiio:subimagename");
    // The page's own name comes first; TiffPageName is asked only for a TIFF layout whose reader
    // gave none.
    if (name.empty() && tiff)
        name = gfl_detail::TiffPageName(path, subimage);
    if (!name.empty())
        b->Name = gfl_detail::DupString(name.c_str());
    if (p.Flags & GFL_LOAD_METADATA)
        gfl_detail::ReadMetadata(path, spec, tiff, b);
    in->close();
    *bitmap = b;
    return GFL_NO_ERROR;
}

// Holds 022 until EnsureOiioSetup stores the process's real mask.
mode_t g_umask = 022;
// Zero means no limit. Atomic, so it can be changed while other threads are decoding.
std::atomic<uint64_t> g_decodeLimit{0};
} // namespace ZGflDecodeDetail

void gflSetDecodeMemoryLimit(uint64_t bytes)
{
    ZGflDecodeDetail::g_decodeLimit = bytes;
}

bool gfl_detail::DecodeFits(uint64_t bytes)
{
    const uint64_t limit = ZGflDecodeDetail::g_decodeLimit.load();
    // The limit is tested before the shortcut for small decodes, so a limit below 64 MiB still
    // holds. A decode of exactly the limit passes.
    if (limit && bytes > limit)
        return false;
    // Small decodes need not ask the system.
    if (bytes < (uint64_t(64) << 20))
        return true;
    const uint64_t available = ZSystemInfo::AvailablePhysicalMemory();
    // A reported figure of zero does not block the decode.
    return available == 0 || bytes <= available;
}

OIIO::TypeDesc gfl_detail::TypeOfBits(int bits)
{
    using OIIO::TypeDesc;
    return bits == 8 ? TypeDesc::UINT8 : bits == 16 ? TypeDesc::UINT16 : TypeDesc::FLOAT;
}

bool gfl_detail::Readable(const char* path)
{
    struct stat before;
    // Checked before opening, so that a FIFO or device is not opened at all in the usual case.
    if (::stat(path, &before) != 0 || !S_ISREG(before.st_mode))
        return false;
    // Non-blocking, should the name be swapped for a FIFO meanwhile.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st;
    // The type is checked again on the open descriptor, since the name may lead to another file by
    // now.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return ok;
}

OIIO::ImageSpec gfl_detail::ReadConfig(const GflLoadParams& p)
{
    OIIO::ImageSpec config;
    // Keep alpha as the file stores it: the image core treats alpha as coverage.
    config.attribute("oiio:UnassociatedAlpha", 1);
    config.attribute("raw:use_camera_wb", int(p.RawUseCameraBalance != 0));
    config.attribute("raw:auto_bright", int(p.RawAutoBright != 0));
    config.attribute("raw:HighlightMode", p.RawHighlight ? 2 : 0);
    // Manual scaling counts only with the camera balance off, both factors positive and at least
    // one different from 1. Red 2 and blue 1.5 give {2, 1, 1.5, 1}, with both greens left at 1.
    if (!p.RawUseCameraBalance && (p.RawRedScaling != 1.0f || p.RawBlueScaling != 1.0f)
        && p.RawRedScaling > 0.f && p.RawBlueScaling > 0.f) {
        float mul[4] = {p.RawRedScaling, 1.0f, p.RawBlueScaling, 1.0f};
        config.attribute("raw:user_mul", OIIO::TypeDesc(OIIO::TypeDesc::FLOAT, 4), mul);
    }
    return config;
}

void gfl_detail::ReadMetadata(const char* path, const OIIO::ImageSpec& spec, bool tiff, GflBitmap* b)
{
    GflMetadata* meta = EnsureMetadata(b);
    // Metadata is an extra: failing to get room for it leaves the decoded picture valid.
    if (!meta)
        return;
    ReadExiv2Metadata(path, meta, true);
    // A TIFF stores its position in resolution units: hand it on in pixels.
    if (tiff && meta->exif && (spec.x || spec.y)) {
        // Tags 286 and 287 are TIFF's XPosition and YPosition. This has to follow the Exiv2 read,
        // or the values from the file would replace the pixel values.
        gflBitmapSetEXIFValueRational2(meta->exif, GFL_EXIF_MAIN_IFD, 286, uint32_t(spec.x), 1);
        gflBitmapSetEXIFValueRational2(meta->exif, GFL_EXIF_MAIN_IFD, 287, uint32_t(spec.y), 1);
    }
    const OIIO::ParamValue* icc = spec.find_attribute("ICCProfile");
    if (icc && icc->type().basetype == OIIO::TypeDesc::UINT8 && icc->type().basevalues() > 0) {
        uint32_t n = uint32_t(icc->type().basevalues());
        GflIccProfile rec{static_cast<uint8_t*>(gflMemoryAlloc(n)), n};
        // If the allocation fails, the bitmap simply goes without a profile.
        if (rec.Data) {
            std::memcpy(rec.Data, icc->data(), n);
            gflBitmapSetICCProfile(b, &rec);
        }
    }
}

// Expects the reader to stand on the given subimage already, because size and layout come from its
// current spec. *out is written only on success.
GflError gfl_detail::DecodeOpened(OIIO::ImageInput& in, int subimage, const GflLoadParams& p, GflBitmap** out)
{
    using namespace ZGflDecodeDetail;
    const OIIO::ImageSpec spec = in.spec();
    if (spec.width <= 0 || spec.height <= 0 || spec.depth > 1 || spec.nchannels <= 0)
        return GFL_ERROR_FILE_READ;
    // Rows are addressed from the page's place: spec.y + height must stay an int.
    if (int64_t(spec.y) + spec.height > INT_MAX || int64_t(spec.x) + spec.width > INT_MAX)
        return GFL_ERROR_FILE_READ;
    Layout l = ChooseLayout(spec, p);
    // Checked before anything is allocated, so an oversized picture is turned down by its header
    // alone.
    if (!DecodeFits(DecodeBytes(spec, l)))
        return GFL_ERROR_NO_MEMORY;
    GflBitmap* b = AllocBitmap(uint16_t(l.outType), spec.width, spec.height, l.bits, p.LinePadding, false);
    if (!b)
        return GFL_ERROR_NO_MEMORY;

    GflError error;
    if (IsDirect(l)) {
        // Passing BytesPerLine as the row stride makes the decoder step over the padding at the
        // end of each row.
        bool ok = in.read_image(subimage, 0, 0, l.readCount, TypeOfBits(l.bits), b->Data, OIIO::AutoStride,
                                OIIO::stride_t(b->BytesPerLine));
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
    // Pixels from a damaged file are not handed on: the bitmap is freed here, as no one else holds
    // it.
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

unsigned gfl_detail::NewFileMode(const char* path)
{
    struct stat st;
    // An existing file's permission bits are returned, so a rewrite can keep them. A new file gets
    // 0666 without the masked bits: with 022 that is 0644.
    return (::stat(path, &st) == 0) ? unsigned(st.st_mode & 07777) : unsigned(0666 & ~ZGflDecodeDetail::g_umask);
}

void gfl_detail::EnsureOiioSetup()
{
    // Every entry point may call this; call_once runs the set-up a single time and makes
    // simultaneous callers wait until it is done.
    static std::once_flag once;
    std::call_once(once, [] {
        // Decoding runs inside the callers' parallel regions: no threads of its own.
        OIIO::attribute("threads", 1);
        // OpenEXR has a thread pool of its own, which the "threads" attribute does not govern.
        OIIO::attribute("exr_threads", -1);
        // umask() can only report the mask by replacing it, so the old one is put back at once and
        // kept for NewFileMode.
        mode_t m = ::umask(022);
        ::umask(m);
        ZGflDecodeDetail::g_umask = m;
    });
}

GflError gflLoadBitmapUTF8(const char* path, GflBitmap** bitmap, const GflLoadParams* params,
                           GflFileInformation* info)
{
    return ZGflDecodeDetail::LoadImpl(path, bitmap, params, info);
}

GflError gflGetFileInformationUTF8(const char* path, int32_t formatIndex, GflFileInformation* info)
{
    if (!path || !info)
        return GFL_ERROR_BAD_PARAMETERS;
    gfl_detail::EnsureOiioSetup();
    GflLoadParams p;
    gflGetDefaultLoadParams(&p);
    // A negative index asks for detection, as in OpenInput.
    p.FormatIndex = formatIndex;
    GflError error;
    std::unique_ptr<OIIO::ImageInput> in = ZGflDecodeDetail::OpenInput(path, p, error);
    if (!in)
        return error;
    // Only headers are needed here, no pixels. On a bad size the caller gets an error, yet info
    // already holds the format and the size found.
    const bool sane = ZGflDecodeDetail::FillInfo(info, *in, in->spec());
    in->close();
    return sane ? GFL_NO_ERROR : GFL_ERROR_FILE_READ;
}
