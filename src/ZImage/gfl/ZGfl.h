#pragma once
// Picture-file access of the image core: decoding, encoding, metadata blocks and
// multi-page files, over OpenImageIO (pixels, ICC) and exiv2 (EXIF, IPTC, XMP).
//
// Conventions of this layer:
// - Paths are UTF-8 bytes.
// - Functions returning GflError return GFL_NO_ERROR (0) on success.
// - Every block handed out (bitmaps, pixel buffers, colour maps, names, metadata
//   blocks and everything they point to) comes from gflMemoryAlloc, so any of the
//   gflFree* calls may release memory that the caller allocated the same way.
// - Calls for different bitmaps may run on several threads at once.

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Error codes
typedef int16_t GflError;

enum : GflError {
    GFL_NO_ERROR = 0,
    GFL_ERROR_FILE_OPEN = 1,
    GFL_ERROR_FILE_READ = 2,
    GFL_ERROR_FILE_CREATE = 3,
    GFL_ERROR_FILE_WRITE = 4,
    GFL_ERROR_NO_MEMORY = 5,
    GFL_ERROR_UNKNOWN_FORMAT = 6,
    GFL_ERROR_BAD_BITMAP = 7,
    GFL_ERROR_BAD_FORMAT_INDEX = 10,
    GFL_ERROR_BAD_PARAMETERS = 50,
    GFL_UNKNOWN_ERROR = 255
};

// ---------------------------------------------------------------------------
// Pixel type codes. The component count follows from the code by three masks,
// tested in order (see gflComponentsOfType).
enum : uint16_t {
    GFL_BINARY = 0x0001,
    GFL_GREY = 0x0002,
    GFL_COLORS = 0x0004,   // colour-mapped, one index byte per pixel
    GFL_RGB = 0x0010,      // R, G, B
    GFL_RGBA = 0x0020,     // R, G, B, A (alpha is coverage)
    GFL_BGR = 0x0040,
    GFL_ABGR = 0x0080,
    GFL_BGRA = 0x0100,
    GFL_ARGB = 0x0200,
    GFL_CMYK = 0x0400
};

enum : uint16_t {
    GFL_TYPE_MASK_1 = 0x0007,
    GFL_TYPE_MASK_3 = 0x1050,
    GFL_TYPE_MASK_4 = 0x27A0
};

// 1, 3 or 4 components for a code, 0 for a code that has none.
inline int gflComponentsOfType(unsigned type)
{
    if (type & GFL_TYPE_MASK_1)
        return 1;
    if (type & GFL_TYPE_MASK_3)
        return 3;
    if (type & GFL_TYPE_MASK_4)
        return 4;
    return 0;
}

// Colour models reported in the file information.
enum : uint16_t {
    GFL_CM_RGB = 0,
    GFL_CM_GREY = 1,
    GFL_CM_CMY = 2,
    GFL_CM_CMYK = 3,
    GFL_CM_YCBCR = 4,
    GFL_CM_YUV16 = 5,
    GFL_CM_LAB = 6,
    GFL_CM_LOGLUV = 7,
    GFL_CM_LOGL = 8
};

// Compression codes of the save parameters. For "tiff" they name the scheme; for
// "png", "hdri" and "exr" the field carries the format's level or method number
// (png: zlib level 0-9; hdri: 0 flat, else RLE; exr: 0 none, 1 rle, 2 zips,
// 3 zip, 4 piz, 5 pxr24, 6 b44, 7 b44a). GFL_DEFAULT_COMPRESSION = the format's own.
enum : int16_t {
    GFL_DEFAULT_COMPRESSION = -1,
    GFL_NO_COMPRESSION = 0,
    GFL_RLE = 1,
    GFL_LZW = 2,
    GFL_JPEG_COMPRESSION = 3,
    GFL_ZIP = 4
};

// ---------------------------------------------------------------------------
// Metadata blocks (layouts are fixed: callers allocate and walk them directly).

// ICC profile and XMP packet: raw bytes.
struct GflIccProfile
{
    uint8_t* Data;     // gflMemoryAlloc
    uint32_t Length;
};
struct GflXmpData
{
    uint8_t* Data;     // the XMP packet text, not zero-terminated
    uint32_t Length;
};
static_assert(sizeof(GflIccProfile) == 16 && sizeof(GflXmpData) == 16);

// IPTC: a flat list of datasets. Id = record * 256 + dataset number
// (for example 0x0278 = 2:120 Caption).
struct GflIptcItem
{
    uint32_t Id;
    char* Name;        // zero-terminated, e.g. "Caption"
    char* Value;       // zero-terminated value text
};
struct GflIptcData
{
    uint32_t NumberOfItems;
    GflIptcItem* ItemsList;
};
static_assert(sizeof(GflIptcItem) == 24 && sizeof(GflIptcData) == 16);

