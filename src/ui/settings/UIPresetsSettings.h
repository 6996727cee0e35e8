#pragma once
// The "Encoding" page: TV standard, frame rate and bitrates of every output preset. It
// edits a working copy of the output preset table and replaces the table by it when
// accepted; the largest frame size of a preset is shown only.

#include "ui/kit/ZuiWidgetSettings.h"
#include "video/write/OutputPresets.h"

namespace Ui
{
class UIPresetsSettings;
}

class UIPresetsSettings : public ZuiWidgetSettings
{
    Q_OBJECT

public:
    explicit UIPresetsSettings(QWidget* parent = nullptr);
    ~UIPresetsSettings() override;

    bool pageAccept() override;
    bool pageReject() override;
    void pageRestore() override;

    const OutputPresetTable& workingCopy() const { return working; }

private Q_SLOTS:
    void on_comboBoxPreset_currentIndexChanged(int index);
    void on_comboBoxStandard_currentIndexChanged(int index);
    void on_comboBoxFps_currentIndexChanged(int index);
    void on_spinBoxVideoBitrate_valueChanged(int arg1);
    void on_spinBoxAudioBitrate_valueChanged(int arg1);

private:
    // The preset at the current index of the preset box; null when there is none.
    OutputPreset* Current();

    Ui::UIPresetsSettings* ui;
    OutputPresetTable working;
};
