// The video player on small synthesised videos (frame number as blocks), its state
// reactions, seek-offset arithmetic, controls, full screen and the volume slider.
#include "ui/kit/ZuiKit.h"
#include "ui/widgets/ZuiSeekSlider.h"
#include "ui/widgets/ZuiVideoView.h"
#include "ui/widgets/ZuiWidgetVideoPlayer.h"
#include "ui/widgets/ZuiWidgetVolumeSlider.h"

#include "support/SyntheticVideo.h"
#include "support/UiTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QtGui/QAction>
#include <QtGui/QEnterEvent>
#include <QtMultimedia/QAudioDevice>
#include <QtMultimedia/QAudioOutput>
#include <QtMultimedia/QMediaDevices>
#include <QtMultimedia/QMediaPlayer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QSlider>
#include <QtWidgets/QToolButton>

namespace
{
// Exposes the state reaction to drive it without a media back end.
class ProbePlayer : public ZuiWidgetVideoPlayer
{
public:
    using ZuiWidgetVideoPlayer::stateChanged;
};

// Looks the view up by object name among the player's descendants. In full screen the view has no
// parent, so this would find nothing; tests that go full screen fetch the pointer before the
// click.
ZuiVideoView* View(ZuiWidgetVideoPlayer& p)
{
    return p.findChild<ZuiVideoView*>(QStringLiteral("videoPlayer"));
}
QToolButton* Button(ZuiWidgetVideoPlayer& p, const char* name)
{
    return p.findChild<QToolButton*>(QString::fromLatin1(name));
}
// ZuiSeekSlider wraps a plain QSlider; tests drive that inner slider directly. The outer lookup is
// dereferenced at once, so the player must contain a child named "seekSlider".
QSlider* SeekSliderOf(ZuiWidgetVideoPlayer& p)
{
    return p.findChild<ZuiSeekSlider*>(QStringLiteral("seekSlider"))->findChild<QSlider*>();
}
bool SameIcon(const QIcon& icon, const QString& path)
{
    // QIcon has no equality operator, so both icons are rendered at 16 pixels and the images
    // compared.
    return icon.pixmap(16).toImage() == QIcon(path).pixmap(16).toImage();
}

// Encodes one video for the whole suite, since running ffmpeg per test would be slow. Tests share
// the file but build their own player, so offset, position and playable flag do not carry over
// from one test to the next.
class VideoFixture : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ZuiKit::Init();
        // Held by pointer so that TearDownTestSuite can destroy it at a set moment, not during
        // static destruction after main.
        dir = new ScratchDir;
        video = dir->File(QStringLiteral("frames.mp4"));
        // 50 frames make a video of 2000 ms, so a frame lasts 40 ms; the frame numbers and times
        // in the tests below rest on this. A failed encoding is kept in `made` and does not fail
        // the suite here.
        made = SyntheticVideo::Make(video, 50);
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }

    // Loads the video paused and waits until it is ready; skips when this environment
    // cannot play it.
    void LoadPaused(ZuiWidgetVideoPlayer& player)
    {
        if (!made)
            GTEST_SKIP() << "the ffmpeg program could not make the test video";
        player.load(video, false);
        ZuiMediaObject* media = player.mediaObject();
        // Waiting for either state ends the wait early when the file cannot be opened. The result
        // of WaitFor is not needed, because the state itself is examined next.
        WaitFor([&] {
            return media->state() == ZuiMediaObject::PausedState || media->state() == ZuiMediaObject::ErrorState;
        });
        if (media->state() != ZuiMediaObject::PausedState)
            GTEST_SKIP() << "the media back end cannot play here: " << media->errorString().toStdString();
        // The paused state alone does not promise a known length or a seekable media, and the
        // tests seek right after this returns.
        ASSERT_TRUE(WaitFor([&] { return media->totalTime() > 0 && media->isSeekable(); }));
    }

    // The frame number the view shows once the media stands at `mediaMs`.
    static int ShownFrame(ZuiWidgetVideoPlayer& player)
    {
        // Reads the number out of the picture the view holds now. Pictures arrive some time after
        // a seek, so callers poll this inside WaitFor.
        ZuiVideoView* view = View(player);
        return SyntheticVideo::FrameNumber(view->currentFrame());
    }

    static ScratchDir* dir;
    static QString video;
    static bool made;
};
ScratchDir* VideoFixture::dir = nullptr;
QString VideoFixture::video;
bool VideoFixture::made = false;
}

