#include "support/VideoFixtures.h"
#include "TestSupport.h"

#include "DAzido/ZPoolMemManager.h"
#include "ZImage/ZImage.h"
#include "ZImage/cache/ZImageCached.h"
#include "kernel/ImageDef.h"
#include "kernel/PanoDef.h"
#include "video/VideoModule.h"
#include "video/VideoReader.h"
#include "video/workflow/PanoVideo.h"
#include "video/workflow/VideoFrameRenderer.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMutex>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <random>

namespace
{
// Every signal of a worker, in order, as "name:value" lines; recorded on the emitting thread.
class Recorder
{
public:
    explicit Recorder(PanoVideo& worker)
    {
        auto add = [this](const QString& line) {
            QMutexLocker lock(&mutex);
            lines.append(line);
        };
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
                             for (const QVariant& x : v.toList())
                                 dt.append(x.toInt());
                             reliable = ok;
                             add(QStringLiteral("dt"));
                         },
                         direct);
        QObject::connect(&worker, &PanoVideo::progressMessage, &worker,
                         [this](const QString& m) {
                             QMutexLocker lock(&mutex);
                             messages.append(m);
                         },
                         direct);
        QObject::connect(worker.Connector(), &ZMessageConnector::errorMessage, worker.Connector(),
                         [this](const QString& e) {
                             QMutexLocker lock(&mutex);
                             errors.append(e);
                         },
                         direct);
    }
    QMutex mutex;
    QStringList lines;
    QStringList messages;
    QStringList errors;
    QString created;
    QList<int> dt;
    bool reliable = false;
};

void RunToEnd(PanoVideo& worker)
{
    worker.start();
    ASSERT_TRUE(worker.wait(120000));
    QCoreApplication::processEvents();
}

// Places picture i at column i * width of the picture: each camera stays readable in the output.
class SideBySideRenderer : public VideoFrameRenderer
{
public:
    std::function<void(int)> onFrame;
    int frames = 0;
    int Render(PanoDef& pano, ZImageCached& target) override
    {
        if (onFrame)
            onFrame(frames);
        ++frames;
        if (!target.IsValid() || target.Width() != pano.NCols || target.Height() != pano.NRows)
            target.Create(pano.NCols, pano.NRows, ZImage::RGB, 8);
        int x = 0;
        for (int i = 0; i < pano.ImageCount(); ++i)
        {
            ImageDef* def = pano.Image(i);
            const int w = def->GetWidth(), h = def->GetHeight();
            ZImage* picture = def->LockImage(w, h, false);
            const int cols = std::min(w, target.Width() - x);
            for (int y = 0; y < std::min(h, target.Height()) && cols > 0; ++y)
            {
                std::memcpy(target.GetLineWrite(y) + size_t(x) * 3, picture->Line(y), size_t(cols) * 3);
                target.ReleaseLine(y);
            }
            def->UnlockImage(w, h, false);
            x += w;
        }
        return 0;
    }
    void ForwardErrors(ZMessageConnector*) override {}
};

class PanoVideoTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        VideoModule::Init();
        ZPoolMemManager::instance()->Init(16, 1, 1); // room for the rendered frames
    }
    static void TearDownTestSuite() { VideoModule::Shutdown(); }
    void TearDown() override { VideoFrameRenderer::SetFactory({}); }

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
    QString MakeTemplate(const QString& name, const QStringList& pictures, int ransac = 3)
    {
        PanoDef pano;
        int width = 0, height = 0;
        for (const QString& p : pictures)
        {
            ImageDef* def = nullptr;
            EXPECT_TRUE(ImageDef::GetOrLoad(p, def)) << p.toStdString();
            pano.images.emplace_back(def);
            width += def ? def->GetWidth() : 0;
            height = def ? def->GetHeight() : 0;
        }
        pano.AllocatePairTables(pano.ImageCount());
        pano.ResizeImageGeometry();
        pano.colorTrfs.resize(pano.images.size());
        pano.NCols = width;
        pano.NRows = height;
        pano.ransacModel = ransac;
        pano.render_fileType = QStringLiteral("tif");
        const QString path = dir.File(name);
        EXPECT_TRUE(pano.SaveProject(path));
        return path;
    }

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
        VideoReader reader;
        if (!reader.Open(file, 0))
            return {};
        std::unique_ptr<ZImage> image = reader.ReadFrame(frame);
        QList<int> indexes;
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
    EXPECT_EQ(PanoVideo::VideoOfPicture("/rig/000050-cam1.mp4.tif"), "/rig/cam1.mp4");
    EXPECT_EQ(PanoVideo::VideoOfPicture("/rig/000050-a.tif.mov.tif"), "/rig/a.mov");
}

