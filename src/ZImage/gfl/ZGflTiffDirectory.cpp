// Edits of finished TIFF files: page names (tag 285, PageName, which OpenImageIO
// neither writes nor reads) and the first page's EXIF, GPS, IPTC and XMP. A page
// that changes is given a new directory at the end of the file, linked in place of
// the old; the pixels and the other pages are never moved. (exiv2 rewrites a TIFF
// whole, in memory, and keeps only its first four pages.)

#include "ZImage/gfl/ZGflPrivate.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace ZGflTiffDirectoryDetail
{
constexpr uint16_t kPageName = 285;
constexpr uint16_t kAscii = 2;

// Reads and writes the structures of classic TIFF and BigTIFF in either byte order. The FILE is
// borrowed, not closed here. ReadHeader has to succeed first, because it sets the byte order and
// the field widths on which the other methods depend.
class TiffFile
{
public:
    explicit TiffFile(FILE* f) : m_f(f) {}

    bool ReadHeader()
    {
        uint8_t h[16];
        if (!Read(0, h, 8))
            return false;
        // The byte order has to be known before U16 can read the magic number: 2A 00 is 42 only in
        // an "II" file, 00 2A only in an "MM" file.
        if (h[0] == 'I' && h[1] == 'I')
            m_msb = false;
        else if (h[0] == 'M' && h[1] == 'M')
            m_msb = true;
        else
            return false;
        uint16_t magic = U16(h + 2);
        if (magic == 42) {
            m_big = false;
            m_firstPointer = 4;
            return true;
        }
        if (magic == 43) {
            m_big = true;
            m_firstPointer = 8;
            // BigTIFF states its offset size at byte 4, and only 8 is accepted. The pointer to the
            // first directory then follows at byte 8 instead of 4.
            return U16(h + 4) == 8;
        }
        return false;
    }

    bool Big() const { return m_big; }
    bool Msb() const { return m_msb; }
    uint64_t FirstPointer() const { return m_firstPointer; }
    // An entry is tag (2), type (2), count and value or offset: 2+2+4+4 = 12 bytes, or 2+2+8+8 =
    // 20 in BigTIFF.
    size_t EntrySize() const { return m_big ? 20 : 12; }
    size_t OffsetSize() const { return m_big ? 8 : 4; }
    size_t CountSize() const { return m_big ? 8 : 2; }

    bool ReadOffset(uint64_t pos, uint64_t& value)
    {
        uint8_t b[8];
        if (!Read(pos, b, OffsetSize()))
            return false;
        value = m_big ? U64(b) : U32(b);
        return true;
    }

    // In a classic file the value is cut to 32 bits. Positions obtained from Append fit, since it
    // refuses larger ones.
    bool WriteOffset(uint64_t pos, uint64_t value)
    {
        uint8_t b[8];
        if (m_big)
            Put64(b, value);
        else
            Put32(b, uint32_t(value));
        return Write(pos, b, OffsetSize());
    }

    // The raw entries of the directory at ifd, and the position of its next pointer.
    bool ReadDirectory(uint64_t ifd, std::vector<uint8_t>& entries, uint64_t& count, uint64_t& nextPos)
    {
        uint8_t b[8];
        if (!Read(ifd, b, CountSize()))
            return false;
        count = m_big ? U64(b) : U16(b);
        // The count comes from the file, so the limit bounds the allocation below to 4096 * 20 =
        // 81920 bytes. An empty directory is refused too.
        if (count == 0 || count > 4096)
            return false;
        entries.resize(size_t(count) * EntrySize());
        if (!Read(ifd + CountSize(), entries.data(), entries.size()))
            return false;
        // For a classic directory at 8 with 10 entries this is 8 + 2 + 120 = 130. Callers may pass
        // the variable they use as the chain position, as it is written only on success.
        nextPos = ifd + CountSize() + entries.size();
        return true;
    }

    uint16_t Tag(const uint8_t* e) const { return U16(e); }
    uint16_t Type(const uint8_t* e) const { return U16(e + 2); }
    uint64_t Count(const uint8_t* e) const { return m_big ? U64(e + 4) : U32(e + 4); }
    // Points at the value field itself, which holds the data when it fits there; otherwise
    // ValueOffset reads the same bytes as a file position.
    const uint8_t* Value(const uint8_t* e) const { return e + (m_big ? 12 : 8); }
    uint64_t ValueOffset(const uint8_t* e) const { return m_big ? U64(e + 12) : U32(e + 8); }

    // An inlineValue is copied as count bytes, so it suits only one-byte types and a count of at
    // most OffsetSize(). Zeroing the entry first leaves unused value bytes at 0.
    void MakeEntry(uint8_t* e, uint16_t tag, uint16_t type, uint64_t count, const uint8_t* inlineValue, uint64_t offset)
    {
        std::memset(e, 0, EntrySize());
        Put16(e, tag);
        Put16(e + 2, type);
        if (m_big)
            Put64(e + 4, count);
        else
            Put32(e + 4, uint32_t(count));
        uint8_t* v = e + (m_big ? 12 : 8);
        if (inlineValue)
            std::memcpy(v, inlineValue, size_t(count));
        else if (m_big)
            Put64(v, offset);
        else
            Put32(v, uint32_t(offset));
    }

    // Adds a block at the end of the file and returns its position in at. Nothing already in the
    // file is overwritten, so existing offsets stay valid.
    bool Append(const uint8_t* data, size_t size, uint64_t& at)
    {
        if (std::fseek(m_f, 0, SEEK_END) != 0)
            return false;
        long end = std::ftell(m_f);
        if (end < 0)
            return false;
        uint64_t pos = uint64_t(end);
        // TIFF wants offsets on even positions. With an end at 1001, a zero byte goes there and
        // the data starts at 1002.
        if (pos & 1) {
            uint8_t zero = 0;
            if (std::fwrite(&zero, 1, 1, m_f) != 1)
                return false;
            ++pos;
        }
        // A classic file stores 32-bit offsets, so data that would end beyond that range could not
        // be pointed to.
        if (!m_big && pos + size > 0xFFFFFFFFull)
            return false;
        at = pos;
        return std::fwrite(data, 1, size, m_f) == size;
    }

    // The seek does more than set the position: on a stream opened for update, C requires one
    // between writing and reading. Short reads count as failure.
    bool Read(uint64_t pos, void* data, size_t size)
    {
        return std::fseek(m_f, long(pos), SEEK_SET) == 0 && std::fread(data, 1, size, m_f) == size;
    }

    bool Write(uint64_t pos, const void* data, size_t size)
    {
        return std::fseek(m_f, long(pos), SEEK_SET) == 0 && std::fwrite(data, 1, size, m_f) == size;
    }

    void PutCount(uint8_t* b, uint64_t n)
    {
        if (m_big)
            Put64(b, n);
        else
            Put16(b, uint16_t(n));
    }

    void PutOffset(uint8_t* b, uint64_t n)
    {
        if (m_big)
            Put64(b, n);
        else
            Put32(b, uint32_t(n));
    }

private:
    // These helpers build numbers byte by byte from the file's order, so the order of the machine
    // does not matter and p needs no alignment.
    uint16_t U16(const uint8_t* p) const { return m_msb ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]); }
    uint32_t U32(const uint8_t* p) const
    {
        uint32_t v = 0;
        // i counts from the least significant byte. In an "MM" file that is p[3], so 00 00 00 08
        // gives 8; in an "II" file it is p[0].
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(p[m_msb ? 3 - i : i]) << (8 * i);
        return v;
    }
    uint64_t U64(const uint8_t* p) const
    {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i)
            v |= uint64_t(p[m_msb ? 7 - i : i]) << (8 * i);
        return v;
    }
    void Put16(uint8_t* p, uint16_t v) const
    {
        p[m_msb ? 0 : 1] = uint8_t(v >> 8);
        p[m_msb ? 1 : 0] = uint8_t(v);
    }
    void Put32(uint8_t* p, uint32_t v) const
    {
        for (int i = 0; i < 4; ++i)
            p[m_msb ? 3 - i : i] = uint8_t(v >> (8 * i));
    }
    void Put64(uint8_t* p, uint64_t v) const
    {
        for (int i = 0; i < 8; ++i)
            p[m_msb ? 7 - i : i] = uint8_t(v >> (8 * i));
    }

    FILE* m_f;
    bool m_msb = false;
    bool m_big = false;
    uint64_t m_firstPointer = 4;
};

