#pragma once
// Runs tests of this very test program once more on a virtual X server (xvfb-run) with the
// X platform. Under the leak checker D-Bus's kept buffer is added to the suppressions.

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryFile>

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
    QTemporaryFile suppressions;
    const QString lsan = env.value(QStringLiteral("LSAN_OPTIONS"));
    if (!lsan.isEmpty() && suppressions.open()) {
        QStringList options;
        for (const QString& option : lsan.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
            if (option.startsWith(QStringLiteral("suppressions="))) {
                QFile given(option.mid(13));
                if (given.open(QIODevice::ReadOnly))
                    suppressions.write(given.readAll() + "\n");
            } else {
                options.append(option);
            }
        }
        suppressions.write("leak:libdbus-1.so\n");
        suppressions.flush();
        options.append(QStringLiteral("suppressions=") + suppressions.fileName());
        env.insert(QStringLiteral("LSAN_OPTIONS"), options.join(QLatin1Char(':')));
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
