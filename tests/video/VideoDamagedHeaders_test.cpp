// Videos whose index gives a frame count or rate that the file cannot have: the
// reader opens them with the count and rate the file really holds, or refuses them
// with a message when their timestamps are beyond repair.
#include "support/VideoFixtures.h"
#include "TestSupport.h"

#include "ZImage/ZImage.h"
#include "video/read/VideoReader.h"

#include <QtCore/QFile>

#include <gtest/gtest.h>

namespace
{
// The file with the 32-bit value at `offset` bytes after the first "box" type changed.
QByteArray Patched(const QByteArray& file, const char* box, int offset, uint32_t value)
{
    QByteArray out = file;
    const int at = out.indexOf(box);
    if (at < 0)
        return {};
    for (int i = 0; i < 4; ++i)
        out[at + offset + i] = char(value >> (24 - 8 * i));
    return out;
}
} // namespace

TEST(VideoDamagedHeaders, CountAndRateFollowWhatTheFileHolds)
{
    ScratchDir dir;
    VideoFixtures::Spec spec;
    spec.frames = 50; // 2 s at 25 fps
    spec.bframes = 0;  // frames stored in display order: a damaged time table cannot reorder them
    const QString clean = dir.File("clean.mp4");
    ASSERT_TRUE(VideoFixtures::Make(spec, clean));
    QFile f(clean);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray original = f.readAll();

    // stts: version and flags, entry count, then (count, duration) pairs; stsz:
    // version and flags, common size, count; mdhd (version 0): version and flags,
    // two dates, time scale.
    const struct
    {
        const char* name;
        const char* box;
        int offset;
        uint32_t value;
        bool opens;
    } cases[] = {
        {"intact", "stts", 8, 1, true},
        {"time-to-sample count at the integer limit", "stts", 12, 0x7FFFFFFF, true},
        {"time-to-sample count a hundred times too large", "stts", 12, 5000, true},
        {"one tick per frame (12,800 fps)", "stts", 16, 1, true},
        // The demuxer then drops most frames as lying outside the edit list.
        {"one second per frame", "stts", 16, 12800, false},
        {"media time scale 0", "mdhd", 16, 0, false},
        {"media time scale 1", "mdhd", 16, 1, false},
        {"media time scale at the limit", "mdhd", 16, 0xFFFFFFFF, false},
        // Too few frames for the duration: the index is recounted, the rate measured.
        {"time-to-sample count of one", "stts", 12, 1, true},
        {"time-to-sample count of two", "stts", 12, 2, true},
        {"23 ticks per frame (556 fps)", "stts", 16, 23, true},
        {"100 ticks per frame (128 fps)", "stts", 16, 100, true},
        {"media time scale 500,000 (977 fps)", "mdhd", 16, 500000, true},
        // The header lists 50 frames the demuxer cannot deliver.
        {"edit list of 1 ms", "elst", 12, 1, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = Patched(original, c.box, c.offset, c.value);
        ASSERT_FALSE(bytes.isEmpty());
        const QString path = dir.File(QString("%1.mp4").arg(&c - cases));
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        ASSERT_EQ(out.write(bytes), bytes.size());
        out.close();

        VideoReader reader;
        QStringList errors;
        QObject::connect(&reader, &ZMessageConnector::errorMessage, [&](const QString& e) { errors << e; });
        const bool opened = reader.Open(path, 0);
        EXPECT_EQ(opened, c.opens);
        if (!opened)
        {
            // The refusal names the video: several open at once.
            ASSERT_FALSE(errors.isEmpty());
            EXPECT_TRUE(errors.first().startsWith(path + ": ")) << errors.first().toStdString();
            continue;
        }
        EXPECT_EQ(reader.FrameCount(0), 50);
        int num = 0, den = 0;
        ASSERT_TRUE(reader.FramerateRatio(0, num, den));
        EXPECT_EQ(num, 25);
        EXPECT_EQ(den, 1);
        // Stepping and seeking still find the right frames.
        for (const int frame : {30, 3, 49})
        {
            const std::unique_ptr<ZImage> image = reader.ReadFrame(frame);
            ASSERT_TRUE(image) << frame;
            EXPECT_EQ(VideoFixtures::FrameIndex(*image), frame);
        }
    }
}