TEST_F(VideoFixture, LoadsPausedOnTheFirstFrameWithItsLength)
{
    ZuiWidgetVideoPlayer player;
    player.show();
    LoadPaused(player);
    EXPECT_EQ(player.mediaObject()->totalTime(), 2000);
    EXPECT_EQ(player.totalTime(), 2000);
    // The offset shortens the length seen from outside: 2000 - 600 = 1400 ms, while the media
    // object keeps its 2000 ms.
    player.setSeekOffset(600);
    EXPECT_EQ(player.totalTime(), 1400);
    EXPECT_TRUE(Button(player, "toolButtonPlayPause")->isEnabled());
    EXPECT_TRUE(Button(player, "toolButtonFullscreen")->isEnabled());
    // With the offset of 600 still set, the label shows the length of the media itself, 2 s, not
    // the remaining 1400 ms.
    EXPECT_EQ(player.findChild<QLabel*>(QStringLiteral("labelTime"))->text(), QStringLiteral("00:00:02"));
    // The paused state can be reached before a picture has been delivered, so wait for a picture
    // before reading its number.
    ASSERT_TRUE(WaitFor([&] { return !View(player)->currentFrame().isNull(); }));
    EXPECT_EQ(ShownFrame(player), 0);
}

TEST_F(VideoFixture, SeekAddsTheOffsetPausesAndReportsTimeLineTime)
{
    ZuiWidgetVideoPlayer player;
    player.show();
    LoadPaused(player);
    player.setSeekOffset(250);
    QSignalSpy seeks(&player, &ZuiWidgetVideoPlayer::onSeek);
    // With an offset of 250 the media goes to 1000 + 250 = 1250 ms, while the signal carries the
    // 1000 ms that was asked for. The signal is counted with no event loop run in between, so it
    // has to be emitted inside seek().
    player.seek(1000);
    ASSERT_EQ(seeks.count(), 1);
    EXPECT_EQ(seeks.at(0).at(0).toLongLong(), 1000);
    EXPECT_TRUE(WaitFor([&] { return player.mediaObject()->currentTime() == 1250; }))
        << player.mediaObject()->currentTime();
    EXPECT_FALSE(player.isPlaying());

    // Time 0 on the time line is the offset in the media, so the media goes to 250 ms and not to
    // its start.
    player.seek(qint64(0));
    EXPECT_EQ(seeks.count(), 2);
    EXPECT_EQ(seeks.at(1).at(0).toLongLong(), 0);
    EXPECT_TRUE(WaitFor([&] { return player.mediaObject()->currentTime() == 250; }));

    // The time label shows raw media time.
    player.setSeekOffset(900);
    // The media goes to 500 + 900 = 1400 ms, which the label shows as 00:00:01. Time line time,
    // 500 ms, would read 00:00:00, so the two cannot be mixed up here.
    player.seek(500);
    QLabel* current = player.findChild<QLabel*>(QStringLiteral("labelCurrentTime"));
    EXPECT_TRUE(WaitFor([&] { return current->text() == QStringLiteral("00:00:01"); })) << current->text().toStdString();
    EXPECT_EQ(seeks.last().at(0).toLongLong(), 500);
}

TEST_F(VideoFixture, SeekingWhilePausedShowsTheFrameAtThatTime)
{
    ZuiWidgetVideoPlayer player;
    player.resize(320, 240);
    player.show();
    LoadPaused(player);
    // Frames away from the only key frame: the picture must be the asked one, not the key frame.
    for (int frame : {13, 37, 5}) {
        // The targets are 520, 1480 and 200 ms, so the seeks go both forward and backward. Going
        // back to frame 5 means decoding again from the key frame at the start.
        player.seek(qint64(frame * SyntheticVideo::MsPerFrame));
        EXPECT_TRUE(WaitFor([&] { return ShownFrame(player) == frame; }))
            << "asked for frame " << frame << ", shown " << ShownFrame(player);
    }
    // What is painted on screen is that frame too.
    const QImage shot = View(player)->grab().toImage();
    // The view keeps the video's proportions and centres it, leaving bars at the sides or at top
    // and bottom. The same rectangle is worked out here in the grabbed image's pixels, so that the
    // blocks are read where they were painted.
    const QSize fitted = QSize(SyntheticVideo::Width, SyntheticVideo::Height).scaled(shot.size(), Qt::KeepAspectRatio);
    QRect area(QPoint(0, 0), fitted);
    area.moveCenter(shot.rect().center());
    // Frame 5 is the last one sought in the loop above.
    EXPECT_EQ(SyntheticVideo::FrameNumber(shot, area), 5);
}

