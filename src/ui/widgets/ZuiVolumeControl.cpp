/*
 * Binds a slider and a mute button to one audio output in both directions: moving the slider sets
 * the output's volume, and a volume change reported by the output moves the slider through
 * showOutput. Both controls stay disabled while there is no output.
 */
#include "ui/widgets/ZuiVolumeControl.h"

#include <QtCore/QSignalBlocker>
#include <QtMultimedia/QAudioOutput>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QSlider>
#include <QtWidgets/QToolButton>

#include <cmath>

ZuiVolumeControl::ZuiVolumeControl(QWidget* parent)
    : QWidget(parent), muteButton(new QToolButton(this)), slider(new QSlider(Qt::Horizontal, this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(muteButton);
    layout->addWidget(slider);
    muteButton->setAutoRaise(true);
    slider->setRange(0, 100);
    slider->setEnabled(false);
    muteButton->setEnabled(false);
    connect(slider, &QSlider::valueChanged, this, [this](int value) {
        if (output)
            output->setVolume(static_cast<float>(value) / 100.0f);
    });
    connect(muteButton, &QToolButton::clicked, this, [this] {
        if (output)
            output->setMuted(!output->isMuted());
    });
}

void ZuiVolumeControl::setAudioOutput(QAudioOutput* o)
{
    if (output)
        output->disconnect(this);
    output = o;
    if (output) {
        connect(output, &QAudioOutput::volumeChanged, this, &ZuiVolumeControl::showOutput);
    }
    showOutput();
}

void ZuiVolumeControl::showOutput()
{
    slider->setEnabled(output != nullptr);
    muteButton->setEnabled(output != nullptr);
    if (!output)
        return;
    // Without the blocker the rounded percentage would be written back to the output: a volume of
    // 0.456 shows as 46 and would become 0.46.
    const QSignalBlocker block(slider);
    slider->setValue(static_cast<int>(std::lround(output->volume() * 100.0f)));
}
