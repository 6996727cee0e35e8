#pragma once
// Internals shared by the picture-file layer's sources.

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

struct FormatEntry
{
    const char* name;        // our name
    const char* oiioName;    // OpenImageIO plug-in name
    const char* description;
    bool writable;
    bool multiPage;
};
const FormatEntry* Format(int32_t index);
int32_t FormatCount();

// Metadata through exiv2: read all blocks of a file into meta (any block may stay
// null), and write EXIF, IPTC and XMP of meta into an existing file. Both return
// false on failure and never throw.
bool ReadExiv2Metadata(const std::string& path, GflMetadata* meta, bool wantTexts);
bool WriteExiv2Metadata(const std::string& path, const GflMetadata* meta, bool tiff);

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
std::string TiffPageName(const std::string& path, int page);
}
