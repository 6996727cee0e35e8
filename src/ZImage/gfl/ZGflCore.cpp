// Memory, format table, bitmap records and metadata blocks of the picture-file layer.

#include "ZImage/gfl/ZGflPrivate.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace ZGflCoreDetail
{
// The host program's allocators; null stands for the C library's. They are atomic because every
// allocation and release reads them, and bitmaps may be handled on several threads.
std::atomic<GflAllocCallback> g_alloc{nullptr};
std::atomic<GflReallocCallback> g_realloc{nullptr};
std::atomic<GflFreeCallback> g_free{nullptr};

using gfl_detail::FileDepth;
using gfl_detail::SaveOption;
// name, plug-in, description, writable, multi-page, depth, option, own writer,
// checked sink (not TIFF: its pages are appended by reopening the file), keeps alpha,
// keeps grey, keeps position, names subimages, exiv2 writes, TIFF layout, tiled description
const gfl_detail::FormatEntry kFormats[] = {
    {"jpeg", "jpeg", "JPEG", true, false, FileDepth::Byte, SaveOption::Quality, false, true,
     false, true, false, false, true, false, nullptr},
    {"tiff", "tiff", "TIFF", true, true, FileDepth::AsBitmap, SaveOption::TiffScheme, false, false,
     true, true, true, false, true, true, "TIFF tiled"},
    {"png", "png", "PNG", true, false, FileDepth::ByteOrShort, SaveOption::ZlibLevel, false, true,
     true, true, false, false, true, false, nullptr},
    {"exr", "openexr", "OpenEXR", true, false, FileDepth::Float, SaveOption::ExrMethod, false, true,
     true, true, true, true, false, false, nullptr},
    {"hdri", "hdr", "Radiance HDR", true, false, FileDepth::Float, SaveOption::None, false, true,
     false, false, false, false, false, false, nullptr},
    {"psd", "psd", "Photoshop", true, true, FileDepth::None, SaveOption::None, true, false,
     true, true, false, false, true, false, nullptr},
    // Not given to exiv2: it rewrites PSD files only.
    {"psb", "psd", "Photoshop large document", true, true, FileDepth::None, SaveOption::None, true, false,
     true, true, false, false, false, false, nullptr},
    {"raw", "raw", "Camera raw", false, false, FileDepth::None, SaveOption::None, false, false,
     true, true, false, false, false, false, nullptr},
};

// Gives the bytes of one component of an EXIF format. A rational takes 8 because it is two 32-bit
// halves. Codes without a case of their own, bytes and strings among them, count as 1.
uint32_t TypeSize(uint32_t format)
{
    switch (format) {
    case GFL_EXIF_USHORT:
    case GFL_EXIF_SSHORT:
        return 2;
    case GFL_EXIF_ULONG:
    case GFL_EXIF_SLONG:
    case GFL_EXIF_SINGLEFLOAT:
        return 4;
    case GFL_EXIF_URATIONAL:
    case GFL_EXIF_SRATIONAL:
    case GFL_EXIF_DOUBLEFLOAT:
        return 8;
    default:
        return 1;
    }
}

// Writes v in the byte order of the EXIF block, whatever the machine's own order is: 0x1234
// becomes 12 34 with msb, else 34 12.
void PutU16(uint8_t* p, uint16_t v, bool msb)
{
    if (msb) {
        p[0] = uint8_t(v >> 8);
        p[1] = uint8_t(v);
    } else {
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
    }
}

void PutU32(uint8_t* p, uint32_t v, bool msb)
{
    // Byte i of v, counted from the lowest, goes to p[3 - i] with msb, else to p[i]. For
    // 0x11223344 the first round puts 0x44 into p[3] or p[0]. Storing single bytes also means that
    // p needs no alignment.
    for (int i = 0; i < 4; ++i)
        p[msb ? 3 - i : i] = uint8_t(v >> (8 * i));
}

// Finds the entry (ifd, tag) or appends a new zeroed one; null when memory is short.
GflExifEntry* FindOrAppend(GflExifData* exif, uint16_t ifd, uint16_t tag)
{
    // link addresses the pointer that an append has to change, first Root and then each Next, so
    // an empty list needs no special case.
    GflExifEntry** link = &exif->Root;
    while (*link) {
        if ((*link)->Flag == ifd && (*link)->Tag == tag)
            return *link;
        link = &(*link)->Next;
    }
    auto* e = static_cast<GflExifEntry*>(gflMemoryAlloc(sizeof(GflExifEntry)));
    if (!e)
        return nullptr;
    // The zeroed Next makes the entry the end of the list, and the null Data lets SetEntryData
    // free the old value without a test.
    std::memset(e, 0, sizeof(*e));
    e->Flag = ifd;
    e->Tag = tag;
    *link = e;
    return e;
}

// Replaces an entry's value with a copy of bytes, which must already be in the block's byte order.
// The copy is made before the old data is freed, so a lack of memory leaves the previous value
// whole. A length of 0 stores null Data.
GflError SetEntryData(GflExifEntry* e, uint32_t format, uint32_t count, const uint8_t* bytes, uint32_t length,
                      uint32_t value)
{
    uint8_t* data = nullptr;
    if (length) {
        data = static_cast<uint8_t*>(gflMemoryAlloc(length));
        if (!data)
            return GFL_ERROR_NO_MEMORY;
        std::memcpy(data, bytes, length);
    }
    gflMemoryFree(e->Data);
    e->Data = data;
    e->DataLength = length;
    e->Format = format;
    e->NumberOfComponents = count;
    e->Value = value;
    return GFL_NO_ERROR;
}
} // namespace ZGflCoreDetail

