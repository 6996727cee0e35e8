#pragma once
// A video surface with its own media object and audio output: it paints the media's
// current frame, scaled into the widget with its aspect ratio kept. The frames are drawn by
// the widget itself, so the view also renders inside a graphics scene and when grabbed.

#include "ui/widgets/ZuiMediaObject.h"

#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include <memory>

class QAudioOutput;
class QTimer;
class QVideoFrame;
class QVideoSink;
class VideoReader;

class ZuiVideoView : public QWidget
{
    Q_OBJECT

public:
    explicit ZuiVideoView(QWidget* parent = nullptr);
    ~ZuiVideoView() override;

    // Opens the file without starting it; an empty path unloads.
    void load(const QString& file);
    void play();
    void pause();
    void stop();
    void seek(qint64 ms);
    bool isPlaying() const;

    ZuiMediaObject* mediaObject() const { return media; }
    QAudioOutput* audioOutput() const { return audio; }
    // The frame shown last (null before the first frame).
    QImage currentFrame() const { return frame; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void onFrame(const QVideoFrame& videoFrame);
    void onPausedSeek(qint64 ms);
    void showOwnFrame();

    ZuiMediaObject* media;
    QAudioOutput* audio;
    QVideoSink* sink;
    QImage frame;
    // The back end cannot seek in a transport stream (.MTS, .M2TS) without key frames
    // near the position: paused there, it shows a grey picture or none until the video
    // plays. Paused, such a file's frame is decoded by the program's own reader.
    QString source;
    bool transportStream = false;
    std::unique_ptr<VideoReader> reader;
    double rate = 0.0;
    qint64 wanted = -1;     // media time of the paused frame to decode
    bool ownFrame = false;  // the frame shown is the reader's; the back end's wait for play
    QTimer* decodeLater;    // the newest of a burst of seeks is decoded
};
