// Camera files read as ffmpeg reads them, third round: odd widths, recordings cut short
// or never finished, files with more than one video track, and frame times whose
// unevenness hides among the last frames or in a regular drop pattern.
#include "support/VideoFixtures.h"
#include "TestSupport.h"

#include "ZImage/ZImage.h"
#include "video/read/VideoReader.h"
#include "video/workflow/VideoFrameSchedule.h"

#include <QtCore/QFile>
#include <QtCore/QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
struct Messages
{
    explicit Messages(ZMessageConnector& connector)
    {
        QObject::connect(&connector, &ZMessageConnector::errorMessage, [this](const QString& t) { errors << t; });
        QObject::connect(&connector, &ZMessageConnector::logMessage,
                         [this](const QString& t, const QVariant&) { logs << t; });
    }
    QStringList errors;
    QStringList logs;
};

bool Ffmpeg(const QStringList& args, QString* log)
{
    return VideoFixtures::Run("ffmpeg", QStringList{"-y", "-nostdin", "-v", "error"} << args, log);
}

// The frames ffmpeg decodes from the first video stream (or the one `select` names).
int FfprobeFrames(const QString& path, const QString& select = QStringLiteral("v:0"))
{
    QString out;
    if (!VideoFixtures::Run("ffprobe", {"-v", "quiet", "-select_streams", select, "-count_frames", "-show_entries",
                                        "stream=nb_read_frames", "-of", "csv=p=0", path},
                            &out))
        return -1;
    return out.trimmed().split('\n').constLast().section(',', 0, 0).trimmed().toInt();
}

// Presentation times of the first video stream's frames in display order, in seconds
// from the first one, as ffmpeg decodes them.
std::vector<double> FfprobeFrameTimes(const QString& path)
{
    QString out;
    std::vector<double> times;
    if (!VideoFixtures::Run("ffprobe", {"-v", "quiet", "-select_streams", "v:0", "-show_entries",
                                        "frame=best_effort_timestamp_time", "-of", "csv=p=0", path},
                            &out))
        return times;
    for (const QString& line : out.split('\n', Qt::SkipEmptyParts))
    {
        bool number = false;
        const double t = line.section(',', 0, 0).toDouble(&number);
        if (number)
            times.push_back(t);
    }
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

// The first frame of a video as ffmpeg shows it (turned as its matrix says), RGB24.
QByteArray FfmpegFirstFrame(const QString& path, QString* log)
{
    const QString raw = path + ".rgb";
    if (!Ffmpeg({"-i", path, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", raw}, log))
        return {};
    return ReadAll(raw);
}
} // namespace

// 8-bit 4:2:0 and 4:2:2 pictures whose width is 2 to 6 columns over a multiple of 16
// (the phones' 854 x 480, 1366 x 768): every column comes out as ffmpeg decodes it, also
// when the picture is turned. A flat white frame shows a black edge column at once.
TEST(VideoCameraFiles3, EveryColumnOfAnOddWidthIsDecoded)
{
    ScratchDir dir;
    const struct
    {
        int width;
        const char* format;
        int rotate;
    } cases[] = {
        {324, "yuv420p", 0}, {326, "yuv422p", 0}, {854, "yuv420p", 0},
        {330, "yuv420p", 0}, {336, "yuv420p", 0}, {326, "yuv420p", 90},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(QStringLiteral("%1 %2 %3").arg(c.width).arg(c.format).arg(c.rotate).toStdString());
        const int height = 16;
        const QString path = dir.File(QStringLiteral("white%1%2%3.mp4").arg(c.width).arg(c.format).arg(c.rotate));
        QString log;
        const QString coded = path + ".coded.mp4";
        ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", QStringLiteral("color=white:s=%1x%2:r=25").arg(c.width).arg(height),
                            "-frames:v", "1", "-c:v", "libx264", "-pix_fmt", c.format, coded},
                           &log))
            << log.toStdString();
        // A phone's portrait video: the coded picture turned by its display matrix.
        ASSERT_TRUE(Ffmpeg({"-i", coded, "-c", "copy", "-metadata:s:v:0", QStringLiteral("rotate=%1").arg(c.rotate),
                            path},
                           &log))
            << log.toStdString();
        const QByteArray ffmpeg = FfmpegFirstFrame(path, &log);
        const int shownWidth = c.rotate ? height : c.width;
        const int shownHeight = c.rotate ? c.width : height;
        ASSERT_EQ(ffmpeg.size(), shownWidth * shownHeight * 3) << log.toStdString();
        VideoReader reader;
        ASSERT_TRUE(reader.Open(path, 0));
        ZImage image;
        ASSERT_TRUE(reader.ReadCurrentFrame(image));
        ASSERT_EQ(image.Width(), shownWidth);
        ASSERT_EQ(image.Height(), shownHeight);
        for (int y = 0; y < shownHeight; ++y)
            for (int x = 0; x < shownWidth * 3; ++x)
            {
                const int ours = image.Line(y)[x];
                const int theirs = uint8_t(ffmpeg[(y * shownWidth) * 3 + x]);
                ASSERT_NEAR(ours, theirs, 2) << "column " << x / 3 << " row " << y;
            }
    }
}

