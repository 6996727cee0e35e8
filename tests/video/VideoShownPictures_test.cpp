// Pictures as players show them: pixels that are not square (HDV, DV, anamorphic
// recordings) come out at square pixels, at the width ffmpeg's scale=iw*sar:ih gives,
// and a phone's display rotation turns them. Each is checked against ffmpeg's own
// decoding of the same file, and by the frame index drawn in it.
#include "support/VideoFixtures.h"
#include "TestSupport.h"

#include "ZImage/ZImage.h"
#include "video/read/VideoReader.h"

#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
// Frame `frame` of the first video stream as ffmpeg decodes it to RGB, after `filter`
// (none when empty); its size in width and height, from ffprobe's reading.
QByteArray FfmpegFrame(const QString& path, int frame, const QString& filter, const QString& scratch)
{
    QStringList args{"-y", "-nostdin", "-v", "error", "-i", path, "-vf",
                     QStringLiteral("select=eq(n\\,%1)%2").arg(frame).arg(filter.isEmpty() ? "" : "," + filter),
                     "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", scratch};
    if (!VideoFixtures::Run("ffmpeg", args))
        return {};
    QFile f(scratch);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Mean difference of the colours, 0 to 255.
double MeanDifference(const ZImage& image, const QByteArray& rgb)
{
    const int w = image.Width(), h = image.Height();
    if (rgb.size() != qsizetype(w) * h * 3)
        return 255.0;
    double sum = 0.0;
    for (int y = 0; y < h; ++y)
    {
        const uint8_t* row = image.Data() + std::ptrdiff_t(y) * image.BytesPerLine();
        for (int x = 0; x < w * 3; ++x)
            sum += std::abs(int(row[x]) - int(uint8_t(rgb[qsizetype(y) * w * 3 + x])));
    }
    return sum / (double(w) * h * 3);
}

// The picture turned by `turns` quarter turns anticlockwise.
ZImage TurnedBack(const ZImage& image, int turns)
{
    ZImage out = image;
    for (int t = 0; t < turns; ++t)
    {
        const int w = out.Width(), h = out.Height();
        ZImage back(h, w, ZImage::RGB, 8, true);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    // anticlockwise: (x, y) goes to (y, w - 1 - x)
                    back.Data()[std::ptrdiff_t(w - 1 - x) * back.BytesPerLine() + y * 3 + c] =
                        out.Data()[std::ptrdiff_t(y) * out.BytesPerLine() + x * 3 + c];
        out = back;
    }
    return out;
}
} // namespace

TEST(VideoShownPictures, NonSquarePixelsComeOutSquareAtTheWidthPlayersShow)
{
    ScratchDir dir;
    VideoFixtures::Spec spec;
    spec.frames = 12;
    const QString plain = dir.File("plain.mp4");
    ASSERT_TRUE(VideoFixtures::Make(spec, plain));
    // The fixture's 128 x 96 pictures stored narrower or wider, with the aspect that
    // brings them back; in the codec's header and the container's alike.
    const struct
    {
        const char* name;
        int storedWidth;
        const char* sar;
        const char* output;
    } cases[] = {
        {"hdv.mp4", 96, "4/3", ""},           // 1440 x 1080 at 4:3
        {"dv.mp4", 144, "8/9", ""},           // 720 x 480 at 8:9
        {"hdv.ts", 96, "4/3", "-f mpegts"},
        {"mjpeg.avi", 96, "4/3", "-c:v mjpeg -q:v 3"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const QString path = dir.File(c.name);
        QString log;
        QStringList args{"-y", "-nostdin", "-v", "error", "-i", plain, "-vf",
                         QStringLiteral("scale=%1:96,setsar=%2").arg(c.storedWidth).arg(c.sar)};
        if (!QString(c.output).contains("mjpeg"))
            args << "-c:v" << "libx264" << "-pix_fmt" << "yuv420p";
        args << QString(c.output).split(' ', Qt::SkipEmptyParts) << path;
        ASSERT_TRUE(VideoFixtures::Run("ffmpeg", args, &log)) << log.toStdString();
        VideoReader reader;
        ASSERT_TRUE(reader.Open(path, 0));
        EXPECT_EQ(reader.FrameWidth(), 128);
        EXPECT_EQ(reader.FrameHeight(), 96);
        for (const int frame : {0, 7})
        {
            const std::unique_ptr<ZImage> image = reader.ReadFrame(frame);
            ASSERT_EQ(image->Width(), 128);
            ASSERT_EQ(image->Height(), 96);
            EXPECT_EQ(VideoFixtures::FrameIndex(*image), frame);
            const QByteArray ffmpeg = FfmpegFrame(path, frame, "scale=iw*sar:ih", dir.File("ffmpeg.rgb"));
            ASSERT_EQ(ffmpeg.size(), 128 * 96 * 3);
            EXPECT_LT(MeanDifference(*image, ffmpeg), 3.0);
        }
    }
}

TEST(VideoShownPictures, APhonesDisplayRotationTurnsThePictures)
{
    ScratchDir dir;
    VideoFixtures::Spec spec;
    spec.frames = 12;
    const QString plain = dir.File("plain.mp4");
    ASSERT_TRUE(VideoFixtures::Make(spec, plain));
    VideoReader unturned;
    ASSERT_TRUE(unturned.Open(plain, 0));
    const std::unique_ptr<ZImage> upright = unturned.ReadFrame(5);
    for (const int rotate : {90, 180, 270})
    {
        SCOPED_TRACE(rotate);
        const QString path = dir.File(QStringLiteral("turned%1.mp4").arg(rotate));
        QString log;
        ASSERT_TRUE(VideoFixtures::Run("ffmpeg", {"-y", "-nostdin", "-v", "error", "-i", plain, "-c", "copy",
                                                  "-metadata:s:v:0", QStringLiteral("rotate=%1").arg(rotate), path},
                                       &log))
            << log.toStdString();
        // ffprobe's rotation: how far players turn the coded picture anticlockwise.
        QString probed;
        ASSERT_TRUE(VideoFixtures::Run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                   "stream_side_data=rotation", "-of", "csv=p=0", path},
                                       &probed));
        const int anticlockwise = ((probed.trimmed().toInt() % 360) + 360) % 360;
        ASSERT_EQ(anticlockwise % 90, 0) << probed.toStdString();
        const int turns = anticlockwise / 90;
        ASSERT_NE(turns, 0);
        const int w = turns % 2 ? 96 : 128;
        const int h = turns % 2 ? 128 : 96;
        VideoReader reader;
        ASSERT_TRUE(reader.Open(path, 0));
        EXPECT_EQ(reader.FrameWidth(), w);
        EXPECT_EQ(reader.FrameHeight(), h);
        const std::unique_ptr<ZImage> image = reader.ReadFrame(5);
        ASSERT_EQ(image->Width(), w);
        ASSERT_EQ(image->Height(), h);
        // As ffmpeg turns it, and the coded picture exactly once turned back.
        const QByteArray ffmpeg = FfmpegFrame(path, 5, QString(), dir.File("ffmpeg.rgb"));
        ASSERT_EQ(ffmpeg.size(), w * h * 3);
        EXPECT_LT(MeanDifference(*image, ffmpeg), 3.0);
        const ZImage back = TurnedBack(*image, (4 - turns) % 4);
        ASSERT_EQ(back.Width(), 128);
        EXPECT_EQ(VideoFixtures::FrameIndex(back), 5);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(back.Data()), back.BytesPerLine() * 96),
                  QByteArray(reinterpret_cast<const char*>(upright->Data()), upright->BytesPerLine() * 96));
    }
}
