/*
 * Drives the writer from planning to finished file. The planning tests call PlanOutput directly
 * with small tables of input and expected result, so a wrong preset, size or rate shows without
 * any encoding. The others follow the path Open, WriteFrame, Close and then read the file back
 * with VideoReader, ffprobe or the fixtures, since the writer's own return values say nothing
 * about the contents. Failure tests look at the messages sent through errorMessage and at what is
 * left in the scratch folder. Two tests at the end go below the writer and use VideoEncodePipe by
 * itself, for a full device and for thread priority.
 */
#include "support/VideoFixtures.h"
#include "SmallDisk.h"
#include "TestSupport.h"

#include "DAzido/TempFileManager.h"
#include "DAzido/ZPoolMemManager.h"
#include "ZImage/ZImage.h"
#include "ZImage/cache/ZImageCached.h"
#include "video/VideoModule.h"
#include "video/read/VideoReader.h"
#include "video/write/VideoEncodePipe.h"
#include "video/write/VideoWriter.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
// The video module is started once for the whole suite and shut down after its last test, while
// the fixture object, and so the scratch folder, is made anew for each test. Table() dereferences
// the module's pointer without a check, so it belongs inside test bodies and not in static
// initialisers.
class VideoWriterTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { VideoModule::Init(); }
    static void TearDownTestSuite() { VideoModule::Shutdown(); }

    static const OutputPresetTable& Table() { return *VideoModule::PresetTable(); }

    // Fields that are not parameters here keep the defaults of VideoRules; the test of the frame
    // rate cap sets that one itself on the returned copy.
    static VideoRules Rules(QList<int> presets, int aspect = 0, int framerate = 0, int standard = 0)
    {
        VideoRules r;
        r.presets = presets;
        r.aspectRatio = aspect;
        r.framerate = framerate;
        r.standard = standard;
        return r;
    }

    // The fixture's pixels are packed, width * 3 bytes to a row, while the image may space its
    // rows differently, so the copy goes row by row through Line(). A single copy of the whole
    // block would shear the picture wherever the two row lengths differ.
    static ZImage Frame(int index, int width = VideoFixtures::Width, int height = VideoFixtures::Height)
    {
        const std::vector<uint8_t> rgb = VideoFixtures::FramePixels(index, width, height);
        ZImage image;
        image.Create(width, height, ZImage::RGB, 8, true);
        for (int y = 0; y < height; ++y)
            std::memcpy(image.Line(y), rgb.data() + size_t(y) * size_t(width) * 3, size_t(width) * 3);
        return image;
    }

    // Files in the scratch folder other than the given ones.
    QStringList Leftovers(const QStringList& expected) const
    {
        // Hidden files are listed as well, because the file being written grows under a hidden
        // temporary name. An expected name that is absent makes no difference here, so callers
        // check the output itself separately.
        QStringList names = QDir(m_dir.Path()).entryList(QDir::Files | QDir::Hidden);
        for (const QString& e : expected)
            names.removeAll(e);
        return names;
    }

    ScratchDir m_dir;
};

TEST_F(VideoWriterTest, ThePresetIsTheLastListedOneThatHoldsTheSize)
{
    // Expected presets are given by name, so the cases say what is chosen and not where it stands
    // in the table. A size too large for a listed preset is no error: 4000 x 2000 with preset 1
    // alone is still planned with that preset, whose frame is 704 x 576 in the size test below.
    const struct
    {
        QList<int> presets;
        int width, height;
        const char* expected;
    } cases[] = {
        {{0, 1, 2, 3}, 1920, 1080, "H.264 High"},
        {{0, 1, 2, 3}, 640, 480, "H.264 High"},
        {{0, 1, 2, 3}, 2000, 1000, "H.264 4K"},
        {{0, 1, 2, 3}, 8000, 4000, "H.264 4K"},
        {{4, 5}, 720, 576, "BD H.264 Low Resolution"},
        {{4, 5}, 1280, 720, "BD H.264 High Resolution"},
        {{1}, 4000, 2000, "H.264 Main"},
        // Numbers the table does not have are skipped.
        {{9, 1, -3, 42}, 300, 200, "H.264 Main"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.expected);
        const VideoOutputPlan plan = VideoWriter::PlanOutput(Table(), Rules(c.presets), c.width, c.height, 25.0f, 1);
        // An assertion and not an expectation, because plan.preset is used as an index into the
        // table on the next line.
        ASSERT_TRUE(plan.ok) << plan.error.toStdString();
        EXPECT_EQ(Table()[plan.preset].name, QString(c.expected));
    }
    // An empty list and a list of nothing but unknown numbers must end the same way: no plan, and
    // a text that says why.
    for (const QList<int>& none : {QList<int>{}, QList<int>{6, 7, -1}})
    {
        const VideoOutputPlan plan = VideoWriter::PlanOutput(Table(), Rules(none), 640, 480, 25.0f, 1);
        EXPECT_FALSE(plan.ok);
        EXPECT_FALSE(plan.error.isEmpty());
    }
}

