#include "DAzido/SaveFile.h"

#include "SmallDisk.h"
#include "TestSupport.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>

namespace
{
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList Entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}
} // namespace

TEST(SaveFile, WritesAndReplacesTheWholeFile)
{
    ScratchDir dir;
    const QString path = dir.File("a.txt");
    QString reason;
    ASSERT_TRUE(SaveFile::Write(path, "first version", &reason)) << reason.toStdString();
    ASSERT_TRUE(SaveFile::Write(path, "second", &reason)) << reason.toStdString();
    EXPECT_EQ(ReadAll(path), "second");
    EXPECT_EQ(Entries(dir.Path()), QStringList{"a.txt"});
    EXPECT_FALSE(SaveFile::Write(dir.File("no/such/folder/a.txt"), "x", &reason));
    EXPECT_FALSE(reason.isEmpty());
}

// Small files stay in QSaveFile's buffer until the end, large ones fail on the way:
// both report the full disk and leave the old file and no temporary file.
TEST(SaveFile, AFullDiskKeepsTheOldFile)
{
    ScratchDir dir;
    const QString folder = dir.File("disk");
    ASSERT_TRUE(QDir().mkpath(folder));
    SmallDisk disk(folder);
    if (!disk.Mounted())
        GTEST_SKIP() << "no private mount namespace here";
    const QString path = folder + "/project";
    const QByteArray old(3000, 'o');
    ASSERT_TRUE(SaveFile::Write(path, old));
    ASSERT_TRUE(disk.Fill(1024));

    for (const int size : {1, 900, 3000, 20000, 200000})
    {
        SCOPED_TRACE(size);
        QString reason;
        EXPECT_FALSE(SaveFile::Write(path, QByteArray(size, 'n'), &reason));
        EXPECT_TRUE(reason.contains("No space left")) << reason.toStdString();
        EXPECT_EQ(ReadAll(path), old);
        EXPECT_EQ(Entries(folder), QStringList({"filler", "project"}));

        // The same through Commit() after writes made in pieces.
        QSaveFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        for (int written = 0; written < size; written += 700)
            file.write(QByteArray(std::min(700, size - written), 'p'));
        reason.clear();
        EXPECT_FALSE(SaveFile::Commit(file, &reason));
        EXPECT_TRUE(reason.contains("No space left")) << reason.toStdString();
        EXPECT_EQ(ReadAll(path), old);
        EXPECT_EQ(Entries(folder), QStringList({"filler", "project"}));
    }
}
