#pragma once
// How the warped pictures of a panorama are blended: named presets as radio buttons and
// an "Advanced settings" panel over the blend preset record. The host page fills the
// group from a record and reads it back; the group only remembers whether its panel is
// open ("application/advancedPreset"). GUI thread only.

#include "kernel/document/PanoDatas.h"

#include <QtWidgets/QGroupBox>

class ZSettingsManager;

namespace Ui
{
class UIBlendSettings;
}

class UIBlendSettings : public QGroupBox
{
    Q_OBJECT

public:
    explicit UIBlendSettings(QWidget* parent = nullptr);
    ~UIBlendSettings() override;

    // Fills the form without any signal of the group reaching its listeners.
    void setValues(const RenderPresetDatas& values);
    void getValues(RenderPresetDatas& values) const;
    // Compares all seven fields of the form with the record.
    bool differsFrom(const RenderPresetDatas& values) const;
    void setAdvancedVisible(bool open);
    bool advancedVisible() const { return advanced; }

    // The store that keeps the panel state; null (the default) keeps nothing.
    static void SetStore(ZSettingsManager* store);
    static ZSettingsManager* Store();

    // The presets the buttons apply.
    static RenderPresetDatas SmoothPreset();
    static RenderPresetDatas SharpMaskPreset();
    static RenderPresetDatas SmoothGpuPreset();
    static RenderPresetDatas SharpGpuPreset();

Q_SIGNALS:
    void blendModeChanged();
    void valuesChanged();

public Q_SLOTS:
    void on_comboBoxBlendMode_currentIndexChanged(int index);
    void setPreset(RenderPresetDatas values);
    bool isPreseted(RenderPresetDatas values);
    void checkPreset();
    void on_radioButtonDiamond_pressed();
    void on_radioButtonSmartblend_pressed();
    void on_radioButtonGpu_pressed();
    void on_radioButtonSharpGpu_pressed();
    void on_pushButtonAdvancedSetting_pressed();
    void setMulibandOption(bool visible);
    void on_horizontalSliderMultiBand_valueChanged(int value);
    void on_checkBoxDiamondWeighting_stateChanged(int state);
    void on_checkBoxExposureWeighting_stateChanged(int state);
    void on_checkBoxGraphcut_stateChanged(int state);
    void on_horizontalSliderGhostFocal_valueChanged(int value);
    void on_checkBoxHdrGhost_stateChanged(int state);

private:
    int BlendMode() const;
    void ShowLevelRow(bool visible);

    Ui::UIBlendSettings* ui;
    bool advanced;
    // A mode the list does not offer (the renderer's labelling mode), kept as it came
    // while no item is chosen.
    int unlistedMode;
};