// ---------------------------------------------------------------------------
// Memory

GflError gflLibraryInitEx(GflAllocCallback alloc, GflReallocCallback realloc, GflFreeCallback free, void*)
{
    // Both or neither must be given: a block from one allocator cannot be released by the free
    // function of another.
    if ((alloc == nullptr) != (free == nullptr))
        return GFL_ERROR_BAD_PARAMETERS;
    // Blocks carry no mark of their allocator, and gflMemoryFree uses whichever function is set at
    // that moment. The allocators therefore have to be set before the first block is handed out.
    ZGflCoreDetail::g_alloc = alloc;
    ZGflCoreDetail::g_realloc = realloc;
    ZGflCoreDetail::g_free = free;
    gfl_detail::EnsureOiioSetup();
    return GFL_NO_ERROR;
}

void gflLibraryExit()
{
    // Blocks handed out stay valid: keep the allocators.
}

void gflEnableLZW(bool)
{
    // LZW is always available here.
}

void* gflMemoryAlloc(size_t size)
{
    // A size of 0 is raised to 1 because malloc(0) may return null, which callers read as a lack
    // of memory. The pointer is loaded once, so the test and the call see the same function.
    if (GflAllocCallback a = ZGflCoreDetail::g_alloc.load())
        return a(size ? size : 1, nullptr);
    return std::malloc(size ? size : 1);
}

void* gflMemoryRealloc(void* block, size_t size)
{
    if (GflReallocCallback r = ZGflCoreDetail::g_realloc.load())
        return r(block, size, nullptr);
    return std::realloc(block, size);
}

void gflMemoryFree(void* block)
{
    // Null ends here and does not reach the host's callback. The free functions below rely on this
    // to release optional fields without testing them.
    if (!block)
        return;
    if (GflFreeCallback f = ZGflCoreDetail::g_free.load())
        f(block, nullptr);
    else
        std::free(block);
}

// ---------------------------------------------------------------------------
// Formats

const gfl_detail::FormatEntry* gfl_detail::Format(int32_t index)
{
    // Stops the -1 of an unknown name as well as indexes past the table; callers get null and must
    // test for it.
    if (index < 0 || index >= FormatCount())
        return nullptr;
    return &ZGflCoreDetail::kFormats[index];
}

int32_t gfl_detail::FormatCount()
{
    // The count follows the table, so a new row is found by the lookups without further changes. A
    // format's index is its row position (jpeg 0, tiff 1, raw 7), so a row put in the middle
    // shifts the indexes after it.
    return int32_t(sizeof(ZGflCoreDetail::kFormats) / sizeof(ZGflCoreDetail::kFormats[0]));
}

const gfl_detail::FormatEntry* gfl_detail::FormatOfOiio(const char* oiioName)
{
    if (!oiioName)
        return nullptr;
    // The first row with the plug-in name wins. The psd and psb rows share the plug-in "psd", so
    // that name yields the psd row, index 5, and never the psb row.
    for (const auto& f : ZGflCoreDetail::kFormats)
        if (std::strcmp(f.oiioName, oiioName) == 0)
            return &f;
    return nullptr;
}

int32_t gfl_detail::FormatIndex(const FormatEntry* format)
{
    // The index is the distance from the start of the table, so format must be null or point into
    // kFormats itself, not at a copy of a row.
    return format ? int32_t(format - ZGflCoreDetail::kFormats) : -1;
}