// Camcorders' MPEG-TS files with a single key frame, sought while paused: the picture is
// the frame asked for, not grey until the video plays.
TEST(ZuiWidgetVideoPlayer, SeekingWhilePausedShowsTheFrameOfACamcordersTransportStream)
{
    ZuiKit::Init();
    ScratchDir dir;
    // The H.264 arguments give a single key frame: a group length of 1000 exceeds the 50 frames,
    // and a scene cut threshold of 0 stops x264 from inserting more. The low crf keeps the number
    // blocks sharp enough to read.
    const struct
    {
        const char* name;
        QStringList encoding;
    } kinds[] = {
        {"hevc.MTS", SyntheticVideo::HevcMts()},
        {"h264.MTS",
         {QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-crf"), QStringLiteral("10"),
          QStringLiteral("-g"), QStringLiteral("1000"), QStringLiteral("-sc_threshold"), QStringLiteral("0"),
          QStringLiteral("-f"), QStringLiteral("mpegts")}},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const QString file = dir.File(QString::fromLatin1(kind.name));
        // GTEST_SKIP leaves the whole test, so when the first kind cannot be made the second is
        // not tried either.
        if (!SyntheticVideo::Make(file, 50, kind.encoding))
            GTEST_SKIP() << "ffmpeg with its x264 and x265 encoders is needed";
        ZuiWidgetVideoPlayer player;
        player.resize(320, 240);
        player.show();
        player.load(file, false);
        ZuiMediaObject* media = player.mediaObject();
        WaitFor([&] { return media->state() == ZuiMediaObject::PausedState || media->state() == ZuiMediaObject::ErrorState; });
        if (media->state() != ZuiMediaObject::PausedState)
            GTEST_SKIP() << "the media back end cannot play here: " << media->errorString().toStdString();
        ASSERT_TRUE(WaitFor([&] { return media->totalTime() > 0 && media->isSeekable(); }));
        for (int frame : {13, 37, 5}) {
            player.seek(qint64(frame * SyntheticVideo::MsPerFrame));
            EXPECT_TRUE(WaitFor([&] { return SyntheticVideo::FrameNumber(View(player)->currentFrame()) == frame; }))
                << "asked for frame " << frame << ", shown " << SyntheticVideo::FrameNumber(View(player)->currentFrame());
        }
        EXPECT_FALSE(player.isPlaying());
        // After playing (whatever the back end shows meanwhile), a paused seek shows its frame.
        player.play();
        // Wait until playback has really begun; otherwise the pause below might come before there
        // is anything to pause.
        EXPECT_TRUE(WaitFor([&] { return player.isPlaying(); }));
        player.pause();
        // The seek follows pause() without waiting for the paused state, so a picture still under
        // way from playback must not be what stays on view. 21 * 40 = 840 ms.
        player.seek(qint64(21 * SyntheticVideo::MsPerFrame));
        EXPECT_TRUE(WaitFor([&] { return SyntheticVideo::FrameNumber(View(player)->currentFrame()) == 21; }))
            << SyntheticVideo::FrameNumber(View(player)->currentFrame());
    }
}

TEST_F(VideoFixture, PlaysPausesAndReportsWhereItStopped)
{
    ZuiWidgetVideoPlayer player;
    player.show();
    LoadPaused(player);
    // The spies are set up after loading, because reaching the paused state from loading already
    // emits onPause and would be counted.
    QSignalSpy plays(&player, &ZuiWidgetVideoPlayer::onPlay);
    QSignalSpy pauses(&player, &ZuiWidgetVideoPlayer::onPause);
    QSignalSpy seeks(&player, &ZuiWidgetVideoPlayer::onSeek);

    Button(player, "toolButtonPlayPause")->click();
    ASSERT_TRUE(WaitFor([&] { return player.isPlaying(); }));
    EXPECT_EQ(plays.count(), 1);
    EXPECT_TRUE(SameIcon(Button(player, "toolButtonPlayPause")->icon(), QStringLiteral(":/UI/video_pause.png")));
    // Play well past the offset of 100 set next, so that the reported time is clearly above zero
    // and differs from the media time.
    ASSERT_TRUE(WaitFor([&] { return player.mediaObject()->currentTime() >= 300; }));

    // Changing the offset does not move the media; it changes how the stop position is reported.
    player.setSeekOffset(100);
    Button(player, "toolButtonPlayPause")->click();
    ASSERT_TRUE(WaitFor([&] { return pauses.count() == 1; }));
    EXPECT_FALSE(player.isPlaying());
    // Pausing out of playback also reports the position through onSeek, so that a listener learns
    // where the video stopped.
    ASSERT_EQ(seeks.count(), 1);
    const qint64 media = player.mediaObject()->currentTime();
    // Stopping at media time 320 should report about 220. The tolerance of 80 ms, two frames,
    // allows for the position moving on between the report and the reading here.
    EXPECT_NEAR(seeks.at(0).at(0).toLongLong(), media - 100, 80);
    EXPECT_TRUE(SameIcon(Button(player, "toolButtonPlayPause")->icon(), QStringLiteral(":/UI/video_play.png")));
}