TEST(PanoVideoNames, OffsetsInFramesAndProgressLine)
{
    EXPECT_EQ(PanoVideo::OffsetFrames(1000, 25.0f), 25);
    EXPECT_EQ(PanoVideo::OffsetFrames(40, 25.0f), 1);
    EXPECT_EQ(PanoVideo::OffsetFrames(19, 25.0f), 0);
    EXPECT_EQ(PanoVideo::OffsetFrames(20, 25.0f), 1);
    EXPECT_TRUE(PanoVideo::ProgressLine(0, 10, 0, 0).startsWith("0 % | Elapsed time:"));
    EXPECT_TRUE(PanoVideo::ProgressLine(9, 10, 9, 1000).startsWith("90 % | "));
    EXPECT_TRUE(PanoVideo::ProgressLine(0, 10, 0, 0).endsWith(" 0.00 fps"));
}

TEST_F(PanoVideoTest, IdleWorkerAndEmptyBatchesEmitOnlyTheirEnd)
{
    PanoVideo idle(&project);
    Recorder idleRecord(idle);
    RunToEnd(idle);
    EXPECT_TRUE(idleRecord.lines.isEmpty());

    PanoVideo batch(&project);
    Recorder batchRecord(batch);
    batch.SetTaskRunBatch({});
    RunToEnd(batch);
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
    EXPECT_EQ(record.lines, (QStringList{"start:2", "progress:1", "end"}));
    EXPECT_FALSE(record.errors.isEmpty());
}

TEST_F(PanoVideoTest, SoundSyncGivesOffsetsInPathOrder)
{
    // One noisy sound heard by both cameras; "a_late" hears it 200 ms later.
    const int rate = 48000;
    const int seconds = 4;
    std::mt19937 gen(7);
    std::normal_distribution<double> unit(0.0, 1.0);
    std::vector<double> noise(size_t(rate * (seconds + 1)));
    for (double& v : noise)
        v = unit(gen);
    auto track = [&](int delayMs) {
        std::vector<int16_t> s(size_t(rate * seconds));
        for (size_t i = 0; i < s.size(); ++i)
        {
            const long at = long(i) + rate - long(delayMs) * rate / 1000;
            s[i] = int16_t(std::clamp(noise[size_t(at)] * 6000.0, -32000.0, 32000.0));
        }
        return s;
    };
    const QString late = MakeVideo("a_late.mp4", 25 * seconds, "aac", track(200));
    const QString early = MakeVideo("b_early.mp4", 25 * seconds, "aac", track(0));
    project.SetVideos({early, late});
    project.SetCurrentTime(2000);
    PanoVideo worker(&project);
    Recorder record(worker);
    worker.SetTaskSoundSync();
    RunToEnd(worker);
    ASSERT_EQ(record.lines, (QStringList{"start:2", "progress:1", "progress:1", "dt", "end"})) << record.errors.join('\n').toStdString();
    ASSERT_EQ(record.dt.size(), 2);
    EXPECT_NEAR(record.dt[0], 200, 21);
    EXPECT_NEAR(record.dt[1], 0, 21);
}

