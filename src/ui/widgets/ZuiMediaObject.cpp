#include "ui/widgets/ZuiMediaObject.h"

#include <QtCore/QFile>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtMultimedia/QMediaPlayer>
#include <QtMultimedia/QVideoFrame>
#include <QtMultimedia/QVideoSink>

#include <algorithm>

namespace
{
constexpr int HoldLimitMs = 3000;
constexpr int EndRetries = 3;

bool IsAscii(const QString& text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}
}

ZuiMediaObject::ZuiMediaObject(QObject* parent)
    : QObject(parent), player(new QMediaPlayer(this)), holdLimit(new QTimer(this))
{
    holdLimit->setSingleShot(true);
    holdLimit->setInterval(HoldLimitMs);
    connect(holdLimit, &QTimer::timeout, this, [this] {
        awaited = -1;
        frameShown = true;
        applyHeldSeek();
    });
    connect(player, &QMediaPlayer::playbackStateChanged, this, &ZuiMediaObject::updateState);
    connect(player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::InvalidMedia)
            failed = true;
        if (status == QMediaPlayer::EndOfMedia && !restarting && awaited >= 0 && retries < EndRetries &&
            awaited < player->duration()) {
            // The end in place of the frame of a paused seek inside the media: seek again.
            ++retries;
            atEnd = true;
            restart(awaited, false);
            updateState();
            return;
        }
        // A file whose streams cannot be read opens without picture or sound and would
        // "play" for ever.
        if ((status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia) && !source.isEmpty() &&
            !player->hasVideo() && !player->hasAudio()) {
            failed = true;
            failure = tr("The file holds no picture or sound that can be played.");
        }
        updateState();
        // The back end may report the end again after a seek in the stopped state: one
        // report per run to the end.
        if (status == QMediaPlayer::EndOfMedia && !restarting) {
            awaited = -1;
            atEnd = true;
            if (!ended) {
                ended = true;
                Q_EMIT finished();
            }
        }
    });
    connect(player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error) {
        if (error != QMediaPlayer::NoError)
            failed = true;
        updateState();
    });
    connect(player, &QMediaPlayer::positionChanged, this, [this](qint64 ms) {
        if (!restarting && awaited < 0 && held < 0)
            Q_EMIT tick(ms);
    });
    connect(player, &QMediaPlayer::durationChanged, this, [this](qint64 ms) {
        if (!restarting)
            Q_EMIT totalTimeChanged(ms);
    });
    connect(player, &QMediaPlayer::seekableChanged, this, &ZuiMediaObject::seekableChanged);
}

ZuiMediaObject::~ZuiMediaObject()
{
    // No state reports to the owner while it is being torn down.
    player->disconnect(this);
}

void ZuiMediaObject::setCurrentSource(const QString& file)
{
    source = file;
    frameShown = false;
    awaited = held = -1;
    retries = 0;
    holdLimit->stop();
    failed = false;
    ended = false;
    atEnd = false;
    failure.clear();
    player->stop();
    // Qt 6.4's FFmpeg back end hands FFmpeg the path in Latin-1, so a path with other
    // letters is not found (the player stayed black at 00:00:00). Such a file is opened
    // here and handed over as its descriptor's path, which is plain ASCII; the
    // descriptor stays open while the file is the source.
    std::unique_ptr<QFile> opened;
    QUrl url;
    if (!file.isEmpty()) {
        url = QUrl::fromLocalFile(file);
        if (!IsAscii(file)) {
            opened = std::make_unique<QFile>(file);
            if (opened->open(QIODevice::ReadOnly))
                url = QUrl::fromLocalFile(QStringLiteral("/proc/self/fd/%1").arg(opened->handle()));
            else
                opened.reset();
        }
    }
    player->setSource(url);
    openedSource = std::move(opened);
    updateState();
}

void ZuiMediaObject::setAudioOutput(QAudioOutput* output)
{
    player->setAudioOutput(output);
}

void ZuiMediaObject::setVideoSink(QVideoSink* sink)
{
    if (videoSink)
        disconnect(videoSink, nullptr, this, nullptr);
    videoSink = sink;
    player->setVideoSink(sink);
    if (sink)
        connect(sink, &QVideoSink::videoFrameChanged, this, &ZuiMediaObject::onFrame);
}

