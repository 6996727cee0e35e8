// Files as cameras and phones write them, beside the tidy fixtures: distant keyframes
// in transport streams, clips joined by stream copy, sound longer than the pictures,
// movie headers that disagree with their streams, and fragments with damaged times.
// Every frame shows its index, so a seek that lands on another picture, or hands out
// one decoded without its references, shows up as a wrong or unreadable index.
#include "support/TimedClip.h"
#include "support/VideoFixtures.h"
#include "TestSupport.h"

#include "ZImage/ZImage.h"
#include "video/read/VideoReader.h"
#include "video/workflow/VideoFrameSchedule.h"

#include <QtCore/QFile>
#include <QtCore/QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace
{
struct Errors
{
    explicit Errors(ZMessageConnector& connector)
    {
        QObject::connect(&connector, &ZMessageConnector::errorMessage, [this](const QString& t) { texts << t; });
    }
    QStringList texts;
};

// The frames ffmpeg itself decodes from the first video stream.
int FfprobeFrames(const QString& path)
{
    QString out;
    if (!VideoFixtures::Run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                                        "stream=nb_read_frames", "-of", "csv=p=0", path},
                            &out))
        return -1;
    // A transport stream lists its stream under its program too; MPEG-2 adds a field.
    return out.trimmed().split('\n').constLast().section(',', 0, 0).trimmed().toInt();
}

// The presentation times of the first video stream's frames, in seconds from the first
// one, as ffmpeg decodes them.
std::vector<double> FfprobeFrameTimes(const QString& path)
{
    QString out;
    std::vector<double> times;
    if (!VideoFixtures::Run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                        "frame=best_effort_timestamp_time", "-of", "csv=p=0", path},
                            &out))
        return times;
    for (const QString& line : out.split('\n', Qt::SkipEmptyParts))
        times.push_back(line.section(',', 0, 0).toDouble());
    std::sort(times.begin(), times.end());
    for (size_t k = times.size(); k-- > 0;)
        times[k] -= times.front();
    return times;
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Big-endian value of `bytes` bytes at `offset` after the first (or `nth`) box type.
QByteArray Patched(const QByteArray& file, const char* box, int offset, uint64_t value, int bytes = 4, int nth = 0)
{
    QByteArray out = file;
    int at = -1;
    for (int k = 0; k <= nth; ++k)
        if ((at = out.indexOf(box, at + 1)) < 0)
            return {};
    for (int i = 0; i < bytes; ++i)
        out[at + offset + i] = char(value >> (8 * (bytes - 1 - i)));
    return out;
}

// Every frame of an open reader, sought in a shuffled order (10 first: the frame just
// before a keyframe), each followed by a step to the next one, then walked from 0.
void ExpectEveryFrameReached(VideoReader& reader, int n)
{
    std::vector<int> order(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        order[size_t(i)] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    order.insert(order.begin(), {10, n - 1, n - 2});
    ZImage image;
    for (const int frame : order)
    {
        ASSERT_EQ(reader.SeekFrame(frame), 0) << frame;
        ASSERT_TRUE(reader.ReadCurrentFrame(image));
        ASSERT_EQ(VideoFixtures::FrameIndex(image), frame) << "sought";
        ASSERT_EQ(reader.CurrentFrame(), frame);
        if (frame + 1 < n)
        {
            ASSERT_EQ(reader.NextFrame(), 0) << frame;
            ASSERT_TRUE(reader.ReadCurrentFrame(image));
            ASSERT_EQ(VideoFixtures::FrameIndex(image), frame + 1) << "stepped after " << frame;
        }
    }
    ASSERT_EQ(reader.SeekFrame(0), 0);
    for (int i = 1; i < n; ++i)
    {
        ASSERT_EQ(reader.NextFrame(), 0) << i;
        ASSERT_TRUE(reader.ReadCurrentFrame(image));
        ASSERT_EQ(VideoFixtures::FrameIndex(image), i);
    }
    EXPECT_NE(reader.NextFrame(), 0);
}
} // namespace

