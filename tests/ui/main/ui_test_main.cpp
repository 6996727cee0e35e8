// Test entry of the widget tests: private XDG folders as in the common runner, then
// GoogleTest inside a QApplication (offscreen platform unless told otherwise).
#include "../support/ModalAnswers.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>

namespace
{
class ModalAnswerCleanup : public ::testing::EmptyTestEventListener
{
    void OnTestEnd(const ::testing::TestInfo&) override { DropPendingModalAnswers(); }
};
} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    // A child started by a test shares its parent's folders so both see one store and socket.
    if (qEnvironmentVariableIsEmpty("QUILLIS_TEST_KEEP_XDG")) {
        const QByteArray config = QFile::encodeName(home.path() + "/config");
        const QByteArray runtime = QFile::encodeName(home.path() + "/runtime");
        QDir().mkpath(QString::fromUtf8(config));
        QDir().mkpath(QString::fromUtf8(runtime));
        QFile::setPermissions(QString::fromUtf8(runtime),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_CONFIG_HOME", config);
        qputenv("XDG_RUNTIME_DIR", runtime);
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new ModalAnswerCleanup);
    return RUN_ALL_TESTS();
}