int32_t gflGetFormatIndexByName(const char* name)
{
    if (!name)
        return -1;
    // The comparison is exact and minds the case: "tiff" gives 1, "TIFF" gives -1.
    // ZVirtualSaveParams passes its name through NormaliseGflFormatName first.
    for (int32_t i = 0; i < gfl_detail::FormatCount(); ++i)
        if (std::strcmp(ZGflCoreDetail::kFormats[i].name, name) == 0)
            return i;
    return -1;
}

const char* gflGetFormatNameByIndex(int32_t index)
{
    const auto* f = gfl_detail::Format(index);
    return f ? f->name : nullptr;
}

bool gflFormatIsWritable(int32_t index)
{
    const auto* f = gfl_detail::Format(index);
    // An index outside the table counts as not writable; within it, raw is the row that says no.
    return f && f->writable;
}

bool gflFormatIsReadable(int32_t index)
{
    // Each row of the table can be read, so being in range is the whole test. A write-only format
    // would need a flag of its own here.
    return gfl_detail::Format(index) != nullptr;
}

void gflGetDefaultLoadParams(GflLoadParams* params)
{
    if (!params)
        return;
    // Fields not set below stay 0, which means no flags, the first page and the top row first.
    std::memset(params, 0, sizeof(*params));
    params->FormatIndex = -1;
    params->ColorModel = GFL_RGB;
    params->LinePadding = 4;
    params->DefaultAlpha = 255;
    params->RawUseCameraBalance = 1;
    params->RawGamma = 2.2f;
    params->RawBrightness = 2.5f;
    params->RawRedScaling = 1.0f;
    params->RawBlueScaling = 1.0f;
}

void gflGetDefaultSaveParams(GflSaveParams* params)
{
    if (!params)
        return;
    std::memset(params, 0, sizeof(*params));
    // This index names no row of the table, so the caller has to set a real one before saving, as
    // ZVirtualSaveParams does.
    params->FormatIndex = -1;
    params->Compression = GFL_DEFAULT_COMPRESSION;
    params->Quality = 75;
}

void gflFreeFileInformation(GflFileInformation*)
{
    // The record holds no allocation.
}

// ---------------------------------------------------------------------------
// Bitmaps

char* gfl_detail::DupString(const char* text)
{
    // Null comes back for a null text and also when memory is short. A caller that must tell the
    // two apart tests the text first, as gflBitmapSetName does.
    if (!text)
        return nullptr;
    size_t n = std::strlen(text) + 1;
    auto* p = static_cast<char*>(gflMemoryAlloc(n));
    if (p)
        std::memcpy(p, text, n);
    return p;
}

GflBitmap* gfl_detail::AllocBitmap(uint16_t type, int32_t width, int32_t height, int bits, uint32_t padding,
                                   bool clear)
{
    // Bad arguments give null just as a lack of memory does. Colour-mapped pictures must have 8
    // bits because a pixel is one index byte into the 256 entries of the map.
    const int comps = gflComponentsOfType(type);
    if (!comps || width <= 0 || height <= 0 || (bits != 8 && bits != 16 && bits != 32)
        || (type == GFL_COLORS && bits != 8))
        return nullptr;
    // A padding of 0 would divide by zero in the rounding below; 1 means packed rows.
    if (padding == 0)
        padding = 1;
    // Computed in 64 bits so that the product cannot wrap before the limit is tested: the widest
    // case is below 2^31 * 4 * 4 = 2^35.
    uint64_t row = uint64_t(width) * uint64_t(comps) * uint64_t(bits / 8);
    // Rounds the row up to a multiple of padding: 5 RGB pixels of 8 bits take 15 bytes, and with
    // padding 4 that gives (15 + 3) / 4 * 4 = 16.
    row = (row + padding - 1) / padding * padding;
    // Callers index rows with signed 32-bit strides.
    if (row > 0x7FFFFFFFull)
        return nullptr;
    auto* b = static_cast<GflBitmap*>(gflMemoryAlloc(sizeof(GflBitmap)));
    if (!b)
        return nullptr;
    std::memset(b, 0, sizeof(*b));
    b->Type = type;
    b->Width = width;
    b->Height = height;
    b->BytesPerLine = uint32_t(row);
    b->LinePadding = int16_t(padding);
    b->BitsPerComponent = uint16_t(bits);
    b->ComponentsPerPixel = uint16_t(comps);
    b->BytesPerPixel = uint16_t(comps * (bits / 8));
    b->TransparentIndex = -1;
    b->ColorUsed = (type == GFL_GREY || type == GFL_COLORS) ? 256 : 0;
    const size_t bytes = size_t(row) * size_t(height);
    b->Data = static_cast<uint8_t*>(gflMemoryAlloc(bytes));
    // A record is not handed out without its pixels. Nothing else hangs on it yet, so freeing the
    // record alone is enough.
    if (!b->Data) {
        gflMemoryFree(b);
        return nullptr;
    }
    // Without clear the pixels hold whatever the memory held, and the caller has to write all of
    // them.
    if (clear)
        std::memset(b->Data, 0, bytes);
    if (type == GFL_COLORS) {
        b->ColorMap = static_cast<GflColorMap*>(gflMemoryAlloc(sizeof(GflColorMap)));
        if (b->ColorMap)
            std::memset(b->ColorMap, 0, sizeof(GflColorMap));
    }
    return b;
}

