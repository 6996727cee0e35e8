/*
 * Turns a blend preset record into form widgets and back, and marks the named preset that the form
 * matches. The host fills the form through setValues(); a preset button goes through setPreset();
 * a single widget reports through its own slot. Each of these leads to checkPreset(), which picks
 * the radio button and emits valuesChanged(). The slots named on_... are connected by name in
 * setupUi(), so renaming a slot or its widget silently breaks the link.
 */
#include "ui/settings/UIBlendSettings.h"

#include "DAzido/ZSettingsManager.h"
#include "ui_UIBlendSettings.h"

#include <QtCore/QSignalBlocker>
#include <QtGui/QIcon>

#include <initializer_list>

namespace UIBlendSettingsDetail
{
const QString advancedKey = QStringLiteral("application/advancedPreset");
// Shared by all groups and not owned. It must outlive them or be set back to null first, because
// the destructor writes through it.
ZSettingsManager* store = nullptr;

// Fusion, HDR ghosts and ghost focal are off in every preset, so the presets differ only in the
// four arguments.
RenderPresetDatas Preset(int mode, int level, bool diamond, bool graphcut)
{
    RenderPresetDatas p;
    p.render_blendAlgo = mode;
    p.render_multiband_level = level;
    p.render_alpha_diamond = diamond;
    p.render_exposure_weights = false;
    p.render_graphcut = graphcut;
    p.render_bracketed_ghost = false;
    p.render_graphcut_ghost_focal = 0;
    return p;
}
}

UIBlendSettings::UIBlendSettings(QWidget* parent)
    : QGroupBox(parent), ui(new Ui::UIBlendSettings), advanced(false), unlistedMode(-1)
{
    ui->setupUi(this);
    ui->radioButtonGpu->hide();
    ui->labelGpu->hide();
    ui->radioButtonSharpGpu->hide();
    ui->labelSharGpu->hide();
    // Connected after setupUi(), so the group's own slot runs first: on a mode change the level
    // row and the preset button are up to date before listeners of blendModeChanged() are told.
    connect(ui->comboBoxBlendMode, &QComboBox::currentIndexChanged, this, &UIBlendSettings::blendModeChanged);
    bool open = false;
    if (ZSettingsManager* s = UIBlendSettingsDetail::store)
        open = s->readBool(UIBlendSettingsDetail::advancedKey, false);
    // Needed even when the panel stays closed, since this call also hides the controls that are
    // never shown.
    setAdvancedVisible(open);
}

UIBlendSettings::~UIBlendSettings()
{
    if (ZSettingsManager* s = UIBlendSettingsDetail::store)
        s->setValue(UIBlendSettingsDetail::advancedKey, advanced);
    delete ui;
}

void UIBlendSettings::SetStore(ZSettingsManager* store)
{
    UIBlendSettingsDetail::store = store;
}

ZSettingsManager* UIBlendSettings::Store()
{
    return UIBlendSettingsDetail::store;
}

// checkPreset() recognises this record and the sharp mask one by values written out there, so a
// change to either preset must be repeated in its conditions.
RenderPresetDatas UIBlendSettings::SmoothPreset()
{
    return UIBlendSettingsDetail::Preset(2, -2, true, false);
}

RenderPresetDatas UIBlendSettings::SharpMaskPreset()
{
    return UIBlendSettingsDetail::Preset(2, -2, false, true);
}

RenderPresetDatas UIBlendSettings::SmoothGpuPreset()
{
    return UIBlendSettingsDetail::Preset(1, 0, true, false);
}

RenderPresetDatas UIBlendSettings::SharpGpuPreset()
{
    return UIBlendSettingsDetail::Preset(2, 2, true, false);
}

// The list index is the mode number itself, so the order of the items in the form must follow the
// mode numbers.
int UIBlendSettings::BlendMode() const
{
    const int index = ui->comboBoxBlendMode->currentIndex();
    return index >= 0 ? index : unlistedMode;
}

void UIBlendSettings::ShowLevelRow(bool visible)
{
    for (QWidget* w : std::initializer_list<QWidget*>{ui->horizontalSliderMultiBand, ui->spinBoxMultiBand,
                                                      ui->labelMultiBand, ui->labelMultiBand1, ui->labelMultiBand2,
                                                      ui->labelMultiBand3})
        w->setVisible(visible);
}