// A keyframe every 12 frames. Transport streams seek to any packet, not to a keyframe,
// and the HEVC decoder makes up missing references in grey: a frame must never be
// handed out unless decoding began at a keyframe before it.
TEST(VideoCameraFiles, EveryFrameBetweenDistantKeyframesIsReachedInEveryCodecAndContainer)
{
    ScratchDir dir;
    const struct
    {
        const char* name;
        const char* codec;
        const char* output;
        int bframes;
    } cases[] = {
        {"hevc.ts", "libx265", "-f mpegts", 2},
        {"hevc_ip.ts", "libx265", "-f mpegts", 0},
        {"hevc.mp4", "libx265", "", 2},
        {"h264.ts", "libx264", "-f mpegts", 2},
        {"mpeg2.ts", "mpeg2video", "-f mpegts", 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        VideoFixtures::Spec spec;
        spec.videoCodec = c.codec;
        spec.frames = 30;
        spec.keyint = 12;
        spec.bframes = c.bframes;
        spec.extraOutputArgs = c.output;
        const QString path = dir.File(c.name);
        QString log;
        ASSERT_TRUE(VideoFixtures::Make(spec, path, &log)) << log.toStdString();
        ASSERT_EQ(FfprobeFrames(path), spec.frames);
        VideoReader reader;
        Errors errors(reader);
        ASSERT_TRUE(reader.Open(path, 0)) << errors.texts.join('\n').toStdString();
        EXPECT_EQ(reader.FrameCount(0), spec.frames);
        ExpectEveryFrameReached(reader, spec.frames);
        // A fresh reader's first seek, where nothing was decoded before it.
        VideoReader fresh;
        ASSERT_TRUE(fresh.Open(path, 0));
        const std::unique_ptr<ZImage> frame = fresh.ReadFrame(10);
        EXPECT_EQ(VideoFixtures::FrameIndex(*frame), 10);
    }
}

// Two clips joined by stream copy where the second begins at the time of the first's
// last frame: two frames with one time. Both are frames of the stream, in their order.
TEST(VideoCameraFiles, ClipsJoinedAtOneTimeKeepEveryFrameInItsPlace)
{
    ScratchDir dir;
    VideoFixtures::Spec first;
    first.frames = 10;
    first.keyint = 12;
    VideoFixtures::Spec second = first;
    second.firstIndex = 10;
    QString log;
    ASSERT_TRUE(VideoFixtures::Make(first, dir.File("a.mp4"), &log)) << log.toStdString();
    ASSERT_TRUE(VideoFixtures::Make(second, dir.File("b.mp4"), &log)) << log.toStdString();
    const QString list = dir.File("list.txt");
    // The first clip is listed a frame short (0.36 s of 0.4 s).
    ASSERT_TRUE(WriteAll(list, QStringLiteral("file '%1'\nduration 0.36\nfile '%2'\n")
                                   .arg(dir.File("a.mp4"), dir.File("b.mp4"))
                                   .toUtf8()));
    for (const char* name : {"joined.mp4", "joined.ts"})
    {
        SCOPED_TRACE(name);
        const QString path = dir.File(name);
        ASSERT_TRUE(VideoFixtures::Run("ffmpeg", {"-y", "-nostdin", "-v", "error", "-f", "concat", "-safe", "0", "-i",
                                                  list, "-c", "copy", path},
                                       &log))
            << log.toStdString();
        ASSERT_EQ(FfprobeFrames(path), 20);
        VideoReader reader;
        Errors errors(reader);
        ASSERT_TRUE(reader.Open(path, 0)) << errors.texts.join('\n').toStdString();
        EXPECT_EQ(reader.FrameCount(0), 20);
        ExpectEveryFrameReached(reader, 20);
    }
}

// The rate is measured against how long the pictures last, not the file: the sound may
// run on, and a movie header may say anything about the whole file's length.
TEST(VideoCameraFiles, TheRateFollowsTheVideoStreamNotTheFile)
{
    ScratchDir dir;
    VideoFixtures::Spec longSound;
    longSound.frames = 25; // 1 s of pictures
    longSound.audioCodec = "aac";
    longSound.audio.assign(size_t(4 * 48000 * 2), 0); // 4 s of sound
    const QString longSoundPath = dir.File("long_sound.mp4");
    QString log;
    ASSERT_TRUE(VideoFixtures::Make(longSound, longSoundPath, &log)) << log.toStdString();
    VideoFixtures::Spec plain;
    plain.frames = 50;
    plain.bframes = 0;
    const QString plainPath = dir.File("plain.mp4");
    ASSERT_TRUE(VideoFixtures::Make(plain, plainPath, &log)) << log.toStdString();
    const QByteArray original = ReadAll(plainPath);

    // mvhd (version 0): version and flags, two dates, time scale, duration.
    const struct
    {
        const char* name;
        QByteArray bytes;
        int frames;
    } cases[] = {
        {"four seconds of sound", ReadAll(longSoundPath), 25},
        {"movie time scale 0", Patched(original, "mvhd", 16, 0), 50},
        {"movie time scale 1", Patched(original, "mvhd", 16, 1), 50},
        {"movie duration at the limit", Patched(original, "mvhd", 20, 0xFFFFFFFFu), 50},
        {"movie duration of one tick", Patched(original, "mvhd", 20, 1), 50},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.isEmpty());
        const QString path = dir.File(QStringLiteral("%1.mp4").arg(&c - cases));
        ASSERT_TRUE(WriteAll(path, c.bytes));
        VideoReader reader;
        Errors errors(reader);
        ASSERT_TRUE(reader.Open(path, 0)) << errors.texts.join('\n').toStdString();
        int num = 0, den = 0;
        ASSERT_TRUE(reader.FramerateRatio(0, num, den));
        EXPECT_EQ(num, 25);
        EXPECT_EQ(den, 1);
        EXPECT_EQ(reader.FrameCount(0), c.frames);
        for (const int frame : {c.frames - 1, 3, c.frames / 2})
        {
            const std::unique_ptr<ZImage> image = reader.ReadFrame(frame);
            EXPECT_EQ(VideoFixtures::FrameIndex(*image), frame);
        }
        EXPECT_TRUE(errors.texts.isEmpty()) << errors.texts.join('\n').toStdString();
    }
}

