/*
 * Shows the video of a media object by painting its frames itself. Pictures normally come from the
 * sink through onFrame into `frame`, which paintEvent draws. For a transport stream, a seek made
 * while not playing also starts a timer, after which showOwnFrame decodes the picture with a
 * VideoReader. `ownFrame` then keeps the sink's frames out until playback starts or another file
 * is loaded.
 */
#include "ui/widgets/ZuiVideoView.h"

#include "ZImage/ZImage.h"
#include "video/read/VideoReader.h"

#include <QtCore/QFile>
#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtMultimedia/QAudioDevice>
#include <QtMultimedia/QAudioOutput>
#include <QtMultimedia/QMediaDevices>
#include <QtMultimedia/QVideoFrame>
#include <QtMultimedia/QVideoSink>

#include <algorithm>
#include <cmath>

namespace
{
// An MPEG transport stream: sync bytes every 188 bytes, or every 192 with the four-byte
// time stamps of Blu-ray and AVCHD (.M2TS, .MTS).
bool IsTransportStream(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // Four sync bytes are checked in either layout, at 0, 188, 376 and 564 or at 4, 196, 388 and
    // 580. A file too short to hold them does not count as a transport stream.
    const QByteArray head = f.read(4 * 192 + 4);
    const auto syncEvery = [&](int first, int step) {
        for (int at = first; at < 4 * step; at += step)
            if (at >= head.size() || head.at(at) != 0x47)
                return false;
        return true;
    };
    return syncEvery(0, 188) || syncEvery(4, 192);
}
} // namespace

ZuiVideoView::ZuiVideoView(QWidget* parent)
    : QWidget(parent), media(new ZuiMediaObject(this)), audio(new QAudioOutput(this)), sink(new QVideoSink(this)),
      decodeLater(new QTimer(this))
{
    decodeLater->setSingleShot(true);
    // A zero timer fires once the event loop has handled what is waiting, so seeks that come in a
    // burst cost one decode, of the newest position.
    decodeLater->setInterval(0);
    connect(decodeLater, &QTimer::timeout, this, &ZuiVideoView::showOwnFrame);
    connect(media, &ZuiMediaObject::pausedSeek, this, &ZuiVideoView::onPausedSeek);
    connect(media, &ZuiMediaObject::stateChanged, this, [this](ZuiMediaObject::State state) {
        if (state == ZuiMediaObject::PlayingState) {
            ownFrame = false;
            decodeLater->stop();
        }
    });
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
    // The sink is a child object, deleted by the base class only after this class's own members
    // are gone; no frame may reach onFrame by then.
    sink->disconnect(this);
}

void ZuiVideoView::load(const QString& file)
{
    frame = QImage();
    source = file;
    transportStream = !file.isEmpty() && IsTransportStream(file);
    // The reader belongs to the old file; showOwnFrame opens a new one when first needed.
    reader.reset();
    ownFrame = false;
    wanted = -1;
    decodeLater->stop();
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
    // A late frame from the back end must not replace the picture decoded here for the paused
    // position.
    if (ownFrame && !isPlaying())
        return;
    const QImage image = videoFrame.toImage();
    if (image.isNull())
        return;
    frame = image;
    update();
}

void ZuiVideoView::onPausedSeek(qint64 ms)
{
    if (!transportStream)
        return;
    wanted = ms;
    decodeLater->start();
}

void ZuiVideoView::showOwnFrame()
{
    // The state is checked again because playback may have begun since the seek.
    if (!transportStream || wanted < 0 || isPlaying() || media->state() == ZuiMediaObject::BufferingState)
        return;
    if (!reader) {
        reader = std::make_unique<VideoReader>();
        rate = reader->Open(source, 0) ? reader->Framerate(0) : 0.0;
        // Written as a negation so that a NaN rate is refused as well. Later seeks in this file
        // then rely on the sink alone.
        if (!(rate > 0.0)) {
            // The back end's pictures, such as they are.
            transportStream = false;
            reader.reset();
            return;
        }
    }
    // From time to frame number: 2000 ms at 25 frames per second gives 50, which is cut to 49 if
    // the file has 50 frames. Without a known count only the lower bound of 0 applies.
    int index = int(std::llround(double(wanted) * rate / 1000.0));
    const int count = reader->FrameCount(0);
    if (count > 0)
        index = std::min(index, count - 1);
    wanted = -1;
    const std::unique_ptr<ZImage> picture = reader->ReadFrame(std::max(0, index));
    // On a failed read or conversion `frame` and `ownFrame` stay as they were, so the last picture
    // remains.
    if (!picture || picture->IsEmpty())
        return;
    QImage image;
    try {
        picture->ToQImage(image);
    } catch (...) {
        return;
    }
    if (image.isNull())
        return;
    frame = image;
    ownFrame = true;
    update();
}

void ZuiVideoView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The widget is marked as opaque, so Qt does not clear it first: every pixel has to be painted
    // here, also beside the picture.
    painter.fillRect(rect(), Qt::black);
    if (frame.isNull())
        return;
    QSize size = frame.size();
    // A 1920x1080 frame in an 800x600 widget becomes 800x450, with 75 black rows above and below.
    size.scale(this->size(), Qt::KeepAspectRatio);
    QRect target(QPoint(0, 0), size);
    target.moveCenter(rect().center());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, frame);
}
