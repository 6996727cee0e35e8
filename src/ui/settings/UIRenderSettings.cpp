#include "ui/settings/UIRenderSettings.h"

#include "ui/browser/ZuiWidgetFileBrowser.h"
#include "ui/settings/VideoRulesForm.h"
#include "ui_UIRenderSettings.h"
#include "video/workflow/VideoProject.h"

#include <QtCore/QFileInfo>
#include <QtWidgets/QMessageBox>

UIRenderSettings::UIRenderSettings(VideoProject* project, QWidget* parent)
    : ZuiWidgetSettings(parent), project(project), ui(new Ui::UIRenderSettings)
{
    ui->setupUi(this);
    Form().AddPresetNames();
    for (const QString& video : project->GetVideos())
        ui->comboBoxAudioSource->addItem(QFileInfo(video).fileName());
    ui->widgetVideoFile->setMode(ZuiWidgetFileBrowser::SaveFile);
    ui->widgetVideoFile->setCaption(tr("Video output file"));
    ui->widgetVideoFile->setFilter(tr("Video") + QStringLiteral(" (*.mp4)"));
    Form().Show(project->rules);
    ui->comboBoxAudioSource->setCurrentIndex(project->GetAudioSource());
    ui->widgetVideoFile->setPath(project->GetPanoOutput(project->GetCurrentPano()));
    resize(0, 0);
}

UIRenderSettings::~UIRenderSettings()
{
    delete ui;
}

VideoRulesForm UIRenderSettings::Form() const
{
    return {ui->comboBoxPresetRule, ui->comboBoxStandardRule, ui->comboBoxFpsRule,
            ui->comboBoxAspectRatio, ui->checkBoxMp4,         ui->checkBoxFrames};
}

void UIRenderSettings::Refuse(const QString& message)
{
    QMessageBox::warning(this, windowTitle(), message);
}

bool UIRenderSettings::pageAccept()
{
    // Checked before anything is written, so a refused page leaves the project as it was.
    const QString output = ui->widgetVideoFile->path();
    if (output.trimmed().isEmpty()) {
        Refuse(tr("Please give the name of the output video file."));
        return false;
    }
    if (!ui->checkBoxMp4->isChecked() && !ui->checkBoxFrames->isChecked()) {
        Refuse(tr("Nothing would be rendered: choose Mp4, Frames or both."));
        return false;
    }
    Form().Read(project->rules);
    project->SetAudioSource(ui->comboBoxAudioSource->currentIndex());
    const QString pano = project->GetCurrentPano();
    project->SetPanoOutput(pano, output);
    ui->widgetVideoFile->setPath(project->GetPanoOutput(pano));
    return true;
}

void UIRenderSettings::pageRestore()
{
    Form().Show(VideoOutputRules::Global() ? *VideoOutputRules::Global() : VideoOutputRules());
}