TEST_F(VideoWriterTest, SizeAndAspectFollowTheAspectRule)
{
    // With preset 1, whose frame is 704 x 576, a 2:1 picture shows the rules apart. Rule 0 fills
    // the frame and keeps 2.0 as the aspect to show it at, so the pixels are no longer square.
    // Rule 1 keeps square pixels: 704 / 2.0 = 352 rows. Rule 2 fills the frame and takes over its
    // aspect, and rule 3 leaves the size alone.
    const struct
    {
        QList<int> presets;
        int rule, width, height;
        int outWidth, outHeight;
        double aspect;
    } cases[] = {
        {{1}, 0, 4000, 2000, 704, 576, 2.0},
        {{1}, 1, 4000, 2000, 704, 352, 2.0},
        {{1}, 2, 4000, 2000, 704, 576, 704.0 / 576.0},
        {{1}, 3, 4000, 2000, 4000, 2000, 2.0},
        {{2}, 1, 1000, 500, 1920, 960, 2.0}, // enlarges too
        {{3}, 0, 641, 479, 640, 478, 641.0 / 479.0}, // even sizes
        {{2}, 0, 641, 479, 640, 476, 641.0 / 479.0}, // interlaced: fields of even height
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rule);
        const VideoOutputPlan plan = VideoWriter::PlanOutput(Table(), Rules(c.presets, c.rule), c.width, c.height, 25.0f, 1);
        ASSERT_TRUE(plan.ok);
        EXPECT_EQ(plan.width, c.outWidth);
        EXPECT_EQ(plan.height, c.outHeight);
        // The tight tolerance makes sure the aspect comes from the asked size and not from the
        // rounded one: 641 / 479 is 1.33820, but 640 / 478 is 1.33891.
        EXPECT_NEAR(plan.aspect, c.aspect, 1e-12);
    }
}

TEST_F(VideoWriterTest, FrameRateAndStandardFollowTheirRules)
{
    // The candidates are changed in a copy, so the module's shared table stays as it is for the
    // other tests. Standard 1 picks from the PAL list, standard 0 from the NTSC list, which is
    // left empty to reach the case without candidates.
    OutputPresetTable table = Table();
    table[1].palFramerates = {25.0, 50.0};
    table[1].ntscFramerates = {};
    // Rule 0 takes the candidate nearest to the asked rate: 45 is 5 away from 50 and 20 from 25,
    // while 37.5 is 12.5 from both and so stays with 25, the first in the list. Under rule 1 the
    // result is 25 unless the cap is on and the source is slower, as with 24.
    const struct
    {
        int framerateRule;
        bool cap;
        float asked;
        int standard;
        float expected;
    } cases[] = {
        {0, false, 30.0f, 1, 25.0f},
        {0, false, 37.5f, 1, 25.0f}, // a tie keeps the earlier candidate
        {0, false, 45.0f, 1, 50.0f},
        {0, false, 30.0f, 0, 30.0f}, // no candidates: the asked rate stays
        {1, true, 30.0f, 1, 25.0f},
        {1, false, 30.0f, 1, 25.0f},
        {1, true, 24.0f, 0, 24.0f},  // the cap keeps a slower source's own rate
        {1, false, 24.0f, 0, 25.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.asked);
        VideoRules rules = Rules({1}, 0, c.framerateRule);
        rules.framerateCap = c.cap;
        const VideoOutputPlan plan = VideoWriter::PlanOutput(table, rules, 320, 240, c.asked, c.standard);
        ASSERT_TRUE(plan.ok);
        EXPECT_EQ(plan.framerate, c.expected);
    }
    // Both calls pass standard 0 as the caller's own. Rule 0 follows the caller and gives 0, rule
    // 1 overrides it and gives 1.
    EXPECT_EQ(VideoWriter::PlanOutput(table, Rules({1}, 0, 0, 0), 320, 240, 25.0f, 0).pal, 0);
    EXPECT_EQ(VideoWriter::PlanOutput(table, Rules({1}, 0, 0, 1), 320, 240, 25.0f, 0).pal, 1);
}

