/*
 * Ties a horizontal slider to one media object in both directions, in milliseconds. The media's
 * ticks and length changes set the slider under the `following` flag, which keeps onUserValue from
 * turning them back into seeks. A change by the user is stored in `pending` and reaches the media
 * through seekPending: at once for keys and clicks, by timer or on release during a drag.
 */
#include "ui/widgets/ZuiSeekSlider.h"

#include <QtCore/QTimer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QSlider>

#include <algorithm>
#include <limits>

ZuiSeekSlider::ZuiSeekSlider(QWidget* parent)
    : QWidget(parent), slider(new QSlider(Qt::Horizontal, this)), dragSeek(new QTimer(this))
{
    dragSeek->setSingleShot(true);
    dragSeek->setInterval(40);
    connect(dragSeek, &QTimer::timeout, this, &ZuiSeekSlider::seekPending);
    // Before any outside connection: the media stands at the released position when others hear of it.
    connect(slider, &QSlider::sliderReleased, this, &ZuiSeekSlider::seekPending);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(slider);
    slider->setRange(0, 0);
    slider->setPageStep(5000);
    slider->setSingleStep(500);
    slider->setEnabled(false);
    connect(slider, &QSlider::valueChanged, this, &ZuiSeekSlider::onUserValue);
}

void ZuiSeekSlider::setMediaObject(ZuiMediaObject* m)
{
    // A position still waiting for the previous media must not be sought in the new one.
    pending = -1;
    dragSeek->stop();
    if (media)
        media->disconnect(this);
    media = m;
    if (media) {
        connect(media, &ZuiMediaObject::tick, this, &ZuiSeekSlider::onTick);
        connect(media, &ZuiMediaObject::totalTimeChanged, this, &ZuiSeekSlider::onLength);
        connect(media, &ZuiMediaObject::stateChanged, this, &ZuiSeekSlider::updateEnabled);
        connect(media, &ZuiMediaObject::seekableChanged, this, &ZuiSeekSlider::updateEnabled);
        // The length goes first because the slider clamps its value to its range: in 0..0 a
        // position of 7000 would become 0.
        onLength(media->totalTime());
        onTick(media->currentTime());
    }
    updateEnabled();
}

void ZuiSeekSlider::onTick(qint64 ms)
{
    // The pointer wins over the running media while the slider is held.
    if (slider->isSliderDown())
        return;
    following = true;
    slider->setValue(static_cast<int>(std::min<qint64>(ms, std::numeric_limits<int>::max())));
    following = false;
}

void ZuiSeekSlider::onLength(qint64 ms)
{
    following = true;
    // A shrinking range can change the value too, say from 9000 to 5000, hence the flag here.
    slider->setRange(0, static_cast<int>(std::clamp<qint64>(ms, 0, std::numeric_limits<int>::max())));
    following = false;
}

void ZuiSeekSlider::onUserValue(int value)
{
    if (following || !media || !media->isSeekable())
        return;
    pending = value;
    // A running timer is not restarted, since steady movement would then postpone the seek for
    // ever. Values arriving at 0, 10 and 30 ms give one seek at 40 ms, to the last of them.
    if (!slider->isSliderDown())
        seekPending();
    else if (!dragSeek->isActive())
        dragSeek->start();
}

void ZuiSeekSlider::seekPending()
{
    dragSeek->stop();
    // A release just after the timer has sent the value finds -1 and does not seek twice.
    if (pending < 0)
        return;
    const int value = pending;
    pending = -1;
    if (media && media->isSeekable())
        media->seek(value);
}

void ZuiSeekSlider::updateEnabled()
{
    bool usable = false;
    if (media && media->isSeekable()) {
        const ZuiMediaObject::State s = media->state();
        usable = s == ZuiMediaObject::PlayingState || s == ZuiMediaObject::PausedState ||
                 s == ZuiMediaObject::BufferingState || s == ZuiMediaObject::StoppedState;
    }
    slider->setEnabled(usable);
}
