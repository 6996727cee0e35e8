#include "DAzido/SaveFile.h"

#include "SmallDisk.h"
#include "TestSupport.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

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

// A file system that takes at most `piece` bytes of a request and reports what it
// took, without an error.
class PiecewiseFile : public SaveFile::File
{
public:
    PiecewiseFile(const QString& path, qint64 piece) : SaveFile::File(path), m_piece(piece) {}
    int calls = 0;

protected:
    qint64 writeData(const char* data, qint64 size) override
    {
        ++calls;
        return SaveFile::File::writeData(data, std::min(size, m_piece));
    }

private:
    qint64 m_piece;
};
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

// Small files stay in the file's buffer until the end, large ones fail on the way:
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
        SaveFile::File file(path);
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

// Short writes that go on: every byte is written once, in order.
TEST(SaveFile, ShortWritesThatGoOnSaveExactlyTheData)
{
    ScratchDir dir;
    QByteArray data;
    for (int i = 0; i < 5000; ++i)
        data.append(char(i * 7 + i / 256));
    for (const qint64 piece : {1, 7, 4096})
    {
        SCOPED_TRACE(piece);
        const QString path = dir.File("piecewise");
        PiecewiseFile file(path, piece);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        ASSERT_TRUE(SaveFile::WriteAll(file, data.constData(), data.size()));
        EXPECT_EQ(file.calls, int((data.size() + piece - 1) / piece));
        QString reason;
        ASSERT_TRUE(SaveFile::Commit(file, &reason)) << reason.toStdString();
        EXPECT_EQ(ReadAll(path), data);
    }
}

// Every name the file system takes can be written, up to 255 bytes: the temporary
// file has a short name of its own. A name beyond the limit fails with the reason.
TEST(SaveFile, NamesOfTheLongestLengthAreWritten)
{
    ScratchDir dir;
    struct Case
    {
        int length;
        bool written;
    } cases[] = {{1, true}, {200, true}, {248, true}, {249, true}, {255, true}, {256, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.length);
        const QString name(c.length, QLatin1Char('n'));
        const QString path = dir.File(name);
        QString reason;
        EXPECT_EQ(SaveFile::Write(path, "first", &reason), c.written) << reason.toStdString();
        EXPECT_EQ(SaveFile::Write(path, "second", &reason), c.written) << reason.toStdString();
        EXPECT_EQ(ReadAll(path), c.written ? QByteArray("second") : QByteArray());
        if (!c.written)
        {
            EXPECT_TRUE(reason.contains("too long")) << reason.toStdString();
        }
        EXPECT_EQ(Entries(dir.Path()), c.written ? QStringList{name} : QStringList());
        QFile::remove(path);
    }
}

// What the file replaces is kept as QSaveFile keeps it: its permissions, and a link
// (the file it points to is replaced). A folder, or a file that may not be written,
// is refused and stays.
TEST(SaveFile, ReplacingKeepsPermissionsAndLinks)
{
    ScratchDir dir;
    const QString kept = dir.File("kept");
    ASSERT_TRUE(SaveFile::Write(kept, "old"));
    ASSERT_EQ(::chmod(QFile::encodeName(kept).constData(), 0640), 0);
    ASSERT_TRUE(SaveFile::Write(kept, "new"));
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(kept).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    const mode_t mask = ::umask(022);
    ::umask(mask);
    const QString fresh = dir.File("fresh");
    ASSERT_TRUE(SaveFile::Write(fresh, "x"));
    ASSERT_EQ(::stat(QFile::encodeName(fresh).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);

    const QString link = dir.File("link");
    ASSERT_TRUE(QFile::link(kept, link));
    ASSERT_TRUE(SaveFile::Write(link, "through the link"));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(ReadAll(kept), "through the link");

    QString reason;
    ASSERT_TRUE(QDir(dir.Path()).mkdir("folder"));
    EXPECT_FALSE(SaveFile::Write(dir.File("folder"), "x", &reason));
    EXPECT_FALSE(reason.isEmpty());
    if (::geteuid() != 0)
    {
        ASSERT_EQ(::chmod(QFile::encodeName(kept).constData(), 0440), 0);
        reason.clear();
        EXPECT_FALSE(SaveFile::Write(kept, "x", &reason));
        EXPECT_FALSE(reason.isEmpty());
        EXPECT_EQ(ReadAll(kept), "through the link");
    }
    EXPECT_EQ(Entries(dir.Path()), (QStringList{"fresh", "kept", "link"}));
}