// A fragmented MP4 whose second fragment starts at a time near the end of the 64-bit
// range: refused by name, without an overflow on the way.
TEST(VideoCameraFiles, AFragmentTimeBeyondRepairIsRefusedByName)
{
    ScratchDir dir;
    VideoFixtures::Spec spec;
    spec.frames = 36;
    spec.keyint = 6;
    spec.extraOutputArgs = "-movflags frag_keyframe+empty_moov";
    const QString clean = dir.File("fragmented.mp4");
    QString log;
    ASSERT_TRUE(VideoFixtures::Make(spec, clean, &log)) << log.toStdString();
    const QByteArray original = ReadAll(clean);
    // tfdt version 1: version and flags, then the 64-bit decode time of the fragment.
    ASSERT_EQ(original.at(original.indexOf("tfdt") + 4), char(1));
    for (const uint64_t time : {uint64_t(0x7FFFFFFFFFFFFF00ull), uint64_t(0x8000000000000000ull),
                                uint64_t(0xFFFFFFFFFFFFFFFFull)})
    {
        SCOPED_TRACE(time);
        const QString path = dir.File(QStringLiteral("damaged-%1.mp4").arg(time, 0, 16));
        ASSERT_TRUE(WriteAll(path, Patched(original, "tfdt", 8, time, 8, 2)));
        VideoReader reader;
        Errors errors(reader);
        EXPECT_FALSE(reader.Open(path, 0));
        // "<file>: ...", or "Can't create decoding pipe for <file>" where the demuxer
        // gives up on it.
        ASSERT_FALSE(errors.texts.isEmpty());
        EXPECT_TRUE(errors.texts.first().contains(path)) << errors.texts.first().toStdString();
    }
}

