// Test entry: every test process gets fresh, private XDG folders, then runs GoogleTest
// inside a QGuiApplication (offscreen platform under CTest).
#include "TestEntry.h"

#include <QtGui/QGuiApplication>

int main(int argc, char** argv)
{
    const std::string sourceFile = TestEntry::TakeSourceOption(argc, argv);

    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    TestEntry::UsePrivateFolders(home);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    TestEntry::SelectSourceFile(sourceFile);
    return RUN_ALL_TESTS();
}
