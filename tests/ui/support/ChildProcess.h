#pragma once
// Runs one test of this very test program in a child process, for tests that need a
// second process (single instance, crashes). The child shares the parent's XDG folders.

#include <QtCore/QCoreApplication>
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>

#include <memory>

inline std::unique_ptr<QProcess> StartChildTest(const QString& testName, const QStringList& extraArguments,
                                                const QProcessEnvironment& extraEnvironment,
                                                const QString& workingFolder = QString())
{
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUILLIS_TEST_KEEP_XDG"), QStringLiteral("1"));
    for (const QString& k : extraEnvironment.keys())
        env.insert(k, extraEnvironment.value(k));
    p->setProcessEnvironment(env);
    if (!workingFolder.isEmpty())
        p->setWorkingDirectory(workingFolder);
    p->setProcessChannelMode(QProcess::SeparateChannels);
    QStringList args{QStringLiteral("--gtest_filter=") + testName};
    args += extraArguments;
    p->start(QCoreApplication::applicationFilePath(), args);
    return p;
}
