#pragma once
// A video surface with its own media object and audio output: it paints the media's
// current frame, scaled into the widget with its aspect ratio kept. The frames are drawn by
// the widget itself, so the view also renders inside a graphics scene and when grabbed.

#include "ui/widgets/ZuiMediaObject.h"

#include <QtGui/QImage>
#include <QtWidgets/QWidget>

class QAudioOutput;
class QVideoFrame;
class QVideoSink;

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

    ZuiMediaObject* media;
    QAudioOutput* audio;
    QVideoSink* sink;
    QImage frame;
};