TEST_F(VideoFixture, AtTheEndTheMediaGoesBackToItsStartNotToTheOffset)
{
    ZuiWidgetVideoPlayer player;
    player.show();
    LoadPaused(player);
    player.setSeekOffset(500);
    player.seek(qint64(1300)); // media 1800 ms, 200 ms before the end
    ASSERT_TRUE(WaitFor([&] { return player.mediaObject()->currentTime() == 1800; }));
    QSignalSpy finished(player.mediaObject(), &ZuiMediaObject::finished);
    player.play();
    ASSERT_TRUE(WaitFor([&] { return finished.count() == 1; }));
    // At the end the media rewinds to its own 0, not to 500, the place that time line time 0
    // stands for.
    EXPECT_TRUE(WaitFor([&] { return player.mediaObject()->currentTime() == 0; }))
        << player.mediaObject()->currentTime();
    // The position alone is not enough: the picture must follow it, or the last frame would stay
    // on view.
    EXPECT_TRUE(WaitFor([&] { return ShownFrame(player) == 0; })) << ShownFrame(player);
    EXPECT_FALSE(player.isPlaying());
    // And it plays again from there.
    player.play();
    EXPECT_TRUE(WaitFor([&] { return player.mediaObject()->currentTime() >= 200; }));
}

TEST_F(VideoFixture, NotPlayableLocksTheOwnControlsButNotTheTimeLine)
{
    ZuiWidgetVideoPlayer player;
    player.show();
    player.activateWindow();
    LoadPaused(player);
    ASSERT_TRUE(SeekSliderOf(player)->isEnabled());
    player.setPlayable(false);
    EXPECT_FALSE(SeekSliderOf(player)->isEnabled());
    EXPECT_FALSE(Button(player, "toolButtonPlayPause")->isEnabled());
    QTest::keyClick(&player, Qt::Key_Space);
    // Nothing signals that a key press was ignored, so a fixed wait gives a wrong start time to
    // show itself.
    QTest::qWait(200);
    EXPECT_FALSE(player.isPlaying());

    QSignalSpy seeks(&player, &ZuiWidgetVideoPlayer::onSeek);
    // setPlayable(false) locks the player's own slider, button and key, but seek() calls from
    // outside still move the media and are reported.
    player.seek(400);
    EXPECT_EQ(seeks.count(), 1);
    EXPECT_TRUE(WaitFor([&] { return player.mediaObject()->currentTime() == 400; }));

    // A state change keeps the play button off while not playable.
    player.setPlayable(true);
    EXPECT_TRUE(SeekSliderOf(player)->isEnabled());
    // The same key now starts playback, which shows that the lock was what held it back before.
    QTest::keyClick(&player, Qt::Key_Space);
    EXPECT_TRUE(WaitFor([&] { return player.isPlaying(); }));
    // Locked while playing: the pause below runs the state reaction, which on a playable player
    // would switch the button on.
    player.setPlayable(false);
    player.pause();
    ASSERT_TRUE(WaitFor([&] { return !player.isPlaying(); }));
    EXPECT_FALSE(Button(player, "toolButtonPlayPause")->isEnabled());
}

TEST_F(VideoFixture, ReleasingTheOwnSeekSliderReportsTimeLineTimeNeverBelowZero)
{
    ZuiWidgetVideoPlayer player;
    player.resize(400, 300);
    player.show();
    LoadPaused(player);
    QSlider* slider = SeekSliderOf(player);
    QSignalSpy seeks(&player, &ZuiWidgetVideoPlayer::onSeek);
    // The reported time is the slider position less the offset, held at zero: 800 - 0 = 800, 800 -
    // 300 = 500, and 800 - 1200 = -400 becomes 0.
    struct Case
    {
        qint64 offset;
        int sliderMs;
        qint64 reported;
    } cases[] = {{0, 800, 800}, {300, 800, 500}, {1200, 800, 0}};
    for (const Case& c : cases) {
        seeks.clear();
        player.setSeekOffset(c.offset);
        // setSliderDown makes QSlider emit its pressed and released signals, so a drag can be
        // played through without mouse events.
        slider->setSliderDown(true);
        slider->setValue(c.sliderMs); // dragging seeks the media as it goes
        ASSERT_TRUE(WaitFor([&] { return player.mediaObject()->currentTime() == c.sliderMs; }));
        slider->setSliderDown(false); // released
        ASSERT_GE(seeks.count(), 1) << c.offset;
        // The last report is the one made on release, whatever came before it during the drag.
        EXPECT_EQ(seeks.last().at(0).toLongLong(), c.reported) << c.offset;
    }
}

TEST_F(VideoFixture, AFastDragEndsOnTheReleasedPositionAndItsFrame)
{
    ZuiWidgetVideoPlayer player;
    player.resize(400, 300);
    player.show();
    LoadPaused(player);
    QSlider* slider = SeekSliderOf(player);
    // One report is expected for the whole drag: the moves go to the media without onSeek, and the
    // release reports.
    QSignalSpy seeks(&player, &ZuiWidgetVideoPlayer::onSeek);
    slider->setSliderDown(true);
    // 78 moves with no event loop between them, running backwards from 1900 to 360 ms. Seeks pile
    // up, and the last position has to win over any earlier one still in progress.
    for (int ms = 1900; ms >= 360; ms -= 20)
        slider->setValue(ms); // many moves at once, faster than the media can follow
    slider->setSliderDown(false); // released
    // Released at 360 ms: the media stands there before the release is reported.
    ASSERT_EQ(seeks.count(), 1);
    EXPECT_EQ(seeks.at(0).at(0).toLongLong(), 360);
    // Read without WaitFor on purpose: the release itself has to bring the media to its place,
    // before any further events are handled.
    EXPECT_EQ(player.mediaObject()->currentTime(), 360);
    // 360 ms / 40 ms per frame = frame 9. The picture may come later than the position, hence the
    // wait.
    EXPECT_TRUE(WaitFor([&] { return ShownFrame(player) == 9; })) << ShownFrame(player);
}

