#include "ui/widgets/ZuiVideoView.h"

#include <QtGui/QPainter>
#include <QtMultimedia/QAudioDevice>
#include <QtMultimedia/QAudioOutput>
#include <QtMultimedia/QMediaDevices>
#include <QtMultimedia/QVideoFrame>
#include <QtMultimedia/QVideoSink>

ZuiVideoView::ZuiVideoView(QWidget* parent)
    : QWidget(parent), media(new ZuiMediaObject(this)), audio(new QAudioOutput(this)), sink(new QVideoSink(this))
{
    // Without a sound device the media plug-in would write the sound nowhere and crash:
    // the video then plays silently (the volume controls stay, bound to an unused output).
    if (!QMediaDevices::defaultAudioOutput().isNull())
        media->setAudioOutput(audio);
    media->setVideoSink(sink);
    connect(sink, &QVideoSink::videoFrameChanged, this, &ZuiVideoView::onFrame);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(16, 16);
}

ZuiVideoView::~ZuiVideoView()
{
    sink->disconnect(this);
}

void ZuiVideoView::load(const QString& file)
{
    frame = QImage();
    media->setCurrentSource(file);
    update();
}

void ZuiVideoView::play()
{
    media->play();
}

void ZuiVideoView::pause()
{
    media->pause();
}

void ZuiVideoView::stop()
{
    media->stop();
}

void ZuiVideoView::seek(qint64 ms)
{
    media->seek(ms);
}

bool ZuiVideoView::isPlaying() const
{
    return media->state() == ZuiMediaObject::PlayingState;
}

void ZuiVideoView::onFrame(const QVideoFrame& videoFrame)
{
    // An empty frame (end of media, unloading) keeps the last picture on screen.
    if (!videoFrame.isValid())
        return;
    const QImage image = videoFrame.toImage();
    if (image.isNull())
        return;
    frame = image;
    update();
}

void ZuiVideoView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (frame.isNull())
        return;
    QSize size = frame.size();
    size.scale(this->size(), Qt::KeepAspectRatio);
    QRect target(QPoint(0, 0), size);
    target.moveCenter(rect().center());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, frame);
}