// EXIF directories, as the Flag of an EXIF entry.
enum : uint16_t {
    GFL_EXIF_MAIN_IFD = 0x0001,
    GFL_EXIF_IFD_0 = 0x0001,
    GFL_EXIF_EXIF_IFD = 0x0002,
    GFL_EXIF_INTEROPERABILITY_IFD = 0x0004,
    GFL_EXIF_IFD_THUMBNAIL = 0x0008,
    GFL_EXIF_GPS_IFD = 0x0010,
    GFL_EXIF_MAKERNOTE_IFD = 0x0020
};

// TIFF field types of an EXIF entry's Format.
enum : uint32_t {
    GFL_EXIF_BYTE = 1,
    GFL_EXIF_STRING = 2,
    GFL_EXIF_USHORT = 3,
    GFL_EXIF_ULONG = 4,
    GFL_EXIF_URATIONAL = 5,
    GFL_EXIF_SBYTE = 6,
    GFL_EXIF_UNDEFINED = 7,
    GFL_EXIF_SSHORT = 8,
    GFL_EXIF_SLONG = 9,
    GFL_EXIF_SRATIONAL = 10,
    GFL_EXIF_SINGLEFLOAT = 11,
    GFL_EXIF_DOUBLEFLOAT = 12
};

// Raw EXIF: a linked list of tags with their bytes in the block's byte order.
struct GflExifEntry
{
    uint16_t Flag;          // directory (GFL_EXIF_*_IFD)
    uint16_t Tag;           // tag number
    uint32_t Format;        // TIFF field type
    uint32_t NumberOfComponents;
    uint32_t Value;         // first value as an integer when it fits, else 0
    uint32_t DataLength;    // bytes at Data
    uint8_t* Data;          // raw value bytes
    GflExifEntry* Next;     // null for the last
};
struct GflExifData
{
    GflExifEntry* Root;
    uint32_t UseMsbf;       // 1 when the data bytes are big-endian
};
static_assert(sizeof(GflExifEntry) == 40 && sizeof(GflExifData) == 16);

// EXIF as formatted texts (for display and parsing).
enum : uint32_t { GFL_EXIF_WANT_MAKERNOTES = 0x0001 };
struct GflExifItem
{
    uint32_t Flag;          // directory: 0x10 GPS, 0x20 maker note, else main/EXIF
    uint32_t Tag;
    char* Name;             // tag name, e.g. "Model", "LensIDNumber"
    char* Value;            // value formatted as text
};
struct GflExifList
{
    uint32_t NumberOfItems;
    GflExifItem* ItemsList;
};

// ---------------------------------------------------------------------------
// Bitmap record
struct GflColorMap
{
    uint8_t Red[256];
    uint8_t Green[256];
    uint8_t Blue[256];
    uint8_t Alpha[256];
};
static_assert(sizeof(GflColorMap) == 1024);

struct GflMetadata;         // opaque: the blocks a bitmap carries

struct GflBitmap
{
    uint16_t Type;               // pixel type code
    uint16_t Origin;             // 0: top row first
    int32_t Width;
    int32_t Height;
    uint32_t BytesPerLine;
    int16_t LinePadding;
    uint16_t BitsPerComponent;   // 8, 16 (unsigned) or 32 (float)
    uint16_t ComponentsPerPixel;
    uint16_t BytesPerPixel;
    uint16_t Xdpi;
    uint16_t Ydpi;
    int16_t TransparentIndex;
    int16_t Reserved;
    int32_t ColorUsed;
    GflColorMap* ColorMap;
    uint8_t* Data;               // top row first, rows BytesPerLine apart
    char* Comment;
    GflMetadata* MetaData;
    int32_t XOffset;
    int32_t YOffset;
    char* Name;
};

// ---------------------------------------------------------------------------
// Load parameters

enum : uint32_t {
    GFL_LOAD_SKIP_ALPHA = 0x0001,
    GFL_LOAD_IGNORE_READ_ERROR = 0x0002,
    GFL_LOAD_FORCE_COLOR_MODEL = 0x0010,       // deliver ColorModel (GFL_GREY, GFL_RGB, GFL_RGBA)
    GFL_LOAD_PREVIEW_NO_CANVAS_RESIZE = 0x0020, // thumbnail size is a box
    GFL_LOAD_ORIGINAL_DEPTH = 0x0200,          // keep 16-bit and float components
    GFL_LOAD_METADATA = 0x0400,                // read EXIF, IPTC, ICC, XMP
    GFL_LOAD_EMBEDDED_THUMBNAIL = 0x2000,      // thumbnails: the file's own one when it has one
    GFL_LOAD_ORIENT_THUMBNAIL = 0x4000,
    GFL_LOAD_WHOLE_PICTURE = 0x8000            // plain whole-picture decode (accepted, no further effect)
};

