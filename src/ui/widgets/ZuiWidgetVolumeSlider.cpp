/*
 * Adds a collapsing slider and a mute icon to the base volume control. Pointer events and the
 * output's mute signal all end in animateTo, which drives the slider's minimum width between 0 and
 * 80 pixels; the icon follows the mute signal alone.
 */
#include "ui/widgets/ZuiWidgetVolumeSlider.h"

#include <QtCore/QPropertyAnimation>
#include <QtGui/QEnterEvent>
#include <QtMultimedia/QAudioOutput>
#include <QtWidgets/QSlider>
#include <QtWidgets/QToolButton>

// The base keeps its widgets private, so they are looked up among the children its constructor has
// made.
ZuiWidgetVolumeSlider::ZuiWidgetVolumeSlider(QWidget* parent)
    : ZuiVolumeControl(parent), slider(findChild<QSlider*>()), muteButton(findChild<QToolButton*>())
{
    slider->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    slider->setFixedWidth(0);
    muteButton->setIcon(QIcon(QStringLiteral(":/UI/video_volume.png")));
}

void ZuiWidgetVolumeSlider::animateTo(int width)
{
    // A running animation is left alone: the one started last finishes last and wins.
    auto* animation = new QPropertyAnimation(slider, "minimumWidth");
    animation->setDuration(500);
    animation->setEndValue(width);
    animation->setEasingCurve(QEasingCurve::OutQuad);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

bool ZuiWidgetVolumeSlider::soundOn() const
{
    return audioOutput() && !audioOutput()->isMuted();
}

void ZuiWidgetVolumeSlider::setAudioOutput(QAudioOutput* output)
{
    // Must precede the base call, after which audioOutput() returns the new output.
    if (QAudioOutput* previous = audioOutput())
        disconnect(previous, &QAudioOutput::mutedChanged, this, &ZuiWidgetVolumeSlider::mutedChanged);
    ZuiVolumeControl::setAudioOutput(output);
    if (output) {
        connect(output, &QAudioOutput::mutedChanged, this, &ZuiWidgetVolumeSlider::mutedChanged);
        mutedChanged(output->isMuted());
    }
}

void ZuiWidgetVolumeSlider::mutedChanged(bool muted)
{
    if (muted) {
        animateTo(0);
        muteButton->setIcon(QIcon(QStringLiteral(":/UI/video_mute.png")));
    } else {
        // Unmuting by a click opens the slider under the pointer; unmuting from elsewhere leaves
        // it collapsed.
        if (muteButton->testAttribute(Qt::WA_UnderMouse))
            animateTo(80);
        muteButton->setIcon(QIcon(QStringLiteral(":/UI/video_volume.png")));
    }
}

bool ZuiWidgetVolumeSlider::event(QEvent* e)
{
    // A tooltip request comes from a resting pointer, so this also opens the slider when sound
    // came on after the pointer entered.
    if (e->type() == QEvent::ToolTip && soundOn())
        animateTo(80);
    return ZuiVolumeControl::event(e);
}

void ZuiWidgetVolumeSlider::enterEvent(QEnterEvent* e)
{
    if (soundOn())
        animateTo(80);
    ZuiVolumeControl::enterEvent(e);
}

void ZuiWidgetVolumeSlider::leaveEvent(QEvent* e)
{
    animateTo(0);
    ZuiVolumeControl::leaveEvent(e);
}
