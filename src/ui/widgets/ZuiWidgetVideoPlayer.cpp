/*
 * Wraps a video view with play, seek, volume and full-screen controls and turns the media object's
 * signals into onPlay, onPause and onSeek. Commands go to the media object, and the button icon
 * and outgoing signals follow from the state it reports back, not from the click. Each load cuts
 * the media connections, opens the file, connects again and replays the state reached meanwhile.
 * The view can leave the widget for full screen, and whether it has a parent tells the two modes
 * apart.
 */
#include "ui/widgets/ZuiWidgetVideoPlayer.h"

#include "ui_ZuiWidgetVideoPlayer.h"

#include <QtCore/QTime>
#include <QtGui/QAction>
#include <QtGui/QKeyEvent>
#include <QtGui/QScreen>
#include <QtMultimedia/QAudioOutput>
#include <QtWidgets/QSlider>

#include <algorithm>

namespace ZuiWidgetVideoPlayerDetail
{
QString Clock(qint64 ms)
{
    return QTime(0, 0, 0, 0).addMSecs(static_cast<int>(ms)).toString(QStringLiteral("HH:mm:ss"));
}
}

ZuiWidgetVideoPlayer::ZuiWidgetVideoPlayer(QWidget* parent)
    : QWidget(parent), ui(new Ui::ZuiWidgetVideoPlayer), fullscreenAction(new QAction(this)),
      playPauseAction(new QAction(this))
{
    ui->setupUi(this);
    ui->toolButtonPlayPause->setIcon(QIcon(QStringLiteral(":/UI/video_play.png")));
    ui->toolButtonPlayPause->setEnabled(false);
    ui->toolButtonFullscreen->setIcon(QIcon(QStringLiteral(":/UI/video_fullscreen.png")));
    ui->toolButtonFullscreen->setEnabled(false);

    fullscreenAction->setShortcut(QKeySequence(Qt::Key_Escape));
    // The action belongs to the view, so Escape still works when the view is a window of its own.
    // It is enabled only in full screen and leaves Escape alone otherwise.
    connect(fullscreenAction, &QAction::triggered, this, &ZuiWidgetVideoPlayer::on_toolButtonFullscreen_clicked);
    ui->videoPlayer->addAction(fullscreenAction);
    fullscreenAction->setEnabled(false);

    // Space plays or pauses where the player has the focus (see keyPressEvent); a shortcut
    // would take it from every focused control of the window, and a player in a tile
    // never holds the window's focus itself.
    connect(playPauseAction, &QAction::triggered, this, &ZuiWidgetVideoPlayer::on_toolButtonPlayPause_clicked);

    // Only the release is reported, so a drag through many positions gives one onSeek.
    if (auto* slider = ui->seekSlider->findChild<QSlider*>())
        connect(slider, &QSlider::sliderReleased, this, &ZuiWidgetVideoPlayer::onManualSeek);
}

ZuiWidgetVideoPlayer::~ZuiWidgetVideoPlayer()
{
    // Cut first, so that state changes caused by unloading do not run slots on a player being
    // destroyed.
    connectMedia(false);
    ui->videoPlayer->load(QString());
    // In full screen the video has no parent and would outlive the player.
    if (!ui->videoPlayer->parent())
        delete ui->videoPlayer;
    delete ui;
}

void ZuiWidgetVideoPlayer::connectMedia(bool on)
{
    ZuiMediaObject* media = mediaObject();
    if (on) {
        connect(media, &ZuiMediaObject::stateChanged, this, &ZuiWidgetVideoPlayer::stateChanged);
        connect(media, &ZuiMediaObject::totalTimeChanged, this, &ZuiWidgetVideoPlayer::totalTimeChanged);
        connect(media, &ZuiMediaObject::tick, this, &ZuiWidgetVideoPlayer::tick);
        connect(media, &ZuiMediaObject::finished, this, &ZuiWidgetVideoPlayer::finished);
    } else {
        disconnect(media, &ZuiMediaObject::stateChanged, this, &ZuiWidgetVideoPlayer::stateChanged);
        disconnect(media, &ZuiMediaObject::totalTimeChanged, this, &ZuiWidgetVideoPlayer::totalTimeChanged);
        disconnect(media, &ZuiMediaObject::tick, this, &ZuiWidgetVideoPlayer::tick);
        disconnect(media, &ZuiMediaObject::finished, this, &ZuiWidgetVideoPlayer::finished);
    }
}