struct GflLoadParams
{
    uint32_t Flags;              // offset 0
    int32_t FormatIndex;         // -1: find the format from the file
    int32_t ImageWanted;         // page to read, 0 first
    uint16_t Origin;
    uint16_t ColorModel;         // with GFL_LOAD_FORCE_COLOR_MODEL: a pixel type code
    uint32_t LinePadding;
    uint8_t DefaultAlpha;        // alpha added by a forced RGBA model (8-bit scale)
    uint8_t Reserved0[3];
    uint8_t Reserved[48];
    // Camera raw options (offset 72)
    uint8_t RawUseAutomaticBalance;  // 72
    uint8_t RawUseCameraBalance;     // 73
    uint8_t RawHighlight;            // 74: keep clipped highlights
    uint8_t RawAutoBright;           // 75
    float RawGamma;                  // 76
    float RawBrightness;             // 80
    float RawRedScaling;             // 84
    float RawBlueScaling;            // 88
};
static_assert(offsetof(GflLoadParams, RawUseAutomaticBalance) == 72);
static_assert(offsetof(GflLoadParams, RawGamma) == 76);
static_assert(offsetof(GflLoadParams, RawBlueScaling) == 88);

// ---------------------------------------------------------------------------
// Save parameters

// Row provider of a bitmap without pixel data: stores in *line the address of
// row `row` (valid until the next call) and returns 0, or non-zero to abort.
typedef int32_t (*GflWriteLineCallback)(uint8_t** line, int32_t row, int32_t value, void* user);

enum : uint32_t {
    GFL_SAVE_REPLACE_EXTENSION = 0x0001,
    GFL_SAVE_ICC_PROFILE = 0x0008       // write the bitmap's ICC profile
};

struct GflSaveParams
{
    uint32_t Flags;              // offset 0
    int32_t FormatIndex;         // offset 4
    int16_t Compression;         // offset 8, GFL_DEFAULT_COMPRESSION or a code
    int16_t Quality;             // offset 10, JPEG quality 0..100
    int16_t Interlaced;
    int16_t Progressive;
    GflWriteLineCallback GetLine;
    void* GetLineParams;
};
static_assert(offsetof(GflSaveParams, FormatIndex) == 4);
static_assert(offsetof(GflSaveParams, Compression) == 8);
static_assert(offsetof(GflSaveParams, Quality) == 10);

// ---------------------------------------------------------------------------
// File information

struct GflFileInformation
{
    int32_t FormatIndex;
    char FormatName[16];         // "jpeg", "tiff", ...
    char Description[64];        // e.g. "JPEG", "TIFF", "TIFF tiled"
    int32_t Width;               // of the file's picture, not of a thumbnail
    int32_t Height;
    uint16_t BitsPerComponent;   // of the file
    uint16_t ComponentsPerPixel; // of the file
    uint16_t ColorModel;         // GFL_CM_*
    uint16_t Origin;
    int32_t NumberOfImages;
    uint16_t Xdpi;
    uint16_t Ydpi;
    int32_t XOffset;
    int32_t YOffset;
    int16_t Compression;
    char CompressionDescription[64];
};

// ---------------------------------------------------------------------------
// Library

// Allocators of the host program; the text names the allocating site and may be null.
typedef void* (*GflAllocCallback)(size_t size, const char* where);
typedef void* (*GflReallocCallback)(void* block, size_t size, const char* where);
typedef void (*GflFreeCallback)(void* block, const char* where);

// Until the first call the C library's allocator serves. Also sets OpenImageIO to
// one thread per call: decoding runs inside the callers' parallel regions.
GflError gflLibraryInitEx(GflAllocCallback alloc, GflReallocCallback realloc, GflFreeCallback free,
                          void* user);
void gflLibraryExit();
void gflEnableLZW(bool enable);

void* gflMemoryAlloc(size_t size);
void* gflMemoryRealloc(void* block, size_t size);
void gflMemoryFree(void* block);

// The most memory one decode may take (bitmap and working buffers), 0 for no limit
// (the default). Whatever the limit, a decode larger than the memory the machine
// has available is refused with GFL_ERROR_NO_MEMORY before anything is allocated.
void gflSetDecodeMemoryLimit(uint64_t bytes);

// Formats: "jpeg", "tiff", "png", "exr", "hdri", "psd", "psb" (read and write;
// PSD/PSB are written as one layer per picture), "raw" (camera raw, read only).
// -1 for an unknown name.
int32_t gflGetFormatIndexByName(const char* name);
const char* gflGetFormatNameByIndex(int32_t index);  // null when out of range
bool gflFormatIsWritable(int32_t index);
bool gflFormatIsReadable(int32_t index);

