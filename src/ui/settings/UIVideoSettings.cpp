/*
 * Edits the application-wide output rules through a form of combo and check boxes. The controls
 * are filled from the shared rules on construction and on reject, and written back only on accept.
 * Restoring puts default-constructed rules into the controls alone, so the shared rules keep their
 * values until the page is accepted.
 */
#include "ui/settings/UIVideoSettings.h"

#include "ui/settings/VideoRulesForm.h"
#include "ui_UIVideoSettings.h"
#include "video/workflow/VideoProject.h"

namespace UIVideoSettingsDetail
{
VideoOutputRules& Rules()
{
    // The program publishes its rules before any page exists; without them the page
    // edits defaults that live as long as the process.
    if (VideoOutputRules* rules = VideoOutputRules::Global())
        return *rules;
    static VideoOutputRules defaults;
    return defaults;
}
}

UIVideoSettings::UIVideoSettings(QWidget* parent) : ZuiWidgetSettings(parent), ui(new Ui::UIVideoSettings)
{
    ui->setupUi(this);
    Form().AddPresetNames();
    Form().Show(UIVideoSettingsDetail::Rules());
}

UIVideoSettings::~UIVideoSettings()
{
    delete ui;
}

VideoRulesForm UIVideoSettings::Form() const
{
    return {ui->comboBoxPresetRule, ui->comboBoxStandardRule, ui->comboBoxFpsRule,
            ui->comboBoxAspectRatio, ui->checkBoxMp4,         ui->checkBoxFrames};
}

bool UIVideoSettings::pageAccept()
{
    Form().Read(UIVideoSettingsDetail::Rules());
    return true;
}

bool UIVideoSettings::pageReject()
{
    Form().Show(UIVideoSettingsDetail::Rules());
    return true;
}

void UIVideoSettings::pageRestore()
{
    Form().Show(VideoOutputRules());
}

void UIVideoSettings::on_checkBoxMp4_toggled(bool checked)
{
    // Checking the other box runs its toggled slot with true, which does nothing, so the two slots
    // cannot call each other in a loop.
    if (!checked)
        ui->checkBoxFrames->setChecked(true);
}

void UIVideoSettings::on_checkBoxFrames_toggled(bool checked)
{
    if (!checked)
        ui->checkBoxMp4->setChecked(true);
}
