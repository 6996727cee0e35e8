/*
 * Sets the render rules, sound source and output file of a video project. The constructor probes
 * the project's videos and fills the form; pageAccept checks the entries and then writes them into
 * the project. The list sound runs parallel to the project's videos and the items of the audio
 * box, so one index serves for all three. The project must not be null and is not deleted here.
 */
#include "ui/settings/UIRenderSettings.h"

#include "ui/browser/ZuiWidgetFileBrowser.h"
#include "ui/settings/VideoRulesForm.h"
#include "ui_UIRenderSettings.h"
#include "video/read/VideoReader.h"
#include "video/workflow/VideoProject.h"

#include <QtCore/QFileInfo>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QMessageBox>

UIRenderSettings::UIRenderSettings(VideoProject* project, QWidget* parent)
    : ZuiWidgetSettings(parent), project(project), ui(new Ui::UIRenderSettings)
{
    ui->setupUi(this);
    Form().AddPresetNames();
    // hasSound, when set, takes the place of the real probe. The plus turns the lambda into a
    // plain function pointer, so the two branches can share a type.
    const auto probe = hasSound ? hasSound : +[](const QString& video) { return ProbeVideoSound(video); };
    for (const QString& video : project->GetVideos())
    {
        // A video that is not there is not called silent: the render says it is missing.
        sound.append(!QFileInfo(video).isFile() || probe(video));
        const QString name = QFileInfo(video).fileName();
        ui->comboBoxAudioSource->addItem(sound.last() ? name : tr("%1 (no sound)").arg(name));
    }
    ui->widgetVideoFile->setMode(ZuiWidgetFileBrowser::SaveFile);
    ui->widgetVideoFile->setCaption(tr("Video output file"));
    ui->widgetVideoFile->setFilter(tr("Video") + QStringLiteral(" (*.mp4)"));
    Form().Show(project->rules);
    ui->comboBoxAudioSource->setCurrentIndex(project->GetAudioSource());
    ui->widgetVideoFile->setPath(project->GetPanoOutput(project->GetCurrentPano()));
    connect(ui->comboBoxAudioSource, &QComboBox::currentIndexChanged, this, &UIRenderSettings::showSoundNote);
    connect(ui->checkBoxMp4, &QCheckBox::toggled, this, &UIRenderSettings::showSoundNote);
    // The first selection was made before the connections, so the note is brought up to date by
    // hand.
    showSoundNote();
    resize(0, 0);
}

void UIRenderSettings::showSoundNote()
{
    const int chosen = ui->comboBoxAudioSource->currentIndex();
    // An index of -1, as in a project without videos, does not count as silent.
    const bool silent = ui->checkBoxMp4->isChecked() && chosen >= 0 && chosen < sound.size() && !sound.at(chosen);
    if (silent)
        ui->labelNoSound->setText(sound.contains(true)
                                      ? tr("This video has no sound: the MP4 file will be silent. Choose a video with sound for it.")
                                      : tr("None of the videos has sound: the MP4 file will be silent."));
    ui->labelNoSound->setVisible(silent);
}

UIRenderSettings::~UIRenderSettings()
{
    delete ui;
}

// Gathers the six rule controls in an object made anew for each call, through which the
// constructor, pageAccept and pageRestore show or read the rules. The order must match what
// VideoRulesForm expects.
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
    // A silent output is asked about while another video could give it sound.
    const int chosen = ui->comboBoxAudioSource->currentIndex();
    // Asked only when another choice would bring sound; if no video has any, the note on the page
    // has to do. No is the default button, and an answer other than Yes returns before the first
    // write.
    if (ui->checkBoxMp4->isChecked() && chosen >= 0 && chosen < sound.size() && !sound.at(chosen)
        && sound.contains(true)
        && QMessageBox::question(this, windowTitle(),
                                 tr("The video %1 chosen for the sound has none: the MP4 file will be silent. "
                                    "Render without sound?")
                                     .arg(QFileInfo(project->GetVideos().value(chosen)).fileName()),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
               != QMessageBox::Yes)
        return false;
    Form().Read(project->rules);
    project->SetAudioSource(ui->comboBoxAudioSource->currentIndex());
    const QString pano = project->GetCurrentPano();
    project->SetPanoOutput(pano, output);
    // Read back, so the field shows the path as the project gives it.
    ui->widgetVideoFile->setPath(project->GetPanoOutput(pano));
    return true;
}

// Resets just the rule controls, to the global rules or, without them, to default ones. The sound
// source and output file stay as chosen, and the project is unchanged until pageAccept.
void UIRenderSettings::pageRestore()
{
    Form().Show(VideoOutputRules::Global() ? *VideoOutputRules::Global() : VideoOutputRules());
}
