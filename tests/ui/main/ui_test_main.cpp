// Test entry of the widget tests: private XDG folders as in the common runner, then
// GoogleTest inside a QApplication (offscreen platform unless told otherwise).
//
// The widget tests are one program; --quillis_source=<Name>_test.cpp runs only the tests
// written in that file (CTest runs each file as its own test, in its own process).
#include "../support/ModalAnswers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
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

bool WrittenIn(const char* path, const std::string& file)
{
    const std::string p = path ? path : "";
    if (p.size() < file.size() || p.compare(p.size() - file.size(), file.size(), file) != 0)
        return false;
    return p.size() == file.size() || p[p.size() - file.size() - 1] == '/';
}

// The filter naming every test written in the file ("-*" when there is none).
std::string FilterOfFile(const std::string& file)
{
    std::string filter;
    const ::testing::UnitTest& all = *::testing::UnitTest::GetInstance();
    for (int s = 0; s < all.total_test_suite_count(); ++s) {
        const ::testing::TestSuite& suite = *all.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const ::testing::TestInfo& info = *suite.GetTestInfo(t);
            if (WrittenIn(info.file(), file))
                filter += (filter.empty() ? "" : ":") + std::string(info.test_suite_name()) + '.' + info.name();
        }
    }
    return filter.empty() ? std::string("-*") : filter;
}
} // namespace

int main(int argc, char** argv)
{
    // Taken out before Qt and GoogleTest see the arguments.
    std::string sourceFile;
    const char* const option = "--quillis_source=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], option, std::strlen(option)) == 0) {
            sourceFile = argv[i] + std::strlen(option);
            for (int j = i; j < argc; ++j)
                argv[j] = argv[j + 1];
            --argc;
            --i;
        }
    }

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
    if (!sourceFile.empty())
        GTEST_FLAG_SET(filter, FilterOfFile(sourceFile));
    ::testing::UnitTest::GetInstance()->listeners().Append(new ModalAnswerCleanup);
    return RUN_ALL_TESTS();
}
