/*
 * Builds small MP4 files byte by byte, has Mp4IndexRelocation::MoveMoovToFront rewrite them on
 * disk, and checks the outcome, the message and the bytes left behind. The helpers nest: a chunk
 * offset table goes into an index, which is joined to a file type box and patterned media, and the
 * fixture writes the result to a scratch directory and reads it back. Later tests do the same with
 * a file from a real encoder and on a disk that is nearly full. Offsets in the tables count from
 * the start of the file, so the expected values depend on the exact sizes the helpers produce.
 */
#include "support/VideoFixtures.h"
#include "SmallDisk.h"
#include "TestSupport.h"

#include "ZImage/ZImage.h"
#include "video/write/Mp4IndexRelocation.h"
#include "video/read/VideoReader.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>

namespace
{
using Outcome = Mp4IndexRelocation::Outcome;

// Big-endian, as MP4 stores numbers: the shifts run 24, 16, 8, 0 and the cast keeps the low byte,
// so 0x01020304 becomes 01 02 03 04.
QByteArray Be32(uint32_t v)
{
    QByteArray b(4, 0);
    for (int i = 0; i < 4; ++i)
        b[i] = char(v >> (24 - 8 * i));
    return b;
}

QByteArray Be64(uint64_t v) { return Be32(uint32_t(v >> 32)) + Be32(uint32_t(v)); }

// The size field counts its own 8 header bytes, so 64 bytes of payload give a size of 72. The type
// is appended as a C string and must be exactly four characters.
QByteArray Box(const char* type, const QByteArray& payload) { return Be32(uint32_t(8 + payload.size())) + type + payload; }

// A size field of 1 says that the real size follows the type as 64 bits. The header is then 16
// bytes long, and 300 bytes of payload give a size of 316.
QByteArray LargeBox(const char* type, const QByteArray& payload)
{
    return Be32(1) + type + Be64(uint64_t(16 + payload.size())) + payload;
}

// The body is a zero version and flags word, the entry count, then the entries. `extraCount`
// raises only the count: one entry with an `extraCount` of 5 claims six and holds one, which makes
// a damaged table.
QByteArray OffsetTable(bool wide, const std::vector<uint64_t>& entries, int extraCount = 0)
{
    QByteArray body = Be32(0) + Be32(uint32_t(entries.size() + size_t(extraCount)));
    for (uint64_t e : entries)
        body += wide ? Be64(e) : Be32(uint32_t(e));
    return Box(wide ? "co64" : "stco", body);
}

// moov > trak > mdia > minf > stbl > table, plus a user-data box whose text says "stco".
QByteArray Index(const QByteArray& table)
{
    // The explicit length of 18 keeps the zero bytes, at which a plain C string would end. A table
    // name followed by zeros is bait for a search by name instead of a walk through the boxes.
    const QByteArray udta = Box("udta", Box("name", QByteArray("stco co64 stco\0\0\0\1", 18)));
    return Box("moov", Box("mvhd", QByteArray(100, '\0')) + Box("trak", Box("mdia", Box("minf", Box("stbl", table))))
                           + udta);
}

// 24 bytes with its header. In files where a plain mdat follows directly, the media therefore
// starts at offset 32.
QByteArray Ftyp() { return Box("ftyp", QByteArray("isom\0\0\2\0isomiso2", 16)); }

// Neighbouring bytes differ (3, 10, 17, ...), so a shift by one shows. The pattern repeats after
// 256 bytes.
QByteArray Media(int size)
{
    QByteArray m(size, 0);
    for (int i = 0; i < size; ++i)
        m[i] = char(i * 7 + 3);
    return m;
}

class Mp4IndexRelocationTest : public ::testing::Test
{
protected:
    // Each call takes a new number, so the cases of one test never share a file. The file is
    // closed on return, which puts the bytes on disk before the relocation opens it.
    QString Write(const QByteArray& bytes)
    {
        const QString path = m_dir.File(QString("f%1.mp4").arg(m_count++));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    // An unreadable file gives an empty array, which then fails the comparison with the expected
    // bytes.
    static QByteArray Read(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    ScratchDir m_dir;
    int m_count = 0;
};

TEST_F(Mp4IndexRelocationTest, TheIndexMovesInFrontAndEveryChunkOffsetFollowsTheMedia)
{
    for (const bool wide : {false, true})
    {
        SCOPED_TRACE(wide ? "co64 and 64-bit mdat" : "stco");
        const QByteArray media = Media(300);
        const QByteArray mdat = wide ? LargeBox("mdat", media) : Box("mdat", media);
        const int mediaStart = int(Ftyp().size() + (mdat.size() - media.size()));
        const QByteArray free = Box("free", QByteArray(8, 'x'));
        // The last media byte, just in front of the index, moves with the rest.
        const uint64_t lastMediaByte = uint64_t(Ftyp().size() + free.size() + mdat.size() - 1);
        const std::vector<uint64_t> offsets = {uint64_t(mediaStart), uint64_t(mediaStart + 100),
                                               uint64_t(mediaStart + 250), lastMediaByte};
        const QByteArray moov = Index(OffsetTable(wide, offsets));
        const QByteArray before = Ftyp() + free + mdat + moov;
        // Checks the test's own arithmetic: the last entry must be the byte right before the
        // index, the highest offset that still has to be shifted.
        ASSERT_EQ(before.size() - moov.size(), qsizetype(lastMediaByte + 1));
        const QString path = Write(before);
        QString message;
        ASSERT_EQ(Mp4IndexRelocation::MoveMoovToFront(path, &message), Outcome::Moved) << message.toStdString();
        const QByteArray after = Read(path);
        ASSERT_EQ(after.size(), before.size());
        EXPECT_EQ(after.left(Ftyp().size()), Ftyp());
        EXPECT_EQ(after.mid(Ftyp().size() + 4, 4), QByteArray("moov"));
        const int newMoov = int(Ftyp().size());
        // The patched table, found at the same place inside the moved index.
        const int table = int(moov.indexOf(wide ? "co64" : "stco")) - 4;
        for (size_t i = 0; i < offsets.size(); ++i)
        {
            // The 16 bytes skipped are the table's size, type, version word and count, four each;
            // the entries follow at 4 or 8 bytes apiece.
            const int entry = newMoov + table + 16 + int(i) * (wide ? 8 : 4);
            // Reassembled from the highest byte down. The uint8_t cast keeps bytes above 127 from
            // being sign-extended into the sum.
            uint64_t moved = 0;
            for (int b = 0; b < (wide ? 8 : 4); ++b)
                moved = moved << 8 | uint8_t(after[entry + b]);
            // All that stood between ftyp and the index slides back by the index's length. In the
            // 32-bit pass the index is 214 bytes, so the last entry goes from 347 to 561, the
            // final byte of the 562-byte file.
            EXPECT_EQ(moved, offsets[i] + uint64_t(moov.size()));
            // The offset still points at the same media byte.
            EXPECT_EQ(after[qsizetype(moved)], before[qsizetype(offsets[i])]);
        }
        // The user data kept its text.
        EXPECT_NE(after.indexOf(QByteArray("stco co64 stco\0\0\0\1", 18)), -1);
    }
}

// The rewritten file grows under a short name of its own: files named as long as a
// name can be are moved too, and nothing is left beside them.
TEST_F(Mp4IndexRelocationTest, NamesOfTheLongestLengthAreMoved)
{
    const QByteArray media = Media(100);
    const QByteArray mdat = Box("mdat", media);
    const uint64_t start = uint64_t(Ftyp().size() + 8);
    const QByteArray before = Ftyp() + mdat + Index(OffsetTable(false, {start}));
    // 255 bytes is the usual limit for a file name on Linux, so a temporary name made by adding a
    // suffix to the longest one could not be created.
    for (const int length : {200, 228, 248, 255})
    {
        SCOPED_TRACE(length);
        const QString name = QString(length - 4, QLatin1Char('m')) + QStringLiteral(".mp4");
        const QString path = m_dir.File(name);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(before);
        // `f` stays in scope during the move, so without this its buffered bytes might not be on
        // disk yet.
        f.close();
        QString message;
        EXPECT_EQ(Mp4IndexRelocation::MoveMoovToFront(path, &message), Outcome::Moved) << message.toStdString();
        EXPECT_EQ(Read(path).mid(Ftyp().size() + 4, 4), QByteArray("moov"));
        EXPECT_EQ(QDir(m_dir.Path()).entryList(QDir::Files | QDir::Hidden), QStringList{name});
        // Clears the folder, as the next round expects its own file to be the only entry.
        QFile::remove(path);
    }
}

TEST_F(Mp4IndexRelocationTest, FilesNotLaidOutAsExpectedStayUnchanged)
{
    const QByteArray mdat = Box("mdat", Media(64));
    // Behind ftyp the media fills offsets 32 to 95 and the index starts at 96. So 40 is a valid
    // chunk offset, while 100 in a case below falls into the index and 8 into ftyp.
    const QByteArray good = Index(OffsetTable(false, {40}));
    QByteArray transport(188 * 4, 0);
    // Transport stream packets are 188 bytes long and each starts with the sync byte 0x47.
    for (int i = 0; i < 4; ++i)
        transport[i * 188] = 0x47;
    // Unchanged stands for layouts that are left alone without complaint, Failed for damage or
    // offsets that cannot be adjusted. The wrap case sits 16 below 2^32, so adding the index's
    // length no longer fits in 32 bits.
    const struct
    {
        const char* name;
        QByteArray bytes;
        Outcome outcome;
    } cases[] = {
        {"index already in front", Ftyp() + good + mdat, Outcome::Unchanged},
        {"something after the index", Ftyp() + mdat + good + Box("free", QByteArray(4, 0)), Outcome::Unchanged},
        {"compressed index", Ftyp() + mdat + Box("moov", Box("cmov", QByteArray(20, 1))), Outcome::Unchanged},
        {"transport stream", transport, Outcome::Unchanged},
        {"unknown top-level box", Ftyp() + Box("abcd", QByteArray(8, 0)) + good, Outcome::Unchanged},
        {"size 0 box", Ftyp() + Be32(0) + "mdat" + Media(64) + good, Outcome::Failed},
        {"short box", Ftyp() + Be32(4) + "free" + mdat + good, Outcome::Failed},
        {"box past the end", Ftyp() + mdat + good.left(good.size() - 10), Outcome::Failed},
        {"64-bit size cut off", Ftyp() + mdat + Be32(1) + "moov" + Be32(0), Outcome::Failed},
        {"table count past its box", Ftyp() + mdat + Index(OffsetTable(false, {40}, 5)), Outcome::Failed},
        {"inner box past its parent",
         Ftyp() + mdat + Box("moov", Be32(400) + "trak" + QByteArray(20, 0)), Outcome::Failed},
        {"inner size 0", Ftyp() + mdat + Box("moov", Be32(0) + "trak" + QByteArray(20, 0)), Outcome::Failed},
        {"32-bit offset would wrap", Ftyp() + mdat + Index(OffsetTable(false, {0xFFFFFFF0u})), Outcome::Failed},
        {"box before ftyp", Box("free", QByteArray(8, 0)) + Ftyp() + mdat + good, Outcome::Failed},
        // Damage the move cannot account for: moving would change how the file reads.
        {"two indexes", Ftyp() + mdat + good + good, Outcome::Failed},
        {"sample sizes listed without a table",
         Ftyp() + mdat + Index(Box("stsz", Be32(0) + Be32(0) + Be32(3)) + OffsetTable(false, {40})), Outcome::Failed},
        {"sample size table short of its count",
         Ftyp() + mdat + Index(Box("stsz", Be32(0) + Be32(0) + Be32(3) + Be32(5) + Be32(5)) + OffsetTable(false, {40})),
         Outcome::Failed},
        {"compact sample sizes short of their count",
         Ftyp() + mdat + Index(Box("stz2", Be32(0) + Be32(8) + Be32(5) + Be32(0x05050505)) + OffsetTable(false, {40})),
         Outcome::Failed},
        {"chunk offset inside the index", Ftyp() + mdat + Index(OffsetTable(false, {100})), Outcome::Failed},
        {"chunk offset at the index's first byte",
         Ftyp() + mdat + Index(OffsetTable(false, {uint64_t(Ftyp().size() + mdat.size())})), Outcome::Failed},
        {"chunk offset inside ftyp", Ftyp() + mdat + Index(OffsetTable(false, {8})), Outcome::Failed},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const QString path = Write(c.bytes);
        QString message;
        EXPECT_EQ(Mp4IndexRelocation::MoveMoovToFront(path, &message), c.outcome);
        // A message comes with Failed and with no other outcome. `message` is new in each round,
        // so no earlier text can satisfy this.
        EXPECT_EQ(message.isEmpty(), c.outcome != Outcome::Failed);
        EXPECT_EQ(Read(path), c.bytes);
    }
    QString message;
    // A missing file is a failure too, and the attempt must not create it.
    EXPECT_EQ(Mp4IndexRelocation::MoveMoovToFront(m_dir.File("absent.mp4"), &message), Outcome::Failed);
    EXPECT_FALSE(QFile::exists(m_dir.File("absent.mp4")));
}

// Sample size tables that hold what they list do not stop the move.
TEST_F(Mp4IndexRelocationTest, SampleSizeTablesThatFitMove)
{
    const QByteArray mdat = Box("mdat", Media(64));
    // After the version word come the sample size and the count. A common size other than 0 needs
    // no list. Three 4-bit sizes take a byte and a half, rounded up to two: 55 60 holds 5, 5, 6.
    const QByteArray tables[] = {
        Box("stsz", Be32(0) + Be32(16) + Be32(3)),                               // one common size, no table
        Box("stsz", Be32(0) + Be32(0) + Be32(3) + Be32(5) + Be32(5) + Be32(6)),  // a size per sample
        Box("stz2", Be32(0) + Be32(8) + Be32(3) + Be32(0x05050600)),             // 8-bit sizes, padded
        Box("stz2", Be32(0) + Be32(4) + Be32(3) + Be32(0x55600000).left(2)),     // 4-bit sizes
    };
    for (const QByteArray& table : tables)
    {
        SCOPED_TRACE(table.mid(4, 4).constData());
        const QString path = Write(Ftyp() + mdat + Index(table + OffsetTable(false, {40})));
        QString message;
        EXPECT_EQ(Mp4IndexRelocation::MoveMoovToFront(path, &message), Outcome::Moved) << message.toStdString();
    }
}

TEST_F(Mp4IndexRelocationTest, ARelocatedEncoderFilePlaysTheSame)
{
    VideoFixtures::Spec spec;
    spec.audioCodec = "aac";
    const QString path = m_dir.File("real.mp4");
    ASSERT_TRUE(VideoFixtures::Make(spec, path));
    const qint64 size = QFile(path).size();
    QString message;
    ASSERT_EQ(Mp4IndexRelocation::MoveMoovToFront(path, &message), Outcome::Moved) << message.toStdString();
    EXPECT_EQ(QFile(path).size(), size);
    // The second call finds the index already in front, so repeating the move is harmless.
    EXPECT_EQ(Mp4IndexRelocation::MoveMoovToFront(path, &message), Outcome::Unchanged);
    QString probe;
    ASSERT_TRUE(VideoFixtures::Run("ffprobe", {"-v", "error", "-show_entries", "stream=codec_type,nb_frames",
                                               "-of", "csv=p=0", path}, &probe));
    EXPECT_TRUE(probe.contains("video,40")) << probe.toStdString();
    VideoReader reader;
    ASSERT_TRUE(reader.Open(path, 0));
    // The order jumps from the last frame to the first and back into the middle, so frames must be
    // found through the shifted offsets and not just by reading on.
    for (int frame : {39, 0, 17, 24})
        EXPECT_EQ(VideoFixtures::FrameIndex(*reader.ReadFrame(frame)), frame);
    reader.SeekAudio(20, 0, 0);
    EXPECT_EQ(reader.Pipe()->ReadAudio(1000), 1000);
}
}

// A disk with room for the file but not for its rewritten copy: the relocation
// fails with the reason, under the name the caller gives, and the file stays as it
// was; small clips too, whose copy would sit in the write buffer until the end.
TEST_F(Mp4IndexRelocationTest, AFullDiskLeavesTheFileAsItWas)
{
    const QString folder = m_dir.File("disk");
    ASSERT_TRUE(QDir().mkpath(folder));
    SmallDisk disk(folder);
    // The small disk needs a mount of its own; where that is not permitted the test is skipped,
    // not failed.
    if (!disk.Mounted())
        GTEST_SKIP() << "no private mount namespace here";
    const QString path = folder + "/.clip.mp4.part";
    for (const int media : {64, 3000, 150000})
    {
        SCOPED_TRACE(media);
        // Frees the room taken in the previous round, so the next clip can be written. In the
        // first round there is nothing to remove.
        QFile::remove(folder + "/filler");
        const QByteArray bytes = Ftyp() + Box("mdat", Media(media)) + Index(OffsetTable(false, {40}));
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_EQ(f.write(bytes), bytes.size());
        }
        // Has to come after the clip is written and closed, or the clip itself would not fit.
        ASSERT_TRUE(disk.Fill(1024));
        QString message;
        EXPECT_EQ(Mp4IndexRelocation::MoveMoovToFront(path, &message, "/videos/clip.mp4"), Outcome::Failed);
        EXPECT_TRUE(message.startsWith("/videos/clip.mp4: cannot move the index: ")) << message.toStdString();
        EXPECT_TRUE(message.contains("No space left")) << message.toStdString();
        EXPECT_FALSE(message.contains(".part")) << message.toStdString();
        EXPECT_EQ(Read(path), bytes);
        // The clip and the filler; a partial copy left behind would be a third entry, and hidden
        // names are counted as well.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 2);
    }
}