TEST_F(VideoFixture, MissingAndBrokenFilesEndInTheErrorStateWithTheButtonsOff)
{
    ScratchDir scratch;
    const QString broken = scratch.File(QStringLiteral("broken.mp4"));
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Plain filler bytes with no video structure in them, so the back end finds no format to open.
    f.write(QByteArray(4096, '\x5a'));
    f.close();
    const QString truncated = scratch.File(QStringLiteral("truncated.mp4"));
    if (made) {
        QFile whole(video);
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        QFile part(truncated);
        ASSERT_TRUE(part.open(QIODevice::WriteOnly));
        // The first 200 bytes of a real video: it begins like an MP4 but ends long before the
        // picture data is complete. This differs from the filler file, which is not recognisable
        // from the start.
        part.write(whole.read(200));
    }
    for (const QString& file : {scratch.File(QStringLiteral("missing.mp4")), broken, truncated}) {
        // The truncated file exists only if the source video could be made; without it the other
        // two cases still run.
        if (file == truncated && !made)
            continue;
        ZuiWidgetVideoPlayer player;
        player.show();
        // Loaded with the flag that asks for playback, so the checks below also show that a failed
        // load does not count as playing.
        player.load(file, true);
        EXPECT_TRUE(WaitFor([&] { return player.mediaObject()->state() == ZuiMediaObject::ErrorState; }))
            << file.toStdString() << " state " << player.mediaObject()->state();
        EXPECT_FALSE(Button(player, "toolButtonPlayPause")->isEnabled());
        EXPECT_FALSE(Button(player, "toolButtonFullscreen")->isEnabled());
        EXPECT_FALSE(player.isPlaying());
        // The controls and slots stay harmless.
        QSignalSpy seeks(&player, &ZuiWidgetVideoPlayer::onSeek);
        player.seek(100);
        EXPECT_EQ(seeks.count(), 0);
        // A length of zero and a negative one are both accepted as "unknown".
        EXPECT_LE(player.totalTime(), 0);
    }
}

// Folder and file names as cameras, phones and users give them: letters beyond ASCII
// (composed and decomposed), beyond Latin-1, spaces and a percent sign. The player must
// open each one, know its length and show the frame sought.
TEST_F(VideoFixture, PlaysFromFoldersNamedInAnyLetters)
{
    if (!made)
        GTEST_SKIP() << "the ffmpeg program could not make the test video";
    // Besides the letters, the last name has # and ?, which mark a fragment and a query in a URL.
    // A path turned into a URL without escaping would be cut off at the first of them.
    const QStringList names = {
        QStringLiteral("vid\u00e9o/frames.mp4"),
        QStringLiteral("Vid\u00e9os \u00e9t\u00e9 2026/rig \u00fc/cam 1.mp4"),
        QStringLiteral("e\u0301te\u0301/\u0446\u0435\u0445 \u6444\u50cf.mp4"),
        QStringLiteral("50% off/a#b?.mp4"),
    };
    ScratchDir scratch;
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QString file = scratch.File(name);
        // QFile::copy does not create folders, so the whole path has to exist first.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).absolutePath()));
        ASSERT_TRUE(QFile::copy(video, file));
        ZuiWidgetVideoPlayer player;
        player.show();
        player.load(file, false);
        ZuiMediaObject* media = player.mediaObject();
        // Also stops on an error, so that a failure shows the back end's message in the next
        // assertion instead of a bare timeout.
        ASSERT_TRUE(WaitFor([&] { return media->totalTime() > 0 || media->state() == ZuiMediaObject::ErrorState; }));
        ASSERT_NE(media->state(), ZuiMediaObject::ErrorState) << media->errorString().toStdString();
        EXPECT_EQ(media->totalTime(), 2000);
        EXPECT_EQ(player.findChild<QLabel*>(QStringLiteral("labelTime"))->text(), QStringLiteral("00:00:02"));
        ASSERT_TRUE(WaitFor([&] { return media->isSeekable(); }));
        player.seek(qint64(21 * SyntheticVideo::MsPerFrame));
        EXPECT_TRUE(WaitFor([&] { return ShownFrame(player) == 21; })) << ShownFrame(player);
        // Played to its end, the media is opened again for the next seek.
        QSignalSpy finished(media, &ZuiMediaObject::finished);
        // Starts 200 ms before the end to keep the playing part short.
        player.seek(qint64(1800));
        player.play();
        ASSERT_TRUE(WaitFor([&] { return finished.count() > 0; }));
        // 7 * 40 = 280 ms. The signal is awaited before this seek, so it really acts on media that
        // has run to its end.
        player.seek(qint64(7 * SyntheticVideo::MsPerFrame));
        EXPECT_TRUE(WaitFor([&] { return ShownFrame(player) == 7; })) << ShownFrame(player);
    }
}

