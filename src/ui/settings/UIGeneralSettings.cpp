/*
 * Moves values between the page's controls and one settings record: setSettings fills the controls
 * and pageAccept writes them back. Construction, rejection and restoring go through setSettings
 * and differ in the record they pass: the current one for the first two, a fresh set of defaults
 * for the last.
 */
#include "ui/settings/UIGeneralSettings.h"

#include "ui/settings/AppSettings.h"
#include "ui/settings/UIGpuSettings.h"
#include "ui_UIGeneralSettings.h"

namespace UIGeneralSettingsDetail
{
const QString darkSheet = QStringLiteral("style_sheet.qss");
const QString lightSheet = QStringLiteral("style_sheet2.qss");

AppSettings& Record()
{
    // The application publishes its record at start-up; a page made before that edits a
    // record of defaults that lives as long as the process.
    if (AppSettings* settings = AppSettings::Instance())
        return *settings;
    static AppSettings defaults;
    return defaults;
}

// The mark is appended after setupUi has set the title, so the translated titles do not have to
// carry it.
void AppendMark(QGroupBox* box)
{
    box->setTitle(box->title() + QStringLiteral(" *"));
}
}

UIGeneralSettings::UIGeneralSettings(QWidget* parent) : ZuiWidgetSettings(parent), ui(new Ui::UIGeneralSettings)
{
    ui->setupUi(this);
    ui->groupBoxTheme->setThemes({tr("Dark theme"), tr("Light theme")});
    ui->groupBoxLanguages->setTranslations(QStringLiteral(":Translation"), QStringLiteral("QuillisVideo_"));
    UIGeneralSettingsDetail::AppendMark(ui->groupBoxCpu);
    UIGeneralSettingsDetail::AppendMark(ui->groupBoxTempFolders);
    UIGeneralSettingsDetail::AppendMark(ui->groupBoxLanguages);
    UIGeneralSettingsDetail::AppendMark(ui->groupBoxTheme);
    const AppSettings& record = UIGeneralSettingsDetail::Record();
    // A missing feature greys the box out but does not clear it: setSettings still ticks it from
    // the record and pageAccept reads it back, so the stored wish survives.
    if (!record.gpuMissingFeatures.isEmpty())
        ui->checkBoxGpu->setEnabled(false);
    setSettings(record);
}

UIGeneralSettings::~UIGeneralSettings()
{
    delete ui;
}

void UIGeneralSettings::setSettings(const AppSettings& r)
{
    ui->groupBoxTempFolders->setFolders(r.tempFolders);
    ui->groupBoxCpu->setThreadCount(r.cpu);
    ui->groupBoxLanguages->setCurrentLanguage(r.language);
    ui->groupBoxTheme->setUseSystemFileBrowser(r.systemDialog);
    // The record holds a style sheet's file name, the control a translated label. The labels must
    // be the same tr() texts as in the constructor and pageAccept; a file name matching neither
    // sheet leaves the selection as it was.
    if (r.theme == UIGeneralSettingsDetail::darkSheet)
        ui->groupBoxTheme->setCurrentTheme(tr("Dark theme"));
    else if (r.theme == UIGeneralSettingsDetail::lightSheet)
        ui->groupBoxTheme->setCurrentTheme(tr("Light theme"));
    ui->checkBoxGpu->setChecked(r.gpuEnabled);
}

bool UIGeneralSettings::pageAccept()
{
    // Only the record changes: the old temporary folders, and whatever other programs
    // keep in them, are left alone; the new folders are used from the next start.
    AppSettings& r = UIGeneralSettingsDetail::Record();
    r.tempFolders = ui->groupBoxTempFolders->folders();
    r.systemDialog = ui->groupBoxTheme->useSystemFileBrowser();
    r.language = ui->groupBoxLanguages->currentLanguage();
    r.cpu = ui->groupBoxCpu->threadCount();
    // With neither label selected the record keeps its theme.
    const QString theme = ui->groupBoxTheme->currentTheme();
    if (theme == tr("Dark theme"))
        r.theme = UIGeneralSettingsDetail::darkSheet;
    else if (theme == tr("Light theme"))
        r.theme = UIGeneralSettingsDetail::lightSheet;
    r.gpuEnabled = ui->checkBoxGpu->isChecked();
    return true;
}

bool UIGeneralSettings::pageReject()
{
    setSettings(UIGeneralSettingsDetail::Record());
    return true;
}

// Fills the controls only; the record takes the defaults when pageAccept runs.
void UIGeneralSettings::pageRestore()
{
    const AppSettings defaults;
    setSettings(defaults);
}

void UIGeneralSettings::on_pushButtonGpuCheck_clicked()
{
    UIGpuSettings dialog(this);
    dialog.exec();
}
