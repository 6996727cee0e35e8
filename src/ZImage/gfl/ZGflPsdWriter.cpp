// Photoshop writer (PSD, and PSB for large canvases): every picture becomes one
// RGB layer with transparency, placed at the bitmap's offsets and named after it;
// the first picture also serves as the merged image. Layers arrive one at a time,
// so their channel planes go to a spill file beside the output first and are
// assembled behind the layer records when the file is finished.

#include "DAzido/SaveFile.h"
#include "ZImage/gfl/ZGflPrivate.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace ZGflPsdWriterDetail
{
// Repeats short and interrupted writes until all bytes are stored; an error or a write of zero
// bytes gives false. The explicit offset leaves the descriptor's own position out of play, so
// AddPage can switch between planes freely.
bool WriteAt(int fd, const uint8_t* data, size_t size, uint64_t at)
{
    while (size) {
        ssize_t n = ::pwrite(fd, data, size, off_t(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
        at += uint64_t(n);
    }
    return true;
}

// The counterpart of WriteAt. Reaching the end of the file before size bytes have arrived counts
// as a failure.
bool ReadAt(int fd, uint8_t* data, size_t size, uint64_t at)
{
    while (size) {
        ssize_t n = ::pread(fd, data, size, off_t(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
        at += uint64_t(n);
    }
    return true;
}

// Big-endian byte sink.
struct Out
{
    std::vector<uint8_t> bytes;
    void U8(uint8_t v) { bytes.push_back(v); }
    void U16(uint16_t v) { U8(uint8_t(v >> 8)); U8(uint8_t(v)); }
    // The high half goes first: 0x01020304 is stored as 01 02 03 04.
    void U32(uint32_t v) { U16(uint16_t(v >> 16)); U16(uint16_t(v)); }
    void U64(uint64_t v) { U32(uint32_t(v >> 32)); U32(uint32_t(v)); }
    void Text(const char* s, size_t n) { bytes.insert(bytes.end(), s, s + n); }
    void Zeros(size_t n) { bytes.insert(bytes.end(), n, 0); }
};

template <typename T>
float Unit(T v)
{
    if constexpr (std::is_same_v<T, uint8_t>)
        return v / 255.0f;
    else if constexpr (std::is_same_v<T, uint16_t>)
        return v / 65535.0f;
    else
        return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
}
} // namespace ZGflPsdWriterDetail

struct GflPsdWriter
{
    struct Page
    {
        int32_t x, y, w, h;
        std::string name;
        uint64_t base;   // of its first channel in the spill file
    };

    bool big = false;
    // Plane sizes and spill offsets depend on this, so it must not change once a page is stored;
    // later pictures are converted to it.
    int depth = 8;       // 8 or 16, from the first picture
    uint16_t xdpi = 0, ydpi = 0;
    std::vector<uint8_t> icc;
    std::string spillPath;
    int spill = -1;
    // Moves on only after a complete page, and is where the next page starts.
    uint64_t spillSize = 0;
    std::vector<Page> pages;

    ~GflPsdWriter() { CloseSpill(); }

    void CloseSpill()
    {
        if (spill >= 0) {
            ::close(spill);
            spill = -1;
        }
        if (!spillPath.empty()) {
            ::unlink(spillPath.c_str());
            spillPath.clear();
        }
    }

    // Widened before multiplying: 300000 x 300000 at 16 bits is 180,000,000,000 bytes, far beyond
    // 32 bits.
    uint64_t Plane(const Page& p) const { return uint64_t(p.w) * uint64_t(p.h) * uint64_t(depth / 8); }

    GflError Begin(const std::string& beside)
    {
        std::string pattern = SaveFile::TemporaryPattern(beside);
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back(0);
        spill = ::mkostemp(name.data(), O_CLOEXEC);
        if (spill < 0)
            return GFL_ERROR_FILE_CREATE;
        // Set only once the file exists, so CloseSpill does not try to unlink a name that was
        // never created.
        spillPath = name.data();
        return GFL_NO_ERROR;
    }

    // One sample in the document's depth: same-depth samples are copied exactly.
    template <typename T>
    uint32_t ToDoc(T v) const
    {
        // Factor 257 maps 255 exactly to 65535. The way down rounds to nearest: 32768 gives (32768
        // * 255 + 32767) / 65535 = 128. The largest intermediate value still fits 32 bits.
        if constexpr (std::is_same_v<T, uint8_t>)
            return depth == 8 ? v : uint32_t(v) * 257u;
        else if constexpr (std::is_same_v<T, uint16_t>)
            return depth == 16 ? v : (uint32_t(v) * 255u + 32767u) / 65535u;
        else
            return uint32_t(std::lround(ZGflPsdWriterDetail::Unit(v) * (depth == 8 ? 255.0f : 65535.0f)));
    }

    // One row of the bitmap as four planar rows R, G, B, A (big-endian samples).
    template <typename T>
    void Planar(const uint8_t* rowBytes, const GflBitmap& b, std::vector<uint8_t> (&planes)[4]) const
    {
        // T has to match the bitmap's BitsPerComponent; AddPage picks the instantiation.
        const T* row = reinterpret_cast<const T*>(rowBytes);
        const int comps = b.ComponentsPerPixel;
        const int bytes = depth / 8;
        const uint32_t opaque = depth == 8 ? 255u : 65535u;
        for (int x = 0; x < b.Width; ++x) {
            uint32_t s[4];
            if (b.Type == GFL_COLORS) {
                // AddPage admits colour-mapped bitmaps only with 8 bits, so a sample is a plain
                // index. The map's entries are converted as 8-bit samples, whatever the document's
                // depth.
                const uint8_t i = uint8_t(row[x]);
                s[0] = ToDoc<uint8_t>(b.ColorMap->Red[i]);
                s[1] = ToDoc<uint8_t>(b.ColorMap->Green[i]);
                s[2] = ToDoc<uint8_t>(b.ColorMap->Blue[i]);
                s[3] = opaque;
            } else if (comps == 1) {
                s[0] = s[1] = s[2] = ToDoc<T>(row[x]);
                s[3] = opaque;
            } else {
                const T* px = row + size_t(x) * comps;
                s[0] = ToDoc<T>(px[0]);
                s[1] = ToDoc<T>(px[1]);
                s[2] = ToDoc<T>(px[2]);
                s[3] = comps == 4 ? ToDoc<T>(px[3]) : opaque;
            }
            for (int c = 0; c < 4; ++c) {
                uint8_t* p = planes[c].data() + size_t(x) * bytes;
                if (bytes == 1) {
                    p[0] = uint8_t(s[c]);
                } else {
                    // High byte first: 0x1234 becomes 12 34, independent of the machine's byte
                    // order.
                    p[0] = uint8_t(s[c] >> 8);
                    p[1] = uint8_t(s[c]);
                }
            }
        }
    }

    GflError AddPage(const GflBitmap* b, GflWriteLineCallback getLine, void* user, bool withIcc)
    {
        if (!b || b->Width <= 0 || b->Height <= 0)
            return GFL_ERROR_BAD_BITMAP;
        if (b->BitsPerComponent != 8 && b->BitsPerComponent != 16 && b->BitsPerComponent != 32)
            return GFL_ERROR_BAD_BITMAP;
        if (b->Type != GFL_GREY && b->Type != GFL_RGB && b->Type != GFL_RGBA
            && !(b->Type == GFL_COLORS && b->ColorMap && b->BitsPerComponent == 8))
            return GFL_ERROR_BAD_BITMAP;
        if (!b->Data && !getLine)
            return GFL_ERROR_BAD_PARAMETERS;
        const int32_t limit = big ? 300000 : 30000;
        if (b->Width > limit || b->Height > limit)
            return GFL_ERROR_BAD_BITMAP;
        if (pages.empty()) {
            // The first picture settles depth, resolution and ICC profile for the whole document;
            // those of later pictures are not used. Float bitmaps are stored with 16 bits.
            depth = b->BitsPerComponent == 8 ? 8 : 16;
            xdpi = b->Xdpi;
            ydpi = b->Ydpi;
            if (withIcc && gflBitmapHasICCProfile(b))
                icc.assign(b->MetaData->icc->Data, b->MetaData->icc->Data + b->MetaData->icc->Length);
        }
        Page page{b->XOffset, b->YOffset, b->Width, b->Height, b->Name ? b->Name : "", spillSize};
        const uint64_t plane = Plane(page);
        if (!big && plane + 2 > 0xFFFFFFFFull)
            return GFL_ERROR_BAD_BITMAP;
        const uint8_t raw[2] = {0, 0};  // compression: raw
        // In the spill file a page is four channels in a row, each a two-byte compression code
        // followed by its plane. A 10x4 picture at 8 bits has planes of 40 bytes, so its channels
        // start at 0, 42, 84 and 126 from base.
        for (int c = 0; c < 4; ++c)
            if (!ZGflPsdWriterDetail::WriteAt(spill, raw, 2, page.base + uint64_t(c) * (plane + 2)))
                return GFL_ERROR_FILE_WRITE;
        std::vector<uint8_t> planes[4];
        const size_t rowBytes = size_t(b->Width) * size_t(depth / 8);
        for (auto& p : planes)
            p.resize(rowBytes);
        for (int y = 0; y < b->Height; ++y) {
            uint8_t* row = nullptr;
            // Pixels in memory take precedence over the callback. A non-zero result or a null row
            // from the callback ends the page with an error.
            if (b->Data)
                row = b->Data + size_t(y) * b->BytesPerLine;
            else if (getLine(&row, y, 0, user) != 0 || !row)
                return GFL_ERROR_FILE_WRITE;
            if (b->BitsPerComponent == 8)
                Planar<uint8_t>(row, *b, planes);
            else if (b->BitsPerComponent == 16)
                Planar<uint16_t>(row, *b, planes);
            else
                Planar<float>(row, *b, planes);
            // One row of each plane is written per turn, yet every plane ends up contiguous. In
            // the 10x4 example, row 3 of channel 1 goes to 42 + 2 + 30 = 74.
            for (int c = 0; c < 4; ++c)
                if (!ZGflPsdWriterDetail::WriteAt(spill, planes[c].data(), rowBytes,
                             page.base + uint64_t(c) * (plane + 2) + 2 + uint64_t(y) * rowBytes))
                    return GFL_ERROR_FILE_WRITE;
        }
        // Advanced last, so a page that failed midway is neither listed nor counted; the 10x4
        // example adds 168.
        spillSize = page.base + 4 * (plane + 2);
        pages.push_back(std::move(page));
        return GFL_NO_ERROR;
    }

    void Resources(ZGflPsdWriterDetail::Out& o) const
    {
        // Collected in a separate buffer because the section's length has to precede its contents.
        // With neither resolution nor profile, the section is just a length of 0.
        ZGflPsdWriterDetail::Out r;
        if (xdpi || ydpi) {
            // ResolutionInfo: fixed-point 16.16 pixels per inch.
            r.Text("8BIM", 4);
            r.U16(0x03ED);
            r.U16(0);  // empty, padded name
            r.U32(16);
            // A missing resolution borrows the other axis's value. 72 dpi becomes 72 << 16 =
            // 0x00480000.
            r.U32(uint32_t(xdpi ? xdpi : ydpi) << 16);
            r.U16(1);
            r.U16(1);
            r.U32(uint32_t(ydpi ? ydpi : xdpi) << 16);
            r.U16(1);
            r.U16(1);
        }
        if (!icc.empty()) {
            r.Text("8BIM", 4);
            r.U16(0x040F);
            r.U16(0);
            r.U32(uint32_t(icc.size()));
            r.Text(reinterpret_cast<const char*>(icc.data()), icc.size());
            // The data is padded to an even length, while the size field above keeps the true
            // length.
            if (icc.size() & 1)
                r.U8(0);
        }
        o.U32(uint32_t(r.bytes.size()));
        o.bytes.insert(o.bytes.end(), r.bytes.begin(), r.bytes.end());
    }

    void Record(ZGflPsdWriterDetail::Out& o, const Page& p) const
    {
        // The rectangle is stored as top, left, bottom, right, with the last two exclusive.
        // Negative offsets keep their two's complement bits through the cast.
        o.U32(uint32_t(p.y));
        o.U32(uint32_t(p.x));
        o.U32(uint32_t(p.y + p.h));
        o.U32(uint32_t(p.x + p.w));
        o.U16(4);
        // Includes the two-byte compression code, so it equals the channel spacing in the spill
        // file. The ids follow the same order as the spilled planes; -1 is the transparency
        // channel.
        const uint64_t length = Plane(p) + 2;
        const int16_t ids[4] = {0, 1, 2, -1};
        for (int16_t id : ids) {
            o.U16(uint16_t(id));
            if (big)
                o.U64(length);
            else
                o.U32(uint32_t(length));
        }
        o.Text("8BIMnorm", 8);
        o.U8(255);  // opacity
        o.U8(0);    // base clipping
        o.U8(0);    // flags: visible
        o.U8(0);
        // Layer name: Pascal string padded to a multiple of 4.
        std::string name = p.name.substr(0, 255);
        // The length byte counts towards the padding: "Sky" takes 1 + 3 = 4 bytes and needs none,
        // "Clouds" takes 7 and gets one zero. The cut at 255 above keeps the length within its
        // single byte.
        size_t nameBytes = (1 + name.size() + 3) / 4 * 4;
        o.U32(uint32_t(4 + 4 + nameBytes));
        o.U32(0);  // no layer mask
        o.U32(0);  // no blending ranges
        o.U8(uint8_t(name.size()));
        o.Text(name.data(), name.size());
        o.Zeros(nameBytes - 1 - name.size());
    }

    bool Copy(FILE* f, uint64_t from, uint64_t size) const
    {
        // Data passes through a buffer of at most 1 MiB, so large planes are not held in memory;
        // 2.5 MiB takes three rounds. For size 0 the buffer is empty and the loop does not run.
        std::vector<uint8_t> buf(size_t(std::min<uint64_t>(size, 1 << 20)));
        while (size) {
            size_t n = size_t(std::min<uint64_t>(size, buf.size()));
            if (!ZGflPsdWriterDetail::ReadAt(spill, buf.data(), n, from) || std::fwrite(buf.data(), 1, n, f) != n)
                return false;
            from += n;
            size -= n;
        }
        return true;
    }

    // Writes the whole file to path (an existing, empty temporary file).
    GflError Finish(const std::string& path)
    {
        if (pages.empty())
            return GFL_ERROR_BAD_PARAMETERS;
        const Page& first = pages.front();
        ZGflPsdWriterDetail::Out head;
        head.Text("8BPS", 4);
        head.U16(big ? 2 : 1);
        head.Zeros(6);
        head.U16(3);
        // The canvas is exactly the first picture's size; other layers may extend beyond it.
        head.U32(uint32_t(first.h));
        head.U32(uint32_t(first.w));
        head.U16(uint16_t(depth));
        head.U16(3);  // RGB
        head.U32(0);  // no colour mode data
        Resources(head);

        ZGflPsdWriterDetail::Out records;
        records.U16(uint16_t(pages.size()));
        for (const Page& p : pages)
            Record(records, p);
        // The spill file already has the layout of the channel data, in the order of the records,
        // so its size can be added here and its bytes copied unchanged later. The total is rounded
        // up to an even number.
        uint64_t layerInfo = records.bytes.size() + spillSize;
        const bool pad = layerInfo & 1;
        if (pad)
            ++layerInfo;
        const uint64_t sizeField = big ? 8 : 4;
        // Covers the layer info's own size field, the layer info and the four-byte empty mask
        // length: 1000 bytes of layer info give 1008 in a PSD and 1012 in a PSB.
        const uint64_t section = sizeField + layerInfo + 4;
        // Checked before the file is opened, since a PSD's size fields hold only 32 bits.
        if (!big && section > 0xFFFFFFFFull)
            return GFL_ERROR_FILE_WRITE;
        if (big) {
            head.U64(section);
            head.U64(layerInfo);
        } else {
            head.U32(uint32_t(section));
            head.U32(uint32_t(layerInfo));
        }

        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f)
            return GFL_ERROR_FILE_CREATE;
        bool ok = std::fwrite(head.bytes.data(), 1, head.bytes.size(), f) == head.bytes.size()
                  && std::fwrite(records.bytes.data(), 1, records.bytes.size(), f) == records.bytes.size()
                  && Copy(f, 0, spillSize);
        const uint8_t zeros[6] = {0, 0, 0, 0, 0, 0};
        if (ok && pad)
            ok = std::fwrite(zeros, 1, 1, f) == 1;
        if (ok)
            ok = std::fwrite(zeros, 1, 4, f) == 4;  // no global layer mask
        // Merged image: the first picture's colour planes, raw.
        if (ok)
            ok = std::fwrite(zeros, 1, 2, f) == 2;
        // The compression code was written once for the whole merged image, so the + 2 skips the
        // code in front of each spilled plane. Three planes match the channel count in the header;
        // alpha is left out.
        const uint64_t plane = Plane(first);
        for (int c = 0; ok && c < 3; ++c)
            ok = Copy(f, first.base + uint64_t(c) * (plane + 2) + 2, plane);
        // fclose writes out what is still buffered, so a full disk may show up only here. It also
        // runs after an earlier failure, to release the file.
        if (std::fclose(f) != 0)
            ok = false;
        return ok ? GFL_NO_ERROR : GFL_ERROR_FILE_WRITE;
    }
};

// error is set on success too. The caller owns the returned writer and has to hand it to
// PsdDestroy; on failure the result is null and nothing remains to be freed.
GflPsdWriter* gfl_detail::PsdCreate(bool big, const std::string& beside, GflError& error)
{
    auto* w = new GflPsdWriter();
    w->big = big;
    error = w->Begin(beside);
    if (error != GFL_NO_ERROR) {
        delete w;
        return nullptr;
    }
    return w;
}

GflError gfl_detail::PsdAddPage(GflPsdWriter* w, const GflBitmap* b, GflWriteLineCallback getLine, void* user,
                                bool withIcc)
{
    return w->AddPage(b, getLine, user, withIcc);
}

// Leaves the writer and its spill file in place; PsdDestroy is still needed afterwards, whatever
// the result.
GflError gfl_detail::PsdFinish(GflPsdWriter* w, const std::string& path)
{
    return w->Finish(path);
}

void gfl_detail::PsdDestroy(GflPsdWriter* w)
{
    // The destructor closes and unlinks the spill file, which also cleans up after a save given up
    // halfway.
    delete w;
}