TEST_F(VideoWriterTest, EveryPresetWritesAFileThatReadsBack)
{
    constexpr int frames = 10;
    VideoFixtures::Spec source;
    source.frames = 4;
    source.audioCodec = "aac";
    // 48000 pairs of interleaved samples; i / 2 gives both values of a pair the same point of the
    // wave. This is far more sound than ten frames need, so the writer has to cut it.
    std::vector<int16_t> tone(48000 * 2);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = int16_t(8000.0 * std::sin(double(i / 2) * 0.05));
    source.audio = tone;
    const QString sourcePath = m_dir.File("source.mp4");
    ASSERT_TRUE(VideoFixtures::Make(source, sourcePath));

    QStringList written{"source.mp4"};
    for (int p = 0; p < Table().size(); ++p)
    {
        const OutputPreset& preset = Table()[p];
        SCOPED_TRACE(preset.name.toStdString());
        const bool mp4 = !preset.name.startsWith("BD");
        const QString name = QString("out%1.%2").arg(p).arg(mp4 ? "mp4" : "m2ts");
        const QString path = m_dir.File(name);
        // The writer draws its sound from this reader, so each preset starts with one opened
        // afresh at the beginning. It is declared before the writer and therefore outlives it.
        VideoReader sound;
        ASSERT_TRUE(sound.Open(sourcePath, 0));
        VideoWriter writer;
        QStringList errors;
        QObject::connect(&writer, &ZMessageConnector::errorMessage, [&](const QString& t) { errors << t; });
        // Open takes size and rate by reference and puts the planned values back into them. The
        // size fits each preset and returns unchanged; the rate goes in as 30 and must come back
        // as 25.
        int width = VideoFixtures::Width;
        int height = VideoFixtures::Height;
        float rate = 30.0f;
        ASSERT_TRUE(writer.Open(path, width, height, rate, 1, frames, &sound, Rules({p})))
            << errors.join("; ").toStdString();
        EXPECT_EQ(width, VideoFixtures::Width);
        EXPECT_EQ(height, VideoFixtures::Height);
        EXPECT_EQ(rate, 25.0f);
        EXPECT_FALSE(QFile::exists(path)); // only when complete
        for (int i = 0; i < frames; ++i)
            ASSERT_TRUE(writer.WriteFrame(Frame(i)));
        ASSERT_TRUE(writer.Close()) << errors.join("; ").toStdString();
        EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
        written << name;
        EXPECT_EQ(Leftovers(written).join(", ").toStdString(), "") << "temporary files left";

        QString probe;
        // Counting packets makes ffprobe read the whole stream, so frames that the encoder still
        // held when Close was called are missed here if they were not flushed.
        ASSERT_TRUE(VideoFixtures::Run("ffprobe", {"-v", "error", "-count_packets", "-show_entries",
                                                   "stream=codec_name,width,height,avg_frame_rate,nb_read_packets",
                                                   "-of", "csv=p=0", path}, &probe));
        EXPECT_TRUE(probe.contains(QString("h264,128,96,25/1,%1").arg(frames))) << probe.toStdString();
        EXPECT_TRUE(probe.contains(mp4 ? "aac" : "pcm_bluray")) << probe.toStdString();
        if (mp4)
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            // With the index (moov) ahead of the media data (mdat) a player can start before it
            // has the end of the file. A long index may push mdat out of these 4096 bytes, so its
            // absence passes, but moov itself has to begin within them.
            const QByteArray head = f.read(4096);
            const qsizetype moov = head.indexOf("moov");
            EXPECT_NE(moov, -1);
            EXPECT_TRUE(head.indexOf("mdat") == -1 || head.indexOf("mdat") > moov);
        }

        VideoReader reader;
        ASSERT_TRUE(reader.Open(path, 0));
        EXPECT_EQ(reader.FrameCount(0), frames);
        EXPECT_EQ(reader.Framerate(0), 25.0);
        // The order goes back once, from 7 to 3, so the file must support seeking and not just
        // reading straight through. FrameIndex gets the number from the picture itself, which
        // would expose a neighbouring frame returned in its place.
        for (int i : {0, 7, 3, 9})
            EXPECT_EQ(VideoFixtures::FrameIndex(*reader.ReadFrame(i)), i) << i;
        // The sound lasts as long as the pictures (plus at most one coded block).
        reader.SeekAudio(0, 0, 0);
        int64_t samples = 0;
        for (int got; (got = reader.Pipe()->ReadAudio(4096)) > 0;)
            samples += got;
        // Ten frames at 25 per second are 0.4 s, or 19200 samples at 48 kHz. The source has 48000,
        // so sound that was not cut to the pictures would miss this by 28800.
        EXPECT_NEAR(double(samples), frames * 48000.0 / 25.0, 2048.0);
    }
}

