#pragma once
// Small test videos made with the ffmpeg program: 64 x 48 pixels, 25 frames per second,
// each frame showing its number in binary as eight columns of 8 pixels (white = bit set,
// lowest bit on the left), no sound.

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QStringList>
#include <QtGui/QImage>

namespace SyntheticVideo
{
constexpr int Width = 64;
constexpr int Height = 48;
constexpr int Fps = 25;
constexpr int MsPerFrame = 1000 / Fps;

// The H.264 MP4 of Make: one key frame.
inline QStringList H264Mp4()
{
    return {QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-crf"), QStringLiteral("10"),
            QStringLiteral("-g"), QStringLiteral("250"), QStringLiteral("-sc_threshold"), QStringLiteral("0"),
            QStringLiteral("-movflags"), QStringLiteral("+faststart")};
}

// HEVC in MPEG-TS as camcorders write .MTS, with one key frame.
inline QStringList HevcMts()
{
    return {QStringLiteral("-c:v"), QStringLiteral("libx265"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
            QStringLiteral("-crf"), QStringLiteral("10"), QStringLiteral("-x265-params"),
            QStringLiteral("keyint=1000:min-keyint=1000:scenecut=0:log-level=error"), QStringLiteral("-f"),
            QStringLiteral("mpegts")};
}

// Writes the video with `frames` frames to `path`, encoded by `encoding` (ffmpeg's output
// options); false when ffmpeg or its encoder is missing or fails.
inline bool Make(const QString& path, int frames, const QStringList& encoding = H264Mp4())
{
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty())
        return false;
    const QString source = QStringLiteral("color=c=black:s=%1x%2:r=%3,format=gray,"
                                          "geq=lum='if(bitand(N\\,pow(2\\,floor(X/8)))\\,255\\,0)'")
                               .arg(Width)
                               .arg(Height)
                               .arg(Fps);
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(ffmpeg, QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                     QStringLiteral("lavfi"), QStringLiteral("-i"), source, QStringLiteral("-frames:v"),
                     QString::number(frames), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")} +
                        encoding + QStringList{path});
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 &&
           QFile::exists(path);
}

// The frame number shown by a picture of such a frame scaled to `area` (the whole image
// when empty); -1 when a column is neither clearly dark nor clearly bright.
inline int FrameNumber(const QImage& image, QRect area = QRect())
{
    if (image.isNull())
        return -1;
    if (area.isEmpty())
        area = image.rect();
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    int number = 0;
    for (int bit = 0; bit < 8; ++bit) {
        const int x = area.left() + (bit * 8 + 4) * area.width() / Width;
        const int y = area.top() + area.height() / 2;
        const int v = qGray(grey.pixel(x, y));
        if (v > 170)
            number |= 1 << bit;
        else if (v > 85)
            return -1;
    }
    return number;
}
}