GflBitmap* gflAllocBitmap(uint16_t type, int32_t width, int32_t height, uint32_t linePadding, bool clear)
{
    // Fixed at 8 bits per component; 16-bit and float bitmaps come from gfl_detail::AllocBitmap.
    return gfl_detail::AllocBitmap(type, width, height, 8, linePadding, clear);
}

void gflFreeBitmap(GflBitmap* bitmap)
{
    if (!bitmap)
        return;
    // Fields that were never set are null and pass through gflMemoryFree; streamed bitmaps, for
    // example, have no Data. This needs a record that was zeroed when made. The record goes last
    // because the fields are read from it.
    gflMemoryFree(bitmap->Data);
    gflMemoryFree(bitmap->ColorMap);
    gflMemoryFree(bitmap->Comment);
    gflMemoryFree(bitmap->Name);
    gfl_detail::FreeMetadata(bitmap->MetaData);
    gflMemoryFree(bitmap);
}

GflError gflBitmapSetName(GflBitmap* bitmap, const char* name)
{
    if (!bitmap)
        return GFL_ERROR_BAD_BITMAP;
    char* copy = nullptr;
    if (name) {
        copy = gfl_detail::DupString(name);
        if (!copy)
            return GFL_ERROR_NO_MEMORY;
    }
    // The old name is freed only once the copy exists, so a failure keeps it, and name may even be
    // the bitmap's current name. A null name just removes it.
    gflMemoryFree(bitmap->Name);
    bitmap->Name = copy;
    return GFL_NO_ERROR;
}

// ---------------------------------------------------------------------------
// Metadata blocks

GflMetadata* gfl_detail::EnsureMetadata(GflBitmap* bitmap)
{
    // Made on first use, so a bitmap that never had metadata keeps a null pointer; readers must
    // test for that.
    if (!bitmap->MetaData) {
        void* p = gflMemoryAlloc(sizeof(GflMetadata));
        if (!p)
            return nullptr;
        // gflMemoryAlloc returns raw memory, so the object is constructed in place; FreeMetadata
        // calls the destructor by hand to match.
        bitmap->MetaData = new (p) GflMetadata();
    }
    return bitmap->MetaData;
}

void gfl_detail::FreeMetadata(GflMetadata* meta)
{
    if (!meta)
        return;
    // Each of these functions accepts null, so blocks that were never set need no test.
    gflFreeEXIF2(meta->exif);
    gflFreeIPTC(meta->iptc);
    gflFreeICCProfile(meta->icc);
    gflFreeXMP(meta->xmp);
    gflFreeEXIF(meta->exifTexts);
    meta->~GflMetadata();
    gflMemoryFree(meta);
}

void gflFreeEXIF2(GflExifData* exif)
{
    if (!exif)
        return;
    GflExifEntry* e = exif->Root;
    while (e) {
        // Read before the entry is freed, since the link is part of it.
        GflExifEntry* next = e->Next;
        gflMemoryFree(e->Data);
        gflMemoryFree(e);
        e = next;
    }
    gflMemoryFree(exif);
}

void gflFreeEXIF(GflExifList* exif)
{
    if (!exif)
        return;
    if (exif->ItemsList) {
        // The texts are blocks of their own and must go before the array that holds their
        // addresses. NumberOfItems decides which slots are freed, so slots beyond it must not own
        // anything.
        for (uint32_t i = 0; i < exif->NumberOfItems; ++i) {
            gflMemoryFree(exif->ItemsList[i].Name);
            gflMemoryFree(exif->ItemsList[i].Value);
        }
        gflMemoryFree(exif->ItemsList);
    }
    gflMemoryFree(exif);
}