// A phone's video whose rate changes on the way: 25 frames per second for a second,
// then 50, then 10 (2.9 s). Output instant t shows the frame whose own time is the
// latest at or before t, as ffmpeg times the frames; evenly timed files keep their rate.
TEST(VideoCameraFiles, AChangingRateIsShownAtEachFramesOwnTime)
{
    ScratchDir dir;
    const std::vector<int64_t> times = VideoFixtures::PhoneFrameTimesMs();
    const int n = int(times.size());
    for (const char* container : {"mp4", "mov", "mpegts"})
    {
        SCOPED_TRACE(container);
        const QString path = dir.File(QStringLiteral("phone.%1").arg(container));
        QString log;
        ASSERT_TRUE(VideoFixtures::WriteTimedClip(path, container, times, 1000, 12, &log)) << log.toStdString();
        const std::vector<double> ffprobe = FfprobeFrameTimes(path);
        ASSERT_EQ(int(ffprobe.size()), n);
        VideoReader reader;
        Errors errors(reader);
        ASSERT_TRUE(reader.Open(path, 0)) << errors.texts.join('\n').toStdString();
        ASSERT_EQ(reader.FrameCount(0), n);
        VideoFrameSource source;
        ASSERT_TRUE(reader.FramerateRatio(0, source.rateNum, source.rateDen));
        source.frameCount = n;
        VideoFrameSchedule::TakeFrameTimes(reader, source);
        ASSERT_TRUE(source.times);
        ASSERT_EQ(int(source.times->size()), n);
        for (int k = 0; k < n; ++k)
            ASSERT_NEAR(double((*source.times)[size_t(k)]) * double(source.timeNum) / double(source.timeDen),
                        ffprobe[size_t(k)], 1e-4)
                << k;
        // Rendered at the average rate, as the render takes the first video's.
        const VideoFrameSchedule schedule(0, source.rateNum, source.rateDen, {source});
        const int frames = schedule.FrameCount(10000);
        EXPECT_NEAR(frames, 2.9 * source.rateNum / source.rateDen, 1.0);
        ZImage image;
        for (int f = 0; f < frames; ++f)
        {
            const double t = double(f) * source.rateDen / source.rateNum;
            const int latest =
                int(std::upper_bound(ffprobe.begin(), ffprobe.end(), t + 1e-6) - ffprobe.begin()) - 1;
            ASSERT_EQ(VideoFrameSchedule::MoveTo(reader, schedule.SourceFrame(0, f)), 0) << f;
            ASSERT_TRUE(reader.ReadCurrentFrame(image));
            ASSERT_EQ(VideoFixtures::FrameIndex(image), latest) << "output frame " << f << " at " << t << " s";
        }
        EXPECT_TRUE(errors.texts.isEmpty()) << errors.texts.join('\n').toStdString();
    }
    // Evenly timed files, with an index or without, keep their rate's arithmetic.
    for (const char* name : {"even.mp4", "even.ts"})
    {
        SCOPED_TRACE(name);
        VideoFixtures::Spec spec;
        spec.frames = 30;
        spec.extraOutputArgs = QString(name).endsWith(".ts") ? "-f mpegts" : "";
        const QString path = dir.File(name);
        ASSERT_TRUE(VideoFixtures::Make(spec, path));
        VideoReader reader;
        ASSERT_TRUE(reader.Open(path, 0));
        VideoFrameSource source;
        VideoFrameSchedule::TakeFrameTimes(reader, source);
        EXPECT_FALSE(source.times);
    }
}

namespace
{
// ffprobe's declared (r_frame_rate) and average rates of the first video stream.
bool FfprobeRates(const QString& path, QString& declared, QString& average)
{
    QString out;
    if (!VideoFixtures::Run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                        "stream=r_frame_rate,avg_frame_rate", "-of", "csv=p=0", path},
                            &out))
        return false;
    const QStringList fields = out.trimmed().split('\n').constLast().split(',');
    if (fields.size() < 2)
        return false;
    declared = fields[0].trimmed();
    average = fields[1].trimmed();
    return true;
}
} // namespace

