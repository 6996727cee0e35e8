/*
 * Builds small test videos and reads them back. Make writes raw frames and samples beside the
 * target, has ffmpeg encode them and deletes them again. FrameIndex and BandColour undo what
 * FramePixels painted, and BlockGeometry gives all three the same layout, so a change there
 * changes writer and readers together. Sound is measured in two ways: LoudestAt and SoundSeconds
 * go through VideoReader, while ProbedSoundLead and DecodedSound ask ffprobe and ffmpeg. External
 * programs are started through Run, which blocks until they end or time out.
 */
#include "support/VideoFixtures.h"

#include "video/read/VideoReader.h"

#include "ZImage/ZImage.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStringList>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

namespace VideoFixtures
{
namespace Detail
{
// Blocks of the index: two rows of four, each blockW x blockH, over the top two thirds.
void BlockGeometry(int width, int height, int& blockW, int& blockH)
{
    // Both divisions round down, so up to three columns at the right and two rows at the bottom
    // belong to no block and take the band colour. At 128 x 96 a block is 32 x 32 and the band
    // starts at row 64.
    blockW = width / 4;
    blockH = height / 3;
}
}

std::vector<uint8_t> FramePixels(int index, int width, int height)
{
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
    int bw = 0, bh = 0;
    Detail::BlockGeometry(width, height, bw, bh);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            uint8_t* p = rgb.data() + (size_t(y) * size_t(width) + size_t(x)) * 3;
            if (y < 2 * bh && x < 4 * bw)
            {
                // Bits run left to right, lower bits in the top row. Pixel (70, 40) at 128 x 96
                // gives 40 / 32 = 1 and 70 / 32 = 2, so bit 6. Eight blocks hold only the low
                // eight bits: index 256 looks like index 0.
                const int bit = (y / bh) * 4 + x / bw;
                // Both levels lie far outside the 90 to 160 range that FrameIndex rejects, which
                // leaves room for compression errors.
                const uint8_t v = (index >> bit) & 1 ? 235 : 16;
                p[0] = p[1] = p[2] = v;
            }
            else
            {
                p[0] = BandRed;
                p[1] = BandGreen;
                p[2] = BandBlue;
            }
        }
    return rgb;
}