TEST_F(VideoWriterTest, EveryPresetOpensAtPanoramaSizes)
{
    // Sizes a panorama comes out at, with every preset alone and with the usual
    // list: the plan keeps a size the encoder takes (interlaced presets code fields
    // of half the height, so 710 rows would be refused) and the file reads back at it.
    const struct
    {
        int width, height;
    } sizes[] = {{1420, 710}, {1421, 711}, {1422, 713}, {998, 498}, {640, 480}};
    // One list for each preset on its own and one with several to choose from. Alone, a preset
    // also meets sizes that the choice would have given to another one, such as 1420 x 710 with
    // preset 1.
    std::vector<QList<int>> lists;
    for (int p = 0; p < Table().size(); ++p)
        lists.push_back({p});
    lists.push_back({0, 1, 2, 3});
    for (const auto& size : sizes)
        for (const QList<int>& presets : lists)
        {
            // The plan is worked out here a second time, apart from the writer, so that the size
            // Open reports can be compared with it further down.
            const VideoOutputPlan plan = VideoWriter::PlanOutput(Table(), Rules(presets), size.width, size.height, 25.0f, 1);
            ASSERT_TRUE(plan.ok);
            const OutputPreset& preset = Table()[plan.preset];
            SCOPED_TRACE(QString("%1 x %2, %3").arg(size.width).arg(size.height).arg(preset.name).toStdString());
            EXPECT_EQ(plan.width % 2, 0);
            // Settings 1 is the interlaced kind: each field has half the rows and must itself have
            // an even number of them, hence a multiple of 4.
            EXPECT_EQ(plan.height % (preset.settings == 1 ? 4 : 2), 0);
            EXPECT_LE(plan.width, std::min(size.width, preset.width));
            EXPECT_LE(plan.height, std::min(size.height, preset.height));
            // Rounding may take no more than it has to: one column for an even width and up to
            // three rows for a multiple of 4, as 711 rows become 708. Without these lower bounds a
            // plan that shrinks the picture much further would pass.
            EXPECT_GE(plan.width, std::min(size.width, preset.width) - 1);
            EXPECT_GE(plan.height, std::min(size.height, preset.height) - 3);

            const QString path = m_dir.File(QString("size.%1").arg(preset.name.startsWith("BD") ? "m2ts" : "mp4"));
            VideoWriter writer;
            QStringList errors;
            QObject::connect(&writer, &ZMessageConnector::errorMessage, [&](const QString& t) { errors << t; });
            int w = size.width, h = size.height;
            float r = 25.0f;
            ASSERT_TRUE(writer.Open(path, w, h, r, 1, 2, nullptr, Rules(presets))) << errors.join("; ").toStdString();
            EXPECT_EQ(w, plan.width);
            EXPECT_EQ(h, plan.height);
            for (int i = 0; i < 2; ++i)
                ASSERT_TRUE(writer.WriteFrame(Frame(i, w, h)));
            ASSERT_TRUE(writer.Close()) << errors.join("; ").toStdString();
            VideoReader reader;
            ASSERT_TRUE(reader.Open(path, 0));
            EXPECT_EQ(reader.FrameCount(0), 2);
            ZImage image;
            ASSERT_TRUE(reader.ReadCurrentFrame(image));
            // Read back as players show it: at square pixels, by the aspect the file
            // was given (the panorama's, where the preset's frame squeezes it).
            QString sar;
            ASSERT_TRUE(VideoFixtures::Run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                       "stream=sample_aspect_ratio", "-of", "csv=p=0", path},
                                           &sar));
            // "N/A" or 0:1 where it has none.
            const QStringList ratio = sar.trimmed().split('\n').constLast().split(':');
            // The width after stretching to square pixels. With preset 1, 1420 x 710 is coded as
            // 704 x 576 and shown at 2:1, which takes a sample aspect of 18:11: 704 * 18 / 11 =
            // 1152, and 1152 / 576 = 2. Where ffprobe gives no usable ratio, the pixels count as
            // square.
            const int64_t shown = ratio.size() == 2 && ratio[0].toInt() > 0 && ratio[1].toInt() > 0
                ? int64_t(w) * ratio[0].toInt() / ratio[1].toInt() : w;
            EXPECT_EQ(image.Width(), shown) << sar.toStdString();
            EXPECT_EQ(image.Height(), h);
            EXPECT_NEAR(double(image.Width()) / image.Height(), plan.aspect, 0.01);
        }
}

