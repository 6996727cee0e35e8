#pragma once
// Internals of the picture-file layer's sources that work through OpenImageIO.

#include <OpenImageIO/imageio.h>

#include <memory>
#include <string>

#include "ZImage/gfl/ZGflPrivate.h"

namespace gfl_detail
{
// Sample type of a bitmap depth (8, 16, else float).
OIIO::TypeDesc TypeOfBits(int bits);

// A regular file that can be opened for reading. Anything else (a FIFO, a device,
// a folder) is refused before it is opened: opening a FIFO blocks.
bool Readable(const char* path);

// Whether a decode taking this many bytes may go ahead (module limit, memory the
// machine has available).
bool DecodeFits(uint64_t bytes);

// Reader options from the load parameters (alpha as stored, camera raw settings).
OIIO::ImageSpec ReadConfig(const GflLoadParams& p);

// Decodes the current subimage of an open file into a new bitmap (pixels, place,
// resolution).
GflError DecodeOpened(OIIO::ImageInput& in, int subimage, const GflLoadParams& p, GflBitmap** out);

// Reads EXIF, IPTC, XMP and the ICC profile of the file onto the bitmap.
void ReadMetadata(const char* path, const OIIO::ImageSpec& spec, bool tiff, GflBitmap* b);
}

namespace gfl_detail
{
// Mode of a file the layer creates: the old file's, or what the umask leaves of 0666.
unsigned NewFileMode(const char* path);

// How a bitmap's rows become the file's channels.
enum class RowMode { Direct, DropAlpha, GreyToRgb, ColourMap };

struct PageLayout
{
    RowMode mode = RowMode::Direct;
    int fileChannels = 3;
    OIIO::TypeDesc srcType = OIIO::TypeDesc::UINT8;   // of the samples handed to OpenImageIO
    OIIO::TypeDesc fileType = OIIO::TypeDesc::UINT8;  // stored in the file
    int srcComps = 3;
};

// Checks that the format can store the bitmap and plans its rows.
GflError PlanPage(const FormatEntry& f, const GflBitmap& b, PageLayout& pl);
// The file description of one page: size, channels, place, resolution, options.
OIIO::ImageSpec PageSpec(const FormatEntry& f, const GflBitmap& b, const GflSaveParams& p, const PageLayout& pl);
// Writes the rows of an opened page (from b->Data, else through getLine).
GflError WritePixels(OIIO::ImageOutput& out, const GflBitmap& b, const PageLayout& pl, int y0,
                     GflWriteLineCallback getLine, void* user);
}
