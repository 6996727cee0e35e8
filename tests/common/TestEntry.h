// What both test entries (the common one and the widgets' one) do before GoogleTest
// starts: take out --quillis_source=<Name>_test.cpp, which runs only the tests written
// in that file (a module's tests are one program; CTest runs each file as its own
// test), and give the process private XDG folders so settings and sockets never touch
// the developer's own.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

namespace TestEntry
{
inline bool EndsWithFile(const char* path, const std::string& file)
{
    const std::string p = path ? path : "";
    return p == file || (p.size() > file.size() && p.compare(p.size() - file.size(), file.size(), file) == 0
                         && (p[p.size() - file.size() - 1] == '/' || p[p.size() - file.size() - 1] == '\\'));
}

// The filter naming every test written in the file ("-*" when there is none).
inline std::string FilterOfFile(const std::string& file)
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

// Removes --quillis_source=… from the arguments (before Qt and GoogleTest see them) and
// returns the file it names, or "".
inline std::string TakeSourceOption(int& argc, char** argv)
{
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
    return sourceFile;
}

// Points XDG_CONFIG_HOME and XDG_RUNTIME_DIR into `home`. A child started by a test with
// QUILLIS_TEST_KEEP_XDG shares its parent's folders, so both see one store and socket.
inline void UsePrivateFolders(const QTemporaryDir& home)
{
    if (!qEnvironmentVariableIsEmpty("QUILLIS_TEST_KEEP_XDG"))
        return;
    const QByteArray config = QFile::encodeName(home.path() + "/config");
    const QByteArray runtime = QFile::encodeName(home.path() + "/runtime");
    QDir().mkpath(QString::fromUtf8(config));
    QDir().mkpath(QString::fromUtf8(runtime));
    QFile::setPermissions(QString::fromUtf8(runtime),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_CONFIG_HOME", config);
    qputenv("XDG_RUNTIME_DIR", runtime);
}

// Applies the file selection taken by TakeSourceOption, after InitGoogleTest.
inline void SelectSourceFile(const std::string& sourceFile)
{
    if (!sourceFile.empty())
        GTEST_FLAG_SET(filter, FilterOfFile(sourceFile));
}
} // namespace TestEntry
