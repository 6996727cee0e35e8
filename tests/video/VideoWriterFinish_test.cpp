// The writer's last steps: a failure while the encoder completes the file, and the
// colour matrix of outputs whose width and height fall on either side of HD.

#include "support/VideoFixtures.h"
#include "TestSupport.h"

#include "ZImage/ZImage.h"
#include "video/VideoModule.h"
#include "video/read/VideoReader.h"
#include "video/write/VideoWriter.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QStringList>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <sys/resource.h>

#include <csignal>
#include <cstring>

namespace VideoWriterFinishTest
{
ZImage Frame(int index, int width, int height)
{
    const std::vector<uint8_t> rgb = VideoFixtures::FramePixels(index, width, height);
    ZImage image;
    image.Create(width, height, ZImage::RGB, 8, true);
    for (int y = 0; y < height; ++y)
        std::memcpy(image.Line(y), rgb.data() + size_t(y) * size_t(width) * 3, size_t(width) * 3);
    return image;
}

VideoRules Rules(int preset)
{
    VideoRules r;
    r.presets = {preset};
    return r;
}

// Files written from here on may not grow past their present size: as on a disk
// that has just filled up. Restores the limit when it goes.
class FullDisk
{
public:
    FullDisk()
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN); // EFBIG instead of the signal
    }
    ~FullDisk()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    bool Fill(const QString& file)
    {
        rlimit now = m_old;
        now.rlim_cur = rlim_t(QFileInfo(file).size());
        return setrlimit(RLIMIT_FSIZE, &now) == 0;
    }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = SIG_DFL;
};

// The colour space the file's video stream is marked with, -1 when unreadable.
int MarkedColourSpace(const QString& path)
{
    AVFormatContext* f = nullptr;
    if (avformat_open_input(&f, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return -1;
    int space = -1;
    if (avformat_find_stream_info(f, nullptr) >= 0)
        for (unsigned i = 0; i < f->nb_streams; ++i)
            if (f->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
                space = f->streams[i]->codecpar->color_space;
    avformat_close_input(&f);
    return space;
}

class VideoWriterFinish : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { VideoModule::Init(); }
    static void TearDownTestSuite() { VideoModule::Shutdown(); }

    ScratchDir m_dir;
};

TEST_F(VideoWriterFinish, AFailureWhileCompletingTheFileIsReported)
{
    // The encoder holds back its last frames and the index until Close: with the
    // disk full by then, Close fails, says so, and leaves no file behind.
    const QString path = m_dir.File("full.mp4");
    VideoWriter writer;
    QStringList errors;
    QObject::connect(&writer, &ZMessageConnector::errorMessage, [&](const QString& t) { errors << t; });
    int w = 320, h = 240;
    float r = 25.0f;
    ASSERT_TRUE(writer.Open(path, w, h, r, 1, 0, nullptr, Rules(0)));
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(writer.WriteFrame(Frame(i, w, h)));
    const QStringList parts = QDir(m_dir.Path()).entryList(QDir::Files | QDir::Hidden);
    ASSERT_EQ(parts.size(), 1);
    {
        FullDisk disk;
        ASSERT_TRUE(disk.Fill(m_dir.File(parts.first())));
        EXPECT_FALSE(writer.Close());
    }
    ASSERT_FALSE(errors.isEmpty());
    EXPECT_TRUE(errors.last().startsWith(QString("Cannot write %1").arg(path))) << errors.last().toStdString();
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(QDir(m_dir.Path()).entryList(QDir::Files | QDir::Hidden).join(", ").toStdString(), "");
}

TEST_F(VideoWriterFinish, TheColourMatrixFollowsTheHeight)
{
    // HD (BT.709) from 720 rows up, whatever the width; the stream is marked with
    // the matrix its pictures were coded with, so the band reads back in its colour.
    const struct
    {
        int width, height, space;
    } cases[] = {
        {1280, 640, AVCOL_SPC_BT470BG},
        {640, 1280, AVCOL_SPC_BT709},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(QString("%1 x %2").arg(c.width).arg(c.height).toStdString());
        const QString path = m_dir.File(QString("colour%1x%2.mp4").arg(c.width).arg(c.height));
        VideoWriter writer;
        int w = c.width, h = c.height;
        float r = 25.0f;
        ASSERT_TRUE(writer.Open(path, w, h, r, 1, 0, nullptr, Rules(3))); // up to 4096 x 2048
        ASSERT_EQ(w, c.width);
        ASSERT_EQ(h, c.height);
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(writer.WriteFrame(Frame(i, w, h)));
        ASSERT_TRUE(writer.Close());
        EXPECT_EQ(MarkedColourSpace(path), c.space);
        VideoReader reader;
        ASSERT_TRUE(reader.Open(path, 0));
        ZImage image;
        ASSERT_TRUE(reader.ReadCurrentFrame(image));
        double red = 0, green = 0, blue = 0;
        VideoFixtures::BandColour(image, red, green, blue);
        EXPECT_NEAR(red, VideoFixtures::BandRed, 5.0);
        EXPECT_NEAR(green, VideoFixtures::BandGreen, 5.0);
        EXPECT_NEAR(blue, VideoFixtures::BandBlue, 5.0);
    }
}
} // namespace VideoWriterFinishTest