void gflFreeIPTC(GflIptcData* iptc)
{
    if (!iptc)
        return;
    if (iptc->ItemsList) {
        // A text that CopyIptc could not duplicate is null here and is passed over by
        // gflMemoryFree.
        for (uint32_t i = 0; i < iptc->NumberOfItems; ++i) {
            gflMemoryFree(iptc->ItemsList[i].Name);
            gflMemoryFree(iptc->ItemsList[i].Value);
        }
        gflMemoryFree(iptc->ItemsList);
    }
    gflMemoryFree(iptc);
}

void gflFreeICCProfile(GflIccProfile* profile)
{
    if (!profile)
        return;
    // Frees the record as well as its bytes, so the record must come from gflMemoryAlloc. One on
    // the stack, as in ZImageVirtual::SetMetadata, must not be passed here.
    gflMemoryFree(profile->Data);
    gflMemoryFree(profile);
}

void gflFreeXMP(GflXmpData* xmp)
{
    if (!xmp)
        return;
    gflMemoryFree(xmp->Data);
    gflMemoryFree(xmp);
}

// Copies the list with all its value bytes and keeps the order of the entries. The result is whole
// or null, never a part of the list; null also answers a null source.
GflExifData* gfl_detail::CopyExif(const GflExifData* src)
{
    if (!src)
        return nullptr;
    auto* d = static_cast<GflExifData*>(gflMemoryAlloc(sizeof(GflExifData)));
    if (!d)
        return nullptr;
    std::memset(d, 0, sizeof(*d));
    d->UseMsbf = src->UseMsbf;
    GflExifEntry** link = &d->Root;
    for (const GflExifEntry* e = src->Root; e; e = e->Next) {
        auto* c = static_cast<GflExifEntry*>(gflMemoryAlloc(sizeof(GflExifEntry)));
        if (!c) {
            gflFreeEXIF2(d);
            return nullptr;
        }
        *c = *e;
        // The structure copy brought along the source's pointers. They are cleared before the
        // entry is linked, otherwise gflFreeEXIF2(d) after a failed allocation would free the
        // source's data.
        c->Next = nullptr;
        c->Data = nullptr;
        *link = c;
        link = &c->Next;
        if (e->DataLength && e->Data) {
            c->Data = static_cast<uint8_t*>(gflMemoryAlloc(e->DataLength));
            if (!c->Data) {
                gflFreeEXIF2(d);
                return nullptr;
            }
            std::memcpy(c->Data, e->Data, e->DataLength);
        } else {
            // An entry that has a length but no bytes gets length 0, so that no reader follows a
            // null pointer.
            c->DataLength = 0;
        }
    }
    return d;
}

GflExifList* gfl_detail::CopyExifList(const GflExifList* src)
{
    if (!src)
        return nullptr;
    auto* d = static_cast<GflExifList*>(gflMemoryAlloc(sizeof(GflExifList)));
    if (!d)
        return nullptr;
    std::memset(d, 0, sizeof(*d));
    // An empty source gives an empty list, not null, so null for a real source means a lack of
    // memory.
    if (!src->NumberOfItems || !src->ItemsList)
        return d;
    d->ItemsList = static_cast<GflExifItem*>(gflMemoryAlloc(sizeof(GflExifItem) * src->NumberOfItems));
    if (!d->ItemsList) {
        gflMemoryFree(d);
        return nullptr;
    }
    std::memset(d->ItemsList, 0, sizeof(GflExifItem) * src->NumberOfItems);
    d->NumberOfItems = src->NumberOfItems;
    for (uint32_t i = 0; i < src->NumberOfItems; ++i) {
        d->ItemsList[i].Flag = src->ItemsList[i].Flag;
        d->ItemsList[i].Tag = src->ItemsList[i].Tag;
        // A text that cannot be duplicated stays null and does not fail the copy, so readers of
        // the list must allow for null texts.
        d->ItemsList[i].Name = DupString(src->ItemsList[i].Name);
        d->ItemsList[i].Value = DupString(src->ItemsList[i].Value);
    }
    return d;
}

