#pragma once
// The application object: start-up after the library modules (settings records,
// names, search paths, style sheet, processor and memory limits, temporary files,
// language, the main window with its splash and delayed show, the file named on the
// command line) and the saving of the settings at the end. GUI thread only.

#include "ui/shell/ZSingleApplication.h"

#include <QtCore/QStringList>

class MainWindow;
class ZSettingsManager;

// The product title: product name and major.minor of the built-in version.
QString ProductTitle();

// The process-wide settings store (user scope, organisation "Zelvan", application the
// product title); built on first use and destroyed at process exit.
ZSettingsManager* ApplicationStore();

class Application : public ZSingleApplication
{
    Q_OBJECT

public:
    Application(const QString& identifier, int& argc, char** argv);
    ~Application() override;

    bool event(QEvent* event) override;

    void init();
    void shutdown();

    MainWindow* mainWindow = nullptr;

    // What a second start sends to the running one: every argument in double quotes,
    // nothing between them.
    static QString ForwardText(const QStringList& arguments);
    // Memory pool size in MB for the available physical memory: a third of it in whole
    // MiB, at most 1000.
    static int PoolSizeMB(quint64 availableBytes);
    // Lowers the process-wide thread and core counts to the "cpu" setting when larger;
    // a setting below 1 leaves them alone.
    static void ApplyProcessorLimit(int cpu);
    // Step of start-up that loads the encoding overrides, the default rules and the
    // synchronisation settings, and the engine defaults changed for video work.
    static void LoadRecords(ZSettingsManager* store);
    static void SaveRecords(ZSettingsManager* store);
    // The "UI" and "Translation" search paths: the user's data folder, the program's
    // resources folder, then the built-in resources.
    static void SetSearchPaths();
    // The style sheet text of the theme through the "UI" search path; empty when missing.
    static QString StyleSheet(const QString& theme);

    // SIGTERM, SIGINT and SIGHUP become stopRequested on the GUI thread (through a pipe
    // the handler writes to); a second one ends the program at once. Installed once.
    static void CatchStopSignals();

Q_SIGNALS:
    void stopRequested(int signal);

private:
    void onStopSignal();
};