bool Run(const QString& program, const QStringList& args, QString* out, int timeoutMs)
{
    QProcess process;
    // Error text lands in the same buffer as normal output, so out also explains a failure.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    if (!process.waitForStarted(10000))
        return false;
    // The program sees the end of its input at once, so one that reads standard input does not
    // wait until the timeout.
    process.closeWriteChannel();
    const bool finished = process.waitForFinished(timeoutMs);
    if (out)
        *out = QString::fromLocal8Bit(process.readAll());
    // The exit code means something only after a normal exit, so a crash or a timeout is ruled out
    // first.
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The argument order matters to ffmpeg: options before an -i describe that input, options after
// the last input describe the output, and the output path closes the list.
bool Make(const Spec& spec, const QString& path, QString* log)
{
    QStringList args{"-y", "-nostdin", "-v", "error"};
    const QString rawVideo = path + ".rgb";
    const QString rawAudio = path + ".pcm";
    if (!spec.videoCodec.isEmpty())
    {
        QFile file(rawVideo);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        for (int i = 0; i < spec.frames; ++i)
        {
            const std::vector<uint8_t> rgb = FramePixels(spec.firstIndex + i, spec.width, spec.height);
            file.write(reinterpret_cast<const char*>(rgb.data()), qint64(rgb.size()));
        }
        file.close();
        // Raw pixels carry no header, so format, size and rate have to be told to ffmpeg ahead of
        // this input.
        args << "-f" << "rawvideo" << "-pix_fmt" << "rgb24" << "-s"
             << QString("%1x%2").arg(spec.width).arg(spec.height) << "-r" << spec.rate << "-i" << rawVideo;
    }
    if (!spec.audioCodec.isEmpty())
    {
        std::vector<int16_t> samples = spec.audio;
        if (samples.empty())
        {
            // Silence as long as the video (one second without picture).
            const QStringList parts = spec.rate.split('/');
            const double fps = parts.size() == 2 ? parts[0].toDouble() / parts[1].toDouble() : parts[0].toDouble();
            const double seconds = spec.videoCodec.isEmpty() ? 1.0 : spec.frames / fps;
            // Rounds to whole sample times before multiplying by the channels, so the channels
            // stay interleaved evenly. The default 40 frames at 25 per second last 1.6 s: 76800
            // times at 48000 Hz, 153600 values in stereo.
            samples.assign(size_t(seconds * spec.sampleRate) * size_t(spec.channels), 0);
        }
        QFile file(rawAudio);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(reinterpret_cast<const char*>(samples.data()), qint64(samples.size() * sizeof(int16_t)));
        file.close();
        // The offset applies to the next input only, so it must stand directly before the sound's
        // options.
        if (spec.audioDelay != 0.0)
            args << "-itsoffset" << QString::number(spec.audioDelay);
        args << "-f" << "s16le" << "-ar" << QString::number(spec.sampleRate) << "-ac"
             << QString::number(spec.channels) << "-i" << rawAudio;
    }
    if (!spec.videoCodec.isEmpty())
    {
        args << "-c:v" << spec.videoCodec;
        // With scene cut detection off, keyframes follow the frame count and not the picture:
        // frames 0, 12, 24 and 36 for the defaults.
        if (spec.videoCodec == "libx264")
            args << "-pix_fmt" << "yuv420p" << "-g" << QString::number(spec.keyint) << "-bf"
                 << QString::number(spec.bframes) << "-x264-params"
                 << QString("scenecut=0:min-keyint=%1").arg(spec.keyint) << "-threads" << "1";
        else if (spec.videoCodec == "libx265")
            args << "-pix_fmt" << "yuv420p" << "-g" << QString::number(spec.keyint) << "-x265-params"
                 << QString("keyint=%1:min-keyint=%1:scenecut=0:bframes=%2:log-level=error:pools=1:frame-threads=1")
                        .arg(spec.keyint)
                        .arg(spec.bframes);
        else if (spec.videoCodec == "mpeg2video")
            args << "-g" << QString::number(spec.keyint) << "-bf" << QString::number(spec.bframes) << "-q:v" << "3";
        else if (spec.videoCodec == "mjpeg")
            args << "-q:v" << "3" << "-pix_fmt" << "yuvj420p";
    }
    if (!spec.audioCodec.isEmpty())
        args << "-c:a" << spec.audioCodec;
    // Split at plain spaces without any quoting, so a single argument cannot contain a space.
    if (!spec.extraOutputArgs.isEmpty())
        args << spec.extraOutputArgs.split(' ', Qt::SkipEmptyParts);
    // Pictures that start late are shifted by a copy: the encoder would start them at 0.
    const QFileInfo info(path);
    // The prefix goes before the file name to keep the extension, from which ffmpeg picks the
    // container: a.mp4 becomes encoded-a.mp4 in the same folder. Without a delay both names are
    // equal and the copy below is skipped.
    const QString encoded = spec.videoDelay != 0.0 ? info.path() + "/encoded-" + info.fileName() : path;
    args << encoded;
    bool ok = Run("ffmpeg", args, log);
    QFile::remove(rawVideo);
    QFile::remove(rawAudio);
    if (ok && encoded != path)
    {
        // The same file is opened twice. Only the first input is shifted and gives the pictures;
        // the second gives the sound at its old times. The question mark lets a file without sound
        // pass.
        QStringList copy{"-y", "-nostdin", "-v", "error", "-itsoffset", QString::number(spec.videoDelay), "-i", encoded,
                         "-i", encoded, "-map", "0:v", "-map", "1:a?", "-c", "copy"};
        // The copy is a new output, so a container forced by these arguments must be forced again.
        if (!spec.extraOutputArgs.isEmpty())
            copy << spec.extraOutputArgs.split(' ', Qt::SkipEmptyParts);
        // Run overwrites log, which now holds the copy's output instead of the encoder's.
        ok = Run("ffmpeg", copy << path, log);
        QFile::remove(encoded);
    }
    return ok;
}

int FrameIndex(const ZImage& image)
{
    if (image.IsEmpty() || image.Components() < 3)
        return -1;
    int bw = 0, bh = 0;
    Detail::BlockGeometry(image.Width(), image.Height(), bw, bh);
    int index = 0;
    for (int bit = 0; bit < 8; ++bit)
    {
        // Averages only the middle half of a block, away from edges that compression blurs. At 128
        // x 96, bit 5 is read from columns 40 to 55 and rows 40 to 55. The image must be at least
        // 8 x 6 for a block to have a pixel to read.
        const int x0 = (bit % 4) * bw + bw / 4;
        const int y0 = (bit / 4) * bh + bh / 4;
        double sum = 0.0;
        int count = 0;
        for (int y = y0; y < y0 + bh / 2; ++y)
            for (int x = x0; x < x0 + bw / 2; ++x)
            {
                const uint8_t* p = image.Line(y) + size_t(x) * size_t(image.BytesPerPixel());
                sum += p[0] + p[1] + p[2];
                count += 3;
            }
        const double mean = sum / count;
        // One grey block makes the whole index unreadable, so a blend of two frames with different
        // indices is not taken for a third one.
        if (mean > 90.0 && mean < 160.0)
            return -1; // neither black nor white
        if (mean >= 160.0)
            index |= 1 << bit;
    }
    return index;
}

void BandColour(const ZImage& image, double& red, double& green, double& blue)
{
    int bw = 0, bh = 0;
    Detail::BlockGeometry(image.Width(), image.Height(), bw, bh);
    double s[3] = {0, 0, 0};
    int count = 0;
    // Leaves out four pixels on every side, where block edges and the picture border could tint
    // the mean. At 128 x 96 this reads rows 68 to 91 and columns 4 to 123.
    for (int y = 2 * bh + 4; y < image.Height() - 4; ++y)
        for (int x = 4; x < image.Width() - 4; ++x)
        {
            const uint8_t* p = image.Line(y) + size_t(x) * size_t(image.BytesPerPixel());
            for (int c = 0; c < 3; ++c)
                s[c] += p[c];
            ++count;
        }
    red = s[0] / count;
    green = s[1] / count;
    blue = s[2] / count;
}

double LoudestAt(const QString& path, double from, double to, int* peak)
{
    int loudest = 0;
    if (peak)
        *peak = 0;
    VideoReader reader;
    if (!reader.Open(path, 0) || !reader.HasAudioStream(0))
        return -1.0;
    reader.SeekAudio(0, 0, 0);
    const int rate = reader.Pipe()->OutputSampleRate();
    const int channels = reader.Pipe()->OutputChannels();
    int64_t at = 0, where = -1;
    // Reads on to the end of the stream. The count is per channel: at is the position of the
    // chunk's first sample, so i = 100 in a chunk starting at 8192 lies at 8292 / 48000 = 0.17275
    // s.
    for (int got; (got = reader.Pipe()->ReadAudio(4096)) > 0; at += got)
        for (int i = 0; i < got; ++i)
        {
            const double t = double(at + i) / rate;
            const int v = std::abs(int(reader.Pipe()->PcmData()[size_t(i) * size_t(channels)]));
            // The strict comparison keeps the first of equally loud samples. A range of pure
            // silence never sets where, so the result is -1 just as without sound.
            if (t >= from && t < to && v > loudest)
            {
                loudest = v;
                where = at + i;
            }
        }
    if (peak)
        *peak = loudest;
    return where >= 0 ? double(where) / rate : -1.0;
}

double SoundSeconds(const QString& path)
{
    VideoReader reader;
    if (!reader.Open(path, 0) || !reader.HasAudioStream(0))
        return -1.0;
    reader.SeekAudio(0, 0, 0);
    int64_t samples = 0;
    for (int got; (got = reader.Pipe()->ReadAudio(1 << 14)) > 0;)
        samples += got;
    const int rate = reader.Pipe()->OutputSampleRate();
    return rate > 0 ? double(samples) / rate : -1.0;
}

double ProbedSoundLead(const QString& path)
{
    // Anything but a number on the first output line, such as a missing stream's empty answer,
    // becomes NaN, and the subtraction below carries it to the caller. A positive result means the
    // sound starts later.
    const auto start = [&](const char* stream) {
        QString out;
        if (!Run("ffprobe", {"-v", "error", "-select_streams", stream, "-show_entries", "stream=start_time", "-of",
                             "csv=p=0", path},
                 &out))
            return std::nan("");
        bool ok = false;
        const double t = out.split('\n').value(0).trimmed().toDouble(&ok);
        return ok ? t : std::nan("");
    };
    return start("a:0") - start("v:0");
}

std::vector<int16_t> DecodedSound(const QString& path, int sampleRate)
{
    const QString raw = path + ".decoded.pcm";
    std::vector<int16_t> samples;
    if (Run("ffmpeg", {"-y", "-nostdin", "-v", "error", "-i", path, "-map", "0:a:0", "-ac", "1", "-ar",
                       QString::number(sampleRate), "-f", "s16le", raw}))
    {
        QFile file(raw);
        if (file.open(QIODevice::ReadOnly))
        {
            const QByteArray bytes = file.readAll();
            samples.resize(size_t(bytes.size()) / 2);
            std::memcpy(samples.data(), bytes.constData(), samples.size() * 2);
        }
    }
    QFile::remove(raw);
    return samples;
}

bool WriteWav(const QString& path, const std::vector<int16_t>& samples, int sampleRate)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // Integers are written in the machine's own byte order; WAV wants little-endian, so this
    // relies on such a machine.
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t bytes = uint32_t(samples.size() * 2);
    f.write("RIFF");
    // The RIFF size leaves out its own first 8 bytes of the 44-byte header. 48000 samples are
    // 96000 bytes, giving 96036.
    u32(36 + bytes);
    f.write("WAVEfmt ");
    u32(16);
    u16(1); // PCM
    u16(1); // mono
    u32(uint32_t(sampleRate));
    u32(uint32_t(sampleRate) * 2);
    u16(2);
    u16(16);
    f.write("data");
    u32(bytes);
    return f.write(reinterpret_cast<const char*>(samples.data()), qint64(bytes)) == qint64(bytes);
}