GflIptcData* gfl_detail::CopyIptc(const GflIptcData* src)
{
    if (!src)
        return nullptr;
    auto* d = static_cast<GflIptcData*>(gflMemoryAlloc(sizeof(GflIptcData)));
    if (!d)
        return nullptr;
    std::memset(d, 0, sizeof(*d));
    // An empty source gives an empty block, which keeps it apart from the null of a failed
    // allocation.
    if (!src->NumberOfItems || !src->ItemsList)
        return d;
    // Entries that cannot be had leave the block with none; a text that cannot be had
    // stays null.
    d->ItemsList = static_cast<GflIptcItem*>(gflMemoryAlloc(sizeof(GflIptcItem) * src->NumberOfItems));
    if (!d->ItemsList)
        return d;
    std::memset(d->ItemsList, 0, sizeof(GflIptcItem) * src->NumberOfItems);
    d->NumberOfItems = src->NumberOfItems;
    for (uint32_t i = 0; i < src->NumberOfItems; ++i) {
        d->ItemsList[i].Id = src->ItemsList[i].Id;
        d->ItemsList[i].Name = DupString(src->ItemsList[i].Name);
        d->ItemsList[i].Value = DupString(src->ItemsList[i].Value);
    }
    return d;
}

namespace ZGflCoreDetail
{
// Serves both ICC profiles and XMP packets; Block needs just the fields Data and Length. Length is
// set only together with Data, so a source lacking either gives an empty block.
template <typename Block>
Block* CopyBytesBlock(const Block* src)
{
    if (!src)
        return nullptr;
    auto* d = static_cast<Block*>(gflMemoryAlloc(sizeof(Block)));
    if (!d)
        return nullptr;
    std::memset(d, 0, sizeof(*d));
    if (src->Length && src->Data) {
        d->Data = static_cast<uint8_t*>(gflMemoryAlloc(src->Length));
        if (!d->Data) {
            // Returning the empty record instead would look like a source without bytes, so the
            // failure is reported as null.
            gflMemoryFree(d);
            return nullptr;
        }
        std::memcpy(d->Data, src->Data, src->Length);
        d->Length = src->Length;
    }
    return d;
}
} // namespace ZGflCoreDetail

GflIccProfile* gfl_detail::CopyIcc(const GflIccProfile* src)
{
    return ZGflCoreDetail::CopyBytesBlock(src);
}

GflXmpData* gfl_detail::CopyXmp(const GflXmpData* src)
{
    return ZGflCoreDetail::CopyBytesBlock(src);
}

bool gflBitmapHasEXIF(const GflBitmap* b)
{
    // A block without entries counts as no EXIF, so a true result also means that Root can be
    // followed.
    return b && b->MetaData && b->MetaData->exif && b->MetaData->exif->Root;
}

bool gflBitmapHasIPTC(const GflBitmap* b)
{
    return b && b->MetaData && b->MetaData->iptc && b->MetaData->iptc->NumberOfItems;
}

bool gflBitmapHasICCProfile(const GflBitmap* b)
{
    return b && b->MetaData && b->MetaData->icc && b->MetaData->icc->Length;
}

bool gflBitmapHasXMP(const GflBitmap* b)
{
    return b && b->MetaData && b->MetaData->xmp && b->MetaData->xmp->Length;
}

bool gflBitmapHasComment(const GflBitmap* b)
{
    // An empty text counts as no comment.
    return b && b->Comment && b->Comment[0];
}

void gflBitmapRemoveMetaData(GflBitmap* bitmap)
{
    if (!bitmap)
        return;
    gfl_detail::FreeMetadata(bitmap->MetaData);
    // Cleared so that gflFreeBitmap does not free the blocks again and EnsureMetadata can make a
    // new one.
    bitmap->MetaData = nullptr;
}

GflExifData* gflBitmapGetEXIF2(const GflBitmap* bitmap)
{
    if (gflBitmapHasEXIF(bitmap))
        return gfl_detail::CopyExif(bitmap->MetaData->exif);
    // The empty block lets a caller add entries with the gflBitmapSetEXIFValue functions even when
    // the bitmap had none. Its zeroed UseMsbf makes the byte order little-endian. Null therefore
    // means a lack of memory.
    auto* d = static_cast<GflExifData*>(gflMemoryAlloc(sizeof(GflExifData)));
    if (d)
        std::memset(d, 0, sizeof(*d));
    return d;
}

GflExifList* gflBitmapGetEXIF(const GflBitmap* bitmap, uint32_t flags)
{
    if (!bitmap || !bitmap->MetaData || !bitmap->MetaData->exifTexts)
        return nullptr;
    // The filter below works on this copy, so the bitmap keeps its maker notes for later calls.
    GflExifList* all = gfl_detail::CopyExifList(bitmap->MetaData->exifTexts);
    if (!all || (flags & GFL_EXIF_WANT_MAKERNOTES))
        return all;
    // Drop the maker-note entries in place.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < all->NumberOfItems; ++i) {
        GflExifItem& it = all->ItemsList[i];
        if (it.Flag & GFL_EXIF_MAKERNOTE_IFD) {
            gflMemoryFree(it.Name);
            gflMemoryFree(it.Value);
        } else {
            // Kept entries move down over the dropped ones. With main, maker note and GPS items,
            // the GPS item moves from slot 2 to slot 1 and kept ends at 2.
            all->ItemsList[kept++] = it;
        }
    }
    // The slots past kept still hold addresses that were freed or moved down. The smaller count
    // keeps gflFreeEXIF from freeing them a second time.
    all->NumberOfItems = kept;
    return all;
}