// A phone at 25 fps that dropped every sixth frame, starting at frame 2 or at frame 0,
// its time stamps kept (90 kHz): its times are uneven, whatever the phase of the drop,
// and every frame shows at its own time on the camera's 25 fps.
TEST(VideoCameraFiles3, ARegularDropPatternIsReadAtEachFramesOwnTime)
{
    ScratchDir dir;
    for (const int phase : {2, 0, 5})
    {
        SCOPED_TRACE(phase);
        VideoFixtures::Spec spec;
        spec.frames = 250;
        spec.keyint = 50;
        spec.extraOutputArgs = QStringLiteral("-vf select=not(eq(mod(n\\,6)\\,%1)),setpts=PTS -fps_mode vfr"
                                              " -video_track_timescale 90000")
                                   .arg(phase);
        const QString path = dir.File(QStringLiteral("drop%1.mp4").arg(phase));
        QString log;
        ASSERT_TRUE(VideoFixtures::Make(spec, path, &log)) << log.toStdString();
        const std::vector<double> ffprobe = FfprobeFrameTimes(path);
        const int n = int(ffprobe.size());
        ASSERT_EQ(n, FfprobeFrames(path));
        ASSERT_LT(n, 250);
        VideoReader reader;
        Messages messages(reader);
        ASSERT_TRUE(reader.Open(path, 0)) << messages.errors.join('\n').toStdString();
        VideoFrameSource source;
        ASSERT_TRUE(reader.FramerateRatio(0, source.rateNum, source.rateDen));
        EXPECT_EQ(source.rateNum, 25);
        EXPECT_EQ(source.rateDen, 1);
        ASSERT_EQ(reader.FrameCount(0), n);
        source.frameCount = n;
        VideoFrameSchedule::TakeFrameTimes(reader, source);
        ASSERT_TRUE(source.times) << "taken as evenly timed";
        ASSERT_EQ(int(source.times->size()), n);
        ZImage image;
        for (int k = 0; k < n; ++k)
        {
            const double t = double((*source.times)[size_t(k)]) * double(source.timeNum) / double(source.timeDen);
            ASSERT_NEAR(t, ffprobe[size_t(k)], 1e-4) << k;
            ASSERT_EQ(k == 0 ? reader.SeekFrame(0) : reader.NextFrame(), 0) << k;
            ASSERT_TRUE(reader.ReadCurrentFrame(image));
            ASSERT_EQ(VideoFixtures::FrameIndex(image) - (phase == 0 ? 1 : 0), int(std::lround(t * 25.0))) << k;
        }
        EXPECT_TRUE(messages.errors.isEmpty()) << messages.errors.join('\n').toStdString();
    }
}