TEST(ZuiWidgetVideoPlayer, WithoutMediaSeekingDoesNothing)
{
    ZuiKit::Init();
    ZuiWidgetVideoPlayer player;
    QSignalSpy seeks(&player, &ZuiWidgetVideoPlayer::onSeek);
    player.seek(1000);
    player.seek(qint64(1000));
    EXPECT_EQ(seeks.count(), 0);
    EXPECT_EQ(player.objectName(), QStringLiteral("ZuiWidgetVideoPlayer"));
    EXPECT_FALSE(Button(player, "toolButtonPlayPause")->isEnabled());
    EXPECT_FALSE(Button(player, "toolButtonFullscreen")->isEnabled());
    // The offset is kept even with no media loaded, so it may be set before load().
    player.setSeekOffset(42);
    EXPECT_EQ(player.getSeekOffset(), 42);
}

TEST(ZuiWidgetVideoPlayer, StateReactions)
{
    ZuiKit::Init();
    using S = ZuiMediaObject::State;
    // One row is one transition with the signals and button states expected after it. A pause is
    // reported on any arrival in the paused state, but a seek is not when coming from loading,
    // since nothing has moved yet. The play button needs a playable player and no error; the full
    // screen button needs just the absence of an error.
    struct Case
    {
        S from;
        S to;
        bool playable;
        int plays;
        int pauses;
        int seeks;
        bool playEnabled;
        bool fullscreenEnabled;
        const char* icon; // nullptr: unchanged
    } cases[] = {
        {S::LoadingState, S::PausedState, true, 0, 1, 0, true, true, ":/UI/video_play.png"},
        {S::PlayingState, S::PausedState, true, 0, 1, 1, true, true, ":/UI/video_play.png"},
        {S::StoppedState, S::PausedState, false, 0, 1, 1, false, true, ":/UI/video_play.png"},
        {S::PausedState, S::PlayingState, true, 1, 0, 0, true, true, ":/UI/video_pause.png"},
        {S::PlayingState, S::StoppedState, true, 0, 0, 0, true, true, ":/UI/video_play.png"},
        {S::LoadingState, S::ErrorState, true, 0, 0, 0, false, false, nullptr},
        {S::PausedState, S::ErrorState, true, 0, 0, 0, false, false, nullptr},
        {S::PausedState, S::BufferingState, true, 0, 0, 0, true, true, nullptr},
        {S::StoppedState, S::LoadingState, false, 0, 0, 0, false, true, nullptr},
    };
    for (const Case& c : cases) {
        ProbePlayer player;
        player.setPlayable(c.playable);
        // Brings each fresh player to one known start, with buttons enabled and the pause icon
        // showing, so that "unchanged" in the table can be checked against that icon. The spies
        // come afterwards and do not count these two changes.
        player.stateChanged(S::PausedState, S::LoadingState);
        player.stateChanged(S::PlayingState, S::PausedState); // pause icon on
        QSignalSpy plays(&player, &ZuiWidgetVideoPlayer::onPlay);
        QSignalSpy pauses(&player, &ZuiWidgetVideoPlayer::onPause);
        QSignalSpy seeks(&player, &ZuiWidgetVideoPlayer::onSeek);
        // stateChanged takes the new state first and the old one second, the reverse of the order
        // in the table.
        player.stateChanged(c.to, c.from);
        const auto where = ::testing::Message() << "from " << c.from << " to " << c.to;
        EXPECT_EQ(plays.count(), c.plays) << where;
        EXPECT_EQ(pauses.count(), c.pauses) << where;
        EXPECT_EQ(seeks.count(), c.seeks) << where;
        EXPECT_EQ(Button(player, "toolButtonPlayPause")->isEnabled(), c.playEnabled) << where;
        EXPECT_EQ(Button(player, "toolButtonFullscreen")->isEnabled(), c.fullscreenEnabled) << where;
        const QIcon icon = Button(player, "toolButtonPlayPause")->icon();
        EXPECT_TRUE(SameIcon(icon, c.icon ? QString::fromLatin1(c.icon) : QStringLiteral(":/UI/video_pause.png")))
            << where;
        if (c.seeks) {
            EXPECT_EQ(seeks.at(0).at(0).toLongLong(), 0) << where; // no media: time 0, never negative
        }
    }
}

