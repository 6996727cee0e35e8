// Temporaries that a killed save leaves beside a file go when that file is next written;
// those of other files, and those a writer still holds, stay.
#include "DAzido/SaveFile.h"

#include "TestSupport.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <cstdlib>

#include <unistd.h>

namespace
{
// A temporary of `target` as a writer killed before its rename leaves it: named, written, unlocked.
QString LeftBehind(const QString& target)
{
    QByteArray pattern = QFile::encodeName(SaveFile::TemporaryPattern(target));
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return QString();
    (void)!::write(fd, "half", 4);
    ::close(fd);
    return QFile::decodeName(pattern);
}

QStringList Hidden(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral(".qv-*")}, QDir::Files | QDir::Hidden, QDir::Name);
}
} // namespace

TEST(SaveFileTemporaries, AKilledSavesLeftoversGoWithTheNextSaveOfThatFileOnly)
{
    ScratchDir dir;
    const QString project = dir.File(QStringLiteral("job.qvid"));
    const QString other = dir.File(QStringLiteral("other.qvid"));
    ASSERT_TRUE(SaveFile::Write(project, "intact"));
    const QString stale = LeftBehind(project);
    const QString othersStale = LeftBehind(other);
    // One that a running writer holds, as another save of the same file under way would.
    QString held;
    const int heldFd = SaveFile::CreateTemporary(project, held);
    ASSERT_GE(heldFd, 0);
    ASSERT_FALSE(stale.isEmpty());
    ASSERT_FALSE(othersStale.isEmpty());
    // Names of a file differ only in their random part; other files' in their tag.
    EXPECT_EQ(QFileInfo(stale).fileName().left(13), QFileInfo(held).fileName().left(13));
    EXPECT_NE(QFileInfo(stale).fileName().left(13), QFileInfo(othersStale).fileName().left(13));

    QString reason;
    ASSERT_TRUE(SaveFile::Write(project, "second", &reason)) << reason.toStdString();
    EXPECT_FALSE(QFile::exists(stale));
    EXPECT_TRUE(QFile::exists(othersStale));
    EXPECT_TRUE(QFile::exists(held));
    ::close(heldFd);

    // Once its writer is gone, the held one is stale too.
    ASSERT_TRUE(SaveFile::Write(project, "third", &reason)) << reason.toStdString();
    EXPECT_EQ(Hidden(dir.Path()), QStringList{QFileInfo(othersStale).fileName()});
    QFile f(project);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "third");
}

TEST(SaveFileTemporaries, TheTagIsTheSameForBothFormsOfTheName)
{
    // The picture writers take the byte-string form: their leftovers must be found too.
    const struct
    {
        const char* path;
    } cases[] = {{"/tmp/a/pano.tif"}, {"/tmp/a/Été 2026.mp4"}, {"/tmp/a/x"}};
    for (const auto& c : cases)
        EXPECT_EQ(QFile::encodeName(SaveFile::TemporaryPattern(QString::fromUtf8(c.path))).toStdString(),
                  SaveFile::TemporaryPattern(std::string(c.path)))
            << c.path;
}
