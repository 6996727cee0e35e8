/*
 * Sets the defaults of the application options and moves the stored ones to and from the settings
 * store. Load() lays the published instance and then the store over the object, and Save() writes
 * the same keys back. Each read passes the current value as its default, so a key missing from the
 * store leaves the field as it was.
 */
#include "ui/settings/AppSettings.h"

#include "DAzido/TempFileManager.h"
#include "DAzido/ZSettingsManager.h"
#include "DAzido/ZSystemInfo.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QLocale>

namespace AppSettingsDetail
{
// SetInstance() only swaps this pointer. Whoever publishes an object must replace it or set null
// before destroying it, because Load() copies from it.
AppSettings* instance = nullptr;
}

AppSettings::AppSettings()
    : tempFolders{SystemTempPath()},
      language(QLocale::system().name()),
      cpu(ZSystemInfo::LogicalCount()),
      theme(QStringLiteral("style_sheet.qss")),
      systemDialog(true),
      gpuEnabled(false),
      // This build has no GPU processing: the report says so, and the general page keeps
      // the GPU choice unusable.
      gpuMissingFeatures(QCoreApplication::translate("AppSettings", "This build has no GPU processing."))
{
}

AppSettings* AppSettings::Instance()
{
    return AppSettingsDetail::instance;
}

void AppSettings::SetInstance(AppSettings* settings)
{
    AppSettingsDetail::instance = settings;
}

void AppSettings::Load(ZSettingsManager& settings)
{
    // A separate copy thus starts from the live options, including the two GPU texts, which have
    // no key in the store. The published instance skips the step and keeps its own values as
    // defaults.
    if (AppSettingsDetail::instance && AppSettingsDetail::instance != this)
        *this = *AppSettingsDetail::instance;
    tempFolders = settings.readStringList(QStringLiteral("application/tempFolders"), tempFolders);
    language = settings.readString(QStringLiteral("application/language"), language);
    theme = settings.readString(QStringLiteral("application/theme"), theme);
    cpu = settings.readInt(QStringLiteral("application/cpu"), cpu);
    systemDialog = settings.readBool(QStringLiteral("application/systemDialog"), systemDialog);
    gpuEnabled = settings.readBool(QStringLiteral("application/gpuEnabled"), gpuEnabled);
}

// The keys must match those in Load() letter for letter, or a value would be stored and not read
// back.
void AppSettings::Save(ZSettingsManager& settings) const
{
    settings.setValue(QStringLiteral("application/tempFolders"), tempFolders);
    settings.setValue(QStringLiteral("application/language"), language);
    settings.setValue(QStringLiteral("application/theme"), theme);
    settings.setValue(QStringLiteral("application/cpu"), cpu);
    settings.setValue(QStringLiteral("application/systemDialog"), systemDialog);
    settings.setValue(QStringLiteral("application/gpuEnabled"), gpuEnabled);
}
