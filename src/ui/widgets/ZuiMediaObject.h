#pragma once
// One playable media file over QMediaPlayer, with the player states the widgets work with
// (loading, stopped, playing, buffering, paused, error) made from the playback state, the
// media status and the error, and a tick of the running position.

#include <QtCore/QObject>
#include <QtCore/QString>

#include <memory>

class QAudioOutput;
class QFile;
class QMediaPlayer;
class QTimer;
class QVideoFrame;
class QVideoSink;

class ZuiMediaObject : public QObject
{
    Q_OBJECT

public:
    enum State { LoadingState, StoppedState, PlayingState, BufferingState, PausedState, ErrorState };
    Q_ENUM(State)

    explicit ZuiMediaObject(QObject* parent = nullptr);
    ~ZuiMediaObject() override;

    // An empty path unloads the current media.
    void setCurrentSource(const QString& file);
    QString currentSource() const { return source; }

    void setAudioOutput(QAudioOutput* output);
    void setVideoSink(QVideoSink* sink);

    State state() const { return current; }
    QString errorString() const;
    bool isSeekable() const;
    qint64 currentTime() const;
    qint64 totalTime() const;

public Q_SLOTS:
    void play();
    void pause();
    void stop();
    void seek(qint64 ms);

Q_SIGNALS:
    void stateChanged(ZuiMediaObject::State newState, ZuiMediaObject::State oldState);
    void tick(qint64 ms);
    void totalTimeChanged(qint64 ms);
    void seekableChanged(bool seekable);
    void finished();
    // A seek made while not playing, in media time.
    void pausedSeek(qint64 ms);

private:
    void updateState();
    void restart(qint64 ms, bool playing);
    void onFrame(const QVideoFrame& frame);
    // A paused seek waits while the back end has not yet shown the frame asked of it.
    bool holdsSeeks() const;
    void applyHeldSeek();

    QMediaPlayer* player;
    QString source;
    // The source opened by this object where the back end cannot open it by name.
    std::unique_ptr<QFile> openedSource;
    State current = StoppedState;
    bool failed = false;
    bool ended = false;
    QString failure;
    bool restarting = false;
    // The back end reached the end and must open the file again before it can restart.
    bool atEnd = false;
    // The FFmpeg back end loses a paused seek now and then: sought before it has shown
    // its first frame, it may report the end of the media instead of showing the frame.
    // A paused seek is therefore done only once its frame is shown; seeks meanwhile wait
    // (the newest one wins), and an end reported instead of the frame seeks again.
    QVideoSink* videoSink = nullptr;
    bool frameShown = false; // since the source was set
    qint64 awaited = -1;     // the paused seek whose frame is not shown yet
    qint64 held = -1;        // the seek that waits for it
    int retries = 0;
    QTimer* holdLimit;       // a frame that never comes holds no seek for ever
};
