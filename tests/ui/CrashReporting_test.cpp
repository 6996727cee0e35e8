/*
 * Checks crash reporting from its installation to the start of the reporter program. A shell
 * script takes the reporter's place and leaves its arguments in a scratch folder, where the tests
 * poll for them. Dumps on request are made in the test process itself, but real crashes need a
 * child process, which runs the CrashChild test and learns from environment variables how to crash
 * and where to report. The parent then compares the report file with the arguments the script got.
 * The last test runs the real reporter and looks at its exit code and error output.
 */
#include "ui/shell/CrashReporting.h"

#include "DAzido/ZException.h"

#include "support/ChildProcess.h"
#include "support/UiTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
// A stand-in reporter: writes its arguments, one per line in <>, beside itself.
QString WriteStubReporter(const ScratchDir& dir)
{
    const QString path = dir.File(QStringLiteral("reporter-stub.sh"));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    // The process number in the name keeps the output of several starts apart. The text is written
    // to a .tmp file and then renamed, so StubCalls, which looks for args-*.txt, cannot read a
    // half-written one.
    f.write("#!/bin/sh\n"
            "out=\"$(dirname \"$0\")/args-$$.txt\"\n"
            "for a in \"$@\"; do printf '<%s>\\n' \"$a\"; done > \"$out.tmp\"\n"
            "mv \"$out.tmp\" \"$out\"\n");
    // Closed before use: the buffered text must be on disk, and the system may refuse to run a
    // file still open for writing.
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

// Returns one text for each finished start of the script, so the size of the list is the number of
// starts seen so far.
QStringList StubCalls(const ScratchDir& dir)
{
    QStringList calls;
    for (const QFileInfo& fi : QDir(dir.Path()).entryInfoList({QStringLiteral("args-*.txt")}, QDir::Files)) {
        QFile f(fi.filePath());
        if (f.open(QIODevice::ReadOnly))
            calls.append(QString::fromUtf8(f.readAll()));
    }
    return calls;
}

// Full paths of the dumps in the folder; a folder that does not exist gives an empty list.
QStringList Reports(const QString& folder)
{
    QStringList out;
    for (const QFileInfo& fi : QDir(folder).entryInfoList({QStringLiteral("*.dmp")}, QDir::Files))
        out.append(fi.filePath());
    return out;
}

unsigned ModeOf(const QString& path)
{
    struct stat st;
    // The result is masked to the nine permission bits, so 0xffff can match no real mode and a
    // missing file fails the comparison.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0xffff;
    return st.st_mode & 0777;
}

// Repeats the naming rule of the report folder, which carries the user number: for user 1000 and
// /tmp it is /tmp/zelvan-crash-1000.
QString ReportFolderIn(const QString& parent)
{
    return parent + QStringLiteral("/zelvan-crash-%1").arg(::getuid());
}
}

// The reporter reads its arguments by position, so unknown ones are passed as empty strings and
// not dropped.
TEST(CrashReporting, ReporterGetsEightArgumentsAlways)
{
    ZCrashReportProcess p(QStringLiteral("/opt/q/ZCrashReporter"), QStringLiteral("."), QStringLiteral("Quillis Video"),
                          QStringLiteral("1.0.0.400"), QStringLiteral("de_DE"), QString());
    EXPECT_EQ(p.Arguments(QStringLiteral("/tmp/d"), QStringLiteral("id1")),
              (QStringList{QStringLiteral("Quillis Video"), QStringLiteral("1.0.0.400"), QString(),
                           QStringLiteral("de_DE"), QStringLiteral("/tmp/d"), QStringLiteral("id1"), QString(),
                           QStringLiteral("1")}));
    // The text of an exception is its message followed by its place in brackets, and it travels as
    // the seventh argument.
    p.extraArgument = CrashReporting::ExceptionText(QStringLiteral("disk full"), QStringLiteral("PanoVideo::Render"));
    EXPECT_EQ(p.Arguments(QString(), QString()).at(6), QStringLiteral("disk full [PanoVideo::Render]"));
}