// A phone set to 25 fps that dropped frames on the way (every ninth, and a run of twelve),
// its time stamps kept: its rate is the 25 it was set to, as ffprobe declares it, not the
// average, and every frame shows at its own time. A phone whose rate truly changes keeps
// its average.
TEST(VideoCameraFiles, DroppedFramesKeepTheRateTheCameraWasSetTo)
{
    ScratchDir dir;
    for (const char* container : {"mp4", "mov", "ts"})
    {
        SCOPED_TRACE(container);
        VideoFixtures::Spec spec;
        spec.frames = 75;
        spec.extraOutputArgs = QStringLiteral("-vf select=not(eq(mod(n\\,9)\\,4))*not(between(n\\,30\\,41))"
                                              " -fps_mode passthrough%1")
                                   .arg(QString(container) == "ts" ? " -f mpegts" : "");
        const QString path = dir.File(QStringLiteral("dropped.%1").arg(container));
        QString log;
        ASSERT_TRUE(VideoFixtures::Make(spec, path, &log)) << log.toStdString();
        QString declared, average;
        ASSERT_TRUE(FfprobeRates(path, declared, average));
        ASSERT_EQ(declared, "25/1");
        const int n = FfprobeFrames(path);
        ASSERT_EQ(n, 75 - 18);
        const std::vector<double> ffprobe = FfprobeFrameTimes(path);
        ASSERT_EQ(int(ffprobe.size()), n);

        VideoReader reader;
        Errors errors(reader);
        ASSERT_TRUE(reader.Open(path, 0)) << errors.texts.join('\n').toStdString();
        VideoFrameSource source;
        ASSERT_TRUE(reader.FramerateRatio(0, source.rateNum, source.rateDen));
        EXPECT_EQ(QStringLiteral("%1/%2").arg(source.rateNum).arg(source.rateDen), declared)
            << "ffprobe's average " << average.toStdString();
        ASSERT_EQ(reader.FrameCount(0), n);
        source.frameCount = n;
        VideoFrameSchedule::TakeFrameTimes(reader, source);
        ASSERT_TRUE(source.times);
        ZImage image;
        for (int k = 0; k < n; ++k)
        {
            const double t = double((*source.times)[size_t(k)]) * double(source.timeNum) / double(source.timeDen);
            ASSERT_NEAR(t, ffprobe[size_t(k)], 1e-4) << k;
            ASSERT_EQ(reader.SeekFrame(k), 0) << k;
            ASSERT_TRUE(reader.ReadCurrentFrame(image));
            // The index drawn is the frame's place in the camera's 25 fps.
            ASSERT_EQ(VideoFixtures::FrameIndex(image), int(std::lround(t * 25.0))) << k;
        }
        EXPECT_TRUE(errors.texts.isEmpty()) << errors.texts.join('\n').toStdString();
    }

    const std::vector<int64_t> times = VideoFixtures::PhoneFrameTimesMs();
    const QString changing = dir.File("changing.mp4");
    ASSERT_TRUE(VideoFixtures::WriteTimedClip(changing, "mp4", times, 1000, 12));
    VideoReader reader;
    ASSERT_TRUE(reader.Open(changing, 0));
    int num = 0, den = 1;
    ASSERT_TRUE(reader.FramerateRatio(0, num, den));
    QString declared, average;
    ASSERT_TRUE(FfprobeRates(changing, declared, average));
    EXPECT_EQ(declared, "50/1");
    const QStringList fraction = average.split('/');
    ASSERT_EQ(fraction.size(), 2);
    EXPECT_NEAR(double(num) / den, fraction[0].toDouble() / fraction[1].toDouble(), 0.5);
}

