// The live preview of the stitched frame: the newest requested time wins over a
// burst of requests, offsets move each video, a busy preview can be destroyed, and
// missing inputs give messages and empty frames instead of a crash.
#include "support/SyntheticRig.h"
#include "support/TimedClip.h"
#include "support/VideoFixtures.h"
#include "TestSupport.h"

#include "DAzido/ToolkitModule.h"
#include "DAzido/ZPoolMemManager.h"
#include "ZImage/ZImage.h"
#include "ZImage/cache/ZImageCached.h"
#include "kernel/document/ImageDef.h"
#include "kernel/document/PanoDef.h"
#include "video/VideoModule.h"
#include "video/workflow/VideoFrameRenderer.h"
#include "video/workflow/VideoStitcherPreview.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QMutex>
#include <QtCore/QSemaphore>
#include <QtCore/QThread>

#include <QtCore/QDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

namespace StitcherPreviewTest
{
constexpr int Fps = 25;
constexpr int W = VideoFixtures::Width;
constexpr int H = VideoFixtures::Height;

// Draws picture i at rows i * H, so the frame of every camera stays readable; can
// hold a render until the test lets it go.
class StackedRenderer : public VideoFrameRenderer
{
public:
    std::atomic<int> renders{0};
    std::atomic<bool> holdNext{false};
    QSemaphore entered; // one per render that is held
    QSemaphore release;
    std::atomic<bool> aborted{false};