TEST(CrashReporting, DumpOnRequestIsPrivateAndStartsTheReporter)
{
    ScratchDir dir;
    CrashReporting::SetReporterProgram(WriteStubReporter(dir));
    ASSERT_TRUE(CrashReporting::Install(dir.Path(), QStringLiteral("Quillis Video"), QStringLiteral("1.0.0.400"),
                                        QStringLiteral("en_US"), 0));
    const QString folder = CrashReporting::ReportFolder();
    EXPECT_EQ(folder, ReportFolderIn(dir.Path()));
    // Folder and dump are open to their owner alone, since a dump can hold private data from
    // memory.
    EXPECT_EQ(ModeOf(folder), 0700u);
    ASSERT_TRUE(CrashReporting::WriteDumpNow());
    const QStringList reports = Reports(folder);
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(ModeOf(reports.front()), 0600u);
    // The reporter runs as a process of its own, so its output may appear some time after
    // WriteDumpNow has returned.
    ASSERT_TRUE(WaitFor([&] { return StubCalls(dir).size() == 1; }, 15000));
    // The identifier handed to the reporter is the dump's file name without .dmp; folder and
    // identifier together lead back to the file.
    const QString id = QFileInfo(reports.front()).completeBaseName();
    EXPECT_EQ(StubCalls(dir).front(),
              QStringLiteral("<Quillis Video>\n<1.0.0.400>\n<>\n<en_US>\n<%1>\n<%2>\n<>\n<1>\n").arg(folder, id));
    EXPECT_TRUE(CrashReporting::IsInstalled()) << "the program goes on";
    CrashReporting::Uninstall();
    EXPECT_FALSE(CrashReporting::WriteDumpNow());
    // The program path outlives Uninstall's test, so it is cleared for the tests that follow.
    CrashReporting::SetReporterProgram(QString());
}

TEST(CrashReporting, PlantedLinkIsNotUsedAsReportFolder)
{
    ScratchDir dir;
    ScratchDir elsewhere;
    // The link leads to an existing folder, so following it would look like success; Install has
    // to refuse it and stay uninstalled.
    ASSERT_TRUE(QFile::link(elsewhere.Path(), ReportFolderIn(dir.Path())));
    EXPECT_FALSE(CrashReporting::Install(dir.Path(), QStringLiteral("Quillis Video"), QStringLiteral("1.0.0.400"),
                                         QStringLiteral("en_US"), 0));
    EXPECT_FALSE(CrashReporting::IsInstalled());
}

// Child side: arms crash reporting and crashes the way the environment asks.
TEST(CrashChild, Crash)
{
    const QString how = qEnvironmentVariable("QUILLIS_CRASH_HOW");
    // In an ordinary run of all tests the variable is unset and this test must not bring the
    // process down.
    if (how.isEmpty())
        GTEST_SKIP() << "runs only as a child";
    CrashReporting::SetReporterProgram(qEnvironmentVariable("QUILLIS_CRASH_STUB"));
    ASSERT_TRUE(CrashReporting::Install(qEnvironmentVariable("QUILLIS_CRASH_DIR"), QStringLiteral("Quillis Video"),
                                        QStringLiteral("1.0.0.400"), QStringLiteral("fr_FR"), 0));
    if (how == QStringLiteral("segv")) {
        CrashReporting::SetExtraArgument(QStringLiteral("boom [here]"));
        volatile uintptr_t where = 16; // an unmapped page, hidden from the compiler
        *reinterpret_cast<volatile int*>(where) = 1;
    } else {
        try {
            // Thrown and caught first, so that the exception is the current one when terminate is
            // called and its text can reach the report. Left to escape, it would be caught by the
            // test framework.
            throw ZException(QStringLiteral("disk full"), QStringLiteral("PanoVideo::Render"));
        } catch (...) {
            std::terminate();
        }
    }
    // Reached only if the crash did not end the process; the parent would then miss the crash
    // exit.
    FAIL() << "still alive";
}