struct FileCloser
{
    // Used as the deleter of unique_ptr, so the file is closed on every return path. The result of
    // fclose is dropped, which is why the writers call fflush and check it themselves.
    void operator()(FILE* f) const { std::fclose(f); }
};

// The next three tags hold the position of a sub-directory rather than data. The interoperability
// pointer belongs in the EXIF directory, the other two in the page's.
constexpr uint16_t kExifIfd = 34665;
constexpr uint16_t kGpsIfd = 34853;
constexpr uint16_t kInteropIfd = 40965;
constexpr uint16_t kIptc = 33723;
constexpr uint16_t kXmp = 700;
constexpr uint16_t kXPosition = 286;
constexpr uint16_t kYPosition = 287;

// One field to write: its value bytes already in the file's byte order.
struct Field
{
    uint16_t tag = 0;
    uint16_t type = 0;
    // Counts elements, not bytes: two 16-bit numbers have count 2 and four bytes of value.
    uint64_t count = 0;
    std::vector<uint8_t> value;
};

// Bytes of one element of a TIFF field type, and the unit of its byte order (a
// rational is two 32-bit numbers); 0 for an unknown type.
size_t TypeSize(uint16_t type)
{
    switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: case 16: case 17: case 18: return 8;
    default: return 0;
    }
}
size_t SwapUnit(uint16_t type)
{
    // A rational is swapped as two groups of four. Reversing all eight bytes would also exchange
    // numerator and denominator.
    return type == 5 || type == 10 ? 4 : TypeSize(type);
}

