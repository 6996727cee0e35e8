#pragma once
// The application-wide options: temporary folders, interface language, thread limit,
// style-sheet theme, native file dialogs, GPU wish, and two GPU report texts that are
// never stored. One process-wide instance, created, loaded and saved by the application;
// the general settings page edits copies. GUI thread only.

#include <QtCore/QString>
#include <QtCore/QStringList>

class ZSettingsManager;

class AppSettings
{
public:
    AppSettings();

    // First takes every field of the process-wide instance (when there is one), then the
    // stored value of each stored key, with the current value as the default.
    void Load(ZSettingsManager& settings);
    // Writes the six stored fields.
    void Save(ZSettingsManager& settings) const;

    // The process-wide instance; null until the application publishes one. Not owned here.
    static AppSettings* Instance();
    static void SetInstance(AppSettings* settings);

    QStringList tempFolders;
    QString language;
    int cpu;
    QString theme;
    bool systemDialog;
    bool gpuEnabled;
    QString gpuProperties;
    // Not empty in this build, which has no GPU processing.
    QString gpuMissingFeatures;
};
