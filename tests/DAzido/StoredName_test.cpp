#include "DAzido/StoredName.h"

#include "TestSupport.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>

// A stored name is taken as written when that file exists, else with "\" read as "/";
// relative names are looked for in the given folder.
TEST(StoredName, AsWrittenWhenThatFileExistsElseWithSlashes)
{
    ScratchDir dir;
    ASSERT_TRUE(QDir(dir.Path()).mkpath("sub"));
    ASSERT_TRUE(QDir(dir.Path()).mkpath("both"));
    for (const char* file : {"cam\\1.mp4", "sub/b.jpg", ":x\\y.png", "both\\c.jpg", "both/c.jpg"})
    {
        QFile f(dir.Path() + '/' + QString::fromUtf8(file));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << file;
    }

    const QString abs = dir.Path() + '/';
    struct Case
    {
        QString name, folder, want;
    } cases[] = {
        {"cam\\1.mp4", dir.Path(), "cam\\1.mp4"},
        {"sub\\b.jpg", dir.Path(), "sub/b.jpg"},
        // Both exist: the name as written wins.
        {"both\\c.jpg", dir.Path(), "both\\c.jpg"},
        {":x\\y.png", dir.Path(), ":x\\y.png"},
        {abs + "cam\\1.mp4", QString(), abs + "cam\\1.mp4"},
        {abs + "sub\\b.jpg", "/elsewhere", abs + "sub/b.jpg"},
        {"C:\\Users\\me\\a.jpg", dir.Path(), "C:/Users/me/a.jpg"},
        // Missing either way: the Windows reading.
        {"gone\\d.jpg", dir.Path(), "gone/d.jpg"},
        // Looked for in the folder given, not the current one.
        {"cam\\1.mp4", "/nowhere", "cam/1.mp4"},
        {"plain/e.jpg", dir.Path(), "plain/e.jpg"},
        {"", dir.Path(), ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name.toStdString() + " in " + c.folder.toStdString());
        EXPECT_EQ(StoredName::OnDisk(c.name, c.folder), c.want);
    }
}
