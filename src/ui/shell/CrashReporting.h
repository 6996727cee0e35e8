#pragma once
// Crash reporting: a handler of our own for fatal signals (SEGV, BUS, FPE, ILL, ABRT, run
// on an alternate stack) and for std::terminate writes a text report (signal, address,
// extra text, backtrace, memory map) into a private folder (0700, files 0600), then starts
// the crash-reporter program by its absolute path, detached, with eight arguments:
// product, version, "" (spare), locale, report folder, report identifier (the report is
// <folder>/<identifier>.dmp), extra text, "1".
// The signal path only uses async-signal-safe calls on buffers prepared by Install.
// The alternate stack belongs to the thread that called Install (the GUI thread): a stack
// overflow on another thread ends the process without a report.

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

// The fixed part of the reporter's command line.
class ZCrashReportProcess : public QObject
{
    Q_OBJECT

public:
    ZCrashReportProcess(const QString& reporterProgram, const QString& workingFolder, const QString& productName,
                        const QString& versionText, const QString& localeName, const QString& spareArgument);

    // The eight arguments for one report.
    QStringList Arguments(const QString& dumpPath, const QString& minidumpId) const;

    QString reporterProgram;
    QString workingFolder;
    QString productName;
    QString versionText;
    QString localeName;
    QString spareArgument;
    QString extraArgument;
    bool flagArgument = true;

public Q_SLOTS:
    // Starts the reporter detached (outside a crash: used for reports asked for by the user).
    void run(const QString& dumpPath, const QString& minidumpId);
};

// Tells about reports written outside a crash (on request): its signal reaches the
// reporter process object through a direct connection. Inside a crash nothing of Qt runs;
// the signal handler starts the reporter itself from the prepared buffers.
class ZExceptionHandler : public QObject
{
    Q_OBJECT

public:
    explicit ZExceptionHandler(void* userContext, QObject* parent = nullptr);

    // Connects crash_report_dumped to the receiver's slot, directly.
    bool connectReport(QObject* receiver, const char* slot);
    void Reported(const QString& dumpPath, const QString& minidumpId, bool succeeded);

Q_SIGNALS:
    void crash_report_dumped(QString dump_path, QString minidump_id, void* context, bool succeeded);

private:
    void* userContext;
};

namespace CrashReporting
{
// Arms the handlers. The reports go to a private folder of this user inside dumpFolder.
// False when no private folder could be had (the handlers are then not armed).
bool Install(const QString& dumpFolder, const QString& productName, const QString& versionText,
             const QString& localeName, int dumpType);
// Restores the handlers that were there before and frees the state.
void Uninstall();
bool IsInstalled();
// The text passed as seventh argument (for example an exception that reached the top level).
void SetExtraArgument(const QString& text);
// A report of the running process; the reporter is started the same way. True when written.
bool WriteDumpNow();

// The private folder that receives the reports (empty when not installed).
QString ReportFolder();
// The reporter program: an absolute path, by default "ZCrashReporter" beside the program.
void SetReporterProgram(const QString& absolutePath);
QString ReporterProgram();
// The top-level text of an exception: "%1 [%2]" with message and context.
QString ExceptionText(const QString& message, const QString& context);
}
