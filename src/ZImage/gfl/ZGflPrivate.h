#pragma once
// Internals shared by the picture-file layer's sources.

#include <cstdint>
#include <string>
#include <vector>

#include "ZImage/gfl/ZGfl.h"

struct GflPsdWriter;

struct GflMetadata
{
    GflExifData* exif = nullptr;
    GflIptcData* iptc = nullptr;
    GflIccProfile* icc = nullptr;
    GflXmpData* xmp = nullptr;
    // Formatted EXIF texts with maker notes, kept from decoding (display only).
    GflExifList* exifTexts = nullptr;
};

namespace gfl_detail
{
// Deep copies with gflMemoryAlloc; null for null input or when memory is short.
GflExifData* CopyExif(const GflExifData* src);
GflIptcData* CopyIptc(const GflIptcData* src);
GflIccProfile* CopyIcc(const GflIccProfile* src);
GflXmpData* CopyXmp(const GflXmpData* src);
GflExifList* CopyExifList(const GflExifList* src);

char* DupString(const char* text);
GflMetadata* EnsureMetadata(GflBitmap* bitmap);
void FreeMetadata(GflMetadata* meta);

// OpenImageIO set up for one thread per call; idempotent and thread-safe.
void EnsureOiioSetup();

// How a format stores the samples of a bitmap it is given.
enum class FileDepth
{
    None,          // not written through OpenImageIO
    Byte,          // always 8 bits
    ByteOrShort,   // 8 bits from 8-bit bitmaps, else 16 bits
    AsBitmap,      // the bitmap's own depth
    Float          // always 32-bit float
};

// What the save parameters' Quality/Compression fields mean for a format.
enum class SaveOption
{
    None,
    Quality,       // JPEG quality 1..100
    ZlibLevel,     // PNG level 0..9
    TiffScheme,    // GFL_LZW, GFL_ZIP, else none
    ExrMethod      // 0..7, see ExrCompression
};

struct FormatEntry
{
    const char* name;        // our name
    const char* oiioName;    // OpenImageIO plug-in name
    const char* description;
    bool writable;
    bool multiPage;
    // Encoding
    FileDepth depth;
    SaveOption option;
    bool ownWriter;          // written by our Photoshop writer
    bool checkedSink;        // OpenImageIO's writer writes through our checked sink
    bool keepsAlpha;         // false: alpha is dropped
    bool keepsGrey;          // false: grey is written as RGB
    bool keepsPosition;      // page offset stored in the file
    bool namesSubimages;     // page name stored as the subimage name
    bool exiv2Writes;        // EXIF, IPTC and XMP are written into the finished file
    // TIFF container: page names in PageName tags, position in resolution units.
    bool tiffLayout;
    const char* tiledDescription;  // description of a tiled file, null: the plain one
};
const FormatEntry* Format(int32_t index);
// Entry of an OpenImageIO plug-in name, null when none (the first of several).
const FormatEntry* FormatOfOiio(const char* oiioName);
int32_t FormatIndex(const FormatEntry* format);
int32_t FormatCount();

// The one bitmap allocator: a record with uninitialised pixels (zeroed when asked),
// rows padded to a multiple of padding (0 as 1); null when the type, size or depth
// is invalid, a row would exceed 2 GB, or memory is short.
GflBitmap* AllocBitmap(uint16_t type, int32_t width, int32_t height, int bits, uint32_t padding, bool clear);

// A new bitmap holding b turned upright for an EXIF orientation (2 to 8).
GflBitmap* Oriented(const GflBitmap* b, int orientation);

// Metadata through exiv2: read all blocks of a file into meta (any block may stay
// null), and write EXIF, IPTC and XMP of meta into an existing file. Both return
// false on failure and never throw.
bool ReadExiv2Metadata(const std::string& path, GflMetadata* meta, bool wantTexts);
bool WriteExiv2Metadata(const std::string& path, const GflMetadata* meta, bool tiff);
// The IPTC block as an IIM byte stream (empty when it holds nothing exiv2 knows).
bool EncodeIptc(const GflIptcData* block, std::vector<uint8_t>& bytes);
// EXIF tags that describe a file's own pixel layout or point to other blocks; they
// never travel from one file to another.
bool IsStructuralTag(uint16_t tag);

// The JPEG bytes of the file's EXIF thumbnail (false when it has none), and the
// EXIF orientation (1 when absent or unreadable).
bool ReadExifThumbnail(const std::string& path, std::vector<uint8_t>& jpeg);
int ReadExifOrientation(const std::string& path);

// Photoshop writer (PSD, or PSB when big): layers are spilled beside `beside` and
// the whole file is written to `path` by PsdFinish.
GflPsdWriter* PsdCreate(bool big, const std::string& beside, GflError& error);
GflError PsdAddPage(GflPsdWriter* w, const GflBitmap* b, GflWriteLineCallback getLine, void* user, bool withIcc);
GflError PsdFinish(GflPsdWriter* w, const std::string& path);
void PsdDestroy(GflPsdWriter* w);

// Page names (TIFF tag PageName) of a TIFF file: set one per page (empty: leave
// the page alone), or read the name of one page (empty when it has none).
bool TiffSetPageNames(const std::string& path, const std::vector<std::string>& names);
// EXIF (main, EXIF, GPS and interoperability directories), IPTC (encoded) and XMP of
// meta into the first page of a finished TIFF file, replacing tags of the same number.
bool TiffSetMetadata(const std::string& path, const GflMetadata* meta, const std::vector<uint8_t>& iptc);
std::string TiffPageName(const std::string& path, int page);
}