void gflGetDefaultLoadParams(GflLoadParams* params);
void gflGetDefaultSaveParams(GflSaveParams* params);

// Decoding. info may be null; when given it is filled and released with
// gflFreeFileInformation.
GflError gflLoadBitmapUTF8(const char* path, GflBitmap** bitmap, const GflLoadParams* params,
                           GflFileInformation* info);
// A picture no larger than width x height (aspect kept), from the file's own
// thumbnail when asked and present, else from the decoded picture. info describes
// the file's full picture.
GflError gflLoadThumbnailUTF8(const char* path, int32_t width, int32_t height, GflBitmap** bitmap,
                              const GflLoadParams* params, GflFileInformation* info);
GflError gflGetFileInformationUTF8(const char* path, int32_t formatIndex, GflFileInformation* info);
void gflFreeFileInformation(GflFileInformation* info);

// Encoding: to a temporary name beside the path, renamed over it only when whole;
// a failed save leaves an existing file untouched and no partial file.
// A bitmap without pixel data is written through params->GetLine.
GflError gflSaveBitmapUTF8(const char* path, const GflBitmap* bitmap, const GflSaveParams* params);

// Bitmaps
GflBitmap* gflAllocBitmap(uint16_t type, int32_t width, int32_t height, uint32_t linePadding,
                          bool clear);
void gflFreeBitmap(GflBitmap* bitmap);
GflError gflBitmapSetName(GflBitmap* bitmap, const char* name);

// Multi-page files (TIFF pages, PSD/PSB layers; other formats take one picture).
// The file appears under its name at gflFileClose, and only when every added
// picture was written.
typedef struct GflFile* GflFileHandle;
GflError gflFileCreateUTF8(GflFileHandle* handle, const char* path, uint32_t pictureCount,
                           const GflSaveParams* params);
GflError gflFileAddPicture(GflFileHandle handle, const GflBitmap* bitmap);
// Finishes the file and frees the handle; an error leaves no file (and an older
// file of that name untouched).
GflError gflFileClose(GflFileHandle handle);

// ---------------------------------------------------------------------------
// Metadata on a bitmap
bool gflBitmapHasEXIF(const GflBitmap* bitmap);
bool gflBitmapHasIPTC(const GflBitmap* bitmap);
bool gflBitmapHasICCProfile(const GflBitmap* bitmap);
bool gflBitmapHasXMP(const GflBitmap* bitmap);
bool gflBitmapHasComment(const GflBitmap* bitmap);
void gflBitmapRemoveMetaData(GflBitmap* bitmap);

// Getters return a new block that the caller releases with the matching gflFree*.
// gflBitmapGetEXIF2 returns an empty block (no entries) when the bitmap has none.
GflExifData* gflBitmapGetEXIF2(const GflBitmap* bitmap);
GflExifList* gflBitmapGetEXIF(const GflBitmap* bitmap, uint32_t flags);
GflIptcData* gflBitmapGetIPTC(const GflBitmap* bitmap);
GflIccProfile* gflBitmapGetICCProfileEx(const GflBitmap* bitmap);
GflXmpData* gflBitmapGetXMPEx(const GflBitmap* bitmap);

// Setters keep their own copies (null removes the block) ...
GflError gflBitmapSetEXIF2(GflBitmap* bitmap, const GflExifData* exif);
GflError gflBitmapSetIPTC(GflBitmap* bitmap, const GflIptcData* iptc);
GflError gflBitmapSetXMP(GflBitmap* bitmap, const GflXmpData* xmp);
// ... except this one, which adopts profile->Data (a gflMemoryAlloc block); the
// record itself stays the caller's. Null removes the profile.
GflError gflBitmapSetICCProfile(GflBitmap* bitmap, const GflIccProfile* profile);
GflError gflBitmapCopyICCProfile(const GflBitmap* source, GflBitmap* destination);

void gflFreeEXIF2(GflExifData* exif);
void gflFreeEXIF(GflExifList* exif);
void gflFreeIPTC(GflIptcData* iptc);
void gflFreeICCProfile(GflIccProfile* profile);
void gflFreeXMP(GflXmpData* xmp);

// Editing an EXIF block (an entry of the same directory and tag is replaced).
GflError gflBitmapSetEXIFValueRational2(GflExifData* exif, uint16_t ifd, uint16_t tag, uint32_t numerator,
                                        uint32_t denominator);
GflError gflBitmapSetEXIFValueInt2(GflExifData* exif, uint16_t ifd, uint16_t tag, uint32_t format,
                                   uint32_t value);
GflError gflBitmapSetEXIFValueString2(GflExifData* exif, uint16_t ifd, uint16_t tag, const char* value);