    int Render(PanoDef& pano, ZImageCached& target) override
    {
        ++renders;
        if (holdNext.exchange(false))
        {
            entered.release();
            release.acquire();
        }
        target.Create(W, H * pano.ImageCount(), ZImage::RGB, 8);
        for (int i = 0; i < pano.ImageCount(); ++i)
        {
            ImageDef* def = pano.Image(i);
            ZImage* picture = def->LockImage(W, H, false);
            for (int y = 0; y < H; ++y)
            {
                std::memcpy(target.GetLineWrite(i * H + y), picture->Line(y), size_t(W) * 3);
                target.ReleaseLine(i * H + y);
            }
            def->UnlockImage(W, H, false);
        }
        return aborted.load() ? 1 : 0;
    }
    void ForwardErrors(ZMessageConnector*) override {}
    void Abort() override
    {
        aborted = true;
        release.release();
    }
};

// What a preview emitted, recorded on the emitting thread.
struct Record
{
    explicit Record(VideoStitcherPreview& preview)
    {
        const auto direct = Qt::DirectConnection;
        QObject::connect(&preview, &VideoStitcherPreview::previewDone, &preview,
                         [this](const QImage& image) {
                             QMutexLocker lock(&mutex);
                             images.append(image);
                         },
                         direct);
        QObject::connect(&preview, &VideoStitcherPreview::isWorking, &preview,
                         [this](bool on) {
                             QMutexLocker lock(&mutex);
                             working.append(on);
                         },
                         direct);
        QObject::connect(&preview, &VideoStitcherPreview::totalTimeChanged, &preview,
                         [this](qint64 t) { total = t; }, direct);
        QObject::connect(preview.Connector(), &ZMessageConnector::errorMessage, preview.Connector(),
                         [this](const QString& e) {
                             QMutexLocker lock(&mutex);
                             errors.append(e);
                         },
                         direct);
    }
    QMutex mutex;
    QList<QImage> images;
    QList<bool> working;
    QStringList errors;
    std::atomic<qint64> total{-1};
};

// The frame index each camera shows in a stacked preview image; -1 unreadable.
QList<int> Indexes(const QImage& image, int cameras)
{
    QList<int> out;
    for (int c = 0; c < cameras; ++c)
    {
        if (image.width() < W || image.height() < (c + 1) * H)
        {
            out.append(-1);
            continue;
        }
        ZImage part(W, H, ZImage::RGB, 8);
        for (int y = 0; y < H; ++y)
        {
            uint8_t* row = part.Line(y);
            for (int x = 0; x < W; ++x)
            {
                const QRgb p = image.pixel(x, c * H + y);
                row[3 * x] = uint8_t(qRed(p));
                row[3 * x + 1] = uint8_t(qGreen(p));
                row[3 * x + 2] = uint8_t(qBlue(p));
            }
        }
        out.append(VideoFixtures::FrameIndex(part));
    }
    return out;
}

class StitcherPreview : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        VideoModule::Init();
        ZPoolMemManager::instance()->Init(64, 1, 1);
    }
    static void TearDownTestSuite() { VideoModule::Shutdown(); }
    void TearDown() override { VideoFrameRenderer::SetFactory({}); }

    // A reference project over the given videos as a reference-panorama task saves
    // it: one still per video named "000000-<video>.tif" beside it, cameras of a
    // two-camera rig. A name in missing gets its still but no video.
    QString MakeReference(const QStringList& videos, const QStringList& missing = {},
                          const VideoFixtures::Spec& videoSpec = VideoFixtures::Spec())
    {
        QStringList stills;
        for (const QString& name : videos)
        {
            if (!missing.contains(name))
            {
                VideoFixtures::Spec spec = videoSpec;
                spec.frames = 60;
                QString log;
                EXPECT_TRUE(VideoFixtures::Make(spec, dir.File(name), &log)) << log.toStdString();
            }
            // The still shows frame 0 of the layout.
            const std::vector<uint8_t> pixels = VideoFixtures::FramePixels(0);
            ZImage still(W, H, ZImage::RGB, 8);
            for (int y = 0; y < H; ++y)
                std::memcpy(still.Line(y), pixels.data() + size_t(y) * W * 3, size_t(W) * 3);
            stills.append(dir.File("000000-" + name + ".tif"));
            still.Save(stills.last(), QStringLiteral("tif"), -1, QString());
        }
        const SyntheticRig::Rig rig(
            SyntheticRig::Rig::Ring(int(videos.size()), SyntheticRig::Lens::Rectilinear, W, H, 100.0));
        auto doc = rig.Document(720, 360, stills);
        const QString path = dir.File("000000-rig.pano");
        EXPECT_TRUE(doc->pano.SaveProject(path));
        return path;
    }

    // Every renderer the previews make is a StackedRenderer; Made() is the last one.
    void UseStacked()
    {
        auto shared = std::make_shared<std::atomic<StackedRenderer*>>(nullptr);
        VideoFrameRenderer::SetFactory([shared]() {
            auto r = std::make_unique<StackedRenderer>();
            *shared = r.get();
            return r;
        });
        m_made = shared;
    }
    StackedRenderer* Made() const { return m_made ? m_made->load() : nullptr; }

    // Asks for the frame at `ms` and returns once its pass is held inside the renderer
    // made last (which it returns; null without one).
    StackedRenderer* HoldPassAt(VideoStitcherPreview& preview, int ms) const
    {
        StackedRenderer* renderer = Made();
        if (!renderer)
            return nullptr;
        renderer->holdNext = true;
        preview.needTime(ms);
        renderer->entered.acquire();
        return renderer;
    }

    // Until the preview's thread has no more passes to run.
    static void Settle(VideoStitcherPreview& preview)
    {
        QElapsedTimer timer;
        timer.start();
        do
        {
            ASSERT_TRUE(preview.wait(120000));
            QCoreApplication::processEvents();
        } while (preview.isRunning() && timer.elapsed() < 120000);
    }

    ScratchDir dir;
    std::shared_ptr<std::atomic<StackedRenderer*>> m_made;
};
} // namespace StitcherPreviewTest

using StitcherPreviewTest::Indexes;
using StitcherPreviewTest::Record;
using StitcherPreviewTest::StackedRenderer;
using StitcherPreviewTest::StitcherPreview;

