/*
 * Decodes generated clips with VideoReader and its pipe, and checks counts, seeks, pixels, sound
 * and error texts. The pictures carry their own index, which VideoFixtures::FrameIndex reads back,
 * so a test learns which frame was really decoded instead of relying on the reader's own position.
 * Sound is a known ramp whose values tell the position. SetUpTestSuite makes the shared clips
 * once; tests that need other files add them to the same folder under names of their own. ErrorLog
 * gathers the messages a reader sends, and it is attached before Open because opening can already
 * fail.
 */
#include "support/TimedClip.h"
#include "support/VideoFixtures.h"
#include "TestSupport.h"

#include "ZImage/ZImage.h"
#include "video/read/VideoReader.h"

#include <QtCore/QFile>
#include <QtCore/QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace
{
// Source sound of the PCM fixtures: channel 0 counts up, channel 1 counts down.
int16_t RampSample(int64_t i, int channel)
{
    // Runs from -15000 to 14999 and repeats after 30000 samples, so the negated value still fits
    // 16 bits and a shift of less than 30000 samples changes the result. Sample 0 is -15000 on
    // channel 0 and 15000 on channel 1.
    const int v = int(i % 30000) - 15000;
    return int16_t(channel == 0 ? v : -v);
}

// Interleaved: sample i of channel c lies at i * channels + c. The count is given per channel, so
// 100 frames in stereo make 200 values.
std::vector<int16_t> Ramp(int64_t frames, int channels)
{
    std::vector<int16_t> samples(size_t(frames) * size_t(channels));
    for (int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples[size_t(i) * size_t(channels) + size_t(c)] = RampSample(i, c);
    return samples;
}

// Pairs a clip's recipe with the answers expected from the reader. The expected frame count is
// taken from spec.frames and is not stored a second time.
struct Fixture
{
    const char* name;
    VideoFixtures::Spec spec;
    double fps;
    // Expected from Pal(): 1 for the clips at 25 frames per second, 0 for the one at 30000/1001.
    int pal;
};

class VideoReaderTest : public ::testing::Test
{
protected:
    // Runs once ahead of the suite's tests, because encoding the clips anew for each test would be
    // slow. The folder has to be created first, since Path() goes through s_dir.
    static void SetUpTestSuite()
    {
        s_dir = new ScratchDir;
        VideoFixtures::Spec h264;
        h264.audioCodec = "aac";
        // Gets no audio codec; the test of a video without sound depends on that.
        VideoFixtures::Spec ntsc;
        ntsc.rate = "30000/1001";
        ntsc.frames = 30;
        VideoFixtures::Spec mov;
        mov.frames = 20;
        mov.audioCodec = "pcm_s16le";
        // 1920 samples belong to one picture: 48000 a second divided by 25. Twenty pictures make
        // 38400 samples per channel, and the sound test relies on this total.
        mov.audio = Ramp(20 * 1920, 2);
        VideoFixtures::Spec avi;
        avi.videoCodec = "mjpeg";
        avi.frames = 20;
        VideoFixtures::Spec ts;
        ts.frames = 30;
        ts.extraOutputArgs = "-f mpegts";
        s_fixtures = new std::vector<Fixture>{
            {"h264.mp4", h264, 25.0, 1},
            {"ntsc.mp4", ntsc, 30000.0 / 1001.0, 0},
            {"pcm.mov", mov, 25.0, 1},
            {"mjpeg.avi", avi, 25.0, 1},
            {"h264.ts", ts, 25.0, 1},
        };
        for (const Fixture& f : *s_fixtures)
        {
            QString log;
            ASSERT_TRUE(VideoFixtures::Make(f.spec, Path(f.name), &log)) << f.name << ": " << log.toStdString();
        }
    }
    // The pointers are cleared after the delete, so nothing stale is left if the suite is set up
    // again in the same process.
    static void TearDownTestSuite()
    {
        delete s_fixtures;
        s_fixtures = nullptr;
        delete s_dir;
        s_dir = nullptr;
    }
    static QString Path(const QString& name) { return s_dir->File(name); }

    // Static, because GoogleTest builds a new fixture object for each test while the clips are
    // shared by all of them.
    static ScratchDir* s_dir;
    static std::vector<Fixture>* s_fixtures;
};

ScratchDir* VideoReaderTest::s_dir = nullptr;
std::vector<Fixture>* VideoReaderTest::s_fixtures = nullptr;

// Collects every error text of a reader.
struct ErrorLog
{
    // The slot captures this and the connection has no context object, so the log must not be
    // moved or copied and has to stay alive while the reader can report errors.
    explicit ErrorLog(ZMessageConnector& connector)
    {
        QObject::connect(&connector, &ZMessageConnector::errorMessage, [this](const QString& t) { texts << t; });
    }
    QStringList texts;
};

TEST_F(VideoReaderTest, EveryContainerOpensCountsAndSeeksEveryFrameInAnyOrder)
{
    for (const Fixture& f : *s_fixtures)
    {
        SCOPED_TRACE(f.name);
        VideoReader reader;
        ErrorLog errors(reader);
        ASSERT_TRUE(reader.Open(Path(f.name), 0));
        // The count must match the recipe exactly, also for the transport stream, a container that
        // carries no table of its frames.
        EXPECT_EQ(reader.FrameCount(0), f.spec.frames);
        EXPECT_NEAR(reader.Framerate(0), f.fps, 1e-9);
        EXPECT_EQ(reader.Pal(0), f.pal);
        EXPECT_EQ(reader.FrameWidth(), VideoFixtures::Width);
        EXPECT_EQ(reader.FrameHeight(), VideoFixtures::Height);
        ASSERT_NE(reader.FramePlane(), nullptr);

        ZImage image;
        // Open leaves the first frame current, so it can be read without a seek or a step.
        ASSERT_TRUE(reader.ReadCurrentFrame(image));
        EXPECT_EQ(VideoFixtures::FrameIndex(image), 0);

        std::vector<int> order(size_t(f.spec.frames));
        for (int i = 0; i < f.spec.frames; ++i)
            order[size_t(i)] = i;
        // A fixed seed repeats the same order on each run, so a failing seek can be reproduced.
        std::shuffle(order.begin(), order.end(), std::mt19937(1234));
        for (int frame : order)
        {
            // Seeks and steps return 0 for success, so the value is compared and not taken as a
            // truth value.
            ASSERT_EQ(reader.SeekFrame(frame), 0) << frame;
            ASSERT_TRUE(reader.ReadCurrentFrame(image));
            ASSERT_EQ(VideoFixtures::FrameIndex(image), frame);
            EXPECT_EQ(reader.CurrentFrame(), frame);
        }
        // Stepping from the start reaches every frame in turn, then reports the end.
        ASSERT_EQ(reader.SeekFrame(0), 0);
        for (int frame = 1; frame < f.spec.frames; ++frame)
        {
            ASSERT_EQ(reader.NextFrame(0), 0) << frame;
            ASSERT_TRUE(reader.ReadCurrentFrame(image));
            ASSERT_EQ(VideoFixtures::FrameIndex(image), frame);
        }
        // Checked before the step past the last frame, which has to fail and add a message.
        EXPECT_TRUE(errors.texts.isEmpty()) << errors.texts.join("; ").toStdString();
        EXPECT_NE(reader.NextFrame(0), 0);
        EXPECT_FALSE(errors.texts.isEmpty());
    }
}

TEST_F(VideoReaderTest, SeekThenNextGivesTheFollowingFrame)
{
    VideoReader reader;
    ASSERT_TRUE(reader.Open(Path("h264.mp4"), 0));
    ASSERT_EQ(reader.SeekFrame(10, 0), 0);
    // Frame 10 is not read in between: the step must count from the position of the seek, not from
    // the last picture taken out.
    ASSERT_EQ(reader.NextFrame(0), 0);
    ZImage image;
    ASSERT_TRUE(reader.ReadCurrentFrame(image));
    EXPECT_EQ(VideoFixtures::FrameIndex(image), 11);
    // Backwards across groups of pictures, then one step.
    ASSERT_EQ(reader.SeekFrame(3, 0), 0);
    ASSERT_EQ(reader.NextFrame(0), 0);
    ASSERT_TRUE(reader.ReadCurrentFrame(image));
    EXPECT_EQ(VideoFixtures::FrameIndex(image), 4);
}

// A pause in the time stamps (a camera that dropped frames) or a rate that changes on the
// way: frame k is the k-th picture of the stream whatever its time, for seeks in any
// order, for steps across the pause, and for the count.
TEST_F(VideoReaderTest, FramesAreCountedInTheStreamWhereTheTimeStampsAreIrregular)
{
    std::vector<int64_t> faster; // 20 frames at 25 per second, then 20 at 50 (in ms)
    // Frame 19 shows at 760 ms, frame 20 at 800 and frame 21 at 820. The last one, 39, shows at
    // 1180 ms, where counting at 25 per second would give about 29, so an index derived from the
    // time and one rate goes wrong.
    for (int i = 0; i < 40; ++i)
        faster.push_back(i < 20 ? 40 * i : 800 + 20 * (i - 20));
    const struct
    {
        const char* name;
        const char* container;
        std::vector<int64_t> times;
        // Units of the times per second. With 1000 they are milliseconds; with 25 one unit lasts
        // as long as one frame.
        int timeScale;
        int before; // a frame followed by a longer pause, or by the change of rate
    } cases[] = {
        {"gap.mp4", "mp4", VideoFixtures::TimesWithGap(40, 11, 7), 25, 11},
        {"long_gap.mov", "mov", VideoFixtures::TimesWithGap(30, 3, 60), 25, 3},
        {"faster.mp4", "mp4", faster, 1000, 19},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        QString log;
        ASSERT_TRUE(VideoFixtures::WriteTimedClip(Path(c.name), c.container, c.times, c.timeScale, 12, &log))
            << log.toStdString();
        const int n = int(c.times.size());
        VideoReader reader;
        ErrorLog errors(reader);
        ASSERT_TRUE(reader.Open(Path(c.name), 0));
        EXPECT_EQ(reader.FrameCount(0), n);
        std::vector<int> order(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            order[size_t(i)] = i;
        std::shuffle(order.begin(), order.end(), std::mt19937(5));
        for (int frame : order)
        {
            // Seeks and reads in one call and gives a new picture each time, so no pixels can be
            // left over from the frame before.
            std::unique_ptr<ZImage> image = reader.ReadFrame(frame, 0);
            ASSERT_FALSE(image->IsEmpty()) << frame;
            EXPECT_EQ(VideoFixtures::FrameIndex(*image), frame);
        }
        // Steps across the pause, from a seek and from the start.
        ZImage image;
        // Lands on the last frame ahead of the irregular place, so the single step that follows
        // has to cross it.
        ASSERT_EQ(reader.SeekFrame(c.before, 0), 0);
        ASSERT_EQ(reader.NextFrame(0), 0);
        ASSERT_TRUE(reader.ReadCurrentFrame(image));
        EXPECT_EQ(VideoFixtures::FrameIndex(image), c.before + 1);
        ASSERT_EQ(reader.SeekFrame(0, 0), 0);
        for (int i = 1; i < n; ++i)
        {
            ASSERT_EQ(reader.NextFrame(0), 0) << i;
            ASSERT_TRUE(reader.ReadCurrentFrame(image));
            ASSERT_EQ(VideoFixtures::FrameIndex(image), i);
        }
        EXPECT_TRUE(errors.texts.isEmpty()) << errors.texts.join('\n').toStdString();
        // Nothing after the last frame.
        EXPECT_NE(reader.NextFrame(0), 0);
        // Valid indices end at n - 1; n itself is the first one to be refused.
        EXPECT_NE(reader.SeekFrame(n, 0), 0);
    }
}

TEST_F(VideoReaderTest, ReadFrameGivesThatFrameOrAnEmptyPictureAfterAFailedSeek)
{
    VideoReader reader;
    ErrorLog errors(reader);
    ASSERT_TRUE(reader.Open(Path("h264.mp4"), 0));
    // The returned pointer is dereferenced without a check throughout: failure is told by an empty
    // picture, not by a null pointer.
    std::unique_ptr<ZImage> image = reader.ReadFrame(25, 0);
    ASSERT_FALSE(image->IsEmpty());
    EXPECT_EQ(VideoFixtures::FrameIndex(*image), 25);
    // -1 first, while frame 25 is still current: the pipe refuses it without
    // dropping its frame, so only the reader's own check keeps the picture empty.
    for (int frame : {-1, 40, 1000})
    {
        SCOPED_TRACE(frame);
        // Cleared in each round, so that each bad index has to bring its own message and can't
        // pass on an earlier one.
        errors.texts.clear();
        image = reader.ReadFrame(frame, 0);
        // Never the previous frame under the wrong index.
        EXPECT_TRUE(image->IsEmpty());
        EXPECT_FALSE(errors.texts.isEmpty());
    }
    // The reader recovers with the next good seek.
    image = reader.ReadFrame(5, 0);
    EXPECT_EQ(VideoFixtures::FrameIndex(*image), 5);
}

TEST_F(VideoReaderTest, ColoursComeOutRedFirst)
{
    // Two different codecs, so the order of the colours is not proved for one decoder alone.
    for (const char* name : {"h264.mp4", "mjpeg.avi"})
    {
        SCOPED_TRACE(name);
        VideoReader reader;
        ASSERT_TRUE(reader.Open(Path(name), 0));
        ZImage image;
        ASSERT_TRUE(reader.ReadCurrentFrame(image));
        EXPECT_EQ(image.Type(), ZImage::RGB);
        EXPECT_EQ(image.BitsPerComponent(), 8);
        double r = 0, g = 0, b = 0;
        VideoFixtures::BandColour(image, r, g, b);
        // Lossy compression and the conversion from the video's colour space shift the values a
        // little, hence a tolerance instead of equality.
        EXPECT_NEAR(r, VideoFixtures::BandRed, 6.0);
        EXPECT_NEAR(g, VideoFixtures::BandGreen, 6.0);
        EXPECT_NEAR(b, VideoFixtures::BandBlue, 6.0);
    }
    // A grey reader gives one byte a pixel.
    VideoReader grey(VideoFourCC::Y800);
    ASSERT_TRUE(grey.Open(Path("h264.mp4"), 0));
    ZImage image;
    ASSERT_TRUE(grey.ReadCurrentFrame(image));
    EXPECT_EQ(image.Type(), ZImage::Grey);
    EXPECT_LT(image.Line(4)[4], 40);                    // the black blocks of frame 0
    EXPECT_NEAR(image.Line(image.Height() - 8)[8], 122, 8); // the band's luma
}

// Frames of widths the scaler can write straight into the picture, and of others that go
// through the reader's own buffer: the same pixels as the packed conversion, every byte,
// in every layout; a conversion straight into rows of the wrong size is refused.
TEST_F(VideoReaderTest, FramesConvertStraightIntoThePictureWithTheSamePixels)
{
    struct Case
    {
        int width, height;
    };
    // 128 and 144 are multiples of 16, the other widths are not. The heights vary as well, so the
    // number of rows is tested along with their length.
    const Case cases[] = {{128, 96}, {144, 34}, {130, 96}, {118, 50}, {100, 98}};
    for (const Case& c : cases)
    {
        VideoFixtures::Spec spec;
        spec.frames = 3;
        spec.width = c.width;
        spec.height = c.height;
        const QString path = Path(QStringLiteral("size%1x%2.mp4").arg(c.width).arg(c.height));
        QString log;
        ASSERT_TRUE(VideoFixtures::Make(spec, path, &log)) << log.toStdString();
        // The pixel layout is fixed when the reader is constructed, so each layout needs a reader
        // of its own.
        for (unsigned fourcc : {VideoFourCC::RGB3, VideoFourCC::RGBA, VideoFourCC::Y800})
        {
            SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", " << VideoFourCC::BytesPerPixel(fourcc)
                                            << " bytes a pixel");
            VideoReader reader(fourcc);
            ASSERT_TRUE(reader.Open(path, 0));
            ZImage image;
            for (int frame = 0; frame < 3; ++frame)
            {
                ASSERT_TRUE(reader.ReadCurrentFrame(image));
                std::vector<uint8_t> packed;
                int w = 0, h = 0;
                // Reading the current frame doesn't move on, so this converts the same frame a
                // second time, into a buffer without gaps between rows, and serves as the
                // reference.
                ASSERT_EQ(reader.Pipe()->ConvertFrame(fourcc, packed, w, h), 0);
                ASSERT_EQ(image.Width(), w);
                ASSERT_EQ(image.Height(), h);
                // Bytes of real pixels in a row; at 130 pixels in Y800 that is 130. A picture may
                // pad its lines, so rows are compared one at a time: through Line(y) in the
                // picture, at y * row in the packed buffer.
                const size_t row = size_t(w) * size_t(VideoFourCC::BytesPerPixel(fourcc));
                for (int y = 0; y < h; ++y)
                {
                    ASSERT_TRUE(std::equal(image.Line(y), image.Line(y) + row, packed.data() + size_t(y) * row)) << "row " << y;
                }
                // No step after the third frame, as the clip ends there and NextFrame would fail.
                if (frame < 2)
                {
                    ASSERT_EQ(reader.NextFrame(), 0);
                }
            }
            // Made in RGBA and 16 pixels wider than the video, so its memory is big enough for
            // whichever layout is asked for. The calls must be refused because of the size they
            // state, not for lack of room.
            ZImage wrong;
            wrong.Create(c.width + 16, c.height, ZImage::RGBA, 8, true);
            EXPECT_NE(reader.Pipe()->ConvertFrameInto(fourcc, wrong.Data(), wrong.BytesPerLine(), c.width + 16, c.height), 0);
            // Here the stated size is the right one, but a width that is no multiple of
            // ConvertBlock can't be converted in place. For such videos ReadCurrentFrame takes the
            // way through the reader's own buffer.
            if (c.width % VideoDecodePipe::ConvertBlock != 0)
            {
                EXPECT_NE(reader.Pipe()->ConvertFrameInto(fourcc, wrong.Data(), wrong.BytesPerLine(), c.width, c.height), 0);
            }
        }
    }
}

TEST_F(VideoReaderTest, ThePictureIsReusedWhileTheSizeFits)
{
    VideoReader reader;
    ASSERT_TRUE(reader.Open(Path("h264.mp4"), 0));
    ZImage image;
    ASSERT_TRUE(reader.ReadCurrentFrame(image));
    const uint8_t* pixels = image.Data();
    ASSERT_EQ(reader.NextFrame(0), 0);
    ASSERT_TRUE(reader.ReadCurrentFrame(image));
    // The same address shows that the second read filled the existing memory; a new allocation for
    // each frame would be costly when playing a video.
    EXPECT_EQ(image.Data(), pixels);

    // Too small for a frame, so the read has to give the picture the video's size. One step has
    // been made since Open, hence index 1 in the check below.
    ZImage other;
    other.Create(16, 8, ZImage::RGB, 8, true);
    ASSERT_TRUE(reader.ReadCurrentFrame(other));
    EXPECT_EQ(other.Width(), VideoFixtures::Width);
    EXPECT_EQ(other.Height(), VideoFixtures::Height);
    EXPECT_EQ(VideoFixtures::FrameIndex(other), 1);
}

TEST_F(VideoReaderTest, FilesThatAreNoUsableVideoFailWithAMessage)
{
    const QString missing = Path("missing.mp4");
    const QString empty = Path("empty.mp4");
    const QString garbage = Path("garbage.mp4");
    const QString cut = Path("cut.mp4");
    // FFmpeg can take text before a colon for a protocol. The name has to be handled as that of a
    // file, and as none exists it gets the same plain message as the missing one.
    const QString colon = Path("http:evil.mp4");
    // Raw H.264 streams carry no time stamps to find their frames by.
    const QString raw = Path("raw.h264");
    const QString raw264 = Path("raw.264");
    for (const QString& path : {raw, raw264})
    {
        QString log;
        ASSERT_TRUE(VideoFixtures::WriteTimedClip(path, "h264", VideoFixtures::TimesWithGap(20, 0, 0), 25, 12, &log))
            << log.toStdString();
    }
    {
        // Opening for writing is enough to create the file, with a length of zero.
        QFile f(empty);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    {
        QFile f(garbage);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Seeded, so the noise is the same on each run and can't turn into something a demuxer
        // accepts by chance on one of them.
        std::mt19937 random(7);
        QByteArray bytes(200000, 0);
        for (char& c : bytes)
            c = char(random());
        f.write(bytes);
    }
    {
        // The index is written last: half the file has none.
        QFile source(Path("h264.mp4"));
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        const QByteArray bytes = source.readAll();
        QFile f(cut);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes.left(bytes.size() / 2));
    }
    VideoFixtures::Spec audioOnly;
    // Without a video codec the clip holds sound alone. It is a valid file, so the complaint is
    // about the stream and not about the pipe.
    audioOnly.videoCodec.clear();
    audioOnly.audioCodec = "aac";
    const QString sound = Path("sound.mp4");
    ASSERT_TRUE(VideoFixtures::Make(audioOnly, sound));

    const QString notRead =
        "raw H.264 video files are not read; videos are read from MP4, MOV, AVI and MPEG transport streams";
    // %1 stands for the path. Where the cause can be told, it follows after a colon; the missing
    // file and the random bytes get the bare sentence.
    const struct
    {
        QString path;
        QString message;
    } cases[] = {
        {missing, "Can't create decoding pipe for %1"},
        {empty, "Can't create decoding pipe for %1: the file is empty"},
        {garbage, "Can't create decoding pipe for %1"},
        {cut, "Can't create decoding pipe for %1: the recording has no index: it was not finished"},
        {colon, "Can't create decoding pipe for %1"},
        {raw, "Can't create decoding pipe for %1: " + notRead},
        {raw264, "Can't create decoding pipe for %1: " + notRead},
        {sound, "No video stream available into %1"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path.toStdString());
        VideoReader reader;
        ErrorLog errors(reader);
        EXPECT_FALSE(reader.Open(c.path, 0));
        ASSERT_FALSE(errors.texts.isEmpty());
        // Only the first text is fixed, as it has to name the cause; later ones may follow from
        // it.
        EXPECT_EQ(errors.texts.first(), c.message.arg(c.path));
        // Nothing crashes after a failed open.
        ZImage image;
        EXPECT_FALSE(reader.ReadCurrentFrame(image));
        EXPECT_NE(reader.SeekFrame(3), 0);
        EXPECT_NE(reader.NextFrame(), 0);
        EXPECT_TRUE(reader.ReadFrame(2)->IsEmpty());
        EXPECT_EQ(reader.FrameCount(0), 0);
        // The probe gives no message of its own here: a rate of 0 stands for failure.
        EXPECT_EQ(ProbeVideoFramerate(c.path, 0), 0.0);
    }
    // A stream index past the video streams fails in the enable step.
    VideoReader reader;
    ErrorLog errors(reader);
    // The clip has a single video stream, so index 1 is the first one that doesn't exist.
    EXPECT_FALSE(reader.Open(Path("h264.mp4"), 1));
    EXPECT_FALSE(errors.texts.isEmpty());
}

// Containers that are not read are refused with the reason: the container, as ffprobe
// names it, and the ones that are read. A file of such a container under the name of
// an accepted one is told by its contents.
TEST_F(VideoReaderTest, ContainersThatAreNotReadAreNamed)
{
    const struct
    {
        // Also decides the container unless the arguments name one: "-f matroska" wins over the
        // ending of "matroska.mp4", which yields a file whose name and contents disagree.
        const char* name;
        const char* args;
    } cases[] = {
        {"clip.mkv", "-c:v libx264"},
        {"clip.webm", "-c:v libvpx -deadline realtime"},
        {"clip.mxf", "-c:v mpeg2video"},
        {"matroska.mp4", "-c:v libx264 -f matroska"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const QString path = Path(c.name);
        QString log;
        // The arguments are split at single spaces, so none of them may contain one. They follow
        // the input and thus apply to the output. 0.4 s at 25 per second makes ten pictures.
        ASSERT_TRUE(VideoFixtures::Run("ffmpeg", QStringList{"-y", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                                             "testsrc=size=64x48:rate=25:duration=0.4"}
                                                     << QString(c.args).split(' ') << path,
                                       &log))
            << log.toStdString();
        QString probed;
        // The container's name is asked of ffprobe and not spelled out, so the expectation follows
        // the FFmpeg that is installed. The options print the bare value, and trimmed() takes off
        // the line end.
        ASSERT_TRUE(VideoFixtures::Run("ffprobe", {"-v", "error", "-show_entries", "format=format_long_name", "-of",
                                                   "default=nw=1:nk=1", path},
                                       &probed));
        VideoReader reader;
        ErrorLog errors(reader);
        EXPECT_FALSE(reader.Open(path, 0));
        // Exactly one message: the reason must not be followed by a second, vaguer one.
        ASSERT_EQ(errors.texts.size(), 1);
        EXPECT_EQ(errors.texts.first(), QStringLiteral("Can't create decoding pipe for %1: %2 files are not read; videos "
                                                       "are read from MP4, MOV, AVI and MPEG transport streams")
                                            .arg(path, probed.trimmed()));
        EXPECT_EQ(ProbeVideoFramerate(path, 0), 0.0);
    }
}

TEST_F(VideoReaderTest, BrokenFrameRatesFailWithAMessageOrAreRecovered)
{
    // The AVI stream header's scale and rate, patched.
    QFile source(Path("mjpeg.avi"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray original = source.readAll();
    // The first stream header in the file, which is the video's because this clip was made without
    // sound. Its position is the base for the offsets patched below.
    const qsizetype header = original.indexOf("strh");
    ASSERT_GT(header, 0);
    // Stores four bytes with the lowest first, as AVI files do: 1000000 is 0xF4240 and becomes 40
    // 42 0F 00.
    auto put = [](QByteArray& bytes, qsizetype at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = char(v >> (8 * i));
    };
    const struct
    {
        const char* name;
        // Frames per second are rate divided by scale: 1000000 / 1 is far too fast, 1 / 1000000 is
        // one picture in over eleven days.
        uint32_t scale, rate;
        bool opens;
    } cases[] = {
        {"absurd.avi", 1, 1000000, false},
        {"tiny.avi", 1000000, 1, false},
        {"zero.avi", 1, 0, true},  // the demuxer falls back to the file header's rate
        {"noscale.avi", 0, 25, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new copy for each case, so that patches don't add up.
        QByteArray bytes = original;
        // 8 skips the chunk's name and size, four bytes each; inside the header the scale is at 20
        // and the rate at 24.
        put(bytes, header + 8 + 20, c.scale);
        put(bytes, header + 8 + 24, c.rate);
        QFile f(Path(c.name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        // QFile buffers what it writes, so it has to be closed before the reader opens the same
        // path.
        f.close();
        VideoReader reader;
        ErrorLog errors(reader);
        const bool opened = reader.Open(Path(c.name), 0);
        EXPECT_EQ(opened, c.opens);
        if (opened)
        {
            // For the recovered files only a usable range is asked for, above 0 and up to 1000,
            // not a certain rate.
            EXPECT_GT(reader.Framerate(0), 0.0);
            EXPECT_LE(reader.Framerate(0), 1000.0);
            EXPECT_EQ(VideoFixtures::FrameIndex(*reader.ReadFrame(3)), 3);
        }
        else
        {
            ASSERT_FALSE(errors.texts.isEmpty());
            EXPECT_EQ(errors.texts.first(),
                      QString("%1: %2").arg(Path(c.name), VideoCodecErrorText(VideoStatus::BadFrameRate)));
            EXPECT_EQ(ProbeVideoFramerate(Path(c.name), 0), 0.0);
        }
    }
}

TEST_F(VideoReaderTest, ATruncatedVideoGivesTheFramesItHolds)
{
    // Index in front, media cut short: the frames before the cut are the video's, the
    // ones the index lists after it are not.
    VideoFixtures::Spec spec;
    // Moves the index ahead of the media, so the shortened file still has it and opens; cut at its
    // end, a file with the index last would lose it.
    spec.extraOutputArgs = "-movflags +faststart";
    const QString full = Path("front.mp4");
    ASSERT_TRUE(VideoFixtures::Make(spec, full));
    QFile source(full);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray bytes = source.readAll();
    const QString cut = Path("front-cut.mp4");
    QFile f(cut);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes.left(bytes.size() * 2 / 3));
    f.close();

    VideoReader reader;
    ASSERT_TRUE(reader.Open(cut, 0));
    ZImage image;
    ASSERT_TRUE(reader.ReadCurrentFrame(image));
    EXPECT_EQ(VideoFixtures::FrameIndex(image), 0);
    const int held = reader.FrameCount(0);
    // Limits instead of a number: how many pictures fit into two thirds of the bytes depends on
    // the encoder.
    EXPECT_GT(held, 5);
    EXPECT_LT(held, spec.frames);
    EXPECT_EQ(reader.SeekFrame(5), 0);
    // The last one may come after a hole: the cut took pictures that show before it.
    EXPECT_GE(VideoFixtures::FrameIndex(*reader.ReadFrame(held - 1)), held - 1);
    // The reader's own count is the limit, not the length given by the index: both the first frame
    // after the cut and one close to the old end are refused.
    EXPECT_NE(reader.SeekFrame(held), 0);
    EXPECT_TRUE(reader.ReadFrame(spec.frames - 2)->IsEmpty());
    int steps = 0;
    ASSERT_EQ(reader.SeekFrame(0), 0);
    // The limit of 1000 ends the loop if the end were never reported. Starting on frame 0, the
    // steps that succeed are one fewer than the frames held.
    while (reader.NextFrame() == 0 && steps < 1000)
        ++steps;
    EXPECT_EQ(steps, held - 1);
}

TEST_F(VideoReaderTest, SoundIsPositionedAtTheFirstSampleOfAFrame)
{
    VideoReader reader;
    ErrorLog errors(reader);
    ASSERT_TRUE(reader.Open(Path("pcm.mov"), 0));
    ASSERT_TRUE(reader.HasAudioStream(0));
    EXPECT_FALSE(reader.HasAudioStream(1));
    VideoDecodePipe* pipe = reader.Pipe();
    // Forwards, backwards and last of all to the start, so a position can't be right merely
    // because reading went on from the one before.
    for (int frame : {7, 2, 15, 0})
    {
        SCOPED_TRACE(frame);
        reader.SeekAudio(frame, 0, 0);
        // The count is in samples per channel. 3000 is more than the 1920 of one picture, so the
        // block also runs across the border to the next picture's sound.
        ASSERT_EQ(pipe->ReadAudio(3000), 3000);
        const int16_t* pcm = pipe->PcmData();
        // Frame 7 begins at sample 13440, where the ramp gives -1560 on channel 0 and 1560 on
        // channel 1.
        const int64_t first = int64_t(frame) * 1920;
        for (int i = 0; i < 3000; i += 499)
        {
            EXPECT_EQ(pcm[i * 2], RampSample(first + i, 0));
            EXPECT_EQ(pcm[i * 2 + 1], RampSample(first + i, 1));
        }
    }
    // Reading on continues where the last read stopped; the end gives fewer, then none.
    reader.SeekAudio(19, 0, 0);
    ASSERT_EQ(pipe->ReadAudio(1000), 1000);
    // Frame 19 starts at sample 36480 of 38400, so 1920 remain: 1000 went to the first read and
    // 920 are left.
    EXPECT_EQ(pipe->ReadAudio(1000), 920);
    // The buffer holds the latest read alone, so its first value is sample 37480 of the source,
    // which is -7520.
    EXPECT_EQ(pipe->PcmData()[0], RampSample(19 * 1920 + 1000, 0));
    EXPECT_LT(pipe->ReadAudio(1000), 1);
    EXPECT_TRUE(errors.texts.isEmpty()) << errors.texts.join("; ").toStdString();

    // Resampled to another rate and one channel: still the same moment.
    pipe->SetAudioOutput(24000, 1);
    // A new seek after the change of format, so the reading starts from a known place.
    reader.SeekAudio(10, 0, 0);
    EXPECT_EQ(pipe->OutputSampleRate(), 24000);
    ASSERT_EQ(pipe->ReadAudio(500), 500);
    // Sample 200 at 24000 a second falls on sample 400 at 48000. The ramp has 4600 and -4600
    // there, so the mix of both channels is 0; one channel taken alone would be off by 4600. The
    // tolerance leaves room for the resampler's filter.
    EXPECT_NEAR(pipe->PcmData()[200], (RampSample(10 * 1920 + 400, 0) + RampSample(10 * 1920 + 400, 1)) / 2.0, 400.0);
}

// The missing stream is what is wrong: the reader is open and says only that.
TEST_F(VideoReaderTest, AVideoWithoutSoundReportsOnlyTheMissingStream)
{
    VideoReader reader;
    ErrorLog errors(reader);
    ASSERT_TRUE(reader.Open(Path("ntsc.mp4"), 0));
    EXPECT_FALSE(reader.HasAudioStream(0));
    reader.SeekAudio(3, 0, 0);
    // Compared as a whole list, so any further message would fail the test as well.
    EXPECT_EQ(errors.texts, QStringList{Path("ntsc.mp4") + QStringLiteral(" has no sound")});
    EXPECT_TRUE(reader.IsOpen());
    // The pictures are still read.
    ZImage image;
    EXPECT_EQ(reader.SeekFrame(5), 0);
    EXPECT_TRUE(reader.ReadCurrentFrame(image));
}

TEST_F(VideoReaderTest, ProbedFrameRates)
{
    // 30000 / 1001 is no finite decimal, so it is compared with a tolerance; 25 can be held
    // exactly and is compared as it is.
    EXPECT_NEAR(ProbeVideoFramerate(Path("ntsc.mp4"), 0), 29.97002997, 1e-6);
    EXPECT_EQ(ProbeVideoFramerate(Path("h264.mp4"), 0), 25.0);
    // A file that doesn't exist gives 0, so callers have to check for it before dividing by the
    // rate.
    EXPECT_EQ(ProbeVideoFramerate(Path("nothing-here.mp4"), 0), 0.0);
}
}
