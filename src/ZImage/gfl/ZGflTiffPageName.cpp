// Page names (TIFF tag 285, PageName) of multi-page TIFF files. OpenImageIO neither
// writes nor reads this tag, so the directories are edited here: a page that gets a
// name is given a new directory at the end of the file, linked in place of the old.

#include "ZImage/gfl/ZGflPrivate.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace ZGflTiffPageNameDetail
{
constexpr uint16_t kPageName = 285;
constexpr uint16_t kAscii = 2;

// Gives access to the header, directories and offsets of a TIFF file through a FILE owned by the
// caller. Sizes and byte order are valid only after ReadHeader has returned true.
class TiffFile
{
public:
    explicit TiffFile(FILE* f) : m_f(f) {}

    bool ReadHeader()
    {
        uint8_t h[16];
        if (!Read(0, h, 8))
            return false;
        // Sets m_msb first, since the U16 calls further down already depend on it.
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
            // The 43 variant carries its own offset size, which must be 8 because OffsetSize() and
            // the 64-bit helpers assume it.
            return U16(h + 4) == 8;
        }
        return false;
    }

    bool Big() const { return m_big; }
    uint64_t FirstPointer() const { return m_firstPointer; }
    size_t EntrySize() const { return m_big ? 20 : 12; }
    // Also the largest value an entry can hold itself; longer ones are stored elsewhere and the
    // entry keeps their position.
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
        // Bounds the memory taken for a count read from the file, and rejects a directory with no
        // entries.
        if (count == 0 || count > 4096)
            return false;
        entries.resize(size_t(count) * EntrySize());
        if (!Read(ifd + CountSize(), entries.data(), entries.size()))
            return false;
        // The pointer to the next page directly follows the entries: a BigTIFF directory at 16
        // with 10 entries has it at 16 + 8 + 200 = 224.
        nextPos = ifd + CountSize() + entries.size();
        return true;
    }

    uint16_t Tag(const uint8_t* e) const { return U16(e); }
    uint16_t Type(const uint8_t* e) const { return U16(e + 2); }
    uint64_t Count(const uint8_t* e) const { return m_big ? U64(e + 4) : U32(e + 4); }
    const uint8_t* Value(const uint8_t* e) const { return e + (m_big ? 12 : 8); }
    uint64_t ValueOffset(const uint8_t* e) const { return m_big ? U64(e + 12) : U32(e + 8); }

    // With inlineValue the text goes into the entry and offset is ignored. The copy takes count
    // bytes, so the caller must make sure that they fit in OffsetSize().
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

    // New data goes behind the current end, so no stored offset is disturbed. On success at holds
    // where it begins, after any padding.
    bool Append(const uint8_t* data, size_t size, uint64_t& at)
    {
        if (std::fseek(m_f, 0, SEEK_END) != 0)
            return false;
        long end = std::ftell(m_f);
        if (end < 0)
            return false;
        uint64_t pos = uint64_t(end);
        // Keeps the start even, as TIFF asks: an odd end such as 2047 is filled with one zero and
        // the data begins at 2048.
        if (pos & 1) {
            uint8_t zero = 0;
            if (std::fwrite(&zero, 1, 1, m_f) != 1)
                return false;
            ++pos;
        }
        // Refuses growth that the 32-bit offsets of a classic file could not address.
        if (!m_big && pos + size > 0xFFFFFFFFull)
            return false;
        at = pos;
        return std::fwrite(data, 1, size, m_f) == size;
    }

    // Read and Write each seek first, which also allows them to alternate on a stream opened for
    // update.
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
    uint16_t U16(const uint8_t* p) const { return m_msb ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]); }
    // Shifts each byte to its place, so the result is the same on machines of either byte order.
    uint32_t U32(const uint8_t* p) const
    {
        uint32_t v = 0;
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
    void operator()(FILE* f) const { std::fclose(f); }
};
} // namespace ZGflTiffPageNameDetail

