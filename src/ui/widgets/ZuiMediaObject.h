#pragma once
// One playable media file over QMediaPlayer, with the player states the widgets work with
// (loading, stopped, playing, buffering, paused, error) made from the playback state, the
// media status and the error, and a tick of the running position.

#include <QtCore/QObject>
#include <QtCore/QString>

class QAudioOutput;
class QMediaPlayer;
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

private:
    void updateState();
    void restart(qint64 ms, bool playing);

    QMediaPlayer* player;
    QString source;
    State current = StoppedState;
    bool failed = false;
    bool ended = false;
    QString failure;
    bool restarting = false;
    // The back end reached the end and must open the file again before it can restart.
    bool atEnd = false;
};
