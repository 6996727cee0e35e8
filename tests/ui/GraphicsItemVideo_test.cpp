// The video scene item: a titled, movable window in the scene hosting a muted player of
// the video, destroyed with the scene.
#include "ui/kit/ZuiKit.h"
#include "ui/widgets/GraphicsItemVideo.h"
#include "ui/widgets/ZuiVideoView.h"
#include "ui/widgets/ZuiWidgetVideoPlayer.h"

#include "support/SyntheticVideo.h"
#include "support/UiTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtMultimedia/QAudioOutput>
#include <QtTest/QTest>
#include <QtWidgets/QGraphicsLayout>
#include <QtWidgets/QGraphicsProxyWidget>
#include <QtWidgets/QGraphicsScene>
#include <QtWidgets/QGraphicsView>

class GraphicsItemVideoTest : public ::testing::Test
{
protected:
    void SetUp() override { ZuiKit::Init(); }
    ScratchDir dir;
};

TEST_F(GraphicsItemVideoTest, IsAMovableTitledWindowHostingAMutedPlayer)
{
    QDir().mkpath(dir.File(QStringLiteral("rig/day 2")));
    const QString file = dir.File(QStringLiteral("rig/day 2/cam 1.MP4"));
    // Only the last check needs a clip that could be made; title, flags, embedding, muting and
    // palette must hold without one.
    const bool playable = SyntheticVideo::Make(file, 25);
    QGraphicsScene scene;
    auto* item = new GraphicsItemVideo(&scene, file);

    EXPECT_EQ(item->scene(), &scene);
    EXPECT_EQ(item->windowTitle(), QStringLiteral("cam 1.MP4"));
    EXPECT_TRUE(item->windowFlags() & Qt::Window);
    EXPECT_TRUE(item->windowFlags() & Qt::WindowTitleHint);
    // With CustomizeWindowHint Qt shows only the decorations asked for, which is how the frame has
    // a title but no close button.
    EXPECT_TRUE(item->windowFlags() & Qt::CustomizeWindowHint);
    EXPECT_FALSE(item->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(item->flags() & QGraphicsItem::ItemIsMovable);
    EXPECT_TRUE(item->flags() & QGraphicsItem::ItemIsSelectable);

    ZuiWidgetVideoPlayer* player = item->player();
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->objectName(), QStringLiteral("GraphicsWidget"));
    QGraphicsProxyWidget* proxy = player->graphicsProxyWidget();
    ASSERT_NE(proxy, nullptr);
    // The widget sits in the scene through a proxy that is a child of the item, so it moves with
    // the window and is destroyed with it.
    EXPECT_EQ(proxy->parentItem(), item);
    ASSERT_NE(item->layout(), nullptr);
    EXPECT_EQ(item->layout()->count(), 1);
    QAudioOutput* audio = player->findChild<ZuiVideoView*>()->audioOutput();
    EXPECT_TRUE(audio->isMuted());

    // The frame takes the player's alternate-base colour, the active group its highlight.
    const QPalette own = player->palette();
    EXPECT_EQ(item->palette().brush(QPalette::Inactive, QPalette::Window), own.brush(QPalette::AlternateBase));
    EXPECT_EQ(item->palette().brush(QPalette::Inactive, QPalette::Dark), own.brush(QPalette::AlternateBase));
    EXPECT_EQ(item->palette().brush(QPalette::Active, QPalette::Base), own.brush(QPalette::Highlight));
    EXPECT_EQ(item->palette().brush(QPalette::Inactive, QPalette::Base), own.brush(QPalette::AlternateBase));

    if (playable) {
        // Loaded paused, not playing.
        WaitFor([&] { return player->mediaObject()->state() != ZuiMediaObject::LoadingState; });
        EXPECT_FALSE(player->isPlaying());
    }
}

