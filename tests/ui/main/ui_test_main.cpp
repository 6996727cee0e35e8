// Test entry of the widget tests: the common runner's set-up (TestEntry.h), then
// GoogleTest inside a QApplication (offscreen platform unless told otherwise).
#include "../support/ModalAnswers.h"

#include "TestEntry.h"

#include <QtWidgets/QApplication>

// Qt 6.4's FFmpeg media plug-in never frees the option dictionaries it hands to the
// decoders. The leak checker sees the plug-in behind FFmpeg's allocators only with full
// stacks, which the tests that play media ask for (fast_unwind_on_malloc=0, set by CTest
// for them alone: full stacks on every allocation slow the others down a lot).
extern "C" __attribute__((used)) const char* __lsan_default_suppressions()
{
    return "leak:libffmpegmediaplugin.so\n";
}

namespace
{
class ModalAnswerCleanup : public ::testing::EmptyTestEventListener
{
    void OnTestEnd(const ::testing::TestInfo&) override { DropPendingModalAnswers(); }
};
} // namespace

int main(int argc, char** argv)
{
    const std::string sourceFile = TestEntry::TakeSourceOption(argc, argv);

    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    TestEntry::UsePrivateFolders(home);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    TestEntry::SelectSourceFile(sourceFile);
    ::testing::UnitTest::GetInstance()->listeners().Append(new ModalAnswerCleanup);
    return RUN_ALL_TESTS();
}
