// Sound that cameras, cards and joins damage: a channel count that changes within the
// stream, a sample rate no recorder writes, a sound track that cannot be decoded, and a
// transport stream whose head was lost within a group of pictures. The pictures read as
// before; the sound is read through, refused by name, taken from a track that decodes,
// or placed against the first picture shown.
#include "support/VideoFixtures.h"
#include "TestSupport.h"

#include "video/read/VideoReader.h"
#include "video/sync/AudioSyncReader.h"

#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr int Rate = 48000;

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// ffmpeg's command line with a test picture and a tone (or silence), 64 x 48 at 25 fps.
bool Film(const QString& path, double seconds, const QString& sound, const QStringList& output, QString* log)
{
    const QString d = QString::number(seconds);
    QStringList args{"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=" + d};
    if (!sound.isEmpty())
        args << "-f" << "lavfi" << "-i" << sound + ":duration=" + d;
    args << "-c:v" << "libx264" << "-preset" << "ultrafast" << "-pix_fmt" << "yuv420p" << output << path;
    return VideoFixtures::Run("ffmpeg", args, log);
}

QString Sine(int frequency) { return QStringLiteral("sine=frequency=%1:sample_rate=%2").arg(frequency).arg(Rate); }

// Every sample frame of the reader's sound from frame 0; the channel count into channels.
std::vector<int16_t> WholeSound(VideoReader& reader, int& channels)
{
    std::vector<int16_t> all;
    reader.SeekAudio(0, 0, 0);
    channels = reader.Pipe()->OutputChannels();
    for (;;)
    {
        const int got = reader.ReadAudio(8192);
        if (got < 1)
            break;
        all.insert(all.end(), reader.PcmData(), reader.PcmData() + size_t(got) * size_t(channels));
    }
    return all;
}

double Rms(const std::vector<int16_t>& s, size_t from, size_t to)
{
    double sum = 0.0;
    to = std::min(to, s.size());
    for (size_t i = from; i < to; ++i)
        sum += double(s[i]) * s[i];
    return to > from ? std::sqrt(sum / double(to - from)) : 0.0;
}

// The byte positions of the ADTS headers of mono AAC at 48 kHz (LC, no CRC) in a file.
std::vector<int> MonoAdtsHeaders(const QByteArray& file)
{
    std::vector<int> at;
    for (int i = 0; i + 4 < file.size(); ++i)
        if (uchar(file[i]) == 0xFF && uchar(file[i + 1]) == 0xF1 && uchar(file[i + 2]) == 0x4C
            && (uchar(file[i + 3]) >> 6) == 1)
            at.push_back(i);
    return at;
}
} // namespace

// Two recordings joined with cat, the first with stereo sound and the second mono, and a
// mono stream with one bit of an AAC header changed (channel configuration 1 to 5): the
// resampler built for the first frames read a channel the later ones do not have.
TEST(VideoSoundDamage, ASoundWhoseChannelCountChangesIsReadThroughAndSynchronised)
{
    ScratchDir dir;
    QString log;
    const QStringList ts{"-g", "5", "-bf", "0", "-c:a", "aac", "-b:a", "64k", "-f", "mpegts"};
    const QString stereo = dir.File("stereo.ts"), mono = dir.File("mono.ts");
    ASSERT_TRUE(Film(stereo, 1.0, Sine(440), QStringList{"-ac", "2"} + ts, &log)) << log.toStdString();
    ASSERT_TRUE(Film(mono, 1.0, Sine(880), QStringList{"-ac", "1"} + ts, &log)) << log.toStdString();
    const QString joined = dir.File("joined.ts");
    ASSERT_TRUE(WriteAll(joined, ReadAll(stereo) + ReadAll(mono)));
    const QString monoThenStereo = dir.File("mono-stereo.ts");
    ASSERT_TRUE(WriteAll(monoThenStereo, ReadAll(mono) + ReadAll(stereo)));
    QByteArray flipped = ReadAll(mono);
    const std::vector<int> headers = MonoAdtsHeaders(flipped);
    ASSERT_GE(headers.size(), 10u);
    // The first frame's: the probe takes the stream for five channels, the frames after
    // it are mono.
    flipped[headers[0] + 2] = char(uchar(flipped[headers[0] + 2]) | 0x01);
    const QString damaged = dir.File("five.ts");
    ASSERT_TRUE(WriteAll(damaged, flipped));

    const struct
    {
        const char* name;
        QString path;
        double seconds;
        int channels; // of the first frames, which the output keeps
    } cases[] = {
        {"stereo then mono", joined, 2.0, 2},
        {"mono then stereo", monoThenStereo, 2.0, 1},
        {"mono with its first frame marked as five channels", damaged, 1.0, 5},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        VideoReader reader;
        ASSERT_TRUE(reader.Open(c.path, 0));
        int channels = 0;
        const std::vector<int16_t> sound = WholeSound(reader, channels);
        EXPECT_EQ(channels, c.channels);
        const size_t frames = sound.size() / size_t(std::max(channels, 1));
        EXPECT_NEAR(double(frames) / Rate, c.seconds, 0.1);
        // The tone goes on in the first frames' layout, also past the change.
        const size_t last = size_t((c.seconds - 0.3) * Rate) * size_t(channels);
        EXPECT_GT(Rms(sound, last, last + size_t(0.2 * Rate) * size_t(channels)), 1000.0);

        // The sound synchronisation reads the same sound: the file against itself.
        VideoReader again;
        ASSERT_TRUE(again.Open(c.path, 0));
        ZVideoAudioSyncDatas settings;
        settings.searchDuration = 200;
        settings.matchDuration = 200;
        AudioSyncReader sync(settings);
        sync.readers = {&reader, &again};
        QList<int> offsets;
        sync.ComputeOffsets(int(c.seconds * 500), offsets);
        EXPECT_EQ(offsets, (QList<int>{0, 0}));
    }
}