// Writes the field's value: inline when it fits the entry, else appended.
bool Encode(TiffFile& t, const Field& f, uint8_t* entry)
{
    // The limit is 4 bytes, or 8 in BigTIFF. In a classic file "abc" with its NUL fits the entry,
    // while "abcd" with its NUL is appended and the entry holds its position.
    if (f.value.size() <= t.OffsetSize()) {
        uint8_t inlineValue[8] = {};
        std::memcpy(inlineValue, f.value.data(), f.value.size());
        // MakeEntry would copy count bytes, but count is in elements here. So it only fills in the
        // head, and the value bytes, padded with zeros, are copied over the value field
        // afterwards.
        t.MakeEntry(entry, f.tag, f.type, f.count, nullptr, 0);
        std::memcpy(entry + (t.Big() ? 12 : 8), inlineValue, t.OffsetSize());
        return true;
    }
    uint64_t at;
    if (!t.Append(f.value.data(), f.value.size(), at))
        return false;
    t.MakeEntry(entry, f.tag, f.type, f.count, nullptr, at);
    return true;
}

// Appends a directory made of the old entries (raw; their values stay where they
// are) without the tags of `fields`, and `fields`, sorted by tag; it links to next.
bool AppendDirectory(TiffFile& t, const std::vector<uint8_t>& oldEntries, std::vector<Field> fields, uint64_t next,
                     uint64_t& at, uint64_t& nextPos)
{
    const size_t es = t.EntrySize();
    // The sort has to be stable: fields with equal tags keep the order in which they were given,
    // so the overwriting below leaves the last one.
    std::stable_sort(fields.begin(), fields.end(), [](const Field& a, const Field& b) { return a.tag < b.tag; });
    // Of one tag given twice, the last counts.
    std::vector<Field> unique;
    for (Field& f : fields) {
        if (!unique.empty() && unique.back().tag == f.tag)
            unique.back() = std::move(f);
        else
            unique.push_back(std::move(f));
    }
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> entries;
    for (size_t i = 0; i + es <= oldEntries.size(); i += es) {
        const uint16_t tag = t.Tag(oldEntries.data() + i);
        // An old entry gives way to a new field of the same tag. Only the entry is dropped; a
        // value stored elsewhere stays in the file without a reference from this directory.
        if (std::none_of(unique.begin(), unique.end(), [tag](const Field& f) { return f.tag == tag; }))
            entries.emplace_back(tag, std::vector<uint8_t>(oldEntries.begin() + long(i), oldEntries.begin() + long(i + es)));
    }
    // Encoding may append values, so it comes before the directory is put together: the entries
    // need the final positions.
    for (const Field& f : unique) {
        std::vector<uint8_t> e(es);
        if (!Encode(t, f, e.data()))
            return false;
        entries.emplace_back(f.tag, std::move(e));
    }
    // TIFF requires ascending tags. Old and new entries share no tag by now, so the merge cannot
    // bring in a new duplicate.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // The classic entry count is a 16-bit number, and a directory without entries is not valid.
    if (entries.empty() || (!t.Big() && entries.size() > 0xFFFF))
        return false;
    // The block is laid out as count, entries, next pointer, and goes to the file in one Append.
    std::vector<uint8_t> dir(t.CountSize() + entries.size() * es + t.OffsetSize());
    t.PutCount(dir.data(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        std::memcpy(dir.data() + t.CountSize() + i * es, entries[i].second.data(), es);
    t.PutOffset(dir.data() + t.CountSize() + entries.size() * es, next);
    if (!t.Append(dir.data(), dir.size(), at))
        return false;
    // Position of the new next pointer: with 12 classic entries at 1000 it is 1000 + 2 + 144 =
    // 1146.
    nextPos = at + t.CountSize() + entries.size() * es;
    return true;
}

// Replaces the directory whose offset is stored at pointerPos by one with `fields`
// added; pointerPos becomes the position of the next directory's pointer.
bool ReplaceDirectory(TiffFile& t, uint64_t& pointerPos, std::vector<Field> fields)
{
    uint64_t ifd;
    // An offset of 0 marks the end of the chain, so there is no page here to replace.
    if (!t.ReadOffset(pointerPos, ifd) || ifd == 0)
        return false;
    std::vector<uint8_t> entries;
    uint64_t count, nextPos, next;
    if (!t.ReadDirectory(ifd, entries, count, nextPos) || !t.ReadOffset(nextPos, next))
        return false;
    uint64_t at;
    // The link is changed last. If an earlier step fails, the chain still leads to the old
    // directory and the appended bytes are merely unreferenced.
    if (!AppendDirectory(t, entries, std::move(fields), next, at, nextPos) || !t.WriteOffset(pointerPos, at))
        return false;
    // Moves on to the pointer inside the new directory, not the old one. A change to the next page
    // must be linked there, or it would not be reached.
    pointerPos = nextPos;
    return true;
}

// A sub-directory of its own (EXIF, GPS, interoperability) and the pointer to it.
bool AppendSubDirectory(TiffFile& t, uint16_t pointerTag, std::vector<Field> fields, std::vector<Field>& parent)
{
    // Without fields neither a directory nor a pointer is written, so an existing pointer in the
    // page's directory is kept.
    if (fields.empty())
        return true;
    uint64_t at, nextPos;
    // No old entries and a next offset of 0: the sub-directory is built from the given fields
    // alone and has no successor.
    if (!AppendDirectory(t, {}, std::move(fields), 0, at, nextPos))
        return false;
    Field p;
    p.tag = pointerTag;
    p.count = 1;
    if (t.Big()) {
        p.type = 18;  // IFD8
        p.value.resize(8);
        // Field values must already be in file order, as Encode copies them raw. Position 0x1234
        // in a classic "MM" file becomes 00 00 12 34.
        for (int i = 0; i < 8; ++i)
            p.value[size_t(t.Msb() ? 7 - i : i)] = uint8_t(at >> (8 * i));
    } else {
        p.type = 4;  // LONG
        p.value.resize(4);
        for (int i = 0; i < 4; ++i)
            p.value[size_t(t.Msb() ? 3 - i : i)] = uint8_t(at >> (8 * i));
    }
    parent.push_back(std::move(p));
    return true;
}

// The EXIF entry as a field in the file's byte order; false for an entry that cannot
// be written (unknown type, no data).
bool FieldOfEntry(const GflExifEntry& e, bool blockMsb, bool fileMsb, Field& f)
{
    const size_t size = e.Format <= 12 ? TypeSize(uint16_t(e.Format)) : 0;
    if (!size || !e.Data || e.DataLength < size)
        return false;
    f.tag = e.Tag;
    f.type = uint16_t(e.Format);
    // The division drops an incomplete last element: 11 bytes of a 16-bit type give count 5 and 10
    // bytes of value.
    f.count = e.DataLength / size;
    f.value.assign(e.Data, e.Data + f.count * size);
    const size_t unit = SwapUnit(f.type);
    // Swapping is needed only if the block and the file differ in byte order, and it goes unit by
    // unit. One-byte types stay as they are.
    if (blockMsb != fileMsb && unit > 1)
        for (size_t i = 0; i + unit <= f.value.size(); i += unit)
            std::reverse(f.value.begin() + long(i), f.value.begin() + long(i + unit));
    return true;
}
} // namespace ZGflTiffDirectoryDetail

bool gfl_detail::TiffSetPageNames(const std::string& path, const std::vector<std::string>& names)
{
    using namespace ZGflTiffDirectoryDetail;
    // This mode opens an existing file for reading and writing and does not create one.
    std::unique_ptr<FILE, FileCloser> f(std::fopen(path.c_str(), "r+b"));
    if (!f)
        return false;
    TiffFile t(f.get());
    if (!t.ReadHeader())
        return false;
    uint64_t pointerPos = t.FirstPointer();
    // names[0] belongs to the first page. Pages beyond the list are left alone, while a list
    // longer than the chain ends in false, with the earlier pages already changed.
    for (size_t page = 0; page < names.size(); ++page) {
        const std::string& name = names[page];
        // An empty name keeps the page as it is, including a name it already has. ReadDirectory
        // serves only to move pointerPos on to the next page.
        if (name.empty()) {
            uint64_t ifd, count;
            std::vector<uint8_t> entries;
            if (!t.ReadOffset(pointerPos, ifd) || ifd == 0 || !t.ReadDirectory(ifd, entries, count, pointerPos))
                return false;
            continue;
        }
        Field field;
        field.tag = kPageName;
        field.type = kAscii;
        field.value.assign(name.begin(), name.end());
        // The terminating NUL is part of a TIFF string and is counted: "ab" has count 3.
        field.value.push_back(0);
        field.count = field.value.size();
        if (!ReplaceDirectory(t, pointerPos, {std::move(field)}))
            return false;
    }
    // Writes may still sit in the stream's buffer; flushing here lets a late write error reach the
    // caller.
    return std::fflush(f.get()) == 0;
}

// Sorts the EXIF entries into one list per directory, writes the sub-directories, then replaces
// the first page's directory once with everything that belongs there.
bool gfl_detail::TiffSetMetadata(const std::string& path, const GflMetadata* meta, const std::vector<uint8_t>& iptc)
{
    using namespace ZGflTiffDirectoryDetail;
    std::unique_ptr<FILE, FileCloser> f(std::fopen(path.c_str(), "r+b"));
    if (!f)
        return false;
    TiffFile t(f.get());
    if (!t.ReadHeader())
        return false;
    std::vector<Field> main, exif, gps, interop;
    if (meta && meta->exif) {
        for (const GflExifEntry* e = meta->exif->Root; e; e = e->Next) {
            std::vector<Field>* to = e->Flag == GFL_EXIF_MAIN_IFD            ? &main
                                     : e->Flag == GFL_EXIF_EXIF_IFD          ? &exif
                                     : e->Flag == GFL_EXIF_GPS_IFD           ? &gps
                                     : e->Flag == GFL_EXIF_INTEROPERABILITY_IFD ? &interop
                                                                             : nullptr;
            if (!to)
                continue;
            // The page's layout and place are its own (the place comes from the bitmap's
            // offsets); pointers to sub-directories are made here.
            if (e->Flag == GFL_EXIF_MAIN_IFD && (IsStructuralTag(e->Tag) || e->Tag == kXPosition || e->Tag == kYPosition))
                continue;
            if (e->Tag == kInteropIfd || e->Tag == kExifIfd || e->Tag == kGpsIfd)
                continue;
            Field field;
            // An entry that cannot be converted is left out without failing the whole call.
            if (FieldOfEntry(*e, meta->exif->UseMsbf != 0, t.Msb(), field))
                to->push_back(std::move(field));
        }
    }
    // Inner directories come first, because each adds its pointer to the list of its parent:
    // interoperability to exif, then exif to main. With interoperability entries alone, exif still
    // gets that pointer and is written.
    if (!AppendSubDirectory(t, kInteropIfd, std::move(interop), exif) || !AppendSubDirectory(t, kExifIfd, std::move(exif), main)
        || !AppendSubDirectory(t, kGpsIfd, std::move(gps), main))
        return false;
    if (!iptc.empty()) {
        // As 32-bit words, as readers of this tag expect.
        Field field;
        field.tag = kIptc;
        field.type = 4;
        // Rounded up to whole words: 10 bytes become 3 words, so 12 bytes with two zeros at the
        // end. The bytes themselves are not swapped.
        field.count = (iptc.size() + 3) / 4;
        field.value = iptc;
        field.value.resize(size_t(field.count) * 4, 0);
        main.push_back(std::move(field));
    }
    // IPTC and XMP are added after the EXIF entries, so they win over an entry with the same tag
    // in AppendDirectory.
    if (meta && meta->xmp && meta->xmp->Data && meta->xmp->Length) {
        Field field;
        field.tag = kXmp;
        field.type = 1;
        field.value.assign(meta->xmp->Data, meta->xmp->Data + meta->xmp->Length);
        field.count = field.value.size();
        main.push_back(std::move(field));
    }
    // Sub-directories would have left a pointer in main, so an empty list means that nothing was
    // appended and the file is unchanged.
    if (main.empty())
        return true;
    uint64_t pointerPos = t.FirstPointer();
    return ReplaceDirectory(t, pointerPos, std::move(main)) && std::fflush(f.get()) == 0;
}

std::string gfl_detail::TiffPageName(const std::string& path, int page)
{
    std::unique_ptr<FILE, ZGflTiffDirectoryDetail::FileCloser> f(std::fopen(path.c_str(), "rb"));
    if (!f)
        return {};
    ZGflTiffDirectoryDetail::TiffFile t(f.get());
    if (!t.ReadHeader())
        return {};
    uint64_t pointerPos = t.FirstPointer();
    // Pages count from 0, and a negative page returns an empty name. The fixed limit ends the walk
    // even if the directories link in a circle.
    for (int i = 0; i <= page && i < 100000; ++i) {
        uint64_t ifd;
        if (!t.ReadOffset(pointerPos, ifd) || ifd == 0)
            return {};
        std::vector<uint8_t> entries;
        uint64_t count, nextPos;
        if (!t.ReadDirectory(ifd, entries, count, nextPos))
            return {};
        if (i < page) {
            pointerPos = nextPos;
            continue;
        }
        for (uint64_t k = 0; k < count; ++k) {
            const uint8_t* e = entries.data() + k * t.EntrySize();
            if (t.Tag(e) != ZGflTiffDirectoryDetail::kPageName || t.Type(e) != ZGflTiffDirectoryDetail::kAscii)
                continue;
            uint64_t n = t.Count(e);
            // The length comes from the file, so it is bounded before the string is allocated.
            if (n == 0 || n > 65536)
                return {};
            std::string text(size_t(n), '\0');
            if (n <= t.OffsetSize())
                std::memcpy(text.data(), t.Value(e), size_t(n));
            else if (!t.Read(t.ValueOffset(e), text.data(), size_t(n)))
                return {};
            // Cuts at the first NUL. Text stored without one keeps its full length, since the
            // string has its own terminator.
            text.resize(std::strlen(text.c_str()));
            return text;
        }
        return {};
    }
    return {};
}