TEST_F(VideoWriterTest, SoundStaysInStepWithThePictures)
{
    // A burst at 0.2 s of a 44.1 kHz source: after encoding (and resampling for
    // the transport stream) it is still heard at 0.2 s of the source's pictures,
    // also when the source's sound or pictures start later in its file.
    struct Source
    {
        const char* name;
        double videoDelay, audioDelay;
        double heardAt; // seconds of the output
    };
    // Output time starts at the source's first picture. Sound that begins 0.1 s late is heard at
    // 0.2 + 0.1 = 0.3 s; pictures that begin 0.1 s late bring the burst forward to 0.2 - 0.1 = 0.1
    // s.
    const Source sources[] = {
        {"burst.mov", 0.0, 0.0, 0.2},
        {"late-sound.mov", 0.0, 0.1, 0.3},
        {"late-pictures.mov", 0.1, 0.0, 0.1},
    };
    for (const Source& s : sources)
    {
        VideoFixtures::Spec source;
        source.frames = 4;
        source.audioCodec = "pcm_s16le";
        source.sampleRate = 44100;
        source.channels = 1;
        source.audio.assign(44100, 0);
        source.videoDelay = s.videoDelay;
        source.audioDelay = s.audioDelay;
        // Sample 8820 is 0.2 s at 44.1 kHz. The burst is about 9 ms long and fades in a straight
        // line from 20000, so its loudest point is its very start, which gives one sharp moment to
        // measure.
        for (int i = 0; i < 400; ++i)
            source.audio[size_t(8820 + i)] = int16_t((i % 2 ? 1 : -1) * 20000 * (400 - i) / 400);
        const QString sourcePath = m_dir.File(s.name);
        ASSERT_TRUE(VideoFixtures::Make(source, sourcePath));
        for (const int preset : {2, 4})
        {
            SCOPED_TRACE(QStringLiteral("%1, preset %2").arg(s.name).arg(preset).toStdString());
            const QString path = m_dir.File(QString("out%1.%2").arg(preset).arg(preset == 4 ? "m2ts" : "mp4"));
            VideoReader sound;
            ASSERT_TRUE(sound.Open(sourcePath, 0));
            VideoWriter writer;
            int w = 64, h = 48;
            float r = 25.0f;
            ASSERT_TRUE(writer.Open(path, w, h, r, 1, 0, &sound, Rules({preset})));
            // Fifteen frames are 0.6 s, well past the latest expected burst at 0.3 s; with fewer
            // pictures the sound could be cut off before it.
            for (int i = 0; i < 15; ++i)
                ASSERT_TRUE(writer.WriteFrame(Frame(i, 64, 48)));
            ASSERT_TRUE(writer.Close());

            int peak = 0;
            const double loudest = VideoFixtures::LoudestAt(path, 0.0, 1.0e9, &peak);
            // A floor for the peak, since the loudest moment of a silent or nearly silent track
            // would be a meaningless time. The 0.01 s allowed below is a quarter of a frame, so
            // sound that is off by one picture fails.
            EXPECT_GT(peak, 5000);
            EXPECT_NEAR(loudest, s.heardAt, 0.01);
        }
    }
}

TEST_F(VideoWriterTest, SoundShorterThanThePictureIsPaddedToItsLength)
{
    VideoFixtures::Spec source;
    source.frames = 4;
    source.audioCodec = "aac";
    source.channels = 1;
    source.audio.assign(9600, 1000); // 0.2 s at 48 kHz
    const QString sourcePath = m_dir.File("short.mp4");
    ASSERT_TRUE(VideoFixtures::Make(source, sourcePath));
    VideoReader sound;
    ASSERT_TRUE(sound.Open(sourcePath, 0));
    const QString path = m_dir.File("padded.mp4");
    VideoWriter writer;
    int w = 64, h = 48;
    float r = 25.0f;
    ASSERT_TRUE(writer.Open(path, w, h, r, 1, 0, &sound, Rules({0})));
    // 25 frames last one second, five times as long as the sound, so the writer must supply the
    // remaining 0.8 s itself.
    for (int i = 0; i < 25; ++i)
        ASSERT_TRUE(writer.WriteFrame(Frame(i, 64, 48)));
    ASSERT_TRUE(writer.Close());
    // One second of picture, and as much sound (within a frame).
    EXPECT_NEAR(VideoFixtures::SoundSeconds(path), 1.0, 0.04);
}