GflIptcData* gflBitmapGetIPTC(const GflBitmap* bitmap)
{
    // Null means that the bitmap has no items or that memory was short; unlike gflBitmapGetEXIF2,
    // no empty block is made.
    return gflBitmapHasIPTC(bitmap) ? gfl_detail::CopyIptc(bitmap->MetaData->iptc) : nullptr;
}

GflIccProfile* gflBitmapGetICCProfileEx(const GflBitmap* bitmap)
{
    return gflBitmapHasICCProfile(bitmap) ? gfl_detail::CopyIcc(bitmap->MetaData->icc) : nullptr;
}

GflXmpData* gflBitmapGetXMPEx(const GflBitmap* bitmap)
{
    return gflBitmapHasXMP(bitmap) ? gfl_detail::CopyXmp(bitmap->MetaData->xmp) : nullptr;
}

namespace ZGflCoreDetail
{
// The common way of the copying setters: member picks the block within GflMetadata, copy and
// release are the functions that fit its type. A null src removes the block.
template <typename Block, typename Copy, typename Free>
GflError ReplaceBlock(GflBitmap* bitmap, Block* GflMetadata::*member, const Block* src, Copy copy, Free release)
{
    if (!bitmap)
        return GFL_ERROR_BAD_BITMAP;
    Block* c = nullptr;
    if (src) {
        // Copied before anything is changed, so a failure leaves the old block in place, and src
        // may be the very block that is being replaced.
        c = copy(src);
        if (!c)
            return GFL_ERROR_NO_MEMORY;
    }
    GflMetadata* meta = gfl_detail::EnsureMetadata(bitmap);
    if (!meta) {
        // c is null when the block was only to be removed; the release functions accept that.
        release(c);
        return GFL_ERROR_NO_MEMORY;
    }
    release(meta->*member);
    meta->*member = c;
    return GFL_NO_ERROR;
}
} // namespace ZGflCoreDetail

GflError gflBitmapSetEXIF2(GflBitmap* bitmap, const GflExifData* exif)
{
    GflError e = ZGflCoreDetail::ReplaceBlock(bitmap, &GflMetadata::exif, exif, gfl_detail::CopyExif, gflFreeEXIF2);
    // The formatted texts described the old block.
    if (e == GFL_NO_ERROR && bitmap->MetaData) {
        // They are dropped only after the new block is in place; when the replacement fails, the
        // old block and its texts stay together.
        gflFreeEXIF(bitmap->MetaData->exifTexts);
        bitmap->MetaData->exifTexts = nullptr;
    }
    return e;
}

GflError gflBitmapSetIPTC(GflBitmap* bitmap, const GflIptcData* iptc)
{
    return ZGflCoreDetail::ReplaceBlock(bitmap, &GflMetadata::iptc, iptc, gfl_detail::CopyIptc, gflFreeIPTC);
}

GflError gflBitmapSetXMP(GflBitmap* bitmap, const GflXmpData* xmp)
{
    return ZGflCoreDetail::ReplaceBlock(bitmap, &GflMetadata::xmp, xmp, gfl_detail::CopyXmp, gflFreeXMP);
}

GflError gflBitmapSetICCProfile(GflBitmap* bitmap, const GflIccProfile* profile)
{
    if (!bitmap)
        return GFL_ERROR_BAD_BITMAP;
    GflMetadata* meta = gfl_detail::EnsureMetadata(bitmap);
    // From here on the profile's bytes belong to this function, so both failure paths free them
    // and the caller must not. With a null bitmap they have not been taken over.
    if (!meta) {
        if (profile)
            gflMemoryFree(profile->Data);
        return GFL_ERROR_NO_MEMORY;
    }
    // The old profile goes first, so a failure further down leaves the bitmap without one.
    gflFreeICCProfile(meta->icc);
    meta->icc = nullptr;
    if (!profile || !profile->Data)
        return GFL_NO_ERROR;
    auto* icc = static_cast<GflIccProfile*>(gflMemoryAlloc(sizeof(GflIccProfile)));
    if (!icc) {
        gflMemoryFree(profile->Data);
        return GFL_ERROR_NO_MEMORY;
    }
    std::memset(icc, 0, sizeof(*icc));
    // Only the address is taken, which is why the bytes must come from gflMemoryAlloc:
    // gflFreeICCProfile releases them later. The caller's record is not kept and may be a local
    // variable.
    icc->Data = profile->Data;
    icc->Length = profile->Length;
    meta->icc = icc;
    return GFL_NO_ERROR;
}