TEST(StitcherPreviewSizes, OutputSizeFrameNumbersAndLength)
{
    struct Size
    {
        int fullW, fullH, w, h;
        float percent;
    };
    for (const Size& s : {Size{4000, 2000, 800, 400, 20.0f}, Size{1000, 3000, 266, 800, 26.0f},
                          Size{800, 400, 800, 400, 100.0f}, Size{0, 100, 0, 0, 0.0f}})
    {
        int w = -1, h = -1;
        float percent = -1.0f;
        VideoStitcherPreview::PreviewSize(s.fullW, s.fullH, w, h, percent);
        EXPECT_EQ(w, s.w) << s.fullW << " x " << s.fullH;
        EXPECT_EQ(h, s.h) << s.fullW << " x " << s.fullH;
        EXPECT_EQ(percent, s.percent) << s.fullW << " x " << s.fullH;
    }
    struct Frame
    {
        int time, offset;
        double fps;
        int frame;
    };
    for (const Frame& f : {Frame{1000, 500, 25.0, 38}, Frame{0, 0, 25.0, 0}, Frame{19, 0, 25.0, 0}, Frame{20, 0, 25.0, 1},
                           Frame{1000, 0, 30000.0 / 1001.0, 30}, Frame{100, -300, 25.0, -4}})
        EXPECT_EQ(VideoStitcherPreview::FrameAt(f.time, f.offset, f.fps), f.frame) << f.time << " + " << f.offset;
    EXPECT_EQ(VideoStitcherPreview::TotalTime(1000, 25.0), 40000);
    EXPECT_EQ(VideoStitcherPreview::TotalTime(10, 30000.0 / 1001.0), 333);
    EXPECT_EQ(VideoStitcherPreview::TotalTime(10, 0.0), 0);
}