TEST_F(VideoWriterTest, ColoursSurviveTheRoundTripAtEverySize)
{
    // Small pictures are coded with the BT.601 matrix, HD ones with BT.709; the
    // reader follows the stream's marking either way.
    for (const auto& size : {std::pair{128, 96}, std::pair{1280, 720}})
    {
        SCOPED_TRACE(size.second);
        const QString path = m_dir.File(QString("colour%1.mp4").arg(size.second));
        VideoWriter writer;
        int w = size.first, h = size.second;
        float r = 25.0f;
        // One preset for both sizes, so that only the picture size can decide the matrix. Its
        // heights are cut to multiples of 4, which 96 and 720 already are, so w and h stay as
        // asked.
        ASSERT_TRUE(writer.Open(path, w, h, r, 1, 0, nullptr, Rules({2})));
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(writer.WriteFrame(Frame(i, w, h)));
        ASSERT_TRUE(writer.Close());
        VideoReader reader;
        ASSERT_TRUE(reader.Open(path, 0));
        ZImage image;
        ASSERT_TRUE(reader.ReadCurrentFrame(image));
        double red = 0, green = 0, blue = 0;
        VideoFixtures::BandColour(image, red, green, blue);
        EXPECT_NEAR(red, VideoFixtures::BandRed, 5.0);
        EXPECT_NEAR(green, VideoFixtures::BandGreen, 5.0);
        EXPECT_NEAR(blue, VideoFixtures::BandBlue, 5.0);
    }
}

TEST_F(VideoWriterTest, NoHalfFileUnderTheOutputName)
{
    {
        // Never closed: nothing under the name, no temporary file left.
        VideoWriter writer;
        int w = 64, h = 48;
        float r = 25.0f;
        ASSERT_TRUE(writer.Open(m_dir.File("abandoned.mp4"), w, h, r, 1, 0, nullptr, Rules({0})));
        EXPECT_TRUE(writer.WriteFrame(Frame(1, 64, 48)));
        // A frame of another size is refused.
        EXPECT_FALSE(writer.WriteFrame(Frame(1, 32, 48)));
    }
    // The writer went out of scope with the block above, so this sees the folder as its destructor
    // left it. The check has to stay outside that block.
    EXPECT_EQ(Leftovers({}).join(", ").toStdString(), "");
    {
        // A folder that does not exist.
        VideoWriter writer;
        QStringList errors;
        QObject::connect(&writer, &ZMessageConnector::errorMessage, [&](const QString& t) { errors << t; });
        int w = 64, h = 48;
        float r = 25.0f;
        const QString path = m_dir.File("no/such/folder/out.mp4");
        // The writer does not create missing folders. After a failed Open the object must remain
        // usable enough to refuse frames and Close with false, which the lines below try.
        EXPECT_FALSE(writer.Open(path, w, h, r, 1, 0, nullptr, Rules({0})));
        ASSERT_FALSE(errors.isEmpty());
        EXPECT_TRUE(errors.first().startsWith(QString("Can't create encoding pipe for %1").arg(path)));
        EXPECT_FALSE(writer.WriteFrame(Frame(0, 64, 48)));
        EXPECT_FALSE(writer.Close());
    }
    {
        // No valid preset in the rules.
        VideoWriter writer;
        int w = 64, h = 48;
        float r = 25.0f;
        EXPECT_FALSE(writer.Open(m_dir.File("none.mp4"), w, h, r, 1, 0, nullptr, Rules({8, 9})));
        EXPECT_FALSE(writer.LastError().isEmpty());
    }
    EXPECT_EQ(Leftovers({}).join(", ").toStdString(), "");
    {
        // An existing output is replaced whole, through a cached picture.
        const QString path = m_dir.File("replaced.mp4");
        // The old file is written and closed before the writer starts, so its bytes are on disk
        // and a result that merely overwrote its beginning could be told from a complete
        // replacement.
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old contents");
        old.close();
        ZPoolMemManager::instance()->Init(8, 1, 1);
        // The cached picture gets its memory pool and temporary folder set up first. The folders
        // belong to a shared instance, so the former ones are kept and put back, after the inner
        // block has destroyed the cached picture and the writer.
        const QStringList folders = TempFileManager::instance()->Folders();
        TempFileManager::instance()->SetFolders({m_dir.Path()});
        {
            VideoWriter writer;
            int w = 64, h = 48;
            float r = 25.0f;
            ASSERT_TRUE(writer.Open(path, w, h, r, 1, 0, nullptr, Rules({0})));
            ZImageCached cached(64, 48, ZImage::RGB, 8);
            const ZImage frame = Frame(5, 64, 48);
            for (int y = 0; y < 48; ++y)
            {
                ZCachedLine row(cached, y, true);
                std::memcpy(row.Data(), frame.Line(y), 64 * 3);
            }
            // The same picture goes in three times, so the count of 3 below comes from the calls
            // and the index 5 from the pixels copied row by row above.
            for (int i = 0; i < 3; ++i)
                EXPECT_TRUE(writer.WriteFrameCached(cached));
            EXPECT_TRUE(writer.Close());
        }
        TempFileManager::instance()->SetFolders(folders);
        VideoReader reader;
        ASSERT_TRUE(reader.Open(path, 0));
        EXPECT_EQ(reader.FrameCount(0), 3);
        ZImage image;
        ASSERT_TRUE(reader.ReadCurrentFrame(image));
        EXPECT_EQ(VideoFixtures::FrameIndex(image), 5);
        // Open was given no sound source, and then the file must have no audio stream at all, not
        // a silent one.
        EXPECT_FALSE(reader.HasAudioStream(0));
    }
}