// A declared rate of 16.8 MHz (one bit of an AVI's nSamplesPerSec) would have the sound
// synchronisation size its transforms by it: gigabytes per video.
TEST(VideoSoundDamage, ASoundRateNoRecorderWritesIsRefusedByName)
{
    ScratchDir dir;
    QString log;
    const QString clean = dir.File("clean.avi");
    ASSERT_TRUE(Film(clean, 0.4, Sine(440), {"-c:a", "pcm_s16le", "-ac", "1"}, &log)) << log.toStdString();
    QByteArray bytes = ReadAll(clean);
    // The sound stream's header, then its format: tag, channels, samples per second.
    const int auds = bytes.indexOf("auds");
    ASSERT_GT(auds, 0);
    const int strf = bytes.indexOf("strf", auds);
    ASSERT_GT(strf, 0);
    const uint32_t rate = 16800000;
    for (int i = 0; i < 4; ++i)
        bytes[strf + 12 + i] = char(rate >> (8 * i));
    const QString damaged = dir.File("damaged.avi");
    ASSERT_TRUE(WriteAll(damaged, bytes));

    VideoReader reader;
    QStringList errors;
    QObject::connect(&reader, &ZMessageConnector::errorMessage, [&](const QString& e) { errors << e; });
    ASSERT_TRUE(reader.Open(damaged, 0)); // the pictures are read as before
    EXPECT_EQ(reader.FrameCount(0), 10);
    const QString why = reader.SoundError();
    EXPECT_TRUE(why.contains(damaged) && why.contains("sample rate")) << why.toStdString();
    QString probed;
    EXPECT_FALSE(ProbeVideoSound(damaged, &probed));
    EXPECT_EQ(probed, why);
    EXPECT_TRUE(errors.isEmpty());
    // The render's reading of it says so too, and gives no sound.
    reader.SeekAudio(0, 0, 0);
    ASSERT_FALSE(errors.isEmpty());
    EXPECT_EQ(errors[0], why);
    EXPECT_LE(reader.ReadAudio(1024), 0);

    EXPECT_TRUE(ProbeVideoSound(clean, &probed));
    EXPECT_TRUE(probed.isEmpty());
}