TEST(ZuiWidgetVideoPlayer, FullScreenAndBackWithEscape)
{
    ZuiKit::Init();
    ProbePlayer player;
    player.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&player));
    // Reported by hand, as no media is loaded: leaving the loading state is what enables the full
    // screen button.
    player.stateChanged(ZuiMediaObject::PausedState, ZuiMediaObject::LoadingState);
    ZuiVideoView* view = View(player);
    auto* grid = player.findChild<QGridLayout*>(QStringLiteral("gridLayout"));
    QToolButton* full = Button(player, "toolButtonFullscreen");
    ASSERT_TRUE(full->isEnabled());

    // Escape while embedded does nothing.
    QTest::keyClick(view, Qt::Key_Escape);
    EXPECT_EQ(view->parentWidget(), &player);

    full->click();
    // Full screen takes the view out of the player and makes it a window of its own, so it has no
    // parent until it returns.
    EXPECT_EQ(view->parentWidget(), nullptr);
    EXPECT_TRUE(view->isFullScreen());
    EXPECT_TRUE(SameIcon(full->icon(), QStringLiteral(":/UI/video_widgetscreen.png")));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    view->activateWindow();
    // Key presses go to the active window, so the view must have become active before Escape is
    // sent.
    ASSERT_TRUE(QTest::qWaitForWindowActive(view));

    QTest::keyClick(view, Qt::Key_Escape);
    EXPECT_EQ(view->parentWidget(), &player);
    // The view must return to its old cell, not just to the player, or the layout would no longer
    // place it.
    EXPECT_EQ(grid->itemAtPosition(0, 0)->widget(), view);
    EXPECT_FALSE(view->isFullScreen());
    EXPECT_TRUE(SameIcon(full->icon(), QStringLiteral(":/UI/video_fullscreen.png")));

    // Escape now does nothing again.
    QTest::keyClick(view, Qt::Key_Escape);
    EXPECT_EQ(view->parentWidget(), &player);

    // Switching the feature off hides the button as well as disabling it. The player is shown
    // here, so the invisibility comes from the button itself.
    player.setFullscreenEnabled(false);
    EXPECT_FALSE(full->isEnabled());
    EXPECT_FALSE(full->isVisible());
}

TEST(ZuiWidgetVideoPlayer, DestroyedInFullScreenTakesTheVideoWithIt)
{
    ZuiKit::Init();
    // QPointer turns null when its object is destroyed, so it can be read after the player has
    // gone.
    QPointer<ZuiVideoView> view;
    {
        ProbePlayer player;
        player.show();
        player.stateChanged(ZuiMediaObject::PausedState, ZuiMediaObject::LoadingState);
        view = View(player);
        Button(player, "toolButtonFullscreen")->click();
        // Without a parent the view is out of reach of Qt's deletion of children, so the player
        // has to delete it itself. This makes sure the test really is in that situation.
        ASSERT_EQ(view->parentWidget(), nullptr);
    }
    EXPECT_TRUE(view.isNull());
}

TEST(ZuiWidgetVideoPlayer, MutingReachesTheAudioOutput)
{
    ZuiKit::Init();
    ZuiWidgetVideoPlayer player;
    QAudioOutput* out = View(player)->audioOutput();
    ASSERT_NE(out, nullptr);
    player.setMuted(true);
    EXPECT_TRUE(out->isMuted());
    player.setMuted(false);
    EXPECT_FALSE(out->isMuted());
}