// Every name the file system takes, up to 255 bytes, can be an output: the file grows
// under a short temporary name of its own, and so does the copy that moves its index.
TEST_F(VideoWriterTest, NamesOfTheLongestLengthAreWritten)
{
    for (const int length : {200, 228, 240, 248, 255})
    {
        SCOPED_TRACE(length);
        // The extension counts towards the length: for 255 this is 251 letters and four characters
        // of ".mp4". At that length not even one more byte would fit, so a temporary name made by
        // adding to the output's would be refused by the file system.
        const QString name = QString(length - 4, QLatin1Char('v')) + QStringLiteral(".mp4");
        const QString path = m_dir.File(name);
        // Declared outside the writer's block, so messages sent while the writer is being
        // destroyed are caught too before the list is checked.
        QStringList errors;
        {
            VideoWriter writer;
            QObject::connect(&writer, &ZMessageConnector::errorMessage, [&](const QString& t) { errors << t; });
            int w = 64, h = 48;
            float r = 25.0f;
            ASSERT_TRUE(writer.Open(path, w, h, r, 1, 0, nullptr, Rules({0}))) << errors.join('\n').toStdString();
            for (int i = 0; i < 2; ++i)
                EXPECT_TRUE(writer.WriteFrame(Frame(i, 64, 48)));
            EXPECT_TRUE(writer.Close());
        }
        EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
        VideoReader reader;
        ASSERT_TRUE(reader.Open(path, 0));
        EXPECT_EQ(reader.FrameCount(0), 2);
        QFile in(path);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        const QByteArray head = in.read(64);
        EXPECT_NE(head.indexOf("moov"), -1) << "the index in front";
        EXPECT_EQ(Leftovers({name}).join(", ").toStdString(), "");
        // The next length uses another name, and its check for leftovers would otherwise report
        // this file.
        QFile::remove(path);
    }
}

// Room for the video but not for the copy that puts its index in front: the video
// is kept, and the message names it and says why, not the hidden file it grew in.
TEST_F(VideoWriterTest, WhenTheIndexCannotMoveTheMessageNamesTheOutput)
{
    // Writes the same 60 frames wherever it is asked to, first to learn how large the video
    // becomes and then on the small disk. It stops at the first failure, and otherwise returns
    // what Close says.
    const auto write = [](const QString& path, QStringList& errors) {
        VideoWriter writer;
        QObject::connect(&writer, &ZMessageConnector::errorMessage, [&](const QString& t) { errors << t; });
        int w = 160, h = 120;
        float r = 25.0f;
        if (!writer.Open(path, w, h, r, 1, 0, nullptr, Rules({0})))
            return false;
        for (int i = 0; i < 60; ++i)
            if (!writer.WriteFrame(Frame(i, 160, 120)))
                return false;
        return writer.Close();
    };
    QStringList errors;
    ASSERT_TRUE(write(m_dir.File("probe.mp4"), errors));
    const qint64 size = QFile(m_dir.File("probe.mp4")).size();
    // Room for the video and a page to spare, not for a second copy.
    ASSERT_GT(size, 4096);
    // The size is rounded up to whole pages of 4096 bytes and one page is added. A video of 10000
    // bytes takes 3 pages, 12288 bytes, and gets 16384: once it is written 4096 are free, where a
    // copy would need 12288.
    const qint64 room = (size + 4095) / 4096 * 4096 + 4096;

    const QString folder = m_dir.File("disk");
    ASSERT_TRUE(QDir().mkpath(folder));
    SmallDisk disk(folder, "1m");
    if (!disk.Mounted())
        GTEST_SKIP() << "no private mount namespace here";
    ASSERT_TRUE(disk.Fill(room));
    const QString path = folder + "/out.mp4";
    errors.clear();
    // Close still succeeds, because the video is complete and playable with its index at the end.
    // The trouble is reported by exactly one message and not by the return value.
    EXPECT_TRUE(write(path, errors));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(path + ": cannot move the index: ")) << errors[0].toStdString();
    EXPECT_TRUE(errors[0].contains("No space left")) << errors[0].toStdString();
    // The filler is the file that took up the disk's space. Nothing else may stand beside the
    // video, neither the hidden file it grew in nor an unfinished copy.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList({"filler", "out.mp4"}));
    VideoReader reader;
    ASSERT_TRUE(reader.Open(path, 0));
    EXPECT_EQ(reader.FrameCount(0), 60);
}