void ZuiWidgetVideoPlayer::load(const QString& file, bool startPlaying)
{
    // Keeps the changes during loading from being announced, and keeps a second load from doubling
    // the connections, which would run each slot twice.
    connectMedia(false);
    ui->videoPlayer->load(file);
    ui->seekSlider->setMediaObject(mediaObject());
    ui->volumeSlider->setAudioOutput(ui->videoPlayer->audioOutput());
    if (startPlaying)
        mediaObject()->play();
    else
        mediaObject()->pause();
    connectMedia(true);
    // The media may have settled before the connections were made again.
    const ZuiMediaObject::State state = mediaObject()->state();
    // Passing LoadingState as the old state lets a file that settled in pause emit onPause without
    // an onSeek.
    if (state == ZuiMediaObject::ErrorState || state == ZuiMediaObject::PausedState ||
        state == ZuiMediaObject::StoppedState || state == ZuiMediaObject::PlayingState)
        stateChanged(state, ZuiMediaObject::LoadingState);
    totalTimeChanged(mediaObject()->totalTime());
}

ZuiMediaObject* ZuiWidgetVideoPlayer::mediaObject() const
{
    return ui->videoPlayer->mediaObject();
}

qint64 ZuiWidgetVideoPlayer::totalTime() const
{
    // A media length of 60000 with an offset of 2000 gives 58000.
    return mediaObject()->totalTime() - seekOffset;
}

qint64 ZuiWidgetVideoPlayer::reportedTime() const
{
    // Media standing before time-line time 0 reports 0: at 1500 with an offset of 2000 the
    // difference would be -500.
    return std::max<qint64>(0, mediaObject()->currentTime() - seekOffset);
}

void ZuiWidgetVideoPlayer::play()
{
    mediaObject()->play();
}

void ZuiWidgetVideoPlayer::pause()
{
    mediaObject()->pause();
}

void ZuiWidgetVideoPlayer::seek(qint64 ms)
{
    ZuiMediaObject* media = mediaObject();
    if (!media->isSeekable())
        return;
    // The media is left paused after each seek, so a caller that wants it running must call play
    // afterwards. With an offset of 2000, seek(3000) moves the media to 5000 and announces 3000;
    // media that is not seekable gets neither the pause nor the signal.
    media->pause();
    media->seek(ms + seekOffset);
    Q_EMIT onSeek(ms);
}

void ZuiWidgetVideoPlayer::seek(int ms)
{
    seek(static_cast<qint64>(ms));
}

void ZuiWidgetVideoPlayer::setSeekOffset(qint64 ms)
{
    seekOffset = ms;
}

qint64 ZuiWidgetVideoPlayer::getSeekOffset()
{
    return seekOffset;
}

bool ZuiWidgetVideoPlayer::isPlaying()
{
    return ui->videoPlayer->isPlaying();
}

void ZuiWidgetVideoPlayer::setPlayable(bool p)
{
    // Remembered because stateChanged sets the play button anew on each state and would otherwise
    // enable it against the owner's wish.
    playable = p;
    ui->seekSlider->setEnabled(p);
    ui->toolButtonPlayPause->setEnabled(p);
    playPauseAction->setEnabled(p);
}

