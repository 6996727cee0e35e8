#pragma once
// Runs tests of this very test program once more on a virtual X server (xvfb-run) with the
// X platform.

#include <QtCore/QCoreApplication>
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QStandardPaths>

struct XvfbResult
{
    bool ran = false;     // false: xvfb-run is not installed
    bool finished = false;
    int exitCode = -1;
    QByteArray output;
};

inline XvfbResult RunUnderXvfb(const QString& gtestFilter, const QString& markerVariable)
{
    XvfbResult result;
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfb.isEmpty())
        return result;
    result.ran = true;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The X and GL driver stack keeps allocations to the end, partly in libraries it has
    // unloaded again, which no suppression can name; the leak check of the same test code
    // runs offscreen, so it is off here. Memory errors are still caught.
    // Full stacks on every allocation, which a program may ask for its leak check, would make
    // the driver stack crawl.
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    if (!asan.isEmpty()) {
        env.insert(QStringLiteral("ASAN_OPTIONS"), asan + QStringLiteral(":detect_leaks=0"));
        const QString lsan = env.value(QStringLiteral("LSAN_OPTIONS"));
        env.insert(QStringLiteral("LSAN_OPTIONS"),
                   lsan + (lsan.isEmpty() ? QString() : QStringLiteral(":")) + QStringLiteral("fast_unwind_on_malloc=1"));
    }
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(markerVariable, QStringLiteral("1"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(xvfb, {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1280x1024x24"),
                   QCoreApplication::applicationFilePath(), QStringLiteral("--gtest_filter=") + gtestFilter});
    result.finished = p.waitForFinished(180000);
    result.exitCode = p.exitCode();
    result.output = p.readAll();
    return result;
}
