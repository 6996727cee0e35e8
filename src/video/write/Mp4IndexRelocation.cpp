#include "video/write/Mp4IndexRelocation.h"

#include "DAzido/SaveFile.h"
#include "DAzido/ZException.h"

#include <QtCore/QByteArray>
#include <QtCore/QFile>

#include <cstdint>
#include <cstring>

namespace Mp4IndexRelocationDetail
{
uint32_t Read32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

uint64_t Read64(const uint8_t* p) { return uint64_t(Read32(p)) << 32 | Read32(p + 4); }

void Write32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

void Write64(uint8_t* p, uint64_t v)
{
    Write32(p, uint32_t(v >> 32));
    Write32(p + 4, uint32_t(v));
}

bool IsTopLevel(const char* type)
{
    static const char* const accepted[] = {"ftyp", "free", "junk", "mdat", "moov", "pnot", "skip", "wide", "PICT", "uuid"};
    for (const char* a : accepted)
        if (std::memcmp(type, a, 4) == 0)
            return true;
    return false;
}

// Boxes of the index that hold the chunk offset tables somewhere below them.
bool IsContainer(const uint8_t* type)
{
    static const char* const containers[] = {"moov", "trak", "mdia", "minf", "stbl"};
    for (const char* c : containers)
        if (std::memcmp(type, c, 4) == 0)
            return true;
    return false;
}

// The region of the file that moves: every chunk offset must point into it.
struct Moved
{
    uint64_t begin = 0;
    uint64_t end = 0;
    uint64_t delta = 0;
};

// True when a sample size table holds the entries it lists (none when all samples
// share one size). A table that does not is damage the move cannot account for.
bool SampleSizesFit(const uint8_t* data, uint64_t body, uint64_t bodySize, bool compact)
{
    // Full box: version and flags, then the common size (stsz) or the field width in
    // bits (stz2, 4, 8 or 16), then the sample count.
    if (bodySize < 12)
        return false;
    const uint64_t count = Read32(data + body + 8);
    uint64_t bits = 32;
    if (compact)
    {
        bits = data[body + 7];
        if (bits != 4 && bits != 8 && bits != 16)
            return false;
    }
    else if (Read32(data + body + 4) != 0)
        return true;
    return count <= (bodySize - 12) * 8 / bits;
}

// Adds the move to every chunk offset below [begin, end) of the index; false with a
// message on a box that does not fit its parent, a sample table that does not fit its
// box, or an offset outside the moving media or that would not fit.
bool Patch(uint8_t* data, uint64_t begin, uint64_t end, const Moved& move, int depth, QString& message)
{
    const uint64_t delta = move.delta;
    uint64_t at = begin;
    while (at < end)
    {
        if (end - at < 8)
        {
            message = ZTr("Mp4IndexRelocation", "truncated box in the index");
            return false;
        }
        uint64_t size = Read32(data + at);
        uint64_t header = 8;
        if (size == 1)
        {
            if (end - at < 16)
            {
                message = ZTr("Mp4IndexRelocation", "truncated box in the index");
                return false;
            }
            size = Read64(data + at + 8);
            header = 16;
        }
        if (size < header || size > end - at)
        {
            message = ZTr("Mp4IndexRelocation", "invalid box size in the index");
            return false;
        }
        const uint8_t* type = data + at + 4;
        const bool stco = std::memcmp(type, "stco", 4) == 0;
        const bool co64 = std::memcmp(type, "co64", 4) == 0;
        const bool stsz = std::memcmp(type, "stsz", 4) == 0;
        const bool stz2 = std::memcmp(type, "stz2", 4) == 0;
        if ((stsz || stz2) && !SampleSizesFit(data, at + header, size - header, stz2))
        {
            message = ZTr("Mp4IndexRelocation", "invalid sample size table");
            return false;
        }
        if (stco || co64)
        {
            // Full box: version and flags, entry count, entries.
            const uint64_t body = at + header;
            if (size < header + 8)
            {
                message = ZTr("Mp4IndexRelocation", "invalid chunk offset table");
                return false;
            }
            const uint64_t count = Read32(data + body + 4);
            const uint64_t width = stco ? 4 : 8;
            if (count > (size - header - 8) / width)
            {
                message = ZTr("Mp4IndexRelocation", "invalid chunk offset table");
                return false;
            }
            uint8_t* entry = data + body + 8;
            for (uint64_t i = 0; i < count; ++i, entry += width)
            {
                const uint64_t old = stco ? Read32(entry) : Read64(entry);
                if (old < move.begin || old >= move.end)
                {
                    message = ZTr("Mp4IndexRelocation", "a chunk offset points outside the media");
                    return false;
                }
                if (stco)
                {
                    const uint64_t moved = uint64_t(Read32(entry)) + delta;
                    if (moved > UINT32_MAX)
                    {
                        message = ZTr("Mp4IndexRelocation", "chunk offsets would exceed 32 bits");
                        return false;
                    }
                    Write32(entry, uint32_t(moved));
                }
                else
                {
                    if (old > UINT64_MAX - delta)
                    {
                        message = ZTr("Mp4IndexRelocation", "invalid chunk offset table");
                        return false;
                    }
                    Write64(entry, old + delta);
                }
            }
        }
        else if (IsContainer(type) && depth < 16)
        {
            if (!Patch(data, at + header, at + size, move, depth + 1, message))
                return false;
        }
        at += size;
    }
    return true;
}

struct TopBox
{
    char type[5] = {};
    uint64_t start = 0;
    uint64_t size = 0;
};
} // namespace Mp4IndexRelocationDetail

