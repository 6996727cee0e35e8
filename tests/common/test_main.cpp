// Test entry: every test process gets fresh, private XDG folders so that settings
// and sockets never touch the developer's own, then runs GoogleTest inside a
// QGuiApplication (offscreen platform under CTest).
#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtGui/QGuiApplication>

int main(int argc, char** argv)
{
    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    const QByteArray config = QFile::encodeName(home.path() + "/config");
    const QByteArray runtime = QFile::encodeName(home.path() + "/runtime");
    QDir().mkpath(QString::fromUtf8(config));
    QDir().mkpath(QString::fromUtf8(runtime));
    QFile::setPermissions(QString::fromUtf8(runtime),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_CONFIG_HOME", config);
    qputenv("XDG_RUNTIME_DIR", runtime);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
