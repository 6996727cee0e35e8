// Test entry: every test process gets fresh, private XDG folders so that settings
// and sockets never touch the developer's own, then runs GoogleTest inside a
// QGuiApplication (offscreen platform under CTest).
//
// The tests of a module are one program; --quillis_source=<Name>_test.cpp runs only
// the tests written in that file (CTest runs each file as its own test).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <QtCore/QTemporaryDir>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtGui/QGuiApplication>

namespace TestMainDetail
{
bool EndsWithFile(const char* path, const std::string& file)
{
    const std::string p = path ? path : "";
    return p == file || (p.size() > file.size() && p.compare(p.size() - file.size(), file.size(), file) == 0
                         && (p[p.size() - file.size() - 1] == '/' || p[p.size() - file.size() - 1] == '\\'));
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
            if (!EndsWithFile(info.file(), file))
                continue;
            if (!filter.empty())
                filter += ':';
            filter += std::string(info.test_suite_name()) + '.' + info.name();
        }
    }
    return filter.empty() ? std::string("-*") : filter;
}
} // namespace TestMainDetail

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
    if (!sourceFile.empty())
        GTEST_FLAG_SET(filter, TestMainDetail::FilterOfFile(sourceFile));
    return RUN_ALL_TESTS();
}
