/*
 * Fills two text fields once, in the constructor, from the application settings record; without a
 * record both texts count as empty, and an empty list of missing features is shown as full
 * support.
 */
#include "ui/settings/UIGpuSettings.h"

#include "ui/settings/AppSettings.h"
#include "ui_UIGpuSettings.h"

UIGpuSettings::UIGpuSettings(QWidget* parent) : QDialog(parent), ui(new Ui::UIGpuSettings)
{
    ui->setupUi(this);
    const AppSettings* settings = AppSettings::Instance();
    const QString properties = settings ? settings->gpuProperties : QString();
    const QString missing = settings ? settings->gpuMissingFeatures : QString();
    ui->textEditProperties->setText(properties);
    ui->textEditFeatures->setText(missing.isEmpty() ? tr("All needed features are supported.") : missing);
}

UIGpuSettings::~UIGpuSettings()
{
    delete ui;
}