// Walks the page chain and gives each page with a non-empty name a new directory. Pages past the
// end of names stay untouched; too many names return false after the existing pages have been
// handled.
bool gfl_detail::TiffSetPageNames(const std::string& path, const std::vector<std::string>& names)
{
    std::unique_ptr<FILE, ZGflTiffPageNameDetail::FileCloser> f(std::fopen(path.c_str(), "r+b"));
    if (!f)
        return false;
    ZGflTiffPageNameDetail::TiffFile t(f.get());
    if (!t.ReadHeader())
        return false;
    // Holds the position of the pointer to the current page, not of its directory, because that
    // pointer is what gets rewritten.
    uint64_t pointerPos = t.FirstPointer();
    for (size_t page = 0; page < names.size(); ++page) {
        uint64_t ifd;
        if (!t.ReadOffset(pointerPos, ifd) || ifd == 0)
            return false;
        std::vector<uint8_t> entries;
        uint64_t count, nextPos;
        if (!t.ReadDirectory(ifd, entries, count, nextPos))
            return false;
        const std::string& name = names[page];
        // Skips the page without removing a name that it already has.
        if (name.empty()) {
            pointerPos = nextPos;
            continue;
        }
        uint64_t next;
        // Read before anything is written, as the new directory must continue the chain with the
        // same next page.
        if (!t.ReadOffset(nextPos, next))
            return false;

        // The text, out of line when it does not fit the entry.
        const size_t es = t.EntrySize();
        std::vector<uint8_t> text(name.begin(), name.end());
        text.push_back(0);
        uint8_t entry[20];
        // The NUL is included in the size. In a classic file "abc" takes 4 bytes and fits; "abcd"
        // takes 5 and is appended first, so that its position is known for the entry.
        if (text.size() <= t.OffsetSize()) {
            t.MakeEntry(entry, ZGflTiffPageNameDetail::kPageName, ZGflTiffPageNameDetail::kAscii, text.size(), text.data(), 0);
        } else {
            uint64_t at;
            if (!t.Append(text.data(), text.size(), at))
                return false;
            t.MakeEntry(entry, ZGflTiffPageNameDetail::kPageName, ZGflTiffPageNameDetail::kAscii, text.size(), nullptr, at);
        }

        // Entries stay sorted by tag; an older name is replaced.
        std::vector<uint8_t> out;
        out.reserve(entries.size() + es);
        bool placed = false;
        for (uint64_t i = 0; i < count; ++i) {
            const uint8_t* e = entries.data() + i * es;
            uint16_t tag = t.Tag(e);
            // Drops each old entry of this tag, so the new directory has exactly one.
            if (tag == ZGflTiffPageNameDetail::kPageName)
                continue;
            // With tags 256, 277 and 296 the new entry goes in just before 296. The flag keeps it
            // from being inserted again before later tags.
            if (!placed && tag > ZGflTiffPageNameDetail::kPageName) {
                out.insert(out.end(), entry, entry + es);
                placed = true;
            }
            out.insert(out.end(), e, e + es);
        }
        // No tag was larger, so the entry belongs at the end.
        if (!placed)
            out.insert(out.end(), entry, entry + es);
        // Taken from the bytes collected: one more than before for a new name, unchanged when a
        // single old one was replaced.
        const uint64_t newCount = out.size() / es;

        // Count, entries and next pointer are written as one block. The copied entries still refer
        // to their values at the old positions.
        std::vector<uint8_t> dir(t.CountSize() + out.size() + t.OffsetSize());
        t.PutCount(dir.data(), newCount);
        std::memcpy(dir.data() + t.CountSize(), out.data(), out.size());
        t.PutOffset(dir.data() + t.CountSize() + out.size(), next);
        uint64_t newIfd;
        if (!t.Append(dir.data(), dir.size(), newIfd))
            return false;
        // Linking comes after the complete directory has been written, so a failed append leaves
        // the chain on the old one.
        if (!t.WriteOffset(pointerPos, newIfd))
            return false;
        // The following page hangs on the new directory now, so its pointer has to be changed
        // there: at 3000 with 11 classic entries, 3000 + 2 + 132 = 3134.
        pointerPos = newIfd + t.CountSize() + out.size();
    }
    // Reports errors from buffered writes, which would be lost when the deleter closes the file.
    return std::fflush(f.get()) == 0;
}

std::string gfl_detail::TiffPageName(const std::string& path, int page)
{
    std::unique_ptr<FILE, ZGflTiffPageNameDetail::FileCloser> f(std::fopen(path.c_str(), "rb"));
    if (!f)
        return {};
    ZGflTiffPageNameDetail::TiffFile t(f.get());
    if (!t.ReadHeader())
        return {};
    uint64_t pointerPos = t.FirstPointer();
    // The first page is 0. The bound on i stops a chain that loops back on itself, and the result
    // is then an empty name.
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
            // An entry with the right tag but another type is passed over, as its count would not
            // be a length in characters.
            if (t.Tag(e) != ZGflTiffPageNameDetail::kPageName || t.Type(e) != ZGflTiffPageNameDetail::kAscii)
                continue;
            uint64_t n = t.Count(e);
            if (n == 0 || n > 65536)
                return {};
            std::string text(size_t(n), '\0');
            // The same size rule as in writing: up to 4 or 8 bytes are in the entry, and longer
            // text is fetched from its offset.
            if (n <= t.OffsetSize())
                std::memcpy(text.data(), t.Value(e), size_t(n));
            else if (!t.Read(t.ValueOffset(e), text.data(), size_t(n)))
                return {};
            // Removes the NUL and whatever follows it from the result.
            text.resize(std::strlen(text.c_str()));
            return text;
        }
        return {};
    }
    return {};
}