GflError gflBitmapCopyICCProfile(const GflBitmap* source, GflBitmap* destination)
{
    if (!source || !destination)
        return GFL_ERROR_BAD_BITMAP;
    if (source == destination)
        return GFL_NO_ERROR;
    // A source without a profile gives null here, which makes ReplaceBlock remove the
    // destination's profile instead of leaving it.
    const GflIccProfile* src = gflBitmapHasICCProfile(source) ? source->MetaData->icc : nullptr;
    return ZGflCoreDetail::ReplaceBlock(destination, &GflMetadata::icc, src, gfl_detail::CopyIcc, gflFreeICCProfile);
}

// ---------------------------------------------------------------------------
// EXIF editing

GflError gflBitmapSetEXIFValueRational2(GflExifData* exif, uint16_t ifd, uint16_t tag, uint32_t numerator,
                                        uint32_t denominator)
{
    if (!exif)
        return GFL_ERROR_BAD_PARAMETERS;
    // Looks for the same directory and tag first, so setting a value twice replaces it and adds no
    // second entry.
    GflExifEntry* e = ZGflCoreDetail::FindOrAppend(exif, ifd, tag);
    if (!e)
        return GFL_ERROR_NO_MEMORY;
    uint8_t bytes[8];
    // Numerator first, then denominator, each in the block's own byte order: 1/50 in a big-endian
    // block is 00 00 00 01 00 00 00 32.
    ZGflCoreDetail::PutU32(bytes, numerator, exif->UseMsbf != 0);
    ZGflCoreDetail::PutU32(bytes + 4, denominator, exif->UseMsbf != 0);
    // One component of 8 bytes; the integer Value is 0 because a fraction does not fit there.
    return ZGflCoreDetail::SetEntryData(e, GFL_EXIF_URATIONAL, 1, bytes, 8, 0);
}

GflError gflBitmapSetEXIFValueInt2(GflExifData* exif, uint16_t ifd, uint16_t tag, uint32_t format, uint32_t value)
{
    if (!exif)
        return GFL_ERROR_BAD_PARAMETERS;
    GflExifEntry* e = ZGflCoreDetail::FindOrAppend(exif, ifd, tag);
    if (!e)
        return GFL_ERROR_NO_MEMORY;
    // Enough for the formats accepted below, whose size is 1, 2 or 4. Rationals and doubles would
    // need 8 bytes and are refused.
    uint8_t bytes[4];
    uint32_t size = ZGflCoreDetail::TypeSize(format);
    bool msb = exif->UseMsbf != 0;
    if (format == GFL_EXIF_USHORT || format == GFL_EXIF_SSHORT) {
        ZGflCoreDetail::PutU16(bytes, uint16_t(value), msb);
    } else if (format == GFL_EXIF_ULONG || format == GFL_EXIF_SLONG) {
        ZGflCoreDetail::PutU32(bytes, value, msb);
    } else if (format == GFL_EXIF_BYTE || format == GFL_EXIF_SBYTE || format == GFL_EXIF_UNDEFINED) {
        bytes[0] = uint8_t(value);
    } else {
        return GFL_ERROR_BAD_PARAMETERS;
    }
    return ZGflCoreDetail::SetEntryData(e, format, 1, bytes, size, value);
}

GflError gflBitmapSetEXIFValueString2(GflExifData* exif, uint16_t ifd, uint16_t tag, const char* value)
{
    if (!exif || !value)
        return GFL_ERROR_BAD_PARAMETERS;
    GflExifEntry* e = ZGflCoreDetail::FindOrAppend(exif, ifd, tag);
    if (!e)
        return GFL_ERROR_NO_MEMORY;
    // The count includes the terminating zero, so "abc" is stored with 4 components and 4 bytes,
    // and an empty text still has 1 byte. Single bytes have no order, so UseMsbf plays no part.
    uint32_t n = uint32_t(std::strlen(value)) + 1;
    return ZGflCoreDetail::SetEntryData(e, GFL_EXIF_STRING, n, reinterpret_cast<const uint8_t*>(value), n, 0);
}