// Frames a file holds but never shows are not frames of the video: the ones before the
// start of a trim (an edit list over a stream copy, as phones and editors cut), and the
// empty chunks of an AVI ("repeat the picture"). The count is what ffmpeg decodes, frame
// k is the k-th picture ffmpeg shows, and the last one can be read.
TEST(VideoCameraFiles, FramesThatAreNeverShownAreNotCounted)
{
    ScratchDir dir;
    VideoFixtures::Spec spec;
    spec.frames = 150; // 6 s, a keyframe every 2 s
    spec.keyint = 50;
    const QString source = dir.File("source.mp4");
    QString log;
    ASSERT_TRUE(VideoFixtures::Make(spec, source, &log)) << log.toStdString();
    VideoFixtures::Spec shortSpec;
    shortSpec.frames = 76;
    const QString shortSource = dir.File("short.mp4");
    ASSERT_TRUE(VideoFixtures::Make(shortSpec, shortSource, &log)) << log.toStdString();
    VideoFixtures::Spec mjpegSpec = shortSpec;
    mjpegSpec.videoCodec = "mjpeg";
    // One frame dropped with its time kept: the AVI holds an empty chunk in its place.
    mjpegSpec.extraOutputArgs = "-vf select=not(eq(n\\,40)) -fps_mode passthrough";
    ASSERT_TRUE(VideoFixtures::Make(mjpegSpec, dir.File("gap.avi"), &log)) << log.toStdString();
    const struct
    {
        const char* name;
        QStringList args; // ffmpeg's, for a copy of `from`
        QString from;
        int firstIndex; // shown by frame 0
    } cases[] = {
        {"trimmed.mp4", {"-ss", "0.5", "-i", source, "-t", "4", "-c", "copy"}, source, 12},
        {"trimmed_long.mp4", {"-ss", "1.5", "-i", source, "-t", "3", "-c", "copy"}, source, 37},
        {"copied.avi", {"-i", shortSource, "-c", "copy"}, shortSource, 0},
        {"gap.avi", {}, QString(), 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const QString path = dir.File(c.name);
        if (!c.args.isEmpty())
        {
            ASSERT_TRUE(VideoFixtures::Run("ffmpeg", QStringList{"-y", "-nostdin", "-v", "error"} << c.args << path, &log))
                << log.toStdString();
        }
        const int n = FfprobeFrames(path);
        ASSERT_GT(n, 0);
        VideoReader reader;
        Errors errors(reader);
        ASSERT_TRUE(reader.Open(path, 0)) << errors.texts.join('\n').toStdString();
        EXPECT_EQ(reader.FrameCount(0), n);
        int num = 0, den = 1;
        ASSERT_TRUE(reader.FramerateRatio(0, num, den));
        EXPECT_EQ(num, 25);
        EXPECT_EQ(den, 1);
        // The pictures ffmpeg shows, in order: the frame index each one carries.
        std::vector<int> shown;
        ZImage image;
        for (int k = 0; k < n; ++k)
        {
            ASSERT_EQ(k == 0 ? reader.SeekFrame(0) : reader.NextFrame(), 0) << k;
            ASSERT_TRUE(reader.ReadCurrentFrame(image));
            shown.push_back(VideoFixtures::FrameIndex(image));
        }
        EXPECT_TRUE(errors.texts.isEmpty()) << errors.texts.join('\n').toStdString();
        EXPECT_NE(reader.NextFrame(), 0);
        errors.texts.clear();
        EXPECT_GE(shown.front(), c.firstIndex - 1);
        EXPECT_LE(shown.front(), c.firstIndex + 1);
        // Each at the time ffmpeg shows it; the copy into AVI, whose last pictures
        // ffmpeg leaves untimed, shows the source's frames one after the other.
        const std::vector<double> times = FfprobeFrameTimes(path);
        ASSERT_EQ(int(times.size()), n);
        const bool timed = QString(c.name) != "copied.avi";
        for (int k = 0; k < n; ++k)
            ASSERT_EQ(shown[size_t(k)], shown.front() + (timed ? int(std::lround(times[size_t(k)] * 25.0)) : k)) << k;
        for (const int k : {n - 1, n / 2, 1, n - 2, 0})
        {
            SCOPED_TRACE(k);
            ASSERT_EQ(reader.SeekFrame(k), 0);
            ASSERT_TRUE(reader.ReadCurrentFrame(image));
            EXPECT_EQ(VideoFixtures::FrameIndex(image), shown[size_t(k)]);
        }
        EXPECT_TRUE(errors.texts.isEmpty()) << errors.texts.join('\n').toStdString();
    }
}

// Two recordings joined into one transport stream (cat a.ts b.ts, as a camera's segments
// are joined), whose stamps start again or jump on by an hour: read in file order, as
// ffmpeg plays them, the pictures and the sound alike. b's frames show 100 on; a click
// at 0.5 s of each recording's sound.
TEST(VideoCameraFiles, RecordingsJoinedIntoOneTransportStreamPlayInFileOrder)
{
    ScratchDir dir;
    const int rate = 48000;
    std::vector<int16_t> sound(size_t(4 * rate) * 2, 0);
    for (int i = 0; i < 400; ++i)
        for (int c = 0; c < 2; ++c)
            sound[(size_t(0.5 * rate) + size_t(i)) * 2 + size_t(c)] = int16_t((i % 2 ? 1 : -1) * 20000 * (400 - i) / 400);
    const struct
    {
        const char* name;
        const char* secondArgs;
    } cases[] = {
        {"restarted.ts", "-f mpegts"},
        {"jumped.ts", "-f mpegts -output_ts_offset 3600"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        VideoFixtures::Spec first;
        first.frames = 100;
        first.audioCodec = "aac";
        first.audio = sound;
        first.extraOutputArgs = "-f mpegts";
        VideoFixtures::Spec second = first;
        second.firstIndex = 100;
        second.extraOutputArgs = c.secondArgs;
        QString log;
        ASSERT_TRUE(VideoFixtures::Make(first, dir.File("a.ts"), &log)) << log.toStdString();
        ASSERT_TRUE(VideoFixtures::Make(second, dir.File("b.ts"), &log)) << log.toStdString();
        const QString path = dir.File(c.name);
        ASSERT_TRUE(WriteAll(path, ReadAll(dir.File("a.ts")) + ReadAll(dir.File("b.ts"))));
        ASSERT_EQ(FfprobeFrames(path), 200);
        VideoReader reader;
        Errors errors(reader);
        ASSERT_TRUE(reader.Open(path, 0)) << errors.texts.join('\n').toStdString();
        EXPECT_EQ(reader.FrameCount(0), 200);
        int num = 0, den = 1;
        ASSERT_TRUE(reader.FramerateRatio(0, num, den));
        EXPECT_EQ(num, 25);
        EXPECT_EQ(den, 1);
        VideoFrameSource source;
        VideoFrameSchedule::TakeFrameTimes(reader, source);
        EXPECT_FALSE(source.times) << "evenly timed once joined";
        ExpectEveryFrameReached(reader, 200);
        errors.texts.clear();
        // The sound runs on over the join: 8 s, the second click at 4.5 s.
        EXPECT_NEAR(VideoFixtures::SoundSeconds(path), 8.0, 0.05);
        EXPECT_NEAR(VideoFixtures::LoudestAt(path, 0.2, 0.8), 0.5, 0.003);
        EXPECT_NEAR(VideoFixtures::LoudestAt(path, 4.2, 4.8), 4.5, 0.003);
        // Sought into the second recording, at frame 110 (4.4 s): the click 0.1 s on.
        reader.SeekAudio(110, 0, 0);
        VideoDecodePipe* pipe = reader.Pipe();
        const int channels = pipe->PcmChannels();
        std::vector<int> loudness;
        while (int(loudness.size()) < pipe->OutputSampleRate() / 5)
        {
            const int got = pipe->ReadAudio(4096);
            ASSERT_GT(got, 0);
            for (int i = 0; i < got; ++i)
                loudness.push_back(std::abs(int(pipe->PcmData()[size_t(i) * size_t(channels)])));
        }
        const auto loudest = std::max_element(loudness.begin(), loudness.end());
        EXPECT_GT(*loudest, 5000);
        EXPECT_NEAR(double(loudest - loudness.begin()) / pipe->OutputSampleRate(), 0.1, 0.003);
        EXPECT_TRUE(errors.texts.isEmpty()) << errors.texts.join('\n').toStdString();
    }
}

// Three recordings joined into one transport stream (a camera that splits one long
// recording into three files, joined again): at each restart the stamps move on from
// where the earlier ones were moved to, so that the third recording follows the second
// instead of lying over it. 80 frames each (the frames show their index in 8 bits), c's
// show 160 on.
TEST(VideoCameraFiles, ThreeRecordingsJoinedIntoOneTransportStreamPlayInFileOrder)
{
    ScratchDir dir;
    const struct
    {
        const char* name;
        const char* thirdArgs;
    } cases[] = {
        {"restarted3.ts", "-f mpegts"},
        {"restarted_then_jumped.ts", "-f mpegts -output_ts_offset 3600"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        QByteArray joined;
        for (int segment = 0; segment < 3; ++segment)
        {
            VideoFixtures::Spec spec;
            spec.frames = 80;
            spec.firstIndex = 80 * segment;
            spec.extraOutputArgs = segment == 2 ? c.thirdArgs : "-f mpegts";
            const QString part = dir.File(QStringLiteral("part%1.ts").arg(segment));
            QString log;
            ASSERT_TRUE(VideoFixtures::Make(spec, part, &log)) << log.toStdString();
            joined += ReadAll(part);
        }
        const QString path = dir.File(c.name);
        ASSERT_TRUE(WriteAll(path, joined));
        ASSERT_EQ(FfprobeFrames(path), 240);
        VideoReader reader;
        Errors errors(reader);
        ASSERT_TRUE(reader.Open(path, 0)) << errors.texts.join('\n').toStdString();
        EXPECT_EQ(reader.FrameCount(0), 240);
        int num = 0, den = 1;
        ASSERT_TRUE(reader.FramerateRatio(0, num, den));
        EXPECT_EQ(num, 25);
        EXPECT_EQ(den, 1);
        VideoFrameSource source;
        VideoFrameSchedule::TakeFrameTimes(reader, source);
        EXPECT_FALSE(source.times) << "evenly timed once joined";
        ExpectEveryFrameReached(reader, 240);
    }
}