namespace
{
QSlider* Inner(ZuiWidgetVolumeSlider& v)
{
    return v.findChild<QSlider*>();
}
QToolButton* Mute(ZuiWidgetVolumeSlider& v)
{
    return v.findChild<QToolButton*>();
}
// Enter and Leave send the events straight to the widget, so hovering can be tested without moving
// a real pointer.
void Enter(QWidget& w)
{
    QEnterEvent e(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(&w, &e);
}
void Leave(QWidget& w)
{
    QEvent e(QEvent::Leave);
    QCoreApplication::sendEvent(&w, &e);
}
}

TEST(ZuiWidgetVolumeSlider, StartsCollapsedAndWidensOnHoverOnlyWithSoundOn)
{
    ZuiKit::Init();
    ZuiWidgetVolumeSlider volume;
    volume.move(400, 400); // away from the pointer
    volume.show();
    // A precondition: with the pointer resting on the button, the collapsed state checked below
    // could not be relied on.
    ASSERT_FALSE(Mute(volume)->testAttribute(Qt::WA_UnderMouse));
    EXPECT_EQ(Inner(volume)->width(), 0);
    EXPECT_TRUE(SameIcon(Mute(volume)->icon(), QStringLiteral(":/UI/video_volume.png")));

    // Without an output, hovering does nothing.
    Enter(volume);
    // Widening runs over time, so the absence of it can be checked only after a fixed wait. The
    // minimum width is read because that is the value the widening changes, from 0 to 80.
    QTest::qWait(650);
    EXPECT_EQ(Inner(volume)->minimumWidth(), 0);

    QAudioOutput out;
    volume.setAudioOutput(&out);
    Enter(volume);
    EXPECT_TRUE(WaitFor([&] { return Inner(volume)->minimumWidth() == 80; }, 2000));
    Leave(volume);
    EXPECT_TRUE(WaitFor([&] { return Inner(volume)->minimumWidth() == 0; }, 2000));

    // A tool tip request widens the slider just as entering does, and it is sent here right after
    // a leave has collapsed it.
    QHelpEvent tip(QEvent::ToolTip, QPoint(2, 2), volume.mapToGlobal(QPoint(2, 2)));
    QCoreApplication::sendEvent(&volume, &tip);
    EXPECT_TRUE(WaitFor([&] { return Inner(volume)->minimumWidth() == 80; }, 2000));

    // Muting collapses it and shows the mute icon; the volume follows the slider.
    out.setMuted(true);
    EXPECT_TRUE(SameIcon(Mute(volume)->icon(), QStringLiteral(":/UI/video_mute.png")));
    EXPECT_TRUE(WaitFor([&] { return Inner(volume)->minimumWidth() == 0; }, 2000));
    Enter(volume);
    QTest::qWait(650);
    EXPECT_EQ(Inner(volume)->minimumWidth(), 0);

    // Unmuting with the pointer away from the button leaves it collapsed.
    out.setMuted(false);
    EXPECT_TRUE(SameIcon(Mute(volume)->icon(), QStringLiteral(":/UI/video_volume.png")));
    QTest::qWait(650);
    EXPECT_EQ(Inner(volume)->minimumWidth(), 0);

    // The slider runs in percent and the output from 0 to 1, so 25 becomes 0.25.
    Inner(volume)->setValue(25);
    EXPECT_FLOAT_EQ(out.volume(), 0.25f);
    Mute(volume)->click();
    EXPECT_TRUE(out.isMuted());
}

TEST(ZuiWidgetVolumeSlider, LeavingBeforeTheWideningEndsLeavesItCollapsed)
{
    ZuiKit::Init();
    ZuiWidgetVolumeSlider volume;
    volume.show();
    QAudioOutput out;
    volume.setAudioOutput(&out);
    Enter(volume);
    // Long enough for the widening to have begun, so that the leave arrives in the middle of it.
    QTest::qWait(150);
    EXPECT_GT(Inner(volume)->minimumWidth(), 0);
    Leave(volume);
    // Waits past the time the widening would have needed, so that one still running in the
    // background would show up as a width above 0.
    QTest::qWait(800);
    EXPECT_EQ(Inner(volume)->minimumWidth(), 0);
}

TEST(ZuiWidgetVolumeSlider, ASecondOutputReplacesTheFirst)
{
    ZuiKit::Init();
    ZuiWidgetVolumeSlider volume;
    QAudioOutput first;
    QAudioOutput second;
    volume.setAudioOutput(&first);
    volume.setAudioOutput(&second);
    // The first output must be disconnected by the second call; otherwise its muting would still
    // change the icon.
    first.setMuted(true);
    EXPECT_TRUE(SameIcon(Mute(volume)->icon(), QStringLiteral(":/UI/video_volume.png")));
    second.setMuted(true);
    EXPECT_TRUE(SameIcon(Mute(volume)->icon(), QStringLiteral(":/UI/video_mute.png")));
    // An output muted before it is handed over shows the mute icon at once.
    ZuiWidgetVolumeSlider other;
    other.setAudioOutput(&first);
    EXPECT_TRUE(SameIcon(Mute(other)->icon(), QStringLiteral(":/UI/video_mute.png")));
}

TEST(ZuiWidgetVideoPlayer, AVideoWithSoundPlaysSilentlyWithoutASoundDevice)
{
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty())
        GTEST_SKIP() << "ffmpeg is needed";
    ScratchDir dir;
    const QString file = dir.File(QStringLiteral("sound.mp4"));
    QProcess p;
    // Two seconds of a test picture with a 440 Hz tone; the sound track is what matters here,
    // which the other test videos are not made for.
    p.start(ffmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=64x48:r=25:d=2", "-f", "lavfi", "-i",
                     "sine=frequency=440:d=2", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
                     file});
    ASSERT_TRUE(p.waitForFinished(60000) && p.exitCode() == 0);

    ZuiWidgetVideoPlayer player;
    player.show();
    player.load(file, false);
    ZuiMediaObject* media = player.mediaObject();
    ASSERT_TRUE(WaitFor([&] { return media->state() == ZuiMediaObject::PausedState; }));
    // Sound goes to an output only when there is a device for it.
    auto* backend = media->findChild<QMediaPlayer*>();
    ASSERT_NE(backend, nullptr);
    const bool device = !QMediaDevices::defaultAudioOutput().isNull();
    EXPECT_EQ(backend->audioOutput() != nullptr, device);
    player.play();
    // Time must advance with or without a sound device, so playback may not depend on audio being
    // taken up by an output.
    EXPECT_TRUE(WaitFor([&] { return media->currentTime() >= 500; }));
    player.pause();
}