// Files with two video tracks: a small proxy before the main picture, one marked
// default beside another of the same size, and both lenses of a dual-lens camera. The
// main picture is read (the one ffmpeg's own choice of stream takes), and the reader
// says that the file holds another video track that is not used.
TEST(VideoCameraFiles3, TheMainVideoTrackIsReadAndTheOthersAreNamed)
{
    ScratchDir dir;
    VideoFixtures::Spec main;
    main.frames = 20;
    main.firstIndex = 100;
    VideoFixtures::Spec proxy = main;
    proxy.width = 64;
    proxy.height = 48;
    proxy.firstIndex = 0;
    VideoFixtures::Spec lens = main;
    lens.firstIndex = 0;
    QString log;
    ASSERT_TRUE(VideoFixtures::Make(main, dir.File("main.mp4"), &log)) << log.toStdString();
    ASSERT_TRUE(VideoFixtures::Make(proxy, dir.File("proxy.mp4"), &log)) << log.toStdString();
    ASSERT_TRUE(VideoFixtures::Make(lens, dir.File("lens.mp4"), &log)) << log.toStdString();
    const struct
    {
        const char* name;
        const char* first;
        const char* second;
        QStringList marks;
        int shown; // index drawn in frame 0 of the stream read
    } cases[] = {
        {"proxy_first.mp4", "proxy.mp4", "main.mp4", {}, 100},
        {"marked_second.mp4", "lens.mp4", "main.mp4", {"-disposition:v:0", "0", "-disposition:v:1", "default"}, 100},
        {"dual_lens.mov", "lens.mp4", "main.mp4", {}, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const QString path = dir.File(c.name);
        ASSERT_TRUE(Ffmpeg(QStringList{"-i", dir.File(c.first), "-i", dir.File(c.second), "-map", "0:v", "-map",
                                       "1:v", "-c", "copy"}
                               << c.marks << path,
                           &log))
            << log.toStdString();
        // ffmpeg's own pick of the video to show, as its first frame.
        const QString picked = path + ".picked.mp4";
        ASSERT_TRUE(Ffmpeg({"-i", path, "-frames:v", "1", "-c", "copy", picked}, &log)) << log.toStdString();
        VideoReader ffmpegs;
        ASSERT_TRUE(ffmpegs.Open(picked, 0));
        ZImage image;
        ASSERT_TRUE(ffmpegs.ReadCurrentFrame(image));
        ASSERT_EQ(VideoFixtures::FrameIndex(image), c.shown);

        VideoReader reader;
        Messages messages(reader);
        ASSERT_TRUE(reader.Open(path, 0)) << messages.errors.join('\n').toStdString();
        EXPECT_EQ(reader.FrameCount(0), 20);
        ASSERT_EQ(reader.SeekFrame(7), 0);
        ASSERT_TRUE(reader.ReadCurrentFrame(image));
        EXPECT_EQ(image.Width(), VideoFixtures::Width);
        EXPECT_EQ(VideoFixtures::FrameIndex(image), c.shown + 7);
        EXPECT_TRUE(messages.errors.isEmpty()) << messages.errors.join('\n').toStdString();
        ASSERT_EQ(messages.logs.size(), 1);
        EXPECT_EQ(messages.logs[0], QStringLiteral("%1 holds 2 video tracks; only the main one is used").arg(path));
    }
    // One video track: nothing said.
    VideoReader reader;
    Messages messages(reader);
    ASSERT_TRUE(reader.Open(dir.File("main.mp4"), 0));
    EXPECT_TRUE(messages.logs.isEmpty());
}

namespace
{
// Every frame of an open reader, stepped from 0 and sought from the end, shows the
// index ffmpeg's frame of that place shows: `shown` (frame k shows shown[k]).
void ExpectFramesAsShown(VideoReader& reader, const std::vector<int>& shown)
{
    const int n = int(shown.size());
    ASSERT_EQ(reader.FrameCount(0), n);
    ZImage image;
    for (int k = 0; k < n; ++k)
    {
        ASSERT_EQ(k == 0 ? reader.SeekFrame(0) : reader.NextFrame(), 0) << k;
        ASSERT_EQ(reader.CurrentFrame(), k);
        ASSERT_TRUE(reader.ReadCurrentFrame(image));
        ASSERT_EQ(VideoFixtures::FrameIndex(image), shown[size_t(k)]) << "stepped to " << k;
    }
    EXPECT_NE(reader.NextFrame(), 0);
    for (const int k : {n - 1, n - 2, n / 2, 0, n - 3})
    {
        ASSERT_EQ(reader.SeekFrame(k), 0) << k;
        ASSERT_TRUE(reader.ReadCurrentFrame(image));
        ASSERT_EQ(VideoFixtures::FrameIndex(image), shown[size_t(k)]) << "sought " << k;
    }
    EXPECT_NE(reader.SeekFrame(n), 0);
}
} // namespace

// Recordings cut short (the card pulled, the battery dead): an MOV with its index in
// front cut at 70 %, a fragmented MP4 cut inside its last fragment, an MJPEG AVI cut
// before its index. Counted as ffmpeg reads them, every frame there is read, and the
// frames the index lists beyond the end of the file are not frames of the video.
TEST(VideoCameraFiles3, ARecordingCutShortCountsTheFramesThatCanBeRead)
{
    ScratchDir dir;
    VideoFixtures::Spec h264;
    h264.frames = 150;
    VideoFixtures::Spec mjpeg = h264;
    mjpeg.videoCodec = "mjpeg";
    const struct
    {
        const char* name;
        VideoFixtures::Spec spec;
        const char* args;
        double keep; // of the bytes before "idx1" when `index`, else of the file
        int cut;     // bytes cut off the end, after `keep`
        bool index;
    } cases[] = {
        {"front_index.mov", h264, "-movflags +faststart", 0.7, 0, false},
        {"fragments.mp4", h264, "-movflags +frag_keyframe+empty_moov", 1.0, 300, false},
        {"mjpeg.avi", mjpeg, "", 0.72, 0, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        VideoFixtures::Spec spec = c.spec;
        spec.extraOutputArgs = c.args;
        const QString whole = dir.File(QStringLiteral("whole_%1").arg(c.name));
        QString log;
        ASSERT_TRUE(VideoFixtures::Make(spec, whole, &log)) << log.toStdString();
        const QByteArray bytes = ReadAll(whole);
        const qsizetype end = c.index ? bytes.lastIndexOf("idx1") : bytes.size();
        ASSERT_GT(end, 0);
        const QString path = dir.File(c.name);
        ASSERT_TRUE(WriteAll(path, bytes.left(qsizetype(double(end) * c.keep) - c.cut)));
        const int n = FfprobeFrames(path);
        ASSERT_GT(n, 10);
        ASSERT_LT(n, 150);
        // The pictures ffmpeg shows, by their times: a cut among reordered pictures
        // may leave a hole before the last ones.
        const std::vector<double> times = FfprobeFrameTimes(path);
        ASSERT_EQ(int(times.size()), n);
        std::vector<int> shown;
        for (const double t : times)
            shown.push_back(int(std::lround(t * 25.0)));
        VideoReader reader;
        Messages messages(reader);
        ASSERT_TRUE(reader.Open(path, 0)) << messages.errors.join('\n').toStdString();
        int num = 0, den = 1;
        ASSERT_TRUE(reader.FramerateRatio(0, num, den));
        EXPECT_EQ(num, 25);
        EXPECT_EQ(den, 1);
        ExpectFramesAsShown(reader, shown);
    }
}

// A recording never finished: an MP4 whose index was never written (its media data
// there, its size left open or not) and an empty file are refused with the reason.
TEST(VideoCameraFiles3, AnUnfinishedRecordingIsRefusedWithItsReason)
{
    ScratchDir dir;
    VideoFixtures::Spec spec;
    spec.frames = 12;
    const QString finished = dir.File("finished.mp4");
    QString log;
    ASSERT_TRUE(VideoFixtures::Make(spec, finished, &log)) << log.toStdString();
    const QByteArray bytes = ReadAll(finished);
    const qsizetype moov = bytes.indexOf("moov") - 4;
    const qsizetype mdat = bytes.indexOf("mdat") - 4;
    ASSERT_GT(moov, mdat);
    ASSERT_GT(mdat, 0);
    QByteArray openSize = bytes.left(moov);
    openSize.replace(mdat, 4, QByteArray(4, '\0'));
    const struct
    {
        const char* name;
        QByteArray bytes;
        const char* reason;
    } cases[] = {
        {"no_index.mp4", bytes.left(moov), "the recording has no index: it was not finished"},
        {"open_size.mp4", openSize, "the recording has no index: it was not finished"},
        {"empty.mp4", QByteArray(), "the file is empty"},
        {"garbage.mp4", QByteArray(4000, 'x'), nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const QString path = dir.File(c.name);
        ASSERT_TRUE(WriteAll(path, c.bytes));
        // ffmpeg refuses them too.
        EXPECT_FALSE(VideoFixtures::Run("ffprobe", {"-v", "error", path}));
        VideoReader reader;
        Messages messages(reader);
        EXPECT_FALSE(reader.Open(path, 0));
        ASSERT_EQ(messages.errors.size(), 1);
        const QString expected = QStringLiteral("Can't create decoding pipe for %1").arg(path);
        EXPECT_EQ(messages.errors[0], c.reason ? expected + ": " + c.reason : expected);
    }
}

// Frames dropped only among the last ones, where the decoding times, which lag the
// pictures by the decoder's delay, step evenly: a gap of eight frames before the last
// two, and the next to last frame alone. Each frame shows at its own time: stepping
// never runs past the count, and the last frame is the last one ffmpeg shows.
TEST(VideoCameraFiles3, AGapAmongTheLastFramesIsSeen)
{
    ScratchDir dir;
    for (const char* select : {"lt(n\\,90)+gt(n\\,97)", "not(eq(n\\,98))"})
    {
        SCOPED_TRACE(select);
        VideoFixtures::Spec spec;
        spec.frames = 100;
        spec.extraOutputArgs = QStringLiteral("-vf select=%1 -fps_mode passthrough").arg(select);
        const QString path = dir.File("tail.mp4");
        QString log;
        ASSERT_TRUE(VideoFixtures::Make(spec, path, &log)) << log.toStdString();
        const std::vector<double> times = FfprobeFrameTimes(path);
        ASSERT_LT(times.size(), 100u);
        std::vector<int> shown;
        for (const double t : times)
            shown.push_back(int(std::lround(t * 25.0)));
        VideoReader reader;
        Messages messages(reader);
        ASSERT_TRUE(reader.Open(path, 0)) << messages.errors.join('\n').toStdString();
        VideoFrameSource source;
        ASSERT_TRUE(reader.FramerateRatio(0, source.rateNum, source.rateDen));
        EXPECT_EQ(source.rateNum, 25);
        source.frameCount = int(times.size());
        VideoFrameSchedule::TakeFrameTimes(reader, source);
        ASSERT_TRUE(source.times) << "taken as evenly timed";
        ASSERT_EQ(source.times->size(), times.size());
        for (size_t k = 0; k < times.size(); ++k)
            ASSERT_NEAR(double((*source.times)[k]) * double(source.timeNum) / double(source.timeDen), times[k], 1e-4)
                << k;
        ExpectFramesAsShown(reader, shown);
        EXPECT_TRUE(messages.errors.isEmpty() || messages.errors.constLast().contains("not"))
            << messages.errors.join('\n').toStdString();
    }
}

// H.264 stream-copied into AVI (`-c copy x.avi`), short and long, with and without
// sound: the rate is the 25 ffprobe gives, however short the clip.
TEST(VideoCameraFiles3, AShortClipCopiedIntoAviKeepsItsRate)
{
    ScratchDir dir;
    const struct
    {
        int frames;
        const char* sound;
    } cases[] = {{15, ""}, {15, "aac"}, {250, ""}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(c.frames).arg(c.sound).toStdString());
        VideoFixtures::Spec spec;
        spec.frames = c.frames;
        spec.audioCodec = c.sound;
        const QString source = dir.File("source.mp4");
        QString log;
        ASSERT_TRUE(VideoFixtures::Make(spec, source, &log)) << log.toStdString();
        const QString path = dir.File("copied.avi");
        ASSERT_TRUE(Ffmpeg({"-i", source, "-c", "copy", path}, &log)) << log.toStdString();
        QString rate;
        ASSERT_TRUE(VideoFixtures::Run("ffprobe", {"-v", "quiet", "-select_streams", "v:0", "-show_entries",
                                                   "stream=r_frame_rate", "-of", "csv=p=0", path},
                                       &rate));
        ASSERT_EQ(rate.trimmed(), "25/1");
        VideoReader reader;
        Messages messages(reader);
        ASSERT_TRUE(reader.Open(path, 0)) << messages.errors.join('\n').toStdString();
        int num = 0, den = 1;
        ASSERT_TRUE(reader.FramerateRatio(0, num, den));
        EXPECT_EQ(QStringLiteral("%1/%2").arg(num).arg(den), "25/1");
        EXPECT_EQ(reader.FrameCount(0), FfprobeFrames(path));
    }
}
