#pragma once
// A volume control bound to an audio output: a mute button and a slider for the volume in
// percent; the button toggles the mute state, the slider follows volume changes made elsewhere.

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <QtMultimedia/QAudioOutput>
class QSlider;
class QToolButton;

class ZuiVolumeControl : public QWidget
{
    Q_OBJECT

public:
    explicit ZuiVolumeControl(QWidget* parent = nullptr);

    QAudioOutput* audioOutput() const { return output; }

public Q_SLOTS:
    void setAudioOutput(QAudioOutput* output);

private:
    void showOutput();

    QToolButton* muteButton;
    QSlider* slider;
    QPointer<QAudioOutput> output;
};
