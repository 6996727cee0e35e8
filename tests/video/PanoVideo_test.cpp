/*
 * Drives PanoVideo workers through their tasks (sound synchronisation, stitching a reference,
 * rendering, batches) over small generated clips, then checks the signals they sent and the files
 * they left. The generated frames carry their own index, and SideBySideRenderer copies every
 * camera's picture unblended into its own columns, so a decoded output frame tells which source
 * frame each camera showed. A test fills the shared project, sets a task on a worker, attaches a
 * Recorder and calls RunToEnd; what the Recorder holds is read after that. PanoVideoRenderTest
 * first stitches a reference panorama with one worker, and its tests then change the project, the
 * rules or the clips before rendering. The renderer factory, the stage depth and the encoder's
 * thread count belong to the whole process, so they are put back after use.
 */
#include "support/TimedClip.h"
#include "support/VideoFixtures.h"
#include "TestSupport.h"
#include "DAzido/ToolkitModule.h"

#include "DAzido/ZPoolMemManager.h"
#include "ZImage/ZImage.h"
#include "ZImage/cache/ZImageCached.h"
#include "ZMath/ZProjection.h"
#include "kernel/document/ImageDef.h"
#include "kernel/document/PanoDef.h"
#include "video/VideoModule.h"
#include "video/read/VideoReader.h"
#include "video/workflow/PanoVideo.h"
#include "video/workflow/RenderPipeline.h"
#include "video/workflow/VideoFrameRenderer.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMutex>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstring>
#include <functional>
#include <random>

namespace
{
// Every signal of a worker, in order, as "name:value" lines; recorded on the emitting thread.
class Recorder
{
public:
    // The connections have the worker and its connector as context, not the recorder, and their
    // lambdas hold a pointer to it. The worker must therefore have finished before its recorder is
    // destroyed; the tests see to that by running the worker to its end in between.
    explicit Recorder(PanoVideo& worker)
    {
        // The slots below keep copies of this lambda, since the variable itself is gone once the
        // constructor returns; the copies stay usable because all they hold is the recorder's
        // address.
        auto add = [this](const QString& line) {
            QMutexLocker lock(&mutex);
            lines.append(line);
        };
        // The worker object lives in the test's thread while its signals come from the running
        // one, so an automatic connection would queue them until the event loop turns. Direct
        // calls put the lines down in the order of emission and have them all there when wait()
        // returns, at the price of needing the mutex.
        const auto direct = Qt::DirectConnection;
        QObject::connect(&worker, &PanoVideo::startProgress, &worker,
                         [add](int n) { add(QStringLiteral("start:%1").arg(n)); }, direct);
        QObject::connect(&worker, &PanoVideo::progress, &worker,
                         [add](int n) { add(QStringLiteral("progress:%1").arg(n)); }, direct);
        QObject::connect(&worker, &PanoVideo::endProgress, &worker, [add]() { add(QStringLiteral("end")); }, direct);
        QObject::connect(&worker, &PanoVideo::panoCreated, &worker,
                         [this, add](const QString& p) {
                             created = p;
                             add(QStringLiteral("created"));
                         },
                         direct);
        QObject::connect(&worker, &PanoVideo::dtComputed, &worker,
                         [this, add](const QVariant& v, bool ok) {
                             // Results are appended and nothing clears the list, so one recorder
                             // serves one synchronisation. The order is that of the emitted list,
                             // which the tests compare with the order of the video paths.
                             for (const QVariant& x : v.toList())
                                 dt.append(x.toInt());
                             reliable = ok;
                             add(QStringLiteral("dt"));
                         },
                         direct);
        QObject::connect(&worker, &PanoVideo::renderEnded, &worker,
                         [this](const QStringList& written, bool complete) {
                             // Kept out of `lines`, so that tests can compare the whole signal
                             // sequence without the output's path in it. A render that keeps
                             // nothing gives "stopped:" with nothing after the colon; several
                             // files would be joined by "|".
                             QMutexLocker lock(&mutex);
                             ended.append(QStringLiteral("%1:%2").arg(complete ? "complete" : "stopped",
                                                                     written.join(QLatin1Char('|'))));
                         },
                         direct);
        QObject::connect(&worker, &PanoVideo::progressMessage, &worker,
                         [this](const QString& m) {
                             // These texts hold the elapsed time and the speed, which change from
                             // run to run, so they go to a list of their own and are checked by
                             // their beginnings.
                             QMutexLocker lock(&mutex);
                             messages.append(m);
                         },
                         direct);
        // Errors come from the worker's connector and not from the worker itself. Their order
        // among themselves is kept, but not where they fell between the entries of `lines`.
        QObject::connect(worker.Connector(), &ZMessageConnector::errorMessage, worker.Connector(),
                         [this](const QString& e) {
                             QMutexLocker lock(&mutex);
                             errors.append(e);
                         },
                         direct);
    }
    QMutex mutex;
    QStringList lines;
    // Each render's end: "complete:" or "stopped:" and what holds its frames.
    QStringList ended;
    QStringList messages;
    QStringList errors;
    QString created;
    QList<int> dt;
    bool reliable = false;
};

// Starts the worker's thread with the task already set and waits up to two minutes for its end.
// ASSERT_TRUE returns from this helper alone: after a timeout the test is marked as failed, yet
// the caller's next lines still run.
void RunToEnd(PanoVideo& worker)
{
    worker.start();
    ASSERT_TRUE(worker.wait(120000));
    // Delivers what was posted to this thread during the run. It comes after the wait, when the
    // worker's thread can post nothing more.
    QCoreApplication::processEvents();
}

// Places picture i at column i * width of the picture: each camera stays readable in the output.
class SideBySideRenderer : public VideoFrameRenderer
{
public:
    // Called on the rendering thread before the frame is drawn, with the count of frames this
    // renderer has drawn so far. A hook that aborts at 5 is thus called for the sixth frame, which
    // is still drawn and written: the output then holds 6 frames, 0 to 5.
    std::function<void(int)> onFrame;
    int frames = 0;
    // Applied with whole-number division: at 70 a picture of 128 x 96 is read at 89 x 67. The
    // place where the next picture starts does not shrink with it.
    int readPercent = 100; // pictures read below their size, as a panorama rendered smaller reads them
    int Render(PanoDef& pano, ZImageCached& target) override
    {
        if (onFrame)
            onFrame(frames);
        ++frames;
        // The target is created on the first frame, or when the panorama's size changes, and
        // reused otherwise, so pixels that no picture covers keep what an earlier frame left
        // there.
        if (!target.IsValid() || target.Width() != pano.NCols || target.Height() != pano.NRows)
            target.Create(pano.NCols, pano.NRows, ZImage::RGB, 8);
        // At 70 percent a 128 x 96 picture leaves 39 columns and 29 rows of its place untouched.
        // Without this clearing they would hold whatever the target held before, and two runs
        // could not be compared byte for byte. At 100 the pictures of a template made here cover
        // the whole target, so the step is skipped.
        if (readPercent != 100)
            for (int y = 0; y < target.Height(); ++y) // what smaller pictures leave uncovered
            {
                std::memset(target.GetLineWrite(y), 0, size_t(target.Width()) * 3);
                target.ReleaseLine(y);
            }
        int x = 0;
        for (int i = 0; i < pano.ImageCount(); ++i)
        {
            ImageDef* def = pano.Image(i);
            const int w = def->GetWidth() * readPercent / 100, h = def->GetHeight() * readPercent / 100;
            // The picture is taken and given back with the same three arguments; a change to the
            // size or the flag here has to be made in the UnlockImage call as well.
            ZImage* picture = def->LockImage(w, h, false);
            // Cuts the picture at the target's right edge. The value becomes zero or negative once
            // x has reached or passed that edge, and the loop's test of cols > 0 then copies
            // nothing; without it the conversion to size_t would turn a negative count into a huge
            // one.
            const int cols = std::min(w, target.Width() - x);
            for (int y = 0; y < std::min(h, target.Height()) && cols > 0; ++y)
            {
                std::memcpy(target.GetLineWrite(y) + size_t(x) * 3, picture->Line(y), size_t(cols) * 3);
                target.ReleaseLine(y);
            }
            def->UnlockImage(w, h, false);
            // Moves by the full width and not by the width read: at 70 percent the second
            // 128-pixel camera still starts at column 128, where the readers of the output look
            // for it.
            x += def->GetWidth();
        }
        // Zero tells the render task that the frame is good. The failing renderer further down
        // returns 2 instead, and the render stops before that frame.
        return 0;
    }
    void ForwardErrors(ZMessageConnector*) override {}
};

// GoogleTest builds a new fixture object for every test, so offsets, rules and files do not pass
// from one test to the next. They do pass between the cases of a loop inside one test, which is
// why such loops remove or rebuild their files.
class PanoVideoTest : public ::testing::Test
{
protected:
    // Runs once before the first test of a suite. The render fixture inherits it, so the module is
    // initialised, shut down and initialised again when both suites run in one process.
    static void SetUpTestSuite()
    {
        VideoModule::Init();
        ZPoolMemManager::instance()->Init(16, 1, 1); // room for the rendered frames
    }
    static void TearDownTestSuite() { VideoModule::Shutdown(); }
    // The factory is shared by the process, and the lambdas set by the tests refer to the fixture
    // or to locals of the test body. Clearing it here, before the fixture object is destroyed,
    // keeps a later test from calling one of them.
    void TearDown() override { VideoFrameRenderer::SetFactory({}); }

    // Makes a clip whose frames carry their index, and returns its path even when making it
    // failed, with the failure recorded. The tests call it again with a name already in use to
    // replace that clip. The rate is text in ffmpeg's form, so "60000/1001" is accepted; 60 frames
    // at the default 25 last 2.4 s. Without a codec name the clip has no sound.
    QString MakeVideo(const QString& name, int frames, const QString& audioCodec = QString(),
                      std::vector<int16_t> audio = {}, const QString& rate = QStringLiteral("25"))
    {
        VideoFixtures::Spec spec;
        spec.frames = frames;
        spec.rate = rate;
        spec.audioCodec = audioCodec;
        spec.channels = 1;
        spec.audio = std::move(audio);
        const QString path = dir.File(name);
        QString log;
        EXPECT_TRUE(VideoFixtures::Make(spec, path, &log)) << log.toStdString();
        return path;
    }

    // A reference project over the given pictures, side by side at their own size.
    QString MakeTemplate(const QString& name, const QStringList& pictures, int ransac = 3,
                         const std::function<void(PanoDef&)>& adjust = {})
    {
        // Builds the smallest project the stitching can take as a model: the listed pictures in a
        // row, with tables sized for them. Two pictures of 128 x 96 give a panorama of 256 x 96,
        // exactly what SideBySideRenderer fills, so output pixels map one to one to camera pixels.
        PanoDef pano;
        int width = 0, height = 0;
        QStringList used;
        for (QString p : pictures)
        {
            // Each entry its own file, as in any project: one listing a picture twice is refused.
            if (used.contains(p))
            {
                // The number is how many pictures are already used: three times "other.tif"
                // becomes other.tif, other-1.tif and other-2.tif. A copy may remain from an
                // earlier call, and QFile::copy refuses to write over a file, so it is removed
                // first.
                const QString copy = QStringLiteral("%1-%2.%3").arg(p.left(p.lastIndexOf('.'))).arg(used.size()).arg(QFileInfo(p).suffix());
                QFile::remove(copy);
                EXPECT_TRUE(QFile::copy(p, copy));
                p = copy;
            }
            used << p;
            ImageDef* def = nullptr;
            EXPECT_TRUE(ImageDef::GetOrLoad(p, def)) << p.toStdString();
            pano.images.emplace_back(def);
            width += def ? def->GetWidth() : 0;
            // The height of the last picture wins, while the widths add up. A picture that failed
            // to load counts as zero, so the failure shows as a test failure and not as a crash at
            // this point.
            height = def ? def->GetHeight() : 0;
        }
        // These tables are sized from the number of pictures, so this has to follow the loop that
        // adds them, and has to precede any adjustment that sets a picture's position.
        pano.AllocatePairTables(pano.ImageCount());
        pano.ResizeImageGeometry();
        pano.colorTrfs.resize(pano.images.size());
        pano.NCols = width;
        pano.NRows = height;
        pano.ransacModel = ransac;
        pano.render_fileType = QStringLiteral("tif");
        // Runs after the defaults and before saving, so a test can override any value set above,
        // such as the projection or the output size.
        if (adjust)
            adjust(pano);
        const QString path = dir.File(name);
        EXPECT_TRUE(pano.SaveProject(path));
        return path;
    }