TEST_F(PanoVideoTest, StitchAsSavesSynchronisedFramesAndChecksTheTemplate)
{
    const QString a = MakeVideo("cam101.mp4", 60);
    const QString b = MakeVideo("cam102.mp4", 60);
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
    const Case cases[] = {
        {"three pictures", {other, other, other}, "Reference panorama does not have the same number of videos"},
        {"other size", {other, small}, "Videos size are not compilent with referenced panorama file"},
        {"matching", {other, other}, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        QFile::remove(frameA);
        QFile::remove(frameB);
        PanoVideo worker(&project);
        Recorder record(worker);
        worker.SetTaskStitchAs(MakeTemplate("template.pano", c.pictures));
        RunToEnd(worker);
        // The frames stay whatever becomes of the panorama.
        ZImage first, second;
        first.ID_Read(frameA, false);
        second.ID_Read(frameB, false);
        EXPECT_EQ(VideoFixtures::FrameIndex(first), 50);
        EXPECT_EQ(VideoFixtures::FrameIndex(second), 51);
        if (!c.error.isEmpty())
        {
            EXPECT_EQ(record.errors, QStringList{c.error});
            EXPECT_EQ(record.lines, (QStringList{"start:4", "progress:1", "end"}));
            continue;
        }
        EXPECT_EQ(record.lines, (QStringList{"start:4", "progress:1", "created", "progress:3", "end"}))
            << record.errors.join('\n').toStdString();
        EXPECT_EQ(record.created, dir.File("000050-cam100.pano"));
        QFile saved(record.created);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        const QByteArray text = saved.readAll();
        EXPECT_TRUE(text.contains("000050-cam101.mp4.tif"));
        EXPECT_FALSE(text.contains("other.tif"));
    }
}

TEST_F(PanoVideoTest, StitchAsClampsToTheLastCommonFrame)
{
    const QString a = MakeVideo("x.mp4", 30);
    project.SetVideos({a});
    project.SetCurrentTime(60000);
    PanoVideo worker(&project);
    Recorder record(worker);
    worker.SetTaskStitchAs(dir.File("no-template.pano"));
    RunToEnd(worker);
    ZImage frame;
    frame.ID_Read(dir.File("000029-x.mp4.tif"), false);
    EXPECT_EQ(VideoFixtures::FrameIndex(frame), 29);
}

namespace
{
class PanoVideoRenderTest : public PanoVideoTest
{
protected:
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
        VideoFrameRenderer::SetFactory([this]() {
            auto r = std::make_unique<SideBySideRenderer>();
            r->onFrame = onFrame;
            return r;
        });
    }

    int OutputFrames(const QString& file)
    {
        VideoReader reader;
        return reader.Open(file, 0) ? reader.FrameCount(0) : -1;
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
    ASSERT_EQ(record.lines.size(), 22);
    EXPECT_EQ(record.lines.first(), "start:20");
    EXPECT_EQ(record.lines.count("progress:1"), 20);
    EXPECT_EQ(record.lines.last(), "end");
    ASSERT_EQ(record.messages.size(), 20);
    EXPECT_TRUE(record.messages.first().startsWith("0 % | "));
    EXPECT_TRUE(record.messages.last().startsWith("95 % | "));

    const QString out = dir.File("out.mp4");
    EXPECT_EQ(OutputFrames(out), 20);
    for (int k : {0, 7, 19})
        EXPECT_EQ(OutputIndexes(out, k, 2), (QList<int>{10 + k, 11 + k})) << k;
    VideoReader reader;
    ASSERT_TRUE(reader.Open(out, 0));
    EXPECT_TRUE(reader.HasAudioStream(0));
}

TEST_F(PanoVideoRenderTest, OutputAtHalfTheSourceRateRendersEveryOtherFrame)
{
    // The same cameras filmed at 50 frames per second; the encoder runs at 25.
    MakeVideo("cam101.mp4", 120, "aac", {}, "50");
    MakeVideo("cam102.mp4", 120, QString(), {}, "50");
    project.rules.presets = {0};
    project.rules.framerate = 1;
    PanoVideo worker(&project);
    Recorder record(worker);
    worker.SetTaskRender();
    RunToEnd(worker);
    ASSERT_TRUE(record.errors.isEmpty()) << record.errors.join('\n').toStdString();
    EXPECT_EQ(record.lines.first(), "start:40");
    EXPECT_EQ(record.lines.count("progress:1"), 40);
    const QString out = dir.File("out.mp4");
    EXPECT_EQ(OutputFrames(out), 20);
    // The offset of 40 ms is two frames at 50 fps.
    for (int k : {0, 1, 19})
        EXPECT_EQ(OutputIndexes(out, k, 2), (QList<int>{20 + 2 * k, 22 + 2 * k})) << k;
}

TEST_F(PanoVideoRenderTest, FramesOnlyGoToAFolderNamedAfterTheProject)
{
    project.rules.outputMp4 = false;
    project.rules.outputFrames = true;
    PanoVideo worker(&project);
    Recorder record(worker);
    worker.SetTaskRender();
    RunToEnd(worker);
    ASSERT_TRUE(record.errors.isEmpty()) << record.errors.join('\n').toStdString();
    const QString folder = dir.File(QFileInfo(reference).fileName().section('.', 0, 0));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 20);
    ZImage first;
    first.ID_Read(folder + "/000000.tif", false);
    ASSERT_FALSE(first.IsEmpty());
    EXPECT_EQ(first.Width(), 2 * VideoFixtures::Width);
    EXPECT_FALSE(QFile::exists(dir.File("out.mp4")));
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
    const Case cases[] = {{"abort", 5, false, 6}, {"failed render", 3, true, 3}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        QFile::remove(dir.File("out.mp4"));
        PanoVideo worker(&project);
        Recorder record(worker);
        VideoFrameRenderer::SetFactory([&]() -> std::unique_ptr<VideoFrameRenderer> {
            if (c.fail)
            {
                struct Failing : SideBySideRenderer
                {
                    int stopAt = 0;
                    int Render(PanoDef& pano, ZImageCached& target) override
                    {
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

TEST_F(PanoVideoRenderTest, AStoppedRenderNeverReplacesTheEarlierFile)
{
    const QString out = dir.File("out.mp4");
    const QString partial = dir.File("out-partial.mp4");
    {
        PanoVideo worker(&project);
        worker.SetTaskRender();
        RunToEnd(worker);
    }
    ASSERT_EQ(OutputFrames(out), 20);

    // Aborted after six frames: the complete file stays, the six frames go beside it.
    PanoVideo worker(&project);
    onFrame = [&worker](int frame) {
        if (frame == 5)
            worker.Abort();
    };
    worker.SetTaskRender();
    RunToEnd(worker);
    EXPECT_EQ(OutputFrames(out), 20);
    EXPECT_EQ(OutputFrames(partial), 6);

    // A complete render replaces it; nothing of the work files is left.
    onFrame = nullptr;
    QFile::remove(partial);
    PanoVideo again(&project);
    project.SetEndTime(800);
    again.SetTaskRender();
    RunToEnd(again);
    EXPECT_EQ(OutputFrames(out), 10);
    EXPECT_EQ(QDir(dir.Path()).entryList({"*.mp4"}, QDir::Files),
              (QStringList{"cam101.mp4", "cam102.mp4", "out.mp4"}));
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
        EXPECT_TRUE(record.lines.first().startsWith("start:"));
        EXPECT_LE(record.lines.first().mid(6).toInt(), 0);
    }
    project.currentPano = 7; // out of range
    {
        PanoVideo worker(&project);
        Recorder record(worker);
        worker.SetTaskRender();
        RunToEnd(worker);
        EXPECT_EQ(record.lines, QStringList{"end"});
        EXPECT_EQ(record.errors.size(), 1);
    }
}

TEST_F(PanoVideoRenderTest, BatchJobsRenderThePanoramaAsPreparedAndAbortOnlyTheRunningOne)
{
    QList<PanoVideo*> jobs;
    PanoVideo worker(&project);
    QObject::connect(&worker, &PanoVideo::batchJobCreated, &worker, [&jobs](PanoVideo* job) { jobs.append(job); },
                     Qt::DirectConnection);
    for (int k = 0; k < 3; ++k)
    {
        project.SetPanoOutput(reference, dir.File(QStringLiteral("job%1").arg(k)));
        worker.SetTaskBatchPrepare();
        RunToEnd(worker);
    }
    ASSERT_EQ(jobs.size(), 3);
    ASSERT_TRUE(jobs[0]->PreparedPano());
    // Later edits of the project file do not reach prepared jobs.
    ASSERT_TRUE(QFile::remove(reference));

    // The second job is aborted while it renders its fourth frame.
    std::atomic<int> rendered{0};
    onFrame = [&](int) {
        if (++rendered == 24)
            worker.Abort();
    };
    Recorder record(worker);
    worker.SetTaskRunBatch(jobs);
    RunToEnd(worker);
    EXPECT_TRUE(record.errors.isEmpty()) << record.errors.join('\n').toStdString();
    EXPECT_EQ(record.lines.count("end"), 6);
    EXPECT_EQ(worker.PendingJobs(), 0);
    EXPECT_EQ(OutputFrames(dir.File("job0.mp4")), 20);
    EXPECT_EQ(OutputFrames(dir.File("job1.mp4")), 4);
    EXPECT_EQ(OutputFrames(dir.File("job2.mp4")), 20);
}

TEST_F(PanoVideoRenderTest, DestroyingABusyWorkerStopsAndWaitsForIt)
{
    std::atomic<int> rendered{0};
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
    const int frames = OutputFrames(dir.File("out.mp4"));
    EXPECT_GE(frames, 2);
    EXPECT_LT(frames, 20);
}