TEST_F(VideoWriterTest, AFullDiskFailsWithAMessage)
{
    if (!QFile::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    for (const auto container : {VideoEncodeSettings::Container::Mp4, VideoEncodeSettings::Container::BluRayTs})
    {
        VideoEncodeSettings settings;
        // Writing to this Linux device fails with "no space left". The pipe is used directly
        // because it opens the path it is given, while the writer would first write to a temporary
        // file of its own.
        settings.path = "/dev/full";
        settings.container = container;
        settings.width = 64;
        settings.height = 48;
        settings.bitrate = 500000;
        settings.maxBitrate = 500000;
        settings.bufferSize = 1000000;
        VideoEncodePipe pipe;
        int status = pipe.Open(settings);
        const ZImage frame = Frame(3, 64, 48);
        // The error may come late, since encoder and output hold data back before anything reaches
        // the device. The loop therefore ends at the first failure, and if all 200 frames were
        // accepted, Finish has to report it.
        for (int i = 0; i < 200 && status == 0; ++i)
            status = pipe.WriteFrame(frame.Data(), 3, frame.BytesPerLine());
        if (status == 0)
            status = pipe.Finish();
        EXPECT_NE(status, 0);
        EXPECT_FALSE(pipe.Error().isEmpty() && VideoCodecErrorText(status).isEmpty());
        // Later calls keep failing instead of blocking.
        EXPECT_NE(pipe.WriteFrame(frame.Data(), 3, frame.BytesPerLine()), 0);
    }
}
}

namespace
{
// Nice value of each thread of this process, by thread id.
std::map<QString, int> ThreadNiceness()
{
    std::map<QString, int> threads;
    for (const QString& id : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
    {
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(id));
        // A thread may end between the listing and this open; it is then left out.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // Fields after the command's closing parenthesis; the nice value is the 19th field.
        const QByteArray text = stat.readAll();
        // The command name may itself contain spaces and parentheses, so the split starts after
        // the last closing one. The first field there is number 3 of the line, which puts number
        // 19 at index 16.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 16)
            threads[id] = fields[16].toInt();
    }
    return threads;
}

// On Linux the nice value belongs to the thread, so the caller's own thread id is asked for and
// not the process id, which would stand for the main thread.
int OwnNiceness()
{
    return getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)));
}

TEST_F(VideoWriterTest, TheEncoderThreadsRunBelowTheCallersPriority)
{
    const int own = OwnNiceness();
    // 19 is the weakest nice value Linux has: a caller at 18 gets threads at 19, not 21.
    const int lowered = std::min(own + 3, 19);
    // Taken before the pipe opens, so threads that were already running, such as those of earlier
    // tests or libraries, are not held against the pipe.
    const std::map<QString, int> before = ThreadNiceness();
    VideoEncodeSettings settings;
    settings.path = m_dir.File("lowered.mp4");
    settings.width = 640;
    settings.height = 360;
    settings.bitrate = settings.maxBitrate = 2000000;
    settings.bufferSize = 4000000;
    settings.threads = 4;
    settings.lowerPriority = 3;
    VideoEncodePipe pipe;
    ASSERT_EQ(pipe.Open(settings), 0);
    const ZImage frame = Frame(1, 640, 360);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(pipe.WriteFrame(frame.Data(), 3, frame.BytesPerLine()), 0);
    int started = 0;
    // Looked up while the pipe is still open, since its threads may be gone after Finish. Lowering
    // the priority must also not touch the calling thread, which is checked after the loop.
    for (const auto& [id, nice] : ThreadNiceness())
        if (!before.count(id))
        {
            ++started;
            EXPECT_EQ(nice, lowered) << "thread " << id.toStdString();
        }
    // The pipe's own thread and the codec's.
    EXPECT_GE(started, 2);
    EXPECT_EQ(OwnNiceness(), own);
    EXPECT_EQ(pipe.Finish(), 0);
}
} // namespace