QString ZuiMediaObject::errorString() const
{
    return failure.isEmpty() ? player->errorString() : failure;
}

bool ZuiMediaObject::isSeekable() const
{
    return !failed && player->isSeekable();
}

qint64 ZuiMediaObject::currentTime() const
{
    if (held >= 0)
        return held;
    return awaited >= 0 ? awaited : player->position();
}

qint64 ZuiMediaObject::totalTime() const
{
    return player->duration();
}

// QMediaPlayer clears its error on play and would then claim to play a file it could not
// open: a failed media stays failed until another source is set.
void ZuiMediaObject::play()
{
    if (failed)
        return;
    ended = false;
    awaited = -1;
    holdLimit->stop();
    if (held >= 0) {
        const qint64 ms = held;
        held = -1;
        restart(ms, true);
    } else {
        player->play();
    }
    updateState();
}

void ZuiMediaObject::pause()
{
    if (failed)
        return;
    player->pause();
    updateState();
}

void ZuiMediaObject::stop()
{
    awaited = held = -1;
    holdLimit->stop();
    player->stop();
    updateState();
}

void ZuiMediaObject::seek(qint64 ms)
{
    if (failed)
        return;
    // The FFmpeg back end shows the frame of a seek only when it goes forward. Restarting the
    // playback at the position shows the frame at that time in every direction; the passing
    // stop is not reported. A stopped media (at its end) is left paused on that frame.
    const bool playing = player->playbackState() == QMediaPlayer::PlayingState;
    // Until the frame asked for last is shown, the newest seek waits its turn.
    if (!playing && holdsSeeks()) {
        held = ms;
        if (!holdLimit->isActive())
            holdLimit->start();
        Q_EMIT tick(ms);
        Q_EMIT pausedSeek(ms);
        return;
    }
    restart(ms, playing);
    updateState();
    Q_EMIT tick(currentTime());
    if (!playing)
        Q_EMIT pausedSeek(ms);
}

bool ZuiMediaObject::holdsSeeks() const
{
    return videoSink && player->hasVideo() && player->playbackState() == QMediaPlayer::PausedState &&
           (!frameShown || awaited >= 0);
}

void ZuiMediaObject::onFrame(const QVideoFrame& frame)
{
    if (!frame.isValid())
        return;
    frameShown = true;
    awaited = -1;
    retries = 0;
    applyHeldSeek();
}

void ZuiMediaObject::applyHeldSeek()
{
    if (held < 0) {
        holdLimit->stop();
        return;
    }
    const qint64 ms = held;
    held = -1;
    holdLimit->stop();
    if (failed)
        return;
    restart(ms, player->playbackState() == QMediaPlayer::PlayingState);
    updateState();
    Q_EMIT tick(currentTime());
}

void ZuiMediaObject::restart(qint64 ms, bool playing)
{
    restarting = true;
    player->stop();
    if (atEnd) {
        // After the end the back end reports the end again for any new start: open afresh.
        atEnd = false;
        const QUrl url = player->source();
        player->setSource(QUrl());
        player->setSource(url);
    }
    player->setPosition(ms);
    awaited = -1;
    if (playing) {
        player->play();
    } else if (player->mediaStatus() != QMediaPlayer::NoMedia) {
        player->pause();
        if (videoSink && player->hasVideo())
            awaited = ms;
    }
    restarting = false;
}

void ZuiMediaObject::updateState()
{
    if (restarting)
        return;
    State next;
    const QMediaPlayer::MediaStatus status = player->mediaStatus();
    if (failed)
        next = ErrorState;
    else if (status == QMediaPlayer::LoadingMedia)
        next = LoadingState;
    else {
        switch (player->playbackState()) {
        case QMediaPlayer::PlayingState:
            next = (status == QMediaPlayer::BufferingMedia || status == QMediaPlayer::StalledMedia) ? BufferingState
                                                                                                    : PlayingState;
            break;
        case QMediaPlayer::PausedState:
            next = PausedState;
            break;
        default:
            next = StoppedState;
            break;
        }
    }
    if (next == current)
        return;
    const State old = current;
    current = next;
    Q_EMIT stateChanged(current, old);
}