    // The tests that use these pictures in a template care about the size alone: stitching puts
    // the video frames in their place and compares just the dimensions.
    QString MakePicture(const QString& name, int width, int height)
    {
        ZImage image(width, height, ZImage::RGB, 8, true);
        const QString path = dir.File(name);
        image.Save(path, QStringLiteral("tif"), -1, QString());
        return path;
    }

    // The index of each camera's block in decoded frame `frame` of an output video.
    QList<int> OutputIndexes(const QString& file, int frame, int cameras)
    {
        // Reads one frame by its number and cuts it into blocks. A file that cannot be opened
        // gives an empty list, which matches no expected pair, so the caller's comparison fails
        // and reports it.
        VideoReader reader;
        if (!reader.Open(file, 0))
            return {};
        std::unique_ptr<ZImage> image = reader.ReadFrame(frame);
        QList<int> indexes;
        // Two cameras need at least 256 x 96 pixels. The check comes before the cutting because
        // CopyRect must find every block inside the picture; an output made smaller by its preset
        // is reported with its real size instead.
        if (!image || image->IsEmpty() || image->Width() < cameras * VideoFixtures::Width ||
            image->Height() < VideoFixtures::Height)
        {
            ADD_FAILURE() << "output frame " << frame << " of " << (image && !image->IsEmpty() ? image->Width() : 0)
                          << " x " << (image && !image->IsEmpty() ? image->Height() : 0);
            return indexes;
        }
        for (int c = 0; c < cameras; ++c)
        {
            ZImage part(VideoFixtures::Width, VideoFixtures::Height, ZImage::RGB, 8);
            // Block c starts at the column where SideBySideRenderer put camera c. This holds as
            // long as the template's pictures have the fixture's size and the output is not
            // scaled.
            image->CopyRect(c * VideoFixtures::Width, 0, VideoFixtures::Width, VideoFixtures::Height, part, 0, 0);
            indexes.append(VideoFixtures::FrameIndex(part));
        }
        return indexes;
    }

    ScratchDir dir;
    VideoProject project;
};
} // namespace

TEST(PanoVideoNames, CommonNameOfTheVideoSet)
{
    struct Case
    {
        QStringList bases;
        QString expected;
    };
    // Names are compared position by position. A character they share is kept; where they differ,
    // a digit in the first name becomes 0 and anything else is dropped. GOPR0123 and its
    // neighbours share "GOPR0" and differ in three digits, giving GOPR0000; camA1 and camB12 lose
    // the letter and the surplus 2. The dash is put in front when something remains, so abc and
    // xyz give an empty name.
    const Case cases[] = {
        {{"GOPR0123", "GOPR0456", "GOPR0789"}, "-GOPR0000"},
        {{"rig"}, "-rig"},
        {{"abc", "xyz"}, ""},
        {{"camA1", "camB12"}, "-cam1"},
        {{"left7", "right7"}, "-0"}, // position by position: only the first name's digit counts
    };
    for (const Case& c : cases)
        EXPECT_EQ(PanoVideo::CommonName(c.bases), c.expected) << c.bases.join(',').toStdString();
}

TEST(PanoVideoNames, VideoOfAReferencePicture)
{
    // The frame number with its dash and the picture's own suffix are taken off, and the folder
    // stays. The second name shows that an inner ".tif" goes as well: a.tif.mov.tif leads to
    // a.mov.
    EXPECT_EQ(PanoVideo::VideoOfPicture("/rig/000050-cam1.mp4.tif"), "/rig/cam1.mp4");
    EXPECT_EQ(PanoVideo::VideoOfPicture("/rig/000050-a.tif.mov.tif"), "/rig/a.mov");
}

