// A screenshot of a player showing a known frame of a synthesised video must show that
// frame's number. Offscreen the widget paints itself; the same check runs once more on a
// real X server (Xvfb) when xvfb-run is installed.
#include "ui/kit/ZuiKit.h"
#include "ui/widgets/ZuiVideoView.h"
#include "ui/widgets/ZuiWidgetVideoPlayer.h"

#include "support/SyntheticVideo.h"
#include "support/UiTestSupport.h"
#include "support/ScreenshotSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>

namespace
{
// Appends to an environment variable for this scope.
class AppendedEnv
{
public:
    AppendedEnv(const char* name, const char* more) : key(name), before(qgetenv(name)), had(qEnvironmentVariableIsSet(name))
    {
        if (had)
            qputenv(key, before + more);
    }
    ~AppendedEnv()
    {
        if (had)
            qputenv(key, before);
    }

private:
    const char* key;
    QByteArray before;
    bool had;
};
}

TEST(PlayerScreenshot, ShowsTheFrameItWasSoughtTo)
{
    ZuiKit::Init();
    ScratchDir dir;
    const QString file = dir.File(QStringLiteral("frames.mp4"));
    if (!SyntheticVideo::Make(file, 50))
        GTEST_SKIP() << "the ffmpeg program could not make the test video";
    ZuiWidgetVideoPlayer player;
    player.resize(400, 300);
    player.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&player));
    player.load(file, false);
    ZuiMediaObject* media = player.mediaObject();
    WaitFor([&] { return media->state() == ZuiMediaObject::PausedState || media->state() == ZuiMediaObject::ErrorState; });
    if (media->state() != ZuiMediaObject::PausedState)
        GTEST_SKIP() << "the media back end cannot play here: " << media->errorString().toStdString();
    ASSERT_TRUE(WaitFor([&] { return media->isSeekable(); }));

    auto* view = player.findChild<ZuiVideoView*>(QStringLiteral("videoPlayer"));
    ASSERT_NE(view, nullptr);
    for (int frame : {42, 21}) {
        player.seek(qint64(frame * SyntheticVideo::MsPerFrame));
        // Seeking under the sanitizers on a busy machine can take several seconds.
        ASSERT_TRUE(WaitFor([&] { return SyntheticVideo::FrameNumber(view->currentFrame()) == frame; }, 30000))
            << "frame " << frame;
        // A loaded machine may repaint late: photograph until the frame shows or time runs out.
        QImage shot;
        QRect area;
        WaitFor([&] {
            QTest::qWait(50);
            shot = Photograph(player);
            if (shot.isNull())
                return false;
            // The video's place in the window, in the picture's pixels.
            const qreal scale = qreal(shot.width()) / player.width();
            const QRect box(QPointF(view->mapTo(&player, QPoint(0, 0))).toPoint() * scale, view->size() * scale);
            const QSize fitted = QSize(SyntheticVideo::Width, SyntheticVideo::Height).scaled(box.size(), Qt::KeepAspectRatio);
            area = QRect(QPoint(0, 0), fitted);
            area.moveCenter(box.center());
            return SyntheticVideo::FrameNumber(shot, area) == frame;
        });
        ASSERT_FALSE(shot.isNull());
        EXPECT_EQ(SyntheticVideo::FrameNumber(shot, area), frame) << (RealScreen() ? "on X" : "offscreen");
    }
}

TEST(PlayerScreenshot, UnderXvfb)
{
    // Under the sanitizers the run on X checks memory errors only: the X and GL driver stack
    // keeps allocations to the end, partly in libraries it has unloaded again, which no
    // suppression can name (the leak check of the same code runs offscreen), and the full
    // stacks this program asks for its own leak check would make the driver stack crawl.
    const AppendedEnv asan("ASAN_OPTIONS", ":detect_leaks=0");
    const AppendedEnv lsan("LSAN_OPTIONS", ":fast_unwind_on_malloc=1");
    const XvfbRun run = RunSelfUnderXvfb(QStringLiteral("PlayerScreenshot.Shows*"));
    if (!run.skipped.isEmpty())
        GTEST_SKIP() << run.skipped.toStdString();
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    if (run.output.contains("[  SKIPPED ]"))
        GTEST_SKIP() << "skipped on X: " << run.output.toStdString();
}
