#pragma once
// The player's volume control: its slider stays collapsed to zero width and widens,
// animated, while the pointer is over the control and the sound is on.

#include "ui/widgets/ZuiVolumeControl.h"

class QSlider;
class QToolButton;

class ZuiWidgetVolumeSlider : public ZuiVolumeControl
{
    Q_OBJECT

public:
    explicit ZuiWidgetVolumeSlider(QWidget* parent = nullptr);

public Q_SLOTS:
    void setAudioOutput(QAudioOutput* output);

protected Q_SLOTS:
    void mutedChanged(bool muted);

protected:
    bool event(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void animateTo(int width);
    bool soundOn() const;

    QSlider* slider;
    QToolButton* muteButton;
};