// A MOV whose first sound track has a codec no decoder reads (its sample entry's tag
// changed), beside a second, decodable one; and the same with that track alone.
TEST(VideoSoundDamage, ASoundThatCannotBeDecodedIsNamedAndAnotherTrackServes)
{
    ScratchDir dir;
    QString log;
    const QString two = dir.File("two.mov");
    ASSERT_TRUE(VideoFixtures::Run(
        "ffmpeg",
        {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=0.4", "-f", "lavfi", "-i",
         "anullsrc=r=48000:cl=mono:d=0.4", "-f", "lavfi", "-i", Sine(440) + ":duration=0.4", "-map", "0", "-map", "1",
         "-map", "2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le", two},
        &log))
        << log.toStdString();
    const QString one = dir.File("one.mov");
    ASSERT_TRUE(Film(one, 0.4, Sine(440), {"-c:a", "pcm_s16le", "-ac", "1"}, &log)) << log.toStdString();
    for (const QString& path : {two, one})
    {
        QByteArray bytes = ReadAll(path);
        const int at = bytes.indexOf("sowt"); // the first sound track's sample entry
        ASSERT_GT(at, 0);
        bytes.replace(at, 4, "zzzz");
        ASSERT_TRUE(WriteAll(path, bytes));
    }

    {
        VideoReader reader;
        ASSERT_TRUE(reader.Open(two, 0));
        EXPECT_TRUE(reader.HasSound()) << reader.SoundError().toStdString();
        int channels = 0;
        const std::vector<int16_t> sound = WholeSound(reader, channels);
        // The tone of the second track, not the silence of the third.
        EXPECT_GT(Rms(sound, 0, sound.size()), 1000.0);
    }
    {
        VideoReader reader;
        QStringList errors;
        QObject::connect(&reader, &ZMessageConnector::errorMessage, [&](const QString& e) { errors << e; });
        ASSERT_TRUE(reader.Open(one, 0));
        EXPECT_TRUE(reader.HasAudioStream(0));
        const QString why = reader.SoundError();
        EXPECT_TRUE(why.startsWith("The sound of " + one + " cannot be read")) << why.toStdString();
        reader.SeekAudio(0, 0, 0);
        ASSERT_FALSE(errors.isEmpty());
        EXPECT_EQ(errors[0], why);
        EXPECT_FALSE(ProbeVideoSound(one));
    }
}

// A transport stream whose head was lost within a group of pictures (`dd skip=`, a loop
// camera): frame 0 is the first keyframe, and the sound is placed against it, not against
// the first packet's undecodable picture. A click at 2.5 s of the recording places it.
TEST(VideoSoundDamage, SoundOfAStreamStartingWithinAGroupIsPlacedAgainstTheFirstPicture)
{
    ScratchDir dir;
    QString log;
    const QString whole = dir.File("whole.ts");
    const QString click = QStringLiteral("aevalsrc=if(between(t\\,2.5\\,2.51)\\,0.8*sin(2*PI*1000*t)\\,0):s=%1").arg(Rate);
    ASSERT_TRUE(Film(whole, 4.0, click, {"-g", "25", "-bf", "0", "-c:a", "aac", "-b:a", "64k", "-f", "mpegts"}, &log))
        << log.toStdString();
    // The time of the first picture ffmpeg decodes.
    auto firstPicture = [&](const QString& path) {
        QString out;
        EXPECT_TRUE(VideoFixtures::Run("ffprobe", {"-v", "quiet", "-select_streams", "v:0", "-show_entries",
                                                   "frame=pts_time", "-of", "csv=p=0", path},
                                       &out));
        for (const QString& line : out.split('\n'))
        {
            bool number = false;
            const double t = line.section(',', 0, 0).trimmed().toDouble(&number);
            if (number)
                return t;
        }
        return -1.0;
    };
    const QByteArray bytes = ReadAll(whole);
    // Cut within the first second, whose frames lead up to the keyframe at 1 s.
    const int skip = int(bytes.size() * 0.08) / 188 * 188;
    const QString cut = dir.File("cut.ts");
    ASSERT_TRUE(WriteAll(cut, bytes.mid(skip)));
    const double shift = firstPicture(cut) - firstPicture(whole);
    ASSERT_NEAR(shift, 1.0, 0.001) << "frame 0 of the cut file is the keyframe at 1 s";

    // Where the click is in each file's sound, read from its frame 0.
    auto clickAt = [](const QString& path) {
        VideoReader reader;
        EXPECT_TRUE(reader.Open(path, 0));
        int channels = 0;
        const std::vector<int16_t> sound = WholeSound(reader, channels);
        for (size_t i = 0; i < sound.size(); ++i)
            if (std::abs(int(sound[i])) > 8000)
                return double(i / size_t(channels)) / Rate;
        return -1.0;
    };
    const double inWhole = clickAt(whole);
    ASSERT_NEAR(inWhole, 2.5, 0.03);
    EXPECT_NEAR(clickAt(cut), inWhole - shift, 0.005);
}