std::vector<int16_t> HeardSound(const std::vector<double>& world, double seconds, int sampleRate, int fps,
                                int lateFrames, double gain, unsigned hissSeed)
{
    std::mt19937 hiss(hissSeed);
    std::normal_distribution<double> unit(0.0, 1.0);
    std::vector<int16_t> sound(size_t(seconds * sampleRate));
    // Multiplying before dividing keeps the shift exact: 5 frames late at 25 fps and 48000 Hz is
    // 9600 samples, so the first sample heard is world[9600]. lateFrames must not be negative.
    const size_t shift = size_t(lateFrames) * size_t(sampleRate) / size_t(fps);
    for (size_t k = 0; k < sound.size(); ++k)
    {
        // Past the end of world only the hiss remains, so the result keeps its full length.
        const double heard = k + shift < world.size() ? world[k + shift] * gain : 0.0;
        // Full scale 1.0 maps to 8000 and the hiss has a deviation of 160. Clamping comes before
        // the cast because a larger value would not fit 16 bits.
        sound[k] = int16_t(std::clamp((heard + 0.02 * unit(hiss)) * 8000.0, -32000.0, 32000.0));
    }
    return sound;
}

bool FilmStill(const QString& still, double seconds, int fps, const QString& path, const QString& wav,
               const QString& audioCodec, QString* log)
{
    QStringList args{"-y", "-loglevel", "error", "-loop", "1", "-framerate", QString::number(fps), "-i", still};
    if (!wav.isEmpty())
        args << "-i" << wav;
    // The looped still never ends by itself, so -t sets the length and also cuts longer sound. The
    // yuv420p format needs a still of even width and height.
    args << "-t" << QString::number(seconds) << "-c:v" << "libx264" << "-crf" << "12" << "-pix_fmt" << "yuv420p";
    if (!wav.isEmpty())
        args << "-c:a" << audioCodec;
    args << path;
    return Run(QStringLiteral("ffmpeg"), args, log);
}
}