void ZuiWidgetVideoPlayer::setFullscreenEnabled(bool enabled)
{
    ui->toolButtonFullscreen->setEnabled(enabled);
    // Hiding matters too: stateChanged enables the button again on the next state without an
    // error.
    ui->toolButtonFullscreen->setVisible(enabled);
}

void ZuiWidgetVideoPlayer::setMuted(bool muted)
{
    if (QAudioOutput* audio = ui->videoPlayer->audioOutput())
        audio->setMuted(muted);
}

void ZuiWidgetVideoPlayer::onManualSeek()
{
    Q_EMIT onSeek(reportedTime());
}

void ZuiWidgetVideoPlayer::stateChanged(ZuiMediaObject::State newState, ZuiMediaObject::State oldState)
{
    const bool error = newState == ZuiMediaObject::ErrorState;
    ui->toolButtonPlayPause->setEnabled(playable && !error);
    ui->toolButtonFullscreen->setEnabled(!error);
    switch (newState) {
    case ZuiMediaObject::StoppedState:
    case ZuiMediaObject::PausedState:
        ui->toolButtonPlayPause->setIcon(QIcon(QStringLiteral(":/UI/video_play.png")));
        if (newState == ZuiMediaObject::PausedState) {
            Q_EMIT onPause();
            // A pause after loading is no move, but one from another state tells listeners where
            // the media stopped.
            if (oldState != ZuiMediaObject::LoadingState)
                Q_EMIT onSeek(reportedTime());
        }
        break;
    case ZuiMediaObject::PlayingState:
        ui->toolButtonPlayPause->setIcon(QIcon(QStringLiteral(":/UI/video_pause.png")));
        Q_EMIT onPlay();
        break;
    default:
        break;
    }
}

void ZuiWidgetVideoPlayer::totalTimeChanged(qint64 ms)
{
    ui->labelTime->setText(ZuiWidgetVideoPlayerDetail::Clock(ms));
}

void ZuiWidgetVideoPlayer::tick(qint64 ms)
{
    ui->labelCurrentTime->setText(ZuiWidgetVideoPlayerDetail::Clock(ms));
}

void ZuiWidgetVideoPlayer::finished()
{
    // Goes to the start of the media, not to time-line time 0, and bypasses this class's seek with
    // its pause and onSeek.
    ui->videoPlayer->seek(0);
}

void ZuiWidgetVideoPlayer::on_toolButtonPlayPause_clicked()
{
    ZuiMediaObject* media = mediaObject();
    if (media->state() != ZuiMediaObject::PlayingState)
        media->play();
    else
        media->pause();
}

void ZuiWidgetVideoPlayer::on_toolButtonFullscreen_clicked()
{
    ZuiVideoView* video = ui->videoPlayer;
    if (video->parent()) {
        fullscreenAction->setEnabled(true);
        const QRect screenGeometry = screen() ? screen()->geometry() : QRect();
        // Without a parent the view becomes a top-level window, hidden until it is shown again
        // below.
        video->setParent(nullptr);
        ui->toolButtonFullscreen->setIcon(QIcon(QStringLiteral(":/UI/video_widgetscreen.png")));
        video->setGeometry(screenGeometry);
        video->showFullScreen();
        video->setFocus(Qt::OtherFocusReason);
    } else {
        fullscreenAction->setEnabled(false);
        // Adding the view to the layout makes it a child of the player again, which the next click
        // tests.
        ui->gridLayout->addWidget(video, 0, 0);
        ui->toolButtonFullscreen->setIcon(QIcon(QStringLiteral(":/UI/video_fullscreen.png")));
        video->showNormal();
    }
}

void ZuiWidgetVideoPlayer::keyPressEvent(QKeyEvent* event)
{
    // Reaches here from the player's own controls that do not take Space themselves.
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier && !event->isAutoRepeat()) {
        if (playPauseAction->isEnabled())
            playPauseAction->trigger();
        // Accepted even when the action is disabled, so Space does not travel on to a parent
        // widget.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}