TEST_F(GraphicsItemVideoTest, AnUnplayableFileStillGivesAnItemWithAnErrorState)
{
    QGraphicsScene scene;
    const QString file = dir.File(QStringLiteral("not a video.mov"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("just text, no video");
    // Closed here so that the text has left the write buffer before the player opens the file; f
    // itself lives until the end of the test.
    f.close();
    auto* item = new GraphicsItemVideo(&scene, file);
    EXPECT_EQ(item->windowTitle(), QStringLiteral("not a video.mov"));
    // The item exists at once and the error turns up later, hence the wait. The duration may then
    // be zero or negative.
    EXPECT_TRUE(WaitFor([&] { return item->player()->mediaObject()->state() == ZuiMediaObject::ErrorState; }));
    EXPECT_LE(item->player()->totalTime(), 0);
}

TEST_F(GraphicsItemVideoTest, ClearingTheSceneDestroysItemsWithTheirPlayers)
{
    QGraphicsScene scene;
    // Neither file was created, so an item must get its player regardless. QPointer turns null
    // when its object is deleted, which lets the test see the player's end without touching freed
    // memory.
    QPointer<ZuiWidgetVideoPlayer> first = (new GraphicsItemVideo(&scene, dir.File(QStringLiteral("a.mp4"))))->player();
    QPointer<ZuiWidgetVideoPlayer> second = (new GraphicsItemVideo(&scene, dir.File(QStringLiteral("b.mp4"))))->player();
    ASSERT_FALSE(first.isNull());
    ASSERT_FALSE(second.isNull());
    scene.clear();
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(second.isNull());
    EXPECT_TRUE(scene.items().isEmpty());
}

// A paused seek shows its frame in the tile, also in a camcorder's transport stream with a
// single key frame.
TEST_F(GraphicsItemVideoTest, TheSceneShowsTheVideoFrame)
{
    const struct
    {
        const char* name;
        QStringList encoding;
    } kinds[] = {{"cam.mp4", SyntheticVideo::H264Mp4()}, {"cam.MTS", SyntheticVideo::HevcMts()}};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const QString file = dir.File(QString::fromLatin1(kind.name));
        // Skipping leaves the whole test, so a failure on the first kind also drops the second.
        if (!SyntheticVideo::Make(file, 25, kind.encoding))
            GTEST_SKIP() << "the ffmpeg program could not make the test video";
        QGraphicsScene scene;
        auto* item = new GraphicsItemVideo(&scene, file);
        item->setPreferredSize(250, 250);
        item->setPos(0, 0);
        QGraphicsView view(&scene);
        view.resize(400, 400);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        ZuiWidgetVideoPlayer* player = item->player();
        WaitFor([&] { return player->mediaObject()->state() != ZuiMediaObject::LoadingState; });
        if (player->mediaObject()->state() == ZuiMediaObject::ErrorState)
            GTEST_SKIP() << "the media back end cannot play here";
        // The order has to stay: loaded, seekable, seek, frame arrived. Each step finishes
        // asynchronously, and painting before frame 17 is there would capture another picture.
        ASSERT_TRUE(WaitFor([&] { return player->mediaObject()->isSeekable(); }));
        player->seek(qint64(17 * SyntheticVideo::MsPerFrame));
        auto* video = player->findChild<ZuiVideoView*>();
        ASSERT_TRUE(WaitFor([&] { return SyntheticVideo::FrameNumber(video->currentFrame()) == 17; }));

        // Paint the scene and read the frame out of the video's place in it.
        QImage shot(scene.sceneRect().size().toSize(), QImage::Format_RGB32);
        shot.fill(Qt::gray);
        {
            QPainter painter(&shot);
            scene.render(&painter, QRectF(), scene.sceneRect());
        }
        // The proxy maps the video's rectangle into the scene, and the shift puts the scene
        // rectangle's corner at pixel (0, 0): if that corner is (-4, -20), scene point (0, 0)
        // lands on pixel (4, 20).
        const QRectF videoInScene = player->graphicsProxyWidget()
                                        ->mapRectToScene(QRectF(video->geometry()))
                                        .translated(-scene.sceneRect().topLeft());
        const QRect box = videoInScene.toRect();
        // The picture keeps its proportions, so it is looked for in a centred area: a 4:3 picture
        // in a 240 x 240 box takes 240 x 180, with 30 rows left over above and below.
        const QSize fitted = QSize(SyntheticVideo::Width, SyntheticVideo::Height).scaled(box.size(), Qt::KeepAspectRatio);
        QRect area(QPoint(0, 0), fitted);
        area.moveCenter(box.center());
        EXPECT_EQ(SyntheticVideo::FrameNumber(shot, area), 17);
    }
}