void UIBlendSettings::setValues(const RenderPresetDatas& values)
{
    // The blockers last to the end of the method. Blocking the group silences the valuesChanged()
    // that checkPreset() emits; blocking the widgets keeps their slots from matching a half-filled
    // form. What the combo box's slot would do, updating unlistedMode and the level row, is
    // therefore done by hand here.
    const QSignalBlocker b0(this), b1(ui->comboBoxBlendMode), b2(ui->spinBoxMultiBand),
        b3(ui->horizontalSliderMultiBand), b4(ui->checkBoxDiamondWeighting), b5(ui->checkBoxExposureWeighting),
        b6(ui->checkBoxGraphcut), b7(ui->checkBoxHdrGhost), b8(ui->horizontalSliderGhostFocal);
    // With a list of three items, mode 1 selects item 1 and resets unlistedMode to -1. Mode 5
    // selects nothing and is remembered, so getValues() hands back 5 unchanged.
    const int mode = values.render_blendAlgo;
    const bool listed = mode >= 0 && mode < ui->comboBoxBlendMode->count();
    unlistedMode = listed ? -1 : mode;
    ui->comboBoxBlendMode->setCurrentIndex(listed ? mode : -1);
    // With their signals blocked the spin box and the slider cannot pass the level on to each
    // other, so each is set. Qt clamps a level outside a widget's range, and getValues() returns
    // what the spin box then holds.
    ui->spinBoxMultiBand->setValue(values.render_multiband_level);
    ui->horizontalSliderMultiBand->setValue(values.render_multiband_level);
    if (advanced)
        ShowLevelRow(mode == 2);
    ui->checkBoxDiamondWeighting->setChecked(values.render_alpha_diamond);
    ui->checkBoxExposureWeighting->setChecked(values.render_exposure_weights);
    ui->checkBoxGraphcut->setChecked(values.render_graphcut);
    ui->checkBoxHdrGhost->setChecked(values.render_bracketed_ghost);
    ui->horizontalSliderGhostFocal->setValue(values.render_graphcut_ghost_focal);
    checkPreset();
}

void UIBlendSettings::getValues(RenderPresetDatas& values) const
{
    values.render_blendAlgo = BlendMode();
    values.render_multiband_level = ui->spinBoxMultiBand->value();
    values.render_alpha_diamond = ui->checkBoxDiamondWeighting->isChecked();
    values.render_exposure_weights = ui->checkBoxExposureWeighting->isChecked();
    values.render_graphcut = ui->checkBoxGraphcut->isChecked();
    values.render_bracketed_ghost = ui->checkBoxHdrGhost->isChecked();
    values.render_graphcut_ghost_focal = ui->horizontalSliderGhostFocal->value();
}

bool UIBlendSettings::differsFrom(const RenderPresetDatas& values) const
{
    // Going through getValues() compares exactly what would be stored. The test is stricter than
    // isPreseted(), which leaves out the level outside mode 2 and the ghost focal without graph
    // cut.
    RenderPresetDatas form;
    getValues(form);
    bool differs = false;
    differs |= form.render_blendAlgo != values.render_blendAlgo;
    differs |= form.render_multiband_level != values.render_multiband_level;
    differs |= form.render_alpha_diamond != values.render_alpha_diamond;
    differs |= form.render_exposure_weights != values.render_exposure_weights;
    differs |= form.render_graphcut != values.render_graphcut;
    differs |= form.render_bracketed_ghost != values.render_bracketed_ghost;
    differs |= form.render_graphcut_ghost_focal != values.render_graphcut_ghost_focal;
    return differs;
}

void UIBlendSettings::setAdvancedVisible(bool open)
{
    advanced = open;
    for (QWidget* w : std::initializer_list<QWidget*>{ui->labelBlending, ui->comboBoxBlendMode,
                                                      ui->checkBoxDiamondWeighting, ui->checkBoxGraphcut})
        w->setVisible(open);
    // Fusion, HDR ghosts and the ghost focal are never shown; they still keep the record's
    // values and take part in the matching.
    for (QWidget* w : std::initializer_list<QWidget*>{ui->checkBoxExposureWeighting, ui->checkBoxHdrGhost,
                                                      ui->horizontalSliderGhostFocal, ui->labelGraphcut1,
                                                      ui->labelGraphcut2, ui->labelGraphcut3})
        w->hide();
    if (open) {
        ui->pushButtonAdvancedSetting->setIcon(QIcon(QStringLiteral("UI:treeview_arrow_down.png")));
        // The level row belongs to mode 2 alone, so opening the panel in another mode, or with no
        // item chosen (index -1), keeps it hidden.
        ShowLevelRow(ui->comboBoxBlendMode->currentIndex() == 2);
    } else {
        ui->pushButtonAdvancedSetting->setIcon(QIcon(QStringLiteral("UI:treeview_arrow_right.png")));
        ShowLevelRow(false);
    }
}

void UIBlendSettings::on_comboBoxBlendMode_currentIndexChanged(int index)
{
    // Choosing an item ends the life of a kept unlisted mode. An index of -1 must not clear it,
    // because BlendMode() falls back to it just then.
    if (index >= 0)
        unlistedMode = -1;
    if (advanced)
        ShowLevelRow(index == 2);
    checkPreset();
}

// Signals are not blocked here, so each widget that changes runs checkPreset() on a mixture of old
// and new values. Going from smooth to sharp mask, clearing the diamond box first selects the
// custom button, and setting the graph cut box then selects the sharp mask one. Listeners must
// therefore accept several valuesChanged() for one press; the last call reports even when no
// widget changed.
void UIBlendSettings::setPreset(RenderPresetDatas values)
{
    ui->comboBoxBlendMode->setCurrentIndex(values.render_blendAlgo);
    ui->spinBoxMultiBand->setValue(values.render_multiband_level);
    ui->checkBoxDiamondWeighting->setChecked(values.render_alpha_diamond);
    ui->checkBoxExposureWeighting->setChecked(values.render_exposure_weights);
    ui->checkBoxGraphcut->setChecked(values.render_graphcut);
    ui->checkBoxHdrGhost->setChecked(values.render_bracketed_ghost);
    ui->horizontalSliderGhostFocal->setValue(values.render_graphcut_ghost_focal);
    checkPreset();
}