TEST(PanoVideoNames, VideoOfAPictureKeptAwayFromItsVideo)
{
    ScratchDir dir;
    for (const char* f : {"card1", "card2", "project"})
        ASSERT_TRUE(QDir(dir.Path()).mkpath(QString::fromLatin1(f)));
    for (const char* f : {"card1/cam1.mp4", "card1/cam2.mp4", "card2/cam2.mp4", "project/cam3.mp4"})
    {
        // The files are left empty: the search looks at which paths exist, never at what a video
        // contains.
        QFile file(dir.File(QString::fromLatin1(f)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    auto in = [&](const char* f) { return dir.File(QString::fromLatin1(f)); };
    struct Case
    {
        const char* what;
        QString picture;
        QStringList videos;
        QString expected;
    };
    // The order of choice: a file beside the picture, then the one listed video of that name. Two
    // spellings of one path count as one video, while two different files of the same name are
    // ambiguous. Whenever nothing can be chosen the path beside the picture is returned, although
    // no such file exists, so a later message can name it.
    const Case cases[] = {
        {"beside its video", in("card1/000050-cam1.mp4.tif"), {}, in("card1/cam1.mp4")},
        {"away: the project's video of that name", in("project/000050-cam1.mp4.tif"),
         {in("card1/cam1.mp4"), in("card1/cam2.mp4")}, in("card1/cam1.mp4")},
        {"one video through two paths", in("project/000050-cam1.mp4.tif"),
         {in("card1/cam1.mp4"), in("card2/../card1/cam1.mp4")}, in("card1/cam1.mp4")},
        {"a video beside the picture comes first", in("project/000050-cam3.mp4.tif"), {in("card1/cam3.mp4")},
         in("project/cam3.mp4")},
        {"two videos of that name: none chosen", in("project/000050-cam2.mp4.tif"),
         {in("card1/cam2.mp4"), in("card2/cam2.mp4")}, in("project/cam2.mp4")},
        {"no video of that name", in("project/000050-cam9.mp4.tif"), {in("card1/cam1.mp4")}, in("project/cam9.mp4")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PanoVideo::VideoOfPicture(c.picture, c.videos).toStdString(), c.expected.toStdString()) << c.what;
}

TEST(PanoVideoNames, OffsetsInFramesAndProgressLine)
{
    // Milliseconds times the rate over 1000, rounded with halves going up: 19 ms at 25 fps is
    // 0.475 frame and gives 0, 20 ms is exactly 0.5 and gives 1.
    EXPECT_EQ(PanoVideo::OffsetFrames(1000, 25.0f), 25);
    EXPECT_EQ(PanoVideo::OffsetFrames(40, 25.0f), 1);
    EXPECT_EQ(PanoVideo::OffsetFrames(19, 25.0f), 0);
    EXPECT_EQ(PanoVideo::OffsetFrames(20, 25.0f), 1);
    EXPECT_TRUE(PanoVideo::ProgressLine(0, 10, 0, 0).startsWith("0 % | Elapsed time:"));
    EXPECT_TRUE(PanoVideo::ProgressLine(9, 10, 9, 1000).startsWith("90 % | "));
    // With no time elapsed and no frame done the speed has to come out as zero, not as a division
    // by zero.
    EXPECT_TRUE(PanoVideo::ProgressLine(0, 10, 0, 0).endsWith(" 0.00 fps"));
}

TEST_F(PanoVideoTest, IdleWorkerAndEmptyBatchesEmitOnlyTheirEnd)
{
    PanoVideo idle(&project);
    Recorder idleRecord(idle);
    RunToEnd(idle);
    // A worker started without a task sends nothing at all, not even the end signal.
    EXPECT_TRUE(idleRecord.lines.isEmpty());

    PanoVideo batch(&project);
    Recorder batchRecord(batch);
    batch.SetTaskRunBatch({});
    RunToEnd(batch);
    // With a task set, the end signal comes even when there is nothing to do, so a window waiting
    // for it is released. The worker is also back to having no task afterwards and can be given
    // another.
    EXPECT_EQ(batchRecord.lines, QStringList{"end"});
    EXPECT_EQ(batch.TaskType(), PanoVideo::TaskNone);

    PanoVideo sync(&project);
    Recorder syncRecord(sync);
    sync.SetTaskSoundSync();
    RunToEnd(sync);
    EXPECT_EQ(syncRecord.lines, QStringList{"end"});
}

TEST_F(PanoVideoTest, SoundSyncWithAMissingVideoGivesNoResult)
{
    project.SetVideos({MakeVideo("a.mp4", 10), dir.File("missing.mp4")});
    PanoVideo worker(&project);
    Recorder record(worker);
    worker.SetTaskSoundSync();
    RunToEnd(worker);
    // One step is counted, then the task ends without "dt". The absence of that signal is how a
    // receiver learns that there are no new offsets to take over.
    EXPECT_EQ(record.lines, (QStringList{"start:2", "progress:1", "end"}));
    EXPECT_FALSE(record.errors.isEmpty());
}

TEST_F(PanoVideoTest, SoundSyncGivesOffsetsInPathOrder)
{
    // One noisy sound heard by both cameras; "a_late" hears it 200 ms later.
    const int rate = 48000;
    const int seconds = 4;
    // A fixed seed gives the same noise on every run, so the offset found does not vary with the
    // test.
    std::mt19937 gen(7);
    std::normal_distribution<double> unit(0.0, 1.0);
    // One second longer than a track, which leaves room to reach back for the delay. Sample i
    // reads noise at i + 48000 - delay * 48: a delay of 200 ms starts at 38400 and hears each
    // sound 9600 samples later than the track without delay. The highest index read is 191999 +
    // 48000 = 239999, the last of 240000.
    std::vector<double> noise(size_t(rate * (seconds + 1)));
    for (double& v : noise)
        v = unit(gen);
    auto track = [&](int delayMs) {
        std::vector<int16_t> s(size_t(rate * seconds));
        for (size_t i = 0; i < s.size(); ++i)
        {
            const long at = long(i) + rate - long(delayMs) * rate / 1000;
            // Scaled to a loud but mostly unclipped level. The clamp keeps rare peaks inside 16
            // bits, where the conversion would otherwise be out of range.
            s[i] = int16_t(std::clamp(noise[size_t(at)] * 6000.0, -32000.0, 32000.0));
        }
        return s;
    };
    const QString late = MakeVideo("a_late.mp4", 25 * seconds, "aac", track(200));
    const QString early = MakeVideo("b_early.mp4", 25 * seconds, "aac", track(0));
    // Given in the opposite order on purpose: the offsets must come back sorted by path, a_late
    // first, so a receiver has to pair them with the sorted list.
    project.SetVideos({early, late});
    project.SetCurrentTime(2000);
    PanoVideo worker(&project);
    Recorder record(worker);
    worker.SetTaskSoundSync();
    RunToEnd(worker);
    ASSERT_EQ(record.lines, (QStringList{"start:2", "progress:1", "progress:1", "dt", "end"})) << record.errors.join('\n').toStdString();
    ASSERT_EQ(record.dt.size(), 2);
    // Offsets count from the earliest camera, which gets zero; a later one gets a positive delay.
    EXPECT_NEAR(record.dt[0], 200, 21);
    EXPECT_NEAR(record.dt[1], 0, 21);
}

// A camera without sound in a rig synchronised by sound is named; the others are
// synchronised, and it keeps the offset it had.
TEST_F(PanoVideoTest, SoundSyncNamesACameraWithoutSoundAndSynchronisesTheOthers)
{
    const int rate = 48000;
    const int seconds = 4;
    std::mt19937 gen(5);
    std::normal_distribution<double> unit(0.0, 1.0);
    std::vector<double> noise(size_t(rate * (seconds + 1)));
    for (double& v : noise)
        v = unit(gen);
    auto track = [&](int delayMs) {
        std::vector<int16_t> s(size_t(rate * seconds));
        // Same scheme as in the test before: a delay of 280 ms shifts the reading point back by
        // 13440 samples, within the extra second at the front of the noise.
        for (size_t i = 0; i < s.size(); ++i)
            s[i] = int16_t(std::clamp(noise[size_t(long(i) + rate - long(delayMs) * rate / 1000)] * 6000.0, -32000.0,
                                      32000.0));
        return s;
    };
    const QString early = MakeVideo("a_early.mp4", 25 * seconds, "aac", track(0));
    const QString mute = MakeVideo("b_mute.mp4", 25 * seconds);
    const QString late = MakeVideo("c_late.mp4", 25 * seconds, "aac", track(280));
    project.SetVideos({early, mute, late});
    // Set before the run so that keeping the old value can be told from a plain zero for the
    // silent camera.
    project.videoOffsets[mute] = 120;
    project.SetCurrentTime(2000);
    PanoVideo worker(&project);
    Recorder record(worker);
    worker.SetTaskSoundSync();
    RunToEnd(worker);
    // Three cameras still give "start:2", so the steps of this task do not count the videos.
    ASSERT_EQ(record.lines, (QStringList{"start:2", "progress:1", "progress:1", "dt", "end"}));
    // The message does not mean that the task failed: offsets for all three videos follow, and
    // they are marked as reliable.
    EXPECT_EQ(record.errors, QStringList{"No sound to synchronise in " + mute});
    ASSERT_EQ(record.dt.size(), 3);
    EXPECT_NEAR(record.dt[0], 0, 21);
    EXPECT_EQ(record.dt[1], 120);
    EXPECT_NEAR(record.dt[2], 280, 21);
    EXPECT_TRUE(record.reliable);
}

TEST_F(PanoVideoTest, StitchAsSavesSynchronisedFramesAndChecksTheTemplate)
{
    const QString a = MakeVideo("cam101.mp4", 60);
    const QString b = MakeVideo("cam102.mp4", 60);
    // At 25 fps 2000 ms is frame 50 of the first camera. The second is 40 ms late, which is one
    // frame, so its picture of the same instant is frame 51.
    project.SetVideos({a, b});
    project.videoOffsets[b] = 40;
    project.SetCurrentTime(2000);
    const QString frameA = dir.File("000050-cam101.mp4.tif");
    const QString frameB = dir.File("000050-cam102.mp4.tif");

    struct Case
    {
        const char* what;
        QStringList pictures;
        QString error; // empty: the project is made
    };
    const QString small = MakePicture("small.tif", 64, 96);
    const QString other = MakePicture("other.tif", 128, 96);
    // The count of pictures is compared first, then the sizes. The last entry repeats one picture,
    // for which MakeTemplate makes a second file.
    const Case cases[] = {
        {"three pictures", {other, other, other}, "Reference panorama does not have the same number of videos"},
        {"other size", {other, small}, "Videos size are not compilent with referenced panorama file"},
        {"matching", {other, other}, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Pictures of the case before would satisfy the checks below, so each round starts without
        // them.
        QFile::remove(frameA);
        QFile::remove(frameB);
        PanoVideo worker(&project);
        Recorder record(worker);
        worker.SetTaskStitchAs(MakeTemplate("template.pano", c.pictures));
        RunToEnd(worker);
        // The frames stay whatever becomes of the panorama.
        ZImage first, second;
        // Both files carry the number 50, the position on the common time line, although the
        // second one holds its camera's frame 51. The number in a picture's name is therefore not
        // the frame index of a late camera.
        first.ID_Read(frameA, false);
        second.ID_Read(frameB, false);
        EXPECT_EQ(VideoFixtures::FrameIndex(first), 50);
        EXPECT_EQ(VideoFixtures::FrameIndex(second), 51);
        if (!c.error.isEmpty())
        {
            EXPECT_EQ(record.errors, QStringList{c.error});
            // Four steps are announced: one for the saved frames and three for the panorama. A
            // refused template ends after the first, so the progress does not reach its announced
            // total.
            EXPECT_EQ(record.lines, (QStringList{"start:4", "progress:1", "end"}));
            continue;
        }
        EXPECT_EQ(record.lines, (QStringList{"start:4", "progress:1", "created", "progress:3", "end"}))
            << record.errors.join('\n').toStdString();
        // The common name of cam101 and cam102 is cam100, since their last digits differ; the
        // frame number goes in front and the file lies beside the videos.
        EXPECT_EQ(record.created, dir.File("000050-cam100.pano"));
        QFile saved(record.created);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        const QByteArray text = saved.readAll();
        // The template gives its geometry but not its pictures: the new project must list the
        // frames just saved.
        EXPECT_TRUE(text.contains("000050-cam101.mp4.tif"));
        EXPECT_FALSE(text.contains("other.tif"));
    }
}

TEST_F(PanoVideoTest, StitchAsOfARigThatSeesAllAroundIsEquirectangularTwoToOne)
{
    constexpr double Deg = 3.141592653589793 / 180.0;
    struct Case
    {
        const char* what;
        int cameras;
        double stepDeg, fovDeg;
        bool allAround;
    };
    // Cameras stand stepDeg apart. Four at 90 degrees with a view of 100 overlap by 10 degrees and
    // close the circle; two of them reach from -50 to 140 degrees, 190 in all, and so keep the
    // template's projection.
    const Case cases[] = {
        {"4 x 100 degrees", 4, 90.0, 100.0, true},
        {"6 x 120 degrees", 6, 60.0, 120.0, true},
        {"2 x 100 degrees side by side", 2, 90.0, 100.0, false},
    };
    const QString still = MakePicture("still.tif", VideoFixtures::Width, VideoFixtures::Height);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        QStringList videos, pictures;
        for (int i = 0; i < c.cameras; ++i)
        {
            videos << MakeVideo(QStringLiteral("ring%1-%2.mp4").arg(c.cameras).arg(i), 5);
            pictures << still;
        }
        project.SetVideos(videos);
        // The band-shaped projection a flat ring may be given.
        const QString model = MakeTemplate("ring.pano", pictures, 0, [&](PanoDef& pano) {
            // Set both as the field and through the setter, and before the pictures are placed.
            // Positions and fields of view go in as radians, hence the factor Deg.
            pano.projection = ProjectionType_Cylindrical;
            pano.SetProjection(ProjectionType_Cylindrical);
            pano.geo_fitMode = 2;
            for (int i = 0; i < c.cameras; ++i)
                pano.SetImageLocation(i, i * c.stepDeg * Deg, 0.0, 0.0, c.fovDeg * Deg);
        });
        PanoVideo worker(&project);
        Recorder record(worker);
        worker.SetTaskStitchAs(model);
        RunToEnd(worker);
        ASSERT_FALSE(record.created.isEmpty()) << record.errors.join('\n').toStdString();
        ZMessageConnector errors;
        const std::unique_ptr<PanoDef> pano = PanoVideo::ReadPanorama(record.created, &errors);
        ASSERT_TRUE(pano);
        // The bounds are fractions of the full sphere, so 0 to 1 in both directions means that
        // nothing is cropped. All five conditions have to hold; an equirectangular strip would not
        // count.
        const bool wholeSphere = pano->GetProjectionType() == ProjectionType_Equirect && pano->XnMin == 0.0 &&
                                 pano->XnMax == 1.0 && pano->YnMin == 0.0 && pano->YnMax == 1.0;
        EXPECT_EQ(wholeSphere, c.allAround);
        if (!c.allAround)
        {
            EXPECT_EQ(pano->GetProjectionType(), ProjectionType_Cylindrical);
        }
        if (c.allAround)
        {
            // Checked apart from the ratio, since a size of 0 x 0 would also satisfy two to one.
            // With a view of 100 degrees the width expected below is 360 / 100 * 128 = 460.8, with
            // 120 degrees it is 384, each within a quarter.
            EXPECT_GT(pano->NCols, 0);
            EXPECT_EQ(pano->NCols, 2 * pano->NRows);
            // The resolution the pictures give: about 128 pixels per camera's 100 or 120 degrees.
            EXPECT_NEAR(pano->NCols, 360.0 / c.fovDeg * VideoFixtures::Width, 0.25 * pano->NCols);
        }
    }
}

TEST_F(PanoVideoTest, StitchAsTakesEachVideosFrameOfTheSameInstant)
{
    // A 30 fps camera beside a 25 fps one, 40 ms late: at 2 s it shows frame 61.
    const QString a = MakeVideo("cam101.mp4", 60);
    // 72 frames at 30 fps last 2.4 s like the 60 frames at 25. The instant is 2000 + 40 ms for
    // this camera, and 2.04 * 30 = 61.2 gives frame 61; counting in the first camera's frames
    // would have given 51.
    const QString b = MakeVideo("cam102.mp4", 72, QString(), {}, "30");
    project.SetVideos({a, b});
    project.videoOffsets[b] = 40;
    project.SetCurrentTime(2000);
    PanoVideo worker(&project);
    Recorder record(worker);
    // No such template exists, and none is needed: the frames are saved before the template
    // matters, and they are all this test looks at.
    worker.SetTaskStitchAs(dir.File("no-template.pano"));
    RunToEnd(worker);
    ZImage first, second;
    first.ID_Read(dir.File("000050-cam101.mp4.tif"), false);
    second.ID_Read(dir.File("000050-cam102.mp4.tif"), false);
    EXPECT_EQ(VideoFixtures::FrameIndex(first), 50);
    EXPECT_EQ(VideoFixtures::FrameIndex(second), 61);
}

TEST_F(PanoVideoTest, StitchAsClampsToTheLastCommonFrame)
{
    const QString a = MakeVideo("x.mp4", 30);
    project.SetVideos({a});
    // One minute would be frame 1500 of a clip with 30. The position falls back to the last frame,
    // 29, and the saved picture is named after the frame really taken.
    project.SetCurrentTime(60000);
    PanoVideo worker(&project);
    Recorder record(worker);
    worker.SetTaskStitchAs(dir.File("no-template.pano"));
    RunToEnd(worker);
    ZImage frame;
    frame.ID_Read(dir.File("000029-x.mp4.tif"), false);
    EXPECT_EQ(VideoFixtures::FrameIndex(frame), 29);
}

// Videos whose names hold "\\" (an ordinary character of a name here): the reference
// panorama made for them names its pictures so, and it renders.
TEST_F(PanoVideoTest, VideosWithABackslashInTheirNamesStitchAndRender)
{
    const QString a = MakeVideo("cam\\101.mp4", 20);
    const QString b = MakeVideo("cam\\102.mp4", 20);
    project.SetVideos({a, b});
    project.SetCurrentTime(200);
    const QString picture = MakePicture("still.tif", VideoFixtures::Width, VideoFixtures::Height);
    QString reference;
    {
        // The block ends the stitching worker before the render begins, so the path of the
        // reference is copied out of its recorder first.
        PanoVideo stitch(&project);
        Recorder record(stitch);
        stitch.SetTaskStitchAs(MakeTemplate("template.pano", {picture, picture}));
        RunToEnd(stitch);
        reference = record.created;
        ASSERT_FALSE(reference.isEmpty()) << record.errors.join('\n').toStdString();
    }
    // 200 ms at 25 fps is frame 5. The backslash must stay a character of the file name and not
    // become a folder separator.
    EXPECT_TRUE(QFile::exists(dir.File("000005-cam\\101.mp4.tif")));
    project.AddPano(reference);
    project.SetCurrentPano(reference);
    const QString out = dir.File("out.mp4");
    project.SetPanoOutput(reference, out);
    project.SetStartTime(0);
    project.SetEndTime(200);
    VideoFrameRenderer::SetFactory([]() { return std::make_unique<SideBySideRenderer>(); });
    PanoVideo worker(&project);
    Recorder record(worker);
    worker.SetTaskRender();
    RunToEnd(worker);
    EXPECT_TRUE(record.errors.isEmpty()) << record.errors.join('\n').toStdString();
    EXPECT_EQ(record.ended, QStringList{"complete:" + out});
    VideoReader reader;
    ASSERT_TRUE(reader.Open(out, 0));
    // 0 to 200 ms holds frames 0 to 4: the end of the range is not included.
    EXPECT_EQ(reader.FrameCount(0), 5);
}

namespace
{
class PanoVideoRenderTest : public PanoVideoTest
{
protected:
    // Leaves a project ready to render. The range of 400 to 1200 ms is 20 output frames, the first
    // camera showing 10 to 29 and the second, one frame late, 11 to 30; most expectations below
    // rest on these numbers. A fatal failure here makes GoogleTest skip the test body.
    void SetUp() override
    {
        const QString a = MakeVideo("cam101.mp4", 60, "aac");
        const QString b = MakeVideo("cam102.mp4", 60);
        project.SetVideos({a, b});
        project.videoOffsets[b] = 40; // one frame at 25 fps
        project.SetCurrentTime(2000);
        PanoVideo stitch(&project);
        Recorder record(stitch);
        const QString picture = MakePicture("still.tif", VideoFixtures::Width, VideoFixtures::Height);
        stitch.SetTaskStitchAs(MakeTemplate("template.pano", {picture, picture}));
        RunToEnd(stitch);
        reference = record.created;
        ASSERT_FALSE(reference.isEmpty()) << record.errors.join('\n').toStdString();
        project.AddPano(reference);
        project.SetCurrentPano(reference);
        project.SetPanoOutput(reference, dir.File("out.mp4"));
        project.SetStartTime(400); // source frame 10
        project.SetEndTime(1200);  // up to frame 30
        // The lambda reads onFrame from the fixture when a renderer is made, so a test may set the
        // hook any time before its worker starts. The renderer then holds a copy, and a later
        // assignment does not reach it.
        VideoFrameRenderer::SetFactory([this]() {
            auto r = std::make_unique<SideBySideRenderer>();
            r->onFrame = onFrame;
            return r;
        });
    }

    // Jobs prepared with "Add to batch", job0 ... job<count - 1> as their outputs.
    QList<PanoVideo*> PrepareJobs(PanoVideo& worker, int count)
    {
        // Runs the preparing task once per job on the same worker and collects the jobs as they
        // are announced, so the list is in the order of preparation. The project's output is
        // changed before each run, and it stays on the last job's name afterwards.
        QList<PanoVideo*> jobs;
        const QMetaObject::Connection created = QObject::connect(
            &worker, &PanoVideo::batchJobCreated, &worker, [&jobs](PanoVideo* job) { jobs.append(job); },
            Qt::DirectConnection);
        for (int k = 0; k < count; ++k)
        {
            project.SetPanoOutput(reference, dir.File(QStringLiteral("job%1").arg(k)));
            worker.SetTaskBatchPrepare();
            RunToEnd(worker);
        }
        // The slot refers to the local list, so the connection has to go before the list does; the
        // worker lives on in the calling test.
        QObject::disconnect(created);
        return jobs;
    }

    // Returns -1 for a file that is missing or cannot be opened, which keeps that apart from a
    // video that opens with no frames.
    int OutputFrames(const QString& file)
    {
        VideoReader reader;
        return reader.Open(file, 0) ? reader.FrameCount(0) : -1;
    }

    // The camera indexes of every frame of an output video, read in order.
    std::vector<QList<int>> AllOutputIndexes(const QString& file, int cameras)
    {
        // Goes through the video from front to back instead of seeking to each number, so a
        // repeated or lost frame shows up in its place. The first frame is read before the first
        // step forward. A read error ends the list early, and the caller's check of its length
        // then fails.
        std::vector<QList<int>> all;
        VideoReader reader;
        if (!reader.Open(file, 0))
            return all;
        ZImage image;
        do
        {
            if (!reader.ReadCurrentFrame(image))
                break;
            QList<int> indexes;
            for (int c = 0; c < cameras; ++c)
            {
                ZImage part(VideoFixtures::Width, VideoFixtures::Height, ZImage::RGB, 8);
                image.CopyRect(c * VideoFixtures::Width, 0, VideoFixtures::Width, VideoFixtures::Height, part, 0, 0);
                indexes.append(VideoFixtures::FrameIndex(part));
            }
            all.push_back(indexes);
        } while (reader.Pipe()->NextFrame() == 0);
        return all;
    }

    // A reference stitched from the project's videos into another folder than theirs (as
    // when theirs cannot be written): its file, empty when none was made.
    QString StitchInto(VideoProject& p, const QString& folder, QStringList& errors)
    {
        // The folder is passed as a second argument to the task, and the video paths stay as the
        // project has them. The recorder's errors replace whatever the caller's list held.
        PanoVideo stitch(&p);
        Recorder made(stitch);
        const QString picture = MakePicture("still.tif", VideoFixtures::Width, VideoFixtures::Height);
        stitch.SetTaskStitchAs(MakeTemplate("template.pano", {picture, picture}), folder);
        RunToEnd(stitch);
        errors = made.errors;
        return made.created;
    }

    QString reference;
    std::function<void(int)> onFrame;
};

} // namespace

TEST_F(PanoVideoRenderTest, WritesTheSynchronisedRangeWithSound)
{
    // Out of range: the first opened video (the only one with sound) gives it.
    project.SetAudioSource(5);
    PanoVideo worker(&project);
    Recorder record(worker);
    worker.SetTaskRender();
    RunToEnd(worker);
    ASSERT_TRUE(record.errors.isEmpty()) << record.errors.join('\n').toStdString();
    // One start, 20 steps and one end, with nothing else in between.
    ASSERT_EQ(record.lines.size(), 22);
    EXPECT_EQ(record.lines.first(), "start:20");
    EXPECT_EQ(record.lines.count("progress:1"), 20);
    EXPECT_EQ(record.lines.last(), "end");
    ASSERT_EQ(record.messages.size(), 20);
    EXPECT_TRUE(record.messages.first().startsWith("0 % | "));
    // The status line is sent before its frame is counted: with 20 frames the last one reads 19 /
    // 20 = 95 percent, and no line with 100 follows.
    EXPECT_TRUE(record.messages.last().startsWith("95 % | "));

    const QString out = dir.File("out.mp4");
    EXPECT_EQ(OutputFrames(out), 20);
    for (int k : {0, 7, 19})
        EXPECT_EQ(OutputIndexes(out, k, 2), (QList<int>{10 + k, 11 + k})) << k;
    VideoReader reader;
    ASSERT_TRUE(reader.Open(out, 0));
    EXPECT_TRUE(reader.HasAudioStream(0));
}

// The camera chosen for the sound has none: the render says so before it starts and
// writes the video without sound.
TEST_F(PanoVideoRenderTest, ARenderAskedForASoundItCannotReadSaysSo)
{
    project.SetAudioSource(1); // cam102, filmed without sound
    PanoVideo worker(&project);
    Recorder record(worker);
    worker.SetTaskRender();
    RunToEnd(worker);
    const QString out = dir.File("out.mp4");
    // The note arrives through the error signal while the render still ends as complete. Whoever
    // receives errors cannot take one as a sign that the output is missing.
    EXPECT_EQ(record.errors,
              QStringList{dir.File("cam102.mp4") + " has no sound: the video is rendered without sound"});
    EXPECT_EQ(record.ended, QStringList{"complete:" + out});
    EXPECT_EQ(OutputFrames(out), 20);
    VideoReader reader;
    ASSERT_TRUE(reader.Open(out, 0));
    EXPECT_FALSE(reader.HasAudioStream(0));
}

TEST_F(PanoVideoRenderTest, OutputAtHalfTheSourceRateRendersEveryOtherFrame)
{
    // The same cameras filmed at 50 frames per second; the encoder runs at 25.
    MakeVideo("cam101.mp4", 120, "aac", {}, "50");
    MakeVideo("cam102.mp4", 120, QString(), {}, "50");
    // The 800 ms at 25 fps are 20 output frames. The sources start at 0.4 * 50 = frame 20 and
    // advance by two, so output frame 1 shows 22 and, for the late camera, 24.
    project.rules.presets = {0};
    project.rules.framerate = 1;
    PanoVideo worker(&project);
    Recorder record(worker);
    worker.SetTaskRender();
    RunToEnd(worker);
    ASSERT_TRUE(record.errors.isEmpty()) << record.errors.join('\n').toStdString();
    // Progress counts the frames written.
    EXPECT_EQ(record.lines.first(), "start:20");
    EXPECT_EQ(record.lines.count("progress:1"), 20);
    const QString out = dir.File("out.mp4");
    EXPECT_EQ(OutputFrames(out), 20);
    // The offset of 40 ms is two frames at 50 fps.
    for (int k : {0, 1, 19})
        EXPECT_EQ(OutputIndexes(out, k, 2), (QList<int>{20 + 2 * k, 22 + 2 * k})) << k;
}

// A panorama larger than the output preset allows is written at the preset's size,
// and the render's status says so; one that fits says nothing of its size.
TEST_F(PanoVideoRenderTest, AnMp4SmallerThanAskedIsToldInTheStatus)
{
    struct Case
    {
        const char* name;
        int width, height; // the reference panorama's output size
        QSize written;
        const char* status; // empty: none
    };
    const Case cases[] = {
        {"larger than the preset", 640, 480, QSize(320, 240),
         "The MP4 is written at 320 x 240, the size its output preset allows, instead of the 640 x 480 asked."},
        {"within the preset", 256, 96, QSize(256, 96), ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The panorama is read, given a new output size and saved over the reference, which the
        // render then reads again from that path. The pictures and videos do not change.
        ZMessageConnector readErrors;
        std::unique_ptr<PanoDef> pano = PanoVideo::ReadPanorama(reference, &readErrors);
        ASSERT_TRUE(pano);
        pano->NCols = c.width;
        pano->NRows = c.height;
        ASSERT_TRUE(pano->SaveProject(reference));
        project.rules.presets = {0};
        // 400 to 600 ms, five frames: the size is what counts here, so a short range is enough.
        project.SetEndTime(600);
        PanoVideo worker(&project);
        Recorder record(worker);
        QStringList statuses;
        QObject::connect(&worker, &PanoVideo::statusMsg, &worker,
                         [&statuses](const QString& m, int) { statuses.append(m); }, Qt::DirectConnection);
        worker.SetTaskRender();
        RunToEnd(worker);
        ASSERT_TRUE(record.errors.isEmpty()) << record.errors.join('\n').toStdString();
        // An expected text that is empty stands for no status message at all, not for an empty
        // one.
        EXPECT_EQ(statuses, *c.status ? QStringList{QString::fromLatin1(c.status)} : QStringList());
        VideoReader reader;
        ASSERT_TRUE(reader.Open(dir.File("out.mp4"), 0));
        EXPECT_EQ(QSize(reader.FrameWidth(), reader.FrameHeight()), c.written);
    }
}

TEST_F(PanoVideoRenderTest, EachVideoIsShownAtTheOutputInstantThroughItsOwnRate)
{
    // Bursts in the first camera's sound at 0.5 s and 1.1 s of its own time.
    struct Case
    {
        const char* what;
        QString rateA, rateB; // as ffmpeg takes them
        double fpsA, fpsB;
        int framerateRule;
        double outputFps;
    };
    const Case cases[] = {
        {"a 30 fps camera among 25 fps ones", "25", "30", 25.0, 30.0, 1, 25.0},
        {"24 fps written at 29.97 repeats frames", "24", "24", 24.0, 24.0, 0, 30000.0 / 1001},
        {"30 fps written at 29.97 keeps every frame", "30", "30", 30.0, 30.0, 0, 30000.0 / 1001},
        {"59.94 and 60 fps at 59.94", "60000/1001", "60", 60000.0 / 1001, 60.0, 0, 60000.0 / 1001},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const int sampleRate = 48000;
        // The sound is slightly longer than the 2.5 s of pictures, so it does not run out before
        // them.
        std::vector<int16_t> sound(size_t(2.6 * sampleRate), 0);
        // Each burst is 400 samples of alternating sign whose height falls in a straight line from
        // 20000 to 50. Its loudest point is therefore its very beginning, which is what the search
        // in the output finds.
        for (const double at : {0.5, 1.1})
            for (int i = 0; i < 400; ++i)
                sound[size_t(at * sampleRate) + size_t(i)] = int16_t((i % 2 ? 1 : -1) * 20000 * (400 - i) / 400);
        MakeVideo("cam101.mp4", int(2.5 * c.fpsA), "aac", sound, c.rateA);
        MakeVideo("cam102.mp4", int(2.5 * c.fpsB), QString(), {}, c.rateB);
        QFile::remove(dir.File("out.mp4"));
        project.rules.presets = {0};
        project.rules.framerate = c.framerateRule;
        PanoVideo worker(&project);
        Recorder record(worker);
        worker.SetTaskRender();
        RunToEnd(worker);
        ASSERT_TRUE(record.errors.isEmpty()) << record.errors.join('\n').toStdString();

        // 400 to 1200 ms: every output instant before the end, each camera at its
        // nearest frame (the second one 40 ms late).
        const QString out = dir.File("out.mp4");
        // Counts the instants k / fps that lie before 0.8 s. At 25 fps that is 20; the small
        // subtraction keeps a product of 20 plus a rounding error from becoming 21. At 29.97 the
        // product is 23.98 and gives 24 frames.
        const int frames = int(std::ceil(0.8 * c.outputFps - 1e-9));
        const std::vector<QList<int>> shown = AllOutputIndexes(out, 2);
        ASSERT_EQ(int(shown.size()), frames);
        for (int k = 0; k < frames; ++k)
        {
            // Both cameras are computed from the time of the output frame and not from each other.
            // In the first case frame 0 is at 0.4 s: camera one shows 10, and camera two, at 0.44
            // s and 30 fps, shows 13.2 rounded to 13.
            const double t = 0.4 + k / c.outputFps;
            const QList<int> expected{int(std::lround(t * c.fpsA)), int(std::lround((t + 0.04) * c.fpsB))};
            ASSERT_EQ(shown[size_t(k)], expected) << "output frame " << k;
        }

        // The sound runs from the first frame shown, so each burst is heard within a
        // frame of the picture it belongs to, at the start and at the end alike.
        const double first = std::lround(0.4 * c.fpsA) / c.fpsA;
        for (const double burst : {0.5, 1.1})
        {
            const double heard = VideoFixtures::LoudestAt(out, burst - first - 0.1, burst - first + 0.1);
            EXPECT_NEAR(heard, burst - 0.4, 1.0 / c.outputFps) << "burst at " << burst;
        }
        EXPECT_NEAR(VideoFixtures::SoundSeconds(out), frames / c.outputFps, 1.0 / c.outputFps);
    }
}

TEST_F(PanoVideoRenderTest, TheSoundIsWrittenWhereItsPicturesAre)
{
    // The sound's camera writes its sound or its pictures later in the file; bursts at
    // 1.2 s and 1.7 s of its pictures' time, and, where its sound starts before the
    // pictures, one at -0.3 s that no output frame shows.
    struct Case
    {
        const char* what;
        const char* format;
        double videoDelay, audioDelay;
        int startMs;
    };
    const Case cases[] = {
        {"MP4, sound 0.98 s after the pictures", "mp4", 0.0, 0.98, 0},
        {"MPEG-TS, sound 0.98 s late, from 0.4 s", "mpegts", 0.0, 0.98, 400},
        {"MOV, pictures 0.5 s after the sound", "mov", 0.5, 0.0, 0},
        {"MP4, pictures 0.5 s after the sound, from 0.4 s", "mp4", 0.5, 0.0, 400},
    };
    const int rate = 48000;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Positive when the sound starts after the pictures. A time on the pictures' line becomes
        // a position in the sound by subtracting it: with 0.98 the burst at 1.2 s lies at 0.22 s
        // of the track, with -0.5 at 1.7 s.
        const double soundLead = c.audioDelay - c.videoDelay;
        // Sized so that the sound ends at 2.6 s on the pictures' line however early or late it
        // starts.
        std::vector<int16_t> sound(size_t((2.6 - soundLead) * rate), 0);
        for (const double at : {-0.3, 1.2, 1.7})
        {
            const double inSound = at - soundLead;
            // A track that starts after the burst cannot hold it. This drops the one at -0.3 s for
            // the late sounds; with a lead of -0.5 it lies at 0.2 s of the track and has to be
            // left out by the render.
            if (inSound < 0.0)
                continue;
            for (int i = 0; i < 400; ++i)
                sound[size_t(inSound * rate) + size_t(i)] = int16_t((i % 2 ? 1 : -1) * 20000 * (400 - i) / 400);
        }
        VideoFixtures::Spec spec;
        spec.frames = 60;
        spec.audioCodec = "aac";
        spec.channels = 1;
        spec.audio = sound;
        spec.videoDelay = c.videoDelay;
        spec.audioDelay = c.audioDelay;
        // Names the container to ffmpeg, because the file keeps the name cam101.mp4 that the
        // reference's pictures point to, even when it holds MPEG-TS or MOV.
        spec.extraOutputArgs = QStringLiteral("-f %1").arg(c.format);
        QString log;
        ASSERT_TRUE(VideoFixtures::Make(spec, dir.File("cam101.mp4"), &log)) << log.toStdString();
        QFile::remove(dir.File("out.mp4"));
        project.SetStartTime(c.startMs);
        project.SetEndTime(2000);
        PanoVideo worker(&project);
        Recorder record(worker);
        worker.SetTaskRender();
        RunToEnd(worker);
        ASSERT_TRUE(record.errors.isEmpty()) << record.errors.join('\n').toStdString();

        // The output's sound as ffmpeg reads it, on its pictures' time line.
        const QString out = dir.File("out.mp4");
        // Where the output's sound starts relative to its pictures. It is added to every sample's
        // time below; taking the first sample as zero would hide a shift written into the
        // container.
        const double outLead = VideoFixtures::ProbedSoundLead(out);
        ASSERT_FALSE(std::isnan(outLead));
        const std::vector<int16_t> heard = VideoFixtures::DecodedSound(out, rate);
        ASSERT_FALSE(heard.empty());
        // Gives the time of the strongest sample in a half-open span and leaves its strength in
        // peak, which is reset on every call. A span that is silent or holds no samples returns -1
        // with a peak of 0.
        const auto loudest = [&](double from, double to, int& peak) {
            peak = 0;
            double where = -1.0;
            for (size_t k = 0; k < heard.size(); ++k)
            {
                const double t = outLead + double(k) / rate;
                if (t >= from && t < to && std::abs(int(heard[k])) > peak)
                {
                    peak = std::abs(int(heard[k]));
                    where = t;
                }
            }
            return where;
        };
        const double start = c.startMs / 1000.0;
        int peak = 0;
        for (const double burst : {1.2, 1.7})
        {
            const double at = loudest(burst - start - 0.2, burst - start + 0.2, peak);
            EXPECT_NEAR(at, burst - start, 0.01) << "burst at " << burst;
            // Even near silence has a loudest sample somewhere, so the position alone proves
            // little. The burst was written at 20000, and a quarter of that must be left after two
            // encodings.
            EXPECT_GT(peak, 5000) << "burst at " << burst;
        }
        // Before the first burst: the silence written for a late sound, and no sound
        // from before the first picture.
        loudest(0.0, 1.1 - start, peak);
        EXPECT_LT(peak, 1000);
    }
}

// A phone's video whose rate changes (25, then 50, then 10 frames per second, 2.9 s)
// beside an evenly timed camera: the render runs at the phone's average rate, and each
// output instant shows the phone's frame whose own time is the latest at or before it,
// not the frame its average rate would count to.
TEST_F(PanoVideoRenderTest, AChangingRateIsShownAtEachFramesOwnTime)
{
    // The frame times in milliseconds, written into the clip as they are and used again below to
    // work out which frame each instant should show.
    const std::vector<int64_t> times = VideoFixtures::PhoneFrameTimesMs();
    QString log;
    ASSERT_TRUE(VideoFixtures::WriteTimedClip(dir.File("cam101.mp4"), "mp4", times, 1000, 12, &log))
        << log.toStdString();
    // 80 frames at 25 fps are 3.2 s, so this camera outlasts the phone's 2.9 s even with its
    // offset of 40 ms.
    MakeVideo("cam102.mp4", 80);
    project.SetStartTime(0);
    project.SetEndTime(2900);
    project.rules.presets = {0};
    PanoVideo worker(&project);
    Recorder record(worker);
    worker.SetTaskRender();
    RunToEnd(worker);
    ASSERT_TRUE(record.errors.isEmpty()) << record.errors.join('\n').toStdString();

    const QString out = dir.File("out.mp4");
    VideoReader output;
    ASSERT_TRUE(output.Open(out, 0));
    int num = 0, den = 1;
    ASSERT_TRUE(output.FramerateRatio(0, num, den));
    const std::vector<QList<int>> shown = AllOutputIndexes(out, 2);
    // The whole 2.9 s, up to the end of the phone's last frame.
    ASSERT_NEAR(double(shown.size()), 2.9 * num / den, 1.0);
    int drift = 0;
    for (size_t k = 0; k < shown.size(); ++k)
    {
        // Instant k den / num s against frame times in ms, as integers.
        const int64_t instant = int64_t(k) * 1000 * den; // x num
        // Walks to the last frame whose time is not after the instant, comparing time * num with k
        // * 1000 * den. At 29 fps output frame 29 gives 29000, so it shows the last frame stamped
        // 1000 ms or less. The bound on the index keeps the final frame for the instants after it.
        int latest = 0;
        while (latest + 1 < int(times.size()) && times[size_t(latest) + 1] * num <= instant)
            ++latest;
        // The evenly timed camera is expected at its nearest frame, not at the latest one before
        // the instant.
        const int even = int(std::lround((double(k) * den / num + 0.04) * 25.0));
        ASSERT_EQ(shown[k], (QList<int>{latest, even})) << "output frame " << k;
        drift = std::max(drift, std::abs(latest - int(k)));
    }
    // The average rate alone would have shown frame k: it is many frames off.
    EXPECT_GT(drift, 5);

    // With its sound (a burst at 2 s of its own time), from 1.5 s on: the sound starts
    // with the picture's time, not with its frame number counted at the average rate
    // (frame 50 at 29 fps would be 1.72 s).
    const int sampleRate = 48000;
    std::vector<int16_t> sound(size_t(2.9 * sampleRate), 0);
    for (int i = 0; i < 400; ++i)
        sound[size_t(2.0 * sampleRate) + size_t(i)] = int16_t((i % 2 ? 1 : -1) * 20000 * (400 - i) / 400);
    ASSERT_TRUE(VideoFixtures::WriteWav(dir.File("phone.wav"), sound, sampleRate));
    // ffmpeg cannot write the file it is reading, so the silent clip moves aside first. The video
    // stream is copied and not encoded again, which keeps the uneven frame times.
    QFile::rename(dir.File("cam101.mp4"), dir.File("silent.mp4"));
    ASSERT_TRUE(VideoFixtures::Run("ffmpeg", {"-y", "-nostdin", "-v", "error", "-i", dir.File("silent.mp4"), "-i",
                                              dir.File("phone.wav"), "-c:v", "copy", "-c:a", "aac", dir.File("cam101.mp4")},
                                   &log))
        << log.toStdString();
    project.SetStartTime(1500);
    QFile::remove(out);
    PanoVideo sounding(&project);
    Recorder heard(sounding);
    sounding.SetTaskRender();
    RunToEnd(sounding);
    ASSERT_TRUE(heard.errors.isEmpty()) << heard.errors.join('\n').toStdString();
    // At 1.5 s the phone shows its frame 50. The other camera is at 1.54 s, and 1.54 * 25 = 38.5
    // is rounded to 39. The burst at 2 s then falls 0.5 s after the start.
    EXPECT_EQ(AllOutputIndexes(out, 2).front(), (QList<int>{50, 39}));
    EXPECT_NEAR(VideoFixtures::LoudestAt(out, 0.2, 0.8), 0.5, 1.0 / 25);
}

// A rig of phones set to 25 fps that all dropped the same frames (every ninth, and a
// pause of 16), their time stamps kept: rendered at the 25 the phones were set to, each
// instant showing the latest frame at or before it.
TEST_F(PanoVideoRenderTest, PhonesThatDroppedFramesRenderAtTheRateTheyWereSetTo)
{
    // Must say the same as the ffmpeg filter below: it decides which frame numbers exist in the
    // clips, and the expectations are computed from it.
    const auto kept = [](int n) { return n % 9 != 4 && (n < 20 || n > 35); };
    for (const char* name : {"cam101.mp4", "cam102.mp4"})
    {
        VideoFixtures::Spec spec;
        spec.frames = 60;
        // The filter's commas are escaped because a plain comma would end the filter. Passing the
        // time stamps through leaves real gaps where frames were dropped; a constant rate would
        // fill them with repeats.
        spec.extraOutputArgs = "-vf select=not(eq(mod(n\\,9)\\,4))*not(between(n\\,20\\,35)) -fps_mode passthrough";
        QString log;
        ASSERT_TRUE(VideoFixtures::Make(spec, dir.File(name), &log)) << log.toStdString();
    }
    PanoVideo worker(&project);
    Recorder record(worker);
    worker.SetTaskRender();
    RunToEnd(worker);
    ASSERT_TRUE(record.errors.isEmpty()) << record.errors.join('\n').toStdString();

    const QString out = dir.File("out.mp4");
    VideoReader output;
    ASSERT_TRUE(output.Open(out, 0));
    int num = 0, den = 1;
    ASSERT_TRUE(output.FramerateRatio(0, num, den));
    // The exact ratio is asked for. Averaging the kept frames over the clip's length would give a
    // rate well below 25.
    EXPECT_EQ(num, 25);
    EXPECT_EQ(den, 1);
    const std::vector<QList<int>> shown = AllOutputIndexes(out, 2);
    ASSERT_EQ(shown.size(), size_t(20));
    for (int k = 0; k < 20; ++k)
    {
        // From 0.4 s; the second camera started a frame later.
        int a = 10 + k, b = 11 + k;
        // Steps back to the latest frame that exists. Output frame 3 wants 13, and 13 % 9 is 4, so
        // it shows 12; from output frame 10 on the first camera wants 20 to 29, all inside the
        // pause, and stays on 19.
        while (!kept(a))
            --a;
        while (!kept(b))
            --b;
        EXPECT_EQ(shown[size_t(k)], (QList<int>{a, b})) << "output frame " << k;
    }
}

// A camera's two recordings joined into one transport stream (their stamps start
// again): a render over the join goes on into the second recording, in step.
TEST_F(PanoVideoRenderTest, ARenderGoesOnOverRecordingsJoinedIntoOneFile)
{
    QByteArray joined;
    for (const int first : {0, 100})
    {
        VideoFixtures::Spec spec;
        spec.frames = 100;
        // The second recording numbers its frames from 100, so the index in a picture counts on
        // across the join although the time stamps start again.
        spec.firstIndex = first;
        spec.extraOutputArgs = "-f mpegts";
        const QString part = dir.File(QStringLiteral("part%1.ts").arg(first));
        QString log;
        ASSERT_TRUE(VideoFixtures::Make(spec, part, &log)) << log.toStdString();
        QFile f(part);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // Transport streams may be put together by appending their bytes, which is not so for MP4.
        // The result goes under the name cam101.mp4 because the reference looks for that video.
        joined += f.readAll();
    }
    {
        QFile f(dir.File("cam101.mp4"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(joined), joined.size());
    }
    MakeVideo("cam102.mp4", 200);
    project.SetStartTime(3600); // frame 90, 0.4 s before the join
    project.SetEndTime(4400);
    PanoVideo worker(&project);
    Recorder record(worker);
    worker.SetTaskRender();
    RunToEnd(worker);
    ASSERT_TRUE(record.errors.isEmpty()) << record.errors.join('\n').toStdString();
    const std::vector<QList<int>> shown = AllOutputIndexes(dir.File("out.mp4"), 2);
    // Frames 90 to 109 of the joined camera: the first ten come from the first recording, and
    // output frame 10 is the first of the second one, number 100.
    ASSERT_EQ(shown.size(), size_t(20));
    for (int k = 0; k < 20; ++k)
        EXPECT_EQ(shown[size_t(k)], (QList<int>{90 + k, 91 + k})) << "output frame " << k;
}

TEST_F(PanoVideoRenderTest, OffsetsAreFoundWhateverFormTheVideoPathsTake)
{
    const QString b = dir.File("cam102.mp4");
    ASSERT_TRUE(QDir(dir.Path()).mkpath("out/sub"));
    // Another name for the videos' folder.
    ASSERT_TRUE(QFile::link(dir.Path(), dir.File("via")));
    struct Case
    {
        const char* what;
        std::function<void(VideoProject&)> prepare;
        int lateA, lateB; // frames each camera shows later than its own frame 10 + k
    };
    // The expected shift is the offset over 40 ms: 80 gives 2 frames, 120 gives 3. Cases that
    // store an offset under another spelling remove the original entry first, or the lookup would
    // succeed through it.
    const Case cases[] = {
        {"saved in one folder and read back",
         [&](VideoProject& p) {
             const QString file = dir.File("out/sub/job.qvid");
             p.Write(file);
             VideoProject read;
             ASSERT_TRUE(read.Read(file));
             p = read;
         },
         0, 1},
        {"a path through another folder",
         [&](VideoProject& p) {
             p.videoOffsets.remove(b);
             p.videoOffsets[dir.File("out/sub/../../cam102.mp4")] = 40;
         },
         0, 1},
        {"videos through a symbolic link to their folder",
         [&](VideoProject& p) {
             p.videoOffsets.clear();
             p.videoOffsets[dir.File("via/cam101.mp4")] = 80;
             p.videoOffsets[dir.File("via/./cam102.mp4")] = 40;
         },
         2, 1},
        {"a reference made in another folder, its videos through the link",
         [&](VideoProject& p) {
             ASSERT_TRUE(QDir(dir.Path()).mkpath("project"));
             QStringList errors;
             // Stitched while the project still has its original offsets; the keys through the
             // link are put in afterwards, so just the render has to resolve them.
             const QString created = StitchInto(p, dir.File("project"), errors);
             ASSERT_FALSE(created.isEmpty()) << errors.join('\n').toStdString();
             p.AddPano(created);
             p.SetCurrentPano(created);
             p.SetPanoOutput(created, dir.File("out.mp4"));
             p.videoOffsets.clear();
             p.videoOffsets[dir.File("via/cam101.mp4")] = 120;
             p.videoOffsets[dir.File("via/cam102.mp4")] = 40;
         },
         3, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        QFile::remove(dir.File("out.mp4"));
        // Every case works on its own copy of the project, so one case's offsets and reference do
        // not reach the next.
        VideoProject p = project;
        c.prepare(p);
        PanoVideo worker(&p);
        Recorder record(worker);
        worker.SetTaskRender();
        RunToEnd(worker);
        ASSERT_TRUE(record.errors.isEmpty()) << record.errors.join('\n').toStdString();
        for (int k : {0, 19})
            EXPECT_EQ(OutputIndexes(dir.File("out.mp4"), k, 2), (QList<int>{10 + k + c.lateA, 10 + k + c.lateB})) << k;
    }
}

TEST_F(PanoVideoRenderTest, AReferenceMadeInAnotherFolderRendersFromTheProjectsVideos)
{
    // The videos' folder could not be written: the pictures and the panorama went elsewhere.
    ASSERT_TRUE(QDir(dir.Path()).mkpath("project"));
    QStringList errors;
    const QString created = StitchInto(project, dir.File("project"), errors);
    // The pictures lie beside this file and not beside the videos, so the folder of a picture no
    // longer leads to its video; the render has to find it by name in the project's list.
    ASSERT_EQ(created, dir.File("project/000050-cam100.pano")) << errors.join('\n').toStdString();
    EXPECT_TRUE(QFileInfo::exists(dir.File("project/000050-cam101.mp4.tif")));
    EXPECT_TRUE(QFileInfo::exists(dir.File("project/000050-cam102.mp4.tif")));

    project.AddPano(created);
    project.SetCurrentPano(created);
    project.SetPanoOutput(created, dir.File("away.mp4"));
    PanoVideo worker(&project);
    Recorder record(worker);
    worker.SetTaskRender();
    RunToEnd(worker);
    ASSERT_TRUE(record.errors.isEmpty()) << record.errors.join('\n').toStdString();
    EXPECT_EQ(OutputFrames(dir.File("away.mp4")), 20);
    for (int k : {0, 19})
        EXPECT_EQ(OutputIndexes(dir.File("away.mp4"), k, 2), (QList<int>{10 + k, 11 + k})) << k;
}

TEST_F(PanoVideoRenderTest, AMissingEmptyOrCutVideoIsNamedAndNothingShowsAStill)
{
    const QString a = dir.File("cam101.mp4");
    const QString b = dir.File("cam102.mp4");
    struct Case
    {
        const char* what;
        QString video; // the damaged one
        std::function<void()> damage;
        QString error;
        bool rendersSome; // frames before the cut
    };
    // Each entry damages clips that were made anew just before. Emptying a file leaves it in
    // place, so it gets another message than a missing one. Where both are bad, the expected
    // message names cam101, the first picture's video.
    const Case cases[] = {
        {"missing", b, [&] { QFile::remove(b); }, "Can't find the video " + b, false},
        {"empty", b, [&] { QFile(b).resize(0); }, "Can't create decoding pipe for " + b + ": the file is empty", false},
        // Several bad videos: the first in picture order is the one named, however the
        // videos were opened.
        {"both empty", a, [&] { QFile(a).resize(0), QFile(b).resize(0); },
         "Can't create decoding pipe for " + a + ": the file is empty", false},
        {"empty before missing", a, [&] { QFile(a).resize(0), QFile::remove(b); },
         "Can't create decoding pipe for " + a + ": the file is empty", false},
        {"missing before empty", a, [&] { QFile::remove(a), QFile(b).resize(0); }, "Can't find the video " + a, false},
        // The index in front stays whole; the media after it is cut short, sound included:
        // the video ends where its frames do, and nothing is wrong with it.
        {"cut with its index intact", a,
         [&] {
             QFile::remove(a);
             VideoFixtures::Spec spec;
             spec.frames = 60;
             spec.audioCodec = "aac";
             spec.channels = 1;
             spec.extraOutputArgs = "-movflags +faststart";
             ASSERT_TRUE(VideoFixtures::Make(spec, a));
             QFile file(a);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             // With the index written in front, everything from the "mdat" tag on is media.
             // Cutting after two fifths of it leaves the index promising 60 frames of which the
             // later ones have no data.
             const qint64 media = file.readAll().indexOf("mdat");
             ASSERT_GT(media, 0);
             ASSERT_TRUE(file.resize(media + (file.size() - media) * 2 / 5));
         },
         "", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        MakeVideo("cam101.mp4", 60, "aac");
        MakeVideo("cam102.mp4", 60);
        c.damage();
        QFile::remove(dir.File("out.mp4"));
        PanoVideo worker(&project);
        Recorder record(worker);
        worker.SetTaskRender();
        RunToEnd(worker);
        if (!c.rendersSome)
        {
            ASSERT_EQ(record.errors.size(), 1) << record.errors.join('\n').toStdString();
            EXPECT_TRUE(record.errors.first().contains(c.video)) << record.errors.first().toStdString();
            EXPECT_EQ(record.errors.first(), c.error);
            // No start signal: the videos are checked before any progress is announced, and no
            // output file is created.
            EXPECT_EQ(record.lines, QStringList{"end"});
            EXPECT_FALSE(QFile::exists(dir.File("out.mp4")));
            continue;
        }
        EXPECT_TRUE(record.errors.isEmpty()) << record.errors.join('\n').toStdString();
        // Frames up to the cut, every one from the videos, and as much sound.
        const std::vector<QList<int>> shown = AllOutputIndexes(dir.File("out.mp4"), 2);
        // The cut is made by bytes, not by frames, so the exact count is left open. There must be
        // some frames, fewer than the 20 asked for, and each of them has to be the right one.
        ASSERT_GT(shown.size(), 0u);
        EXPECT_LT(shown.size(), 20u);
        for (size_t k = 0; k < shown.size(); ++k)
            EXPECT_EQ(shown[k], (QList<int>{10 + int(k), 11 + int(k)})) << k;
        // The sound has to stop with the pictures, within one frame of 1/25 s, and not run on
        // alone.
        EXPECT_NEAR(VideoFixtures::SoundSeconds(dir.File("out.mp4")), shown.size() / 25.0, 1.0 / 25);
    }
}

TEST_F(PanoVideoRenderTest, AFrameNoPictureReachesIsReportedOnce)
{
    VideoFrameRenderer::SetFactory([]() {
        struct Untouched : SideBySideRenderer
        {
            // Claims for every frame that nothing was drawn, while the pictures are in fact
            // copied. Twenty frames thus raise the condition twenty times; one message is
            // expected, and all the frames are still written.
            bool LeftTargetUnchanged() const override { return true; }
        };
        return std::make_unique<Untouched>();
    });
    PanoVideo worker(&project);
    Recorder record(worker);
    worker.SetTaskRender();
    RunToEnd(worker);
    ASSERT_EQ(record.errors.size(), 1);
    EXPECT_TRUE(record.errors.first().contains(dir.File("out.mp4"))) << record.errors.first().toStdString();
    EXPECT_EQ(OutputFrames(dir.File("out.mp4")), 20);
}

TEST_F(PanoVideoRenderTest, APanoramaThatDrawsNothingFailsAndKeepsNoFile)
{
    // Every picture hidden: the renderer gives no image at all. The task must fail with
    // a message, keep an earlier output as it was, and leave no frameless file behind.
    const QString out = dir.File("out.mp4");
    for (const bool earlier : {false, true})
    {
        SCOPED_TRACE(earlier);
        if (earlier)
        {
            // Makes the earlier output with the normal renderer, which is in place at this point
            // because the previous round put it back at its end.
            PanoVideo first(&project);
            first.SetTaskRender();
            RunToEnd(first);
            ASSERT_EQ(OutputFrames(out), 20);
        }
        VideoFrameRenderer::SetFactory([]() {
            struct Nothing : VideoFrameRenderer
            {
                // Reports success without ever creating the target, so the return value alone does
                // not tell the task that there is a picture.
                int Render(PanoDef&, ZImageCached&) override { return 0; }
                void ForwardErrors(ZMessageConnector*) override {}
            };
            return std::make_unique<Nothing>();
        });
        PanoVideo worker(&project);
        Recorder record(worker);
        worker.SetTaskRender();
        RunToEnd(worker);
        ASSERT_EQ(record.errors.size(), 1);
        EXPECT_TRUE(record.errors.first().contains(out)) << record.errors.first().toStdString();
        EXPECT_EQ(OutputFrames(out), earlier ? 20 : -1);
        // Listing the folder also catches a work file or a partial video under another name.
        EXPECT_EQ(QDir(dir.Path()).entryList({"*.mp4"}, QDir::Files),
                  earlier ? (QStringList{"cam101.mp4", "cam102.mp4", "out.mp4"}) : (QStringList{"cam101.mp4", "cam102.mp4"}));
        VideoFrameRenderer::SetFactory([]() { return std::make_unique<SideBySideRenderer>(); });
    }
}

TEST_F(PanoVideoRenderTest, FramesOnlyGoToAFolderNamedAfterTheOutput)
{
    project.rules.outputMp4 = false;
    project.rules.outputFrames = true;
    // Where the user said the render goes: beside the output "out.mp4", not the reference.
    const QString folder = dir.File(QStringLiteral("out"));
    // A second render keeps the first one's pictures and starts its own in a new folder.
    for (const QString& made : {folder, folder + QStringLiteral("-2")})
    {
        PanoVideo worker(&project);
        Recorder record(worker);
        worker.SetTaskRender();
        RunToEnd(worker);
        ASSERT_TRUE(record.errors.isEmpty()) << record.errors.join('\n').toStdString();
        EXPECT_EQ(record.ended.join(QLatin1Char('|')).toStdString(),
                  QString(QStringLiteral("complete:") + made + QLatin1Char('/')).toStdString());
        // Twenty pictures in each new folder; had the second render written into the first folder,
        // it would be missing here.
        EXPECT_EQ(QDir(made).entryList(QDir::Files).size(), 20);
        ZImage first;
        // The pictures are numbered from zero for the output, although the first one shows source
        // frame 10.
        first.ID_Read(made + "/000000.tif", false);
        ASSERT_FALSE(first.IsEmpty());
        EXPECT_EQ(first.Width(), 2 * VideoFixtures::Width);
        EXPECT_FALSE(QFile::exists(dir.File("out.mp4")));
    }
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 20);
}

TEST_F(PanoVideoRenderTest, AbortOrFailedFrameLeavesACompleteShorterVideo)
{
    struct Case
    {
        const char* what;
        int stopAt;
        bool fail;
        int expectedFrames;
    };
    // An abort requested while frame 5 is being rendered lets that frame finish, which gives 6. A
    // renderer that fails at frame 3 has nothing to write for it, which leaves frames 0 to 2.
    const Case cases[] = {{"abort", 5, false, 6}, {"failed render", 3, true, 3}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Without an earlier file the shortened video takes the output's own name. If the first
        // case's file stayed, the second case's frames would go beside it instead.
        QFile::remove(dir.File("out.mp4"));
        PanoVideo worker(&project);
        Recorder record(worker);
        // The return type is written out because the two branches return pointers to different
        // classes, from which it could not be deduced.
        VideoFrameRenderer::SetFactory([&]() -> std::unique_ptr<VideoFrameRenderer> {
            if (c.fail)
            {
                struct Failing : SideBySideRenderer
                {
                    int stopAt = 0;
                    int Render(PanoDef& pano, ZImageCached& target) override
                    {
                        // The base class counts the frames it draws, so this compares with the
                        // number already done, and the failing call does not raise it.
                        return frames == stopAt ? 2 : SideBySideRenderer::Render(pano, target);
                    }
                };
                auto r = std::make_unique<Failing>();
                r->stopAt = c.stopAt;
                return r;
            }
            auto r = std::make_unique<SideBySideRenderer>();
            r->onFrame = [&worker, &c](int frame) {
                if (frame == c.stopAt)
                    worker.Abort();
            };
            return r;
        });
        worker.SetTaskRender();
        RunToEnd(worker);
        EXPECT_EQ(OutputFrames(dir.File("out.mp4")), c.expectedFrames);
        EXPECT_EQ(OutputIndexes(dir.File("out.mp4"), c.expectedFrames - 1, 2),
                  (QList<int>{10 + c.expectedFrames - 1, 11 + c.expectedFrames - 1}));
        EXPECT_EQ(record.lines.last(), "end");
    }
}

// The overlapping stages (videos decoding ahead, the writer on its own thread) give
// the frames of the serial task, byte for byte, in the MP4 and in the numbered
// pictures: at the source rate and at half of it (frames skipped between the rendered
// ones).
TEST_F(PanoVideoRenderTest, OverlappingStagesGiveTheSerialFramesByteForByte)
{
    struct Case
    {
        const char* name;
        const char* rate; // of the sources; the encoder runs at 25
        int frames;
        int readPercent; // of the pictures' size, as the renderer reads them
    };
    const Case cases[] = {{"source rate", "25", 60, 100},
                          {"half the source rate", "50", 120, 100},
                          {"pictures read below their size", "25", 60, 70}};
    // x264's frame threads under a bit-rate budget need not give the same stream twice
    // from the same pictures; one encoder thread does.
    const int threads = ToolkitModule::threadCount;
    ToolkitModule::threadCount = 1;
    // Puts the thread count back when the test leaves, including by a failed assertion, which
    // returns from the middle of the loops.
    struct Restore
    {
        int threads;
        ~Restore() { ToolkitModule::threadCount = threads; }
    } restore{threads};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        MakeVideo("cam101.mp4", c.frames, "aac", {}, c.rate);
        MakeVideo("cam102.mp4", c.frames, QString(), {}, c.rate);
        project.rules.presets = {0};
        project.rules.framerate = 1;
        project.rules.outputFrames = true;
        VideoFrameRenderer::SetFactory([&c]() {
            auto r = std::make_unique<SideBySideRenderer>();
            r->readPercent = c.readPercent;
            return r;
        });
        // Index 0 holds the serial run and index 1 the overlapping one; depth / 2 turns the depths
        // 0 and 2 into these.
        std::vector<std::vector<uint8_t>> decoded[2], pictures[2];
        for (int depth : {0, 2})
        {
            SetRenderStageDepth(depth);
            // Each depth has its own output, so the second run does not meet the first one's file,
            // and the numbered pictures go to separate folders.
            const QString out = dir.File(QStringLiteral("depth%1.mp4").arg(depth));
            project.SetPanoOutput(reference, out);
            PanoVideo worker(&project);
            Recorder record(worker);
            worker.SetTaskRender();
            RunToEnd(worker);
            // Put back right after the run, before the assertions that could leave the test early
            // with the depth still changed.
            SetRenderStageDepth(2);
            EXPECT_TRUE(record.errors.isEmpty()) << record.errors.join('\n').toStdString();
            VideoReader reader;
            ASSERT_TRUE(reader.Open(out, 0));
            ZImage frame;
            do
            {
                ASSERT_TRUE(reader.ReadCurrentFrame(frame));
                // The bytes are copied because the same image object is filled again by the next
                // read.
                decoded[depth / 2].emplace_back(frame.Data(), frame.Data() + size_t(frame.BytesPerLine()) * size_t(frame.Height()));
            } while (reader.NextFrame() == 0);
            // The numbered pictures of this run, read before the next run overwrites them.
            const QString folder = dir.File(QStringLiteral("depth%1").arg(depth));
            for (const QString& name : QDir(folder).entryList(QDir::Files, QDir::Name))
            {
                ZImage picture;
                picture.ID_Read(folder + "/" + name, false);
                ASSERT_FALSE(picture.IsEmpty());
                pictures[depth / 2].emplace_back(picture.Data(), picture.Data() + size_t(picture.BytesPerLine()) * size_t(picture.Height()));
                // Leaves the folder empty, so that the next case's pictures go into it again: a
                // folder that still holds pictures would make the render start a new one with
                // "-2", and the listing above would miss it.
                QFile::remove(folder + "/" + name);
            }
        }
        // Checked first, since two empty lists would compare as equal.
        EXPECT_EQ(decoded[0].size(), 20u);
        EXPECT_EQ(pictures[0].size(), 20u);
        EXPECT_TRUE(decoded[0] == decoded[1]) << "the encoded frames differ";
        EXPECT_TRUE(pictures[0] == pictures[1]) << "the saved pictures differ";
    }
}

// A writer that fails (the disk is full) ends the task with its message, and no file
// takes the output's name; with the writing stage on its own thread as without.
TEST_F(PanoVideoRenderTest, AFailingWriterEndsTheTaskWithItsMessage)
{
    for (int depth : {0, 2})
    {
        SCOPED_TRACE(depth);
        SetRenderStageDepth(depth);
        PanoVideo worker(&project);
        Recorder record(worker);
        worker.SetTaskRender();
        // Files of this process stop growing at 4 KB: the encoder's writes fail.
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        // Going over the limit sends this signal, which by default ends the process. When it is
        // ignored the write fails with an error instead, and that is the case under test.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        // Just the soft limit is lowered; the hard one stays, so the process may raise it again
        // afterwards.
        small.rlim_cur = 4096;
        setrlimit(RLIMIT_FSIZE, &small);
        RunToEnd(worker);
        // The limit covers every file of the process, so it is lifted as soon as the worker has
        // ended, before anything else is written.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
        SetRenderStageDepth(2);
        // The encoder's writes reach the file in blocks, so the failure may show only when
        // the file is completed; either way it is reported and the task ends.
        EXPECT_FALSE(record.errors.isEmpty());
        EXPECT_EQ(record.lines.last(), "end");
        EXPECT_FALSE(QFile::exists(dir.File("out.mp4")));
    }
}

TEST_F(PanoVideoRenderTest, AStoppedRenderNeverReplacesTheEarlierFile)
{
    const QString out = dir.File("out.mp4");
    // The name a stopped render's frames get when a complete file already holds the output's name.
    const QString partial = dir.File("out-partial.mp4");
    {
        PanoVideo worker(&project);
        worker.SetTaskRender();
        RunToEnd(worker);
    }
    ASSERT_EQ(OutputFrames(out), 20);

    // Aborted after six frames: the complete file stays, the six frames go beside it.
    PanoVideo worker(&project);
    Recorder record(worker);
    onFrame = [&worker](int frame) {
        // Asked during the sixth frame, numbered 5, which is still written.
        if (frame == 5)
            worker.Abort();
    };
    worker.SetTaskRender();
    RunToEnd(worker);
    EXPECT_EQ(OutputFrames(out), 20);
    EXPECT_EQ(OutputFrames(partial), 6);
    EXPECT_EQ(record.ended.join(QLatin1Char('|')).toStdString(),
              QString(QStringLiteral("stopped:") + partial).toStdString());

    // A complete render replaces it; nothing of the work files is left.
    onFrame = nullptr;
    QFile::remove(partial);
    PanoVideo again(&project);
    // Half the earlier range, 400 to 800 ms: 10 frames tell the new file from the old one with 20.
    // The partial file was removed above, so the listing shows whether this render makes another.
    project.SetEndTime(800);
    again.SetTaskRender();
    RunToEnd(again);
    EXPECT_EQ(OutputFrames(out), 10);
    EXPECT_EQ(QDir(dir.Path()).entryList({"*.mp4"}, QDir::Files),
              (QStringList{"cam101.mp4", "cam102.mp4", "out.mp4"}));
}

// An output named as long as a name can be (255 bytes) is rendered: no step of the
// render adds to that name for a file of its own, and no such file is left.
TEST_F(PanoVideoRenderTest, OutputsNamedAsLongAsANameCanBeAreWritten)
{
    project.SetEndTime(600); // frames 10 to 14
    for (const int length : {200, 228, 238, 248, 255})
    {
        SCOPED_TRACE(length);
        // The suffix takes four characters, so a length of 255 means 251 times "o". All are
        // single-byte characters, which makes the length in characters also the length in bytes
        // that the file system limits.
        const QString out = dir.File(QString(length - 4, QLatin1Char('o')) + QStringLiteral(".mp4"));
        project.SetPanoOutput(reference, out);
        PanoVideo worker(&project);
        Recorder record(worker);
        worker.SetTaskRender();
        RunToEnd(worker);
        EXPECT_TRUE(record.errors.isEmpty()) << record.errors.join('\n').toStdString();
        EXPECT_EQ(record.ended, QStringList{"complete:" + out});
        EXPECT_EQ(OutputFrames(out), 5);
        QFile::remove(out);
        // Hidden files have to be asked for explicitly, and the name pattern lists them alone. An
        // empty result shows that no work file stayed behind.
        EXPECT_EQ(QDir(dir.Path()).entryList({".*"}, QDir::Files | QDir::Hidden), QStringList());
    }
}

TEST_F(PanoVideoRenderTest, EmptyRangeAndMissingReferenceRenderNothing)
{
    project.SetStartTime(10000); // beyond every video: S = available, N <= 0
    {
        PanoVideo worker(&project);
        Recorder record(worker);
        worker.SetTaskRender();
        RunToEnd(worker);
        ASSERT_EQ(record.lines.size(), 2);
        // The start signal comes even for an empty range, with a count of zero or less, which the
        // progress display must accept. The number begins after the six characters of "start:".
        EXPECT_TRUE(record.lines.first().startsWith("start:"));
        EXPECT_LE(record.lines.first().mid(6).toInt(), 0);
    }
    project.currentPano = 7; // out of range
    {
        PanoVideo worker(&project);
        Recorder record(worker);
        worker.SetTaskRender();
        RunToEnd(worker);
        // Without a usable reference the render stops before it announces a count; one error and
        // the end signal are all that comes.
        EXPECT_EQ(record.lines, QStringList{"end"});
        EXPECT_EQ(record.errors.size(), 1);
    }
}

TEST_F(PanoVideoRenderTest, BatchJobsRenderThePanoramaAsPreparedAndAbortOnlyTheRunningOne)
{
    PanoVideo worker(&project);
    const QList<PanoVideo*> jobs = PrepareJobs(worker, 3);
    ASSERT_EQ(jobs.size(), 3);
    // The job carries its own panorama, taken when it was prepared, so the deletion below must not
    // stop it from rendering.
    ASSERT_TRUE(jobs[0]->PreparedPano());
    // Later edits of the project file do not reach prepared jobs.
    ASSERT_TRUE(QFile::remove(reference));

    // The second job is aborted while it renders its fourth frame.
    std::atomic<int> rendered{0};
    // Counts across all jobs, unlike the number passed to the hook, which starts again with every
    // renderer. Job 0 takes 20 frames, so 24 is the fourth frame of job 1, and that job keeps 4
    // frames. The counter is atomic because the hook runs on a rendering thread.
    onFrame = [&](int) {
        if (++rendered == 24)
            worker.Abort();
    };
    Recorder record(worker);
    worker.SetTaskRunBatch(jobs);
    RunToEnd(worker);
    EXPECT_TRUE(record.errors.isEmpty()) << record.errors.join('\n').toStdString();
    EXPECT_EQ(record.lines.count("end"), 6);
    // The aborted job counts as done: the batch went on to job 2, and nothing is left waiting.
    EXPECT_EQ(worker.PendingJobs(), 0);
    EXPECT_EQ(OutputFrames(dir.File("job0.mp4")), 20);
    EXPECT_EQ(OutputFrames(dir.File("job1.mp4")), 4);
    EXPECT_EQ(OutputFrames(dir.File("job2.mp4")), 20);
}

// Stop (the window closing, or its project going) ends the batch too: no later job starts.
TEST_F(PanoVideoRenderTest, StopDuringABatchEndsTheBatch)
{
    PanoVideo worker(&project);
    const QList<PanoVideo*> jobs = PrepareJobs(worker, 2);
    ASSERT_EQ(jobs.size(), 2);
    // Frame 3 is the fourth of the first job and is still written. Abort in the same place would
    // have let the second job run; after Stop its file is never created.
    onFrame = [&](int frame) {
        if (frame == 3)
            worker.Stop();
    };
    Recorder record(worker);
    worker.SetTaskRunBatch(jobs);
    RunToEnd(worker);
    EXPECT_EQ(OutputFrames(dir.File("job0.mp4")), 4);
    EXPECT_FALSE(QFile::exists(dir.File("job1.mp4")));
    EXPECT_EQ(record.ended.join(QLatin1Char('|')).toStdString(),
              QString(QStringLiteral("stopped:") + dir.File("job0.mp4")).toStdString());
}

TEST_F(PanoVideoRenderTest, DestroyingABusyWorkerStopsAndWaitsForIt)
{
    std::atomic<int> rendered{0};
    // The pause makes the 20 frames take at least 400 ms, so the worker is surely still busy when
    // the block below ends after about two of them. The counter stands outside that block because
    // the hook uses it until the worker is gone.
    onFrame = [&](int) {
        ++rendered;
        QThread::msleep(20);
    };
    {
        PanoVideo worker(&project);
        worker.SetTaskRender();
        worker.start();
        while (rendered.load() < 2)
            QThread::msleep(5);
    }
    // The file can be opened right after the block, so the destructor has waited until the
    // shortened video was completed and not just until the thread was told to stop.
    const int frames = OutputFrames(dir.File("out.mp4"));
    EXPECT_GE(frames, 2);
    EXPECT_LT(frames, 20);
}