Mp4IndexRelocation::Outcome Mp4IndexRelocation::MoveMoovToFront(const QString& path, QString* message,
                                                                 const QString& shownName)
{
    using namespace Mp4IndexRelocationDetail;
    QString text;
    auto fail = [&](const QString& reason) {
        if (message)
            *message = ZTr("Mp4IndexRelocation", "%1: cannot move the index: %2")
                           .arg(shownName.isEmpty() ? path : shownName, reason);
        return Outcome::Failed;
    };
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return fail(in.errorString());
    const uint64_t fileSize = uint64_t(in.size());

    // Walk the top-level boxes.
    TopBox ftyp, last;
    int indexes = 0;
    bool first = true;
    bool ftypFirst = false;
    uint64_t at = 0;
    while (fileSize - at >= 8)
    {
        uint8_t head[16];
        if (!in.seek(qint64(at)) || in.read(reinterpret_cast<char*>(head), 8) != 8)
            return fail(ZTr("Mp4IndexRelocation", "the file cannot be read"));
        TopBox box;
        std::memcpy(box.type, head + 4, 4);
        box.start = at;
        if (!IsTopLevel(box.type))
            return Outcome::Unchanged; // not laid out as an MP4 file (e.g. a transport stream)
        uint64_t size = Read32(head);
        uint64_t header = 8;
        if (size == 1)
        {
            if (in.read(reinterpret_cast<char*>(head + 8), 8) != 8)
                return fail(ZTr("Mp4IndexRelocation", "truncated box"));
            size = Read64(head + 8);
            header = 16;
        }
        // Size 0 ("to the end of the file") and short boxes are not walked.
        if (size < header || size > fileSize - at)
            return fail(ZTr("Mp4IndexRelocation", "invalid box size"));
        box.size = size;
        if (std::memcmp(box.type, "ftyp", 4) == 0)
        {
            if (ftyp.size == 0)
            {
                ftyp = box;
                ftypFirst = first;
            }
        }
        if (std::memcmp(box.type, "moov", 4) == 0)
            ++indexes;
        first = false;
        last = box;
        at += size;
    }
    if (std::memcmp(last.type, "moov", 4) != 0)
        return Outcome::Unchanged; // the index is in front already, or something follows it
    // Everything between ftyp and the index moves by the index's size; a box in
    // front of ftyp would move differently, so such files are left alone.
    if (ftyp.size > 0 && !ftypFirst)
        return fail(ZTr("Mp4IndexRelocation", "unexpected box before ftyp"));
    // Which index a reader takes depends on where it stands; moving one changes that.
    if (indexes > 1)
        return fail(ZTr("Mp4IndexRelocation", "more than one index"));
    const uint64_t moovSize = last.size;
    if (moovSize > uint64_t(1) << 31)
        return fail(ZTr("Mp4IndexRelocation", "index too large"));

    QByteArray ftypBytes;
    if (ftyp.size > 0)
    {
        if (ftyp.size > (uint64_t(1) << 24) || !in.seek(qint64(ftyp.start)))
            return fail(ZTr("Mp4IndexRelocation", "invalid box size"));
        ftypBytes = in.read(qint64(ftyp.size));
        if (uint64_t(ftypBytes.size()) != ftyp.size)
            return fail(ZTr("Mp4IndexRelocation", "the file cannot be read"));
    }
    if (!in.seek(qint64(last.start)))
        return fail(ZTr("Mp4IndexRelocation", "the file cannot be read"));
    QByteArray moov = in.read(qint64(moovSize));
    if (uint64_t(moov.size()) != moovSize)
        return fail(ZTr("Mp4IndexRelocation", "the file cannot be read"));
    uint8_t* data = reinterpret_cast<uint8_t*>(moov.data());
    const uint64_t moovHeader = Read32(data) == 1 ? 16 : 8;
    if (moovSize >= moovHeader + 8 && std::memcmp(data + moovHeader + 4, "cmov", 4) == 0)
        return Outcome::Unchanged; // compressed index: offsets cannot be patched
    const uint64_t copyStart = ftyp.size > 0 ? ftyp.start + ftyp.size : 0;
    if (!Patch(data, moovHeader, moovSize, Moved{copyStart, last.start, moovSize}, 0, text))
        return fail(text);

    // The new file beside the old one; it takes the old one's place only when whole.
    SaveFile::File out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(out.errorString());
    bool ok = SaveFile::WriteAll(out, ftypBytes.constData(), ftypBytes.size())
           && SaveFile::WriteAll(out, moov.constData(), moov.size()) && in.seek(qint64(copyStart));
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    uint64_t remaining = last.start - copyStart;
    while (ok && remaining > 0)
    {
        const qint64 want = qint64(std::min<uint64_t>(remaining, uint64_t(buffer.size())));
        const qint64 got = in.read(buffer.data(), want);
        ok = got == want && SaveFile::WriteAll(out, buffer.constData(), got);
        remaining -= uint64_t(std::max<qint64>(got, 0));
    }
    const QString readError = in.error() != QFileDevice::NoError ? in.errorString() : QString();
    in.close();
    QString reason;
    if (!ok)
    {
        reason = out.error() != QFileDevice::NoError ? out.errorString() : readError;
        out.cancelWriting();
        return fail(reason.isEmpty() ? ZTr("Mp4IndexRelocation", "the file cannot be read") : reason);
    }
    if (!SaveFile::Commit(out, &reason))
        return fail(reason);
    return Outcome::Moved;
}