// Fields without a say in the chosen mode are ignored: a mode 1 record with level 0 matches a form
// at level 3 if the other fields agree, and the ghost focal counts only when the record uses graph
// cut.
bool UIBlendSettings::isPreseted(RenderPresetDatas values)
{
    if (BlendMode() != values.render_blendAlgo)
        return false;
    if (values.render_blendAlgo == 2 && ui->spinBoxMultiBand->value() != values.render_multiband_level)
        return false;
    if (ui->checkBoxDiamondWeighting->isChecked() != values.render_alpha_diamond
        || ui->checkBoxExposureWeighting->isChecked() != values.render_exposure_weights
        || ui->checkBoxGraphcut->isChecked() != values.render_graphcut)
        return false;
    if (values.render_graphcut && ui->horizontalSliderGhostFocal->value() != values.render_graphcut_ghost_focal)
        return false;
    return ui->checkBoxHdrGhost->isChecked() == values.render_bracketed_ghost;
}

void UIBlendSettings::checkPreset()
{
    // Both named presets need mode 2 at level -2, so raising the smooth preset to level 3 makes
    // this false and the custom button is chosen. Selecting a button with setChecked() does not
    // emit pressed(), so the preset slots are not run again from here.
    const bool multiband = BlendMode() == 2 && ui->spinBoxMultiBand->value() == -2;
    const bool diamond = ui->checkBoxDiamondWeighting->isChecked();
    const bool fusion = ui->checkBoxExposureWeighting->isChecked();
    const bool cut = ui->checkBoxGraphcut->isChecked();
    const bool ghost = ui->checkBoxHdrGhost->isChecked();
    if (multiband && diamond && !fusion && !cut && !ghost)
        ui->radioButtonDiamond->setChecked(true);
    else if (multiband && !diamond && !fusion && cut && ui->horizontalSliderGhostFocal->value() == 0 && !ghost)
        ui->radioButtonSmartblend->setChecked(true);
    else
        ui->radioButtonCustom->setChecked(true);
    // Sent even if the same button stays selected, since values can change while the form remains
    // custom.
    Q_EMIT valuesChanged();
}

// Runs on the press, before the release that checks the button; by then checkPreset() has already
// selected it.
void UIBlendSettings::on_radioButtonDiamond_pressed()
{
    setPreset(SmoothPreset());
}

void UIBlendSettings::on_radioButtonSmartblend_pressed()
{
    setPreset(SharpMaskPreset());
}

void UIBlendSettings::on_radioButtonGpu_pressed()
{
    setPreset(SmoothGpuPreset());
}

void UIBlendSettings::on_radioButtonSharpGpu_pressed()
{
    setPreset(SharpGpuPreset());
}

void UIBlendSettings::on_pushButtonAdvancedSetting_pressed()
{
    setAdvancedVisible(!advanced);
    // Kept at once as well: a program ended by the system does not reach the destructor.
    if (ZSettingsManager* s = UIBlendSettingsDetail::store) {
        s->setValue(UIBlendSettingsDetail::advancedKey, advanced);
        s->settings().sync();
    }
}

// Sets the row without looking at the mode or the panel; opening or closing the panel, or a mode
// change while it is open, decides anew.
void UIBlendSettings::setMulibandOption(bool visible)
{
    ShowLevelRow(visible);
}

// checkPreset() reads the level from the spin box, which must therefore already hold the slider's
// value.
void UIBlendSettings::on_horizontalSliderMultiBand_valueChanged(int)
{
    checkPreset();
}

void UIBlendSettings::on_checkBoxDiamondWeighting_stateChanged(int)
{
    checkPreset();
}

void UIBlendSettings::on_checkBoxExposureWeighting_stateChanged(int)
{
    checkPreset();
}

void UIBlendSettings::on_checkBoxGraphcut_stateChanged(int)
{
    checkPreset();
    // The ghost focal controls stay hidden whichever way the box is turned, yet the slider's value
    // still counts in checkPreset().
    for (QWidget* w : std::initializer_list<QWidget*>{ui->labelGraphcut1, ui->labelGraphcut2, ui->labelGraphcut3,
                                                      ui->horizontalSliderGhostFocal})
        w->hide();
}

// With graph cut on, any value but 0 turns the sharp mask preset into custom; with it off,
// checkPreset() ignores the slider.
void UIBlendSettings::on_horizontalSliderGhostFocal_valueChanged(int)
{
    checkPreset();
}

// The box is hidden, but setPreset() can still change it, and a checked box rules out both named
// presets.
void UIBlendSettings::on_checkBoxHdrGhost_stateChanged(int)
{
    checkPreset();
}