TEST(CrashReporting, CrashingChildLeavesAReportAndStartsTheReporter)
{
    struct Case
    {
        const char* how;
        const char* inReport;
        const char* extra;
    };
    // The extra argument is filled only in the first case, where the child sets it; the
    // exception's text goes into the report instead.
    const Case cases[] = {{"segv", "signal: 11 (SIGSEGV)", "boom [here]"},
                          {"terminate", "detail: disk full [PanoVideo::Render]", ""}};
    for (const Case& c : cases) {
        ScratchDir dir;
        QProcessEnvironment env;
        env.insert(QStringLiteral("QUILLIS_CRASH_HOW"), QString::fromLatin1(c.how));
        env.insert(QStringLiteral("QUILLIS_CRASH_DIR"), dir.Path());
        env.insert(QStringLiteral("QUILLIS_CRASH_STUB"), WriteStubReporter(dir));
        auto child = StartChildTest(QStringLiteral("CrashChild.Crash"), {}, env);
        ASSERT_TRUE(child->waitForFinished(30000)) << c.how;
        // Writing the report must not turn the crash into a normal exit: the process still has to
        // end by a signal.
        EXPECT_EQ(child->exitStatus(), QProcess::CrashExit) << c.how;

        const QString folder = ReportFolderIn(dir.Path());
        EXPECT_EQ(ModeOf(folder), 0700u);
        const QStringList reports = Reports(folder);
        ASSERT_EQ(reports.size(), 1) << c.how;
        EXPECT_EQ(ModeOf(reports.front()), 0600u);
        QFile f(reports.front());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray report = f.readAll();
        EXPECT_TRUE(report.contains(c.inReport)) << report.left(600).toStdString();
        EXPECT_TRUE(report.contains("backtrace:\n"));
        EXPECT_TRUE(report.contains("memory map:\n"));

        ASSERT_TRUE(WaitFor([&] { return StubCalls(dir).size() == 1; }, 15000)) << c.how;
        // An empty argument shows as <>, so skipping empty parts drops only the piece after the
        // last line break and eight remain.
        const QStringList args = StubCalls(dir).front().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_EQ(args.size(), 8) << c.how;
        EXPECT_EQ(args[2], QStringLiteral("<>"));
        EXPECT_EQ(args[3], QStringLiteral("<fr_FR>"));
        EXPECT_EQ(args[4], QStringLiteral("<%1>").arg(folder));
        EXPECT_EQ(args[5], QStringLiteral("<%1>").arg(QFileInfo(reports.front()).completeBaseName()));
        EXPECT_EQ(args[6], QStringLiteral("<%1>").arg(QString::fromLatin1(c.extra)));
        EXPECT_EQ(args[7], QStringLiteral("<1>"));
    }
}

TEST(ZCrashReporter, NamesTheReportAndRefusesAPathAsIdentifier)
{
    const QString reporter = qEnvironmentVariable("QUILLIS_CRASH_REPORTER");
    if (reporter.isEmpty())
        GTEST_SKIP() << "reporter path not given";
    struct Case
    {
        QStringList args;
        int exitCode;
    };
    const Case cases[] = {
        {{"Quillis Video", "1.0.0.400", "", "en_US", "/tmp/r", "abc-1", "", "1"}, 0},
        {{"Quillis Video", "1.0.0.400", "", "en_US", "/tmp/r", "../../etc/passwd", "", "1"}, 2},
        {{"too", "few"}, 2},
    };
    for (const Case& c : cases) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Lets the reporter start on a machine without a display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        p.start(reporter, c.args);
        ASSERT_TRUE(p.waitForFinished(20000));
        EXPECT_EQ(p.exitCode(), c.exitCode) << c.args.join(' ').toStdString();
        if (c.exitCode == 0) {
            // The path is put together from the fifth and sixth argument: /tmp/r and abc-1 give
            // /tmp/r/abc-1.dmp.
            EXPECT_TRUE(p.readAllStandardError().contains("/tmp/r/abc-1.dmp"));
        }
    }
}