TEST_F(StitcherPreview, ShowsTheNewestRequestedTimeAfterABurst)
{
    const QString reference = MakeReference({"cam101.mp4", "cam102.mp4"});
    const QString second = dir.File("cam102.mp4");
    struct Case
    {
        const char* what;
        QList<int> burst;        // times asked for while the pass for 400 ms renders
        QList<int> shownIndexes; // first camera's frame in each image after the first
    };
    const Case cases[] = {
        {"ten requests: one more pass, for the last", {440, 480, 520, 560, 600, 640, 680, 720, 760, 1200}, {10, 30}},
        {"the time being rendered: no further pass", {400}, {10}},
        {"back to the time being rendered", {800, 400}, {10}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        UseStacked();
        VideoStitcherPreview preview;
        Record record(preview);
        preview.setSyncOffsets({{second, 40}}); // one frame later at 25 frames per second
        preview.setPano(reference, 0);
        Settle(preview);
        ASSERT_TRUE(record.errors.isEmpty()) << record.errors.join('\n').toStdString();
        ASSERT_EQ(record.images.size(), 1);
        EXPECT_EQ(Indexes(record.images[0], 2), (QList<int>{0, 1}));
        EXPECT_EQ(record.total.load(), 60 * 1000 / StitcherPreviewTest::Fps);

        StackedRenderer* renderer = HoldPassAt(preview, 400); // the pass for 400 ms is inside the renderer
        ASSERT_TRUE(renderer);
        for (int t : c.burst)
            preview.needTime(t);
        renderer->release.release();
        Settle(preview);

        QList<int> shown;
        for (qsizetype k = 1; k < record.images.size(); ++k)
        {
            const QList<int> idx = Indexes(record.images[k], 2);
            EXPECT_EQ(idx[1], idx[0] + 1) << "the offset moves the second video";
            shown.append(idx[0]);
        }
        EXPECT_EQ(shown, c.shownIndexes);
        EXPECT_EQ(renderer->renders.load(), 1 + c.shownIndexes.size());
        EXPECT_EQ(preview.LastRenderedTime(), c.burst.size() == 10 ? 1200 : 400);
        // Every pass says it starts and ends.
        EXPECT_EQ(record.working.count(true), record.working.count(false));
    }
}

// While the videos play, times are asked for faster than frames render: each pass shows
// the newest time asked for, the ones in between are never rendered, and the videos go
// on from the frames they hold (and back again for a seek).
TEST_F(StitcherPreview, FollowsPlayingTimeWithTheNewestFrame)
{
    const QString reference = MakeReference({"cam101.mp4", "cam102.mp4"});
    UseStacked();
    VideoStitcherPreview preview;
    Record record(preview);
    preview.setSyncOffsets({{dir.File("cam102.mp4"), 80}});
    preview.setPano(reference, 0);
    Settle(preview);
    ASSERT_EQ(record.images.size(), 1);
    QList<int> expected{0};
    int t = 0;
    for (int round = 0; round < 4; ++round)
    {
        // The frame after t renders while the clock plays three frames on.
        StackedRenderer* renderer = HoldPassAt(preview, t + 40);
        ASSERT_TRUE(renderer);
        for (int k = 2; k <= 4; ++k)
            preview.needTime(t + 40 * k);
        renderer->release.release();
        Settle(preview);
        expected << (t + 40) / 40 << (t + 160) / 40;
        t += 160;
    }
    preview.needTime(400);
    Settle(preview);
    expected << 10;
    ASSERT_TRUE(record.errors.isEmpty()) << record.errors.join('\n').toStdString();
    QList<int> shown;
    for (const QImage& image : record.images)
    {
        const QList<int> idx = Indexes(image, 2);
        EXPECT_EQ(idx[1], idx[0] + 2) << "the second video is two frames later";
        shown.append(idx[0]);
    }
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(Made()->renders.load(), expected.size());
    EXPECT_EQ(preview.LastRenderedTime(), 400);
}

// A phone's video whose rate changes (25, then 50, then 10 frames per second): the
// preview shows its frame whose own time is the latest at or before the time asked for,
// as the render does, beside an evenly timed camera.
TEST_F(StitcherPreview, AChangingRateIsShownAtEachFramesOwnTime)
{
    const QString reference = MakeReference({"cam101.mp4", "cam102.mp4"});
    const std::vector<int64_t> times = VideoFixtures::PhoneFrameTimesMs();
    QString log;
    ASSERT_TRUE(VideoFixtures::WriteTimedClip(dir.File("cam101.mp4"), "mp4", times, 1000, 12, &log))
        << log.toStdString();
    UseStacked();
    VideoStitcherPreview preview;
    Record record(preview);
    preview.setPano(reference, 0);
    Settle(preview);
    // At 1.5 s the phone shows frame 50 (its 1500 ms), where its average rate (about
    // 29 fps) would count to 45; at 2.35 s frame 78 (2300 ms), not 71; at 0.95 s frame
    // 23 (920 ms).
    const struct
    {
        int ms, phone, even;
    } cases[] = {{1500, 50, 38}, {2350, 78, 59}, {950, 23, 24}, {1010, 25, 25}};
    for (const auto& c : cases)
    {
        preview.needTime(c.ms);
        Settle(preview);
        ASSERT_FALSE(record.images.isEmpty());
        EXPECT_EQ(Indexes(record.images.last(), 2), (QList<int>{c.phone, c.even})) << c.ms << " ms";
    }
    ASSERT_TRUE(record.errors.isEmpty()) << record.errors.join('\n').toStdString();
}

TEST_F(StitcherPreview, NewOffsetsRenderTheShownTimeAgain)
{
    const QString reference = MakeReference({"cam101.mp4", "cam102.mp4"});
    UseStacked();
    VideoStitcherPreview preview;
    Record record(preview);
    preview.setPano(reference, 1000);
    Settle(preview);
    preview.setSyncOffsets({{dir.File("cam101.mp4"), 200}, {dir.File("cam102.mp4"), -400}});
    Settle(preview);
    ASSERT_EQ(record.images.size(), 2);
    EXPECT_EQ(Indexes(record.images[0], 2), (QList<int>{25, 25}));
    EXPECT_EQ(Indexes(record.images[1], 2), (QList<int>{30, 15}));
    EXPECT_EQ(preview.LastRenderedTime(), 1000);

    // Offsets changed while a frame renders with the former ones: the newest time
    // once more, with the new offsets.
    StackedRenderer* renderer = HoldPassAt(preview, 1200);
    ASSERT_TRUE(renderer);
    preview.setSyncOffsets({{dir.File("cam102.mp4"), 40}});
    renderer->release.release();
    Settle(preview);
    ASSERT_EQ(record.images.size(), 4);
    EXPECT_EQ(Indexes(record.images[2], 2), (QList<int>{35, 20}));
    EXPECT_EQ(Indexes(record.images[3], 2), (QList<int>{30, 31}));
    EXPECT_EQ(preview.LastRenderedTime(), 1200);

    // A path through another folder names the same video.
    ASSERT_TRUE(QDir(dir.Path()).mkpath("sub"));
    preview.setSyncOffsets({{dir.File("sub/../cam102.mp4"), 80}});
    Settle(preview);
    ASSERT_EQ(record.images.size(), 5);
    EXPECT_EQ(Indexes(record.images[4], 2), (QList<int>{30, 32}));
}

// At the end of the time line (and past it, where playing asks ahead) a camera that has
// run out shows its last frame; before its start a camera shows its first.
TEST_F(StitcherPreview, CamerasOutsideTheirFramesShowTheirFirstOrLastFrame)
{
    const QString reference = MakeReference({"cam101.mp4", "cam102.mp4"});
    UseStacked();
    VideoStitcherPreview preview;
    Record record(preview);
    const auto shownAt = [&](int ms) {
        preview.needTime(ms);
        Settle(preview);
        return record.images.isEmpty() ? QList<int>() : Indexes(record.images.last(), 2);
    };
    preview.setSyncOffsets({{dir.File("cam102.mp4"), 400}});
    preview.setPano(reference, 0);
    Settle(preview);
    EXPECT_EQ(shownAt(2400), (QList<int>{59, 59})); // 60 frames at 25 fps: the exact end
    EXPECT_EQ(shownAt(2000), (QList<int>{50, 59}));
    EXPECT_EQ(shownAt(2900), (QList<int>{59, 59}));
    preview.setSyncOffsets({{dir.File("cam102.mp4"), -400}});
    Settle(preview);
    EXPECT_EQ(shownAt(200), (QList<int>{5, 0}));
    EXPECT_TRUE(record.errors.isEmpty()) << record.errors.join('\n').toStdString();
}

TEST_F(StitcherPreview, PicturesKeptAwayFromTheirVideosShowTheProjectsVideos)
{
    const QString reference = MakeReference({"cam101.mp4", "cam102.mp4"});
    // The videos on read-only media: the stills and the panorama were saved elsewhere.
    ASSERT_TRUE(QDir(dir.Path()).mkpath("card"));
    for (const char* name : {"cam101.mp4", "cam102.mp4"})
        ASSERT_TRUE(QFile::rename(dir.File(QString::fromLatin1(name)), dir.File(QStringLiteral("card/") + name)));
    UseStacked();
    VideoStitcherPreview preview;
    Record record(preview);
    preview.setSyncOffsets({{dir.File("card/cam101.mp4"), 0}, {dir.File("card/cam102.mp4"), 40}});
    preview.setPano(reference, 1000);
    Settle(preview);
    ASSERT_FALSE(record.images.isEmpty()) << record.errors.join('\n').toStdString();
    EXPECT_EQ(Indexes(record.images.last(), 2), (QList<int>{25, 26}));
    EXPECT_TRUE(record.errors.isEmpty()) << record.errors.join('\n').toStdString();
}

TEST_F(StitcherPreview, KeepsShowingFramesWhileTheTimeIsDragged)
{
    // Seeking decodes from the keyframe at frame 0 (some 50 frames of 1280 x 720
    // per video), far longer than the 2 ms between two requests.
    VideoFixtures::Spec spec;
    spec.width = 1280;
    spec.height = 720;
    spec.keyint = 60;
    const QString reference = MakeReference({"cam101.mp4", "cam102.mp4"}, {}, spec);
    UseStacked();
    VideoStitcherPreview preview;
    Record record(preview);
    preview.setPano(reference, 0);
    Settle(preview);
    ASSERT_EQ(record.images.size(), 1);
    QElapsedTimer drag;
    drag.start();
    for (int k = 0; drag.elapsed() < 2000; ++k)
    {
        // Back and forth between frames 5 to 8 and 45 to 48: every request moves.
        preview.needTime((k % 2 ? 1800 : 200) + 40 * (k / 2 % 4));
        QThread::msleep(2);
    }
    const qsizetype during = record.images.size() - 1;
    Settle(preview);
    // Every other pass finishes whatever comes meanwhile (a pass that gave way to
    // each new request would show next to nothing).
    EXPECT_GE(during, 4);
    ASSERT_GT(record.images.size(), 1);
    const int last = Indexes(record.images.last(), 2)[0];
    EXPECT_TRUE((last >= 5 && last <= 8) || (last >= 45 && last <= 48)) << last;
}

TEST_F(StitcherPreview, MissingInputsGiveMessagesNotACrash)
{
    const QString reference = MakeReference({"cam101.mp4", "gone.mp4"}, {"gone.mp4"});
    struct Case
    {
        const char* what;
        QString path;
        bool error;       // a message went out
        int images;       // emitted by the first pass
        QList<int> shown; // indexes in the image, empty for an empty image
    };
    const Case cases[] = {
        {"a video that is missing keeps its still", reference, true, 1, {20, 0}},
        {"a reference panorama that does not load", dir.File("nothing.pano"), true, 1, {}},
        {"no reference panorama", QString(), false, 1, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        UseStacked();
        VideoStitcherPreview preview;
        Record record(preview);
        preview.setPano(c.path, 800);
        Settle(preview);
        EXPECT_EQ(!record.errors.isEmpty(), c.error) << record.errors.join('\n').toStdString();
        ASSERT_EQ(record.images.size(), c.images);
        if (c.shown.isEmpty())
            EXPECT_TRUE(record.images[0].isNull());
        else
            EXPECT_EQ(Indexes(record.images[0], 2), c.shown);
        // Later requests: a preview that has nothing loaded stays idle.
        preview.needTime(1200);
        Settle(preview);
        EXPECT_EQ(record.images.size(), c.shown.isEmpty() ? 1 : 2);
    }
}

TEST_F(StitcherPreview, BeforeAnyPanoramaNothingHappens)
{
    VideoStitcherPreview preview;
    Record record(preview);
    preview.needTime(500);
    preview.setSyncOffsets({});
    EXPECT_FALSE(preview.isRunning());
    Settle(preview);
    EXPECT_TRUE(record.images.isEmpty());
    EXPECT_TRUE(record.working.isEmpty());
}

TEST_F(StitcherPreview, DestroyedWhileBusy)
{
    const QString reference = MakeReference({"cam101.mp4", "cam102.mp4"});
    UseStacked();
    std::atomic<int> images{0};
    {
        VideoStitcherPreview preview;
        QObject::connect(&preview, &VideoStitcherPreview::previewDone, &preview, [&](const QImage&) { ++images; },
                         Qt::DirectConnection);
        preview.setPano(reference, 0);
        Settle(preview);
        ASSERT_TRUE(HoldPassAt(preview, 400));
        preview.needTime(800); // pending when the preview goes
    }
    // The held render was stopped and no pass followed it.
    EXPECT_LE(images.load(), 2);

    // Destroyed right after it was given a panorama: the load ends before the render.
    {
        VideoStitcherPreview preview;
        preview.setPano(reference, 0);
        for (int t = 40; t < 400; t += 40)
            preview.needTime(t);
    }
}

TEST_F(StitcherPreview, ANewPanoramaDoesNotWaitForThePassUnderWay)
{
    const QString first = dir.File("first.pano");
    ASSERT_TRUE(QFile::rename(MakeReference({"cam101.mp4", "cam102.mp4"}), first));
    const QString second = MakeReference({"cam201.mp4", "cam202.mp4", "cam203.mp4"});
    UseStacked();
    VideoStitcherPreview preview;
    Record record(preview);
    preview.setPano(first, 0);
    Settle(preview);
    StackedRenderer* renderer = HoldPassAt(preview, 400);
    ASSERT_TRUE(renderer);
    // The pass is held inside its render; a caller that waited for it would never return.
    preview.setPano(second, 0);
    renderer->release.release();
    Settle(preview);
    QMutexLocker lock(&record.mutex);
    ASSERT_FALSE(record.images.isEmpty());
    EXPECT_EQ(record.images.last().height(), 3 * StitcherPreviewTest::H); // the three cameras of the second panorama
}

TEST_F(StitcherPreview, RealRendererDrawsTheRigAtPreviewSize)
{
    if (!VideoFrameRenderer::Create())
        GTEST_SKIP() << "no frame renderer in this build";
    // A four-camera rig filmed still: each video repeats its camera's picture.
    const SyntheticRig::Rig rig(SyntheticRig::Rig::Ring(4, SyntheticRig::Lens::Rectilinear, 320, 240, 110.0),
                                SyntheticRig::Sphere(1.5, 7));
    QStringList stills;
    for (int i = 0; i < rig.Count(); ++i)
    {
        ZImage picture;
        rig.Picture(i, picture);
        const QString name = QStringLiteral("rig%1.mp4").arg(i);
        stills.append(dir.File("000000-" + name + ".tif"));
        picture.Save(stills.last(), QStringLiteral("tif"), -1, QString());
        QString log;
        EXPECT_TRUE(VideoFixtures::Run(QStringLiteral("ffmpeg"),
                                       {"-y", "-loglevel", "error", "-loop", "1", "-framerate", "25", "-i", stills.last(),
                                        "-frames:v", "10", "-c:v", "libx264", "-crf", "12", "-pix_fmt", "yuv420p",
                                        dir.File(name)},
                                       &log))
            << log.toStdString();
    }
    auto doc = rig.Document(1440, 720, stills);
    BlendedLayerDef layer;
    layer.name = QStringLiteral("layer");
    for (int i = 0; i < rig.Count(); ++i)
        layer.entries.append(ImageLayerRecord(i, 1, 1, 1));
    doc->pano.BlendedLayers = {layer};
    const QString reference = dir.File("000000-rig.pano");
    ASSERT_TRUE(doc->pano.SaveProject(reference));

    const int threads = ToolkitModule::threadCount;
    ToolkitModule::threadCount = 4;
    VideoStitcherPreview preview;
    Record record(preview);
    preview.setPano(reference, 0);
    Settle(preview);
    preview.needTime(200);
    Settle(preview);
    ToolkitModule::threadCount = threads;
    ASSERT_TRUE(record.errors.isEmpty()) << record.errors.join('\n').toStdString();
    ASSERT_EQ(record.images.size(), 2);
    for (const QImage& image : record.images)
    {
        EXPECT_EQ(image.width(), 800);
        EXPECT_EQ(image.height(), 400);
        // Against the truth at the same size: the cameras see the horizon band.
        ZImage truth;
        rig.TruthPanorama(800, 400, truth);
        double error = 0.0;
        long count = 0;
        for (int y = 120; y < 280; ++y)
            for (int x = 0; x < 800; ++x)
            {
                const QRgb p = image.pixel(x, y);
                const uint8_t* t = truth.Line(y) + 3 * x;
                error += std::abs(qRed(p) - t[0]) + std::abs(qGreen(p) - t[1]) + std::abs(qBlue(p) - t[2]);
                count += 3;
            }
        EXPECT_LT(error / double(count), 20.0);
    }
}
