// The files the writer leaves: a new video takes the mode the umask gives, a replaced one
// keeps its own; what a killed render of the same output left goes at the next render;
// a disk that fills up while frames are written is said once, with the file's name, and
// leaves the older output as it was and no temporary.
#include "TestSupport.h"

#include "DAzido/SaveFile.h"
#include "ZImage/ZImage.h"
#include "video/VideoModule.h"
#include "video/write/VideoWriter.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VideoWriterFilesTest
{
// Noise: the encoder spends its whole bitrate on it.
ZImage Frame(int index, int width, int height)
{
    ZImage image;
    image.Create(width, height, ZImage::RGB, 8, true);
    for (int y = 0; y < height; ++y)
    {
        uint8_t* line = image.Line(y);
        for (int x = 0; x < width * 3; ++x)
            line[x] = uint8_t(Mix64(uint64_t(index) << 32 | uint64_t(y) << 16 | uint64_t(x)));
    }
    return image;
}

VideoRules Rules()
{
    VideoRules r;
    r.presets = {0};
    return r;
}

bool WriteVideo(const QString& path, int frames, QStringList* errors = nullptr)
{
    VideoWriter writer;
    if (errors)
        QObject::connect(&writer, &ZMessageConnector::errorMessage, [errors](const QString& t) { errors->append(t); });
    int w = 320, h = 240;
    float r = 25.0f;
    if (!writer.Open(path, w, h, r, 1, 0, nullptr, Rules()))
        return false;
    for (int i = 0; i < frames; ++i)
        if (!writer.WriteFrame(Frame(i, w, h)))
            return false;
    return writer.Close();
}

mode_t Mode(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

QStringList Hidden(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden, QDir::Name);
}

class VideoWriterFiles : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { VideoModule::Init(); }
    static void TearDownTestSuite() { VideoModule::Shutdown(); }

    ScratchDir m_dir;
};
} // namespace VideoWriterFilesTest

using namespace VideoWriterFilesTest;

TEST_F(VideoWriterFiles, ANewVideoFollowsTheUmaskAndAReplacedOneKeepsItsMode)
{
    const struct
    {
        mode_t umask;
        mode_t expected;
    } cases[] = {{077, 0600}, {022, 0644}, {002, 0664}, {027, 0640}};
    for (const auto& c : cases)
    {
        const QString path = m_dir.File(QStringLiteral("new-%1.mp4").arg(int(c.umask), 3, 8, QLatin1Char('0')));
        const mode_t old = ::umask(c.umask);
        const bool written = WriteVideo(path, 2);
        ::umask(old);
        ASSERT_TRUE(written);
        EXPECT_EQ(Mode(path), c.expected) << "umask " << std::oct << c.umask;
    }
    const QString kept = m_dir.File(QStringLiteral("kept.mp4"));
    ASSERT_TRUE(WriteVideo(kept, 2));
    ASSERT_EQ(::chmod(QFile::encodeName(kept).constData(), 0660), 0);
    const mode_t old = ::umask(077);
    EXPECT_TRUE(WriteVideo(kept, 3));
    ::umask(old);
    EXPECT_EQ(Mode(kept), mode_t(0660));
}

TEST_F(VideoWriterFiles, WhatAKilledRenderOfTheOutputLeftGoesAtTheNextRender)
{
    const QString output = m_dir.File(QStringLiteral("pano.mp4"));
    const auto leave = [](const QString& target) {
        QByteArray pattern = QFile::encodeName(SaveFile::TemporaryPattern(target));
        const int fd = ::mkstemp(pattern.data());
        if (fd >= 0)
        {
            (void)!::write(fd, "part of a video", 15);
            ::close(fd);
        }
        return QFile::decodeName(pattern);
    };
    const QString stale = leave(output);
    const QString othersStale = leave(m_dir.File(QStringLiteral("other.mp4")));
    ASSERT_TRUE(QFile::exists(stale));
    ASSERT_TRUE(WriteVideo(output, 2));
    EXPECT_FALSE(QFile::exists(stale));
    EXPECT_EQ(Hidden(m_dir.Path()), QStringList{QFileInfo(othersStale).fileName()});
}

TEST_F(VideoWriterFiles, AFullDiskWhileFramesAreWrittenIsSaidOnceWithTheFileAndKeepsTheOlderOutput)
{
    const QString output = m_dir.File(QStringLiteral("pano.mp4"));
    ASSERT_TRUE(WriteVideo(output, 2));
    QFile older(output);
    ASSERT_TRUE(older.open(QIODevice::ReadOnly));
    const QByteArray before = older.readAll();
    older.close();

    // No file of this process may grow past 60 kB from here on: the new video meets it
    // within its first frames of noise.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    const auto handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved;
    limit.rlim_cur = 60000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    QStringList errors;
    const bool written = WriteVideo(output, 200, &errors);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, handler);

    EXPECT_FALSE(written);
    ASSERT_EQ(errors.size(), 1) << errors.join(" | ").toStdString();
    EXPECT_TRUE(errors.front().contains(output)) << errors.front().toStdString();
    EXPECT_TRUE(errors.front().endsWith(SaveFile::SystemErrorText(EFBIG))) << errors.front().toStdString();
    ASSERT_TRUE(older.open(QIODevice::ReadOnly));
    EXPECT_EQ(older.readAll(), before);
    EXPECT_EQ(Hidden(m_dir.Path()), QStringList());
}
