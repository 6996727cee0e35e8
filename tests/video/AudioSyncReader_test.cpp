#include "support/VideoFixtures.h"
#include "TestSupport.h"

#include "video/sync/AudioSyncReader.h"
#include "video/read/VideoReader.h"

#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

namespace
{
constexpr double Seconds = 4.0;

// Noise bursts shared by every camera (the same event heard by all), at seeded
// times; each file adds its own background noise and gain and hears the event
// delayMs later.
std::vector<int16_t> Sound(int rate, int channels, double delayMs, double gain, unsigned backgroundSeed,
                           bool shared = true)
{
    std::mt19937 bursts(shared ? 99 : backgroundSeed + 1000);
    std::normal_distribution<double> unit(0.0, 1.0);
    const size_t count = size_t(Seconds * rate);
    std::vector<double> mono(count, 0.0);
    std::uniform_real_distribution<double> when(0.2, Seconds - 0.4);
    for (int b = 0; b < 12; ++b)
    {
        const double start = when(bursts) + delayMs / 1000.0;
        // The burst is defined in time, so every sample rate hears the same event.
        std::mt19937 shape(unsigned(b) * 7919u + (shared ? 0u : backgroundSeed));
        const int length = int(0.06 * rate);
        for (int i = 0; i < length; ++i)
        {
            const size_t at = size_t(start * rate) + size_t(i);
            if (at < count)
                mono[at] += 0.5 * std::sin(2.0 * M_PI * (300.0 + 150.0 * b) * i / rate) * std::exp(-3.0 * i / length)
                    + 0.2 * unit(shape);
        }
    }
    std::mt19937 background(backgroundSeed);
    std::vector<int16_t> samples(count * size_t(channels));
    for (size_t i = 0; i < count; ++i)
    {
        const double v = gain * mono[i] + 0.01 * unit(background);
        for (int c = 0; c < channels; ++c)
            samples[i * size_t(channels) + size_t(c)] = int16_t(std::clamp(v * 20000.0, -32767.0, 32767.0));
    }
    return samples;
}

struct Camera
{
    const char* name;
    const char* codec;
    int rate;
    int channels;
    double delayMs;
    double gain;
    bool shared = true;
};

class AudioSyncReaderTest : public ::testing::Test
{
protected:
    QString MakeVideo(const Camera& c)
    {
        VideoFixtures::Spec spec;
        spec.frames = 10;
        spec.audioCodec = c.codec;
        spec.sampleRate = c.rate;
        spec.channels = c.channels;
        spec.audio = Sound(c.rate, c.channels, c.delayMs, c.gain, unsigned(c.rate + c.channels * 7 + int(c.delayMs)),
                           c.shared);
        if (c.delayMs < 0)
            std::fill(spec.audio.begin(), spec.audio.end(), int16_t(0)); // a silent track
        const QString path = m_dir.File(c.name);
        QString log;
        EXPECT_TRUE(VideoFixtures::Make(spec, path, &log)) << log.toStdString();
        return path;
    }

    // Opens readers for the cameras; they live as long as the test.
    AudioSyncReader& Sync(const std::vector<Camera>& cameras, int searchMs = 1000, int matchMs = 500)
    {
        ZVideoAudioSyncDatas settings;
        settings.searchDuration = searchMs;
        settings.matchDuration = matchMs;
        m_sync = std::make_unique<AudioSyncReader>(settings);
        for (const Camera& c : cameras)
        {
            m_readers.push_back(std::make_unique<VideoReader>());
            EXPECT_TRUE(m_readers.back()->Open(MakeVideo(c), 0));
            m_sync->readers.append(m_readers.back().get());
        }
        return *m_sync;
    }

    ScratchDir m_dir;
    std::vector<std::unique_ptr<VideoReader>> m_readers;
    std::unique_ptr<AudioSyncReader> m_sync;
};

TEST_F(AudioSyncReaderTest, HalfASecondLaterGivesFiveHundredMilliseconds)
{
    AudioSyncReader& sync = Sync({{"a.mov", "pcm_s16le", 48000, 2, 0.0, 1.0}, {"b.mov", "pcm_s16le", 48000, 2, 500.0, 0.7}});
    QList<int> offsets;
    EXPECT_TRUE(sync.ComputeOffsets(2000, offsets));
    EXPECT_EQ(offsets, (QList<int>{0, 500}));
}

TEST_F(AudioSyncReaderTest, CamerasOfDifferentSoundFormatsAgreeWithinAFrame)
{
    // Other sample rates and channel counts than the first video's are resampled
    // to its format, so every window covers the same time.
    const std::vector<Camera> cameras = {
        {"c0.mov", "pcm_s16le", 48000, 2, 120.0, 1.0},
        {"c1.mp4", "aac", 44100, 1, 400.0, 0.5},
        {"c2.mp4", "aac", 48000, 2, 0.0, 1.3},
        {"c3.mov", "pcm_s16le", 32000, 2, 260.0, 0.8},
    };
    AudioSyncReader& sync = Sync(cameras);
    QList<int> offsets;
    // Centred early: the window begins before the sound and starts with silence.
    for (int time : {2000, 600})
    {
        SCOPED_TRACE(time);
        EXPECT_TRUE(sync.ComputeOffsets(time, offsets));
        ASSERT_EQ(offsets.size(), 4);
        const double expected[] = {120.0, 400.0, 0.0, 260.0};
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(offsets[i], expected[i], 40.0) << i; // one frame at 25 fps
    }
}

TEST_F(AudioSyncReaderTest, OneVideoIsItsOwnReference)
{
    AudioSyncReader& sync = Sync({{"one.mov", "pcm_s16le", 48000, 1, 0.0, 1.0}});
    QList<int> offsets{7, 8};
    EXPECT_TRUE(sync.ComputeOffsets(1500, offsets));
    EXPECT_EQ(offsets, QList<int>{0});
}

// A camera whose sound cannot serve (none recorded, a codec no decoder reads, a rate no
// recorder writes) is named and left out, here the first one; the others are synchronised.
TEST_F(AudioSyncReaderTest, ACameraWithoutUsableSoundIsNamedAndTheOthersSynchronised)
{
    // Bytes of the file replaced at the place `where` finds in it.
    auto patch = [](const QString& path, const std::function<int(const QByteArray&)>& where, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        QByteArray all = f.readAll();
        const int at = where(all);
        ASSERT_GT(at, 0);
        all.replace(at, bytes.size(), bytes);
        f.seek(0);
        f.write(all);
    };
    const uint32_t absurd = 16800000;
    const QByteArray rate(reinterpret_cast<const char*>(&absurd), 4); // little-endian, as AVI stores it
    const struct
    {
        const char* name;
        const char* codec; // of the sound; none without
        std::function<void(const QString&)> damage;
        const char* message;
    } cases[] = {
        {"mute.mp4", nullptr, {}, "No sound to synchronise in "},
        {"unknown.mov", "pcm_s16le",
         [&](const QString& p) { patch(p, [](const QByteArray& all) { return all.indexOf("sowt"); }, "zzzz"); },
         "The sound of "},
        {"absurd.avi", "pcm_s16le",
         [&](const QString& p) {
             // After the sound stream's header, its format: tag, channels, samples per second.
             patch(p, [](const QByteArray& all) { return all.indexOf("strf", all.indexOf("auds")) + 12; }, rate);
         },
         "The sound of "},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        VideoFixtures::Spec spec;
        spec.frames = 10;
        spec.channels = 1;
        if (c.codec)
            spec.audioCodec = c.codec;
        const QString path = m_dir.File(c.name);
        ASSERT_TRUE(VideoFixtures::Make(spec, path));
        if (c.damage)
            c.damage(path);
        VideoReader camera;
        ASSERT_TRUE(camera.Open(path, 0));
        AudioSyncReader& sync = Sync({{"a.mov", "pcm_s16le", 48000, 2, 0.0, 1.0}, {"b.mov", "pcm_s16le", 48000, 2, 500.0, 0.7}});
        sync.readers.prepend(&camera);
        QStringList errors;
        QObject::connect(&sync, &ZMessageConnector::errorMessage, [&](const QString& e) { errors << e; });
        QList<int> offsets;
        EXPECT_TRUE(sync.ComputeOffsets(2000, offsets));
        EXPECT_EQ(offsets, (QList<int>{0, 0, 500}));
        EXPECT_EQ(sync.withoutSound, QList<qsizetype>{0});
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors[0].startsWith(c.message + path)) << errors[0].toStdString();
        EXPECT_FALSE(errors[0].contains("memory"));
    }
}

TEST_F(AudioSyncReaderTest, DisagreeingOrMissingSoundGivesFalse)
{
    {
        // Each camera heard something else: the pairwise lags are noise and do
        // not add up.
        AudioSyncReader& sync = Sync({{"d0.mov", "pcm_s16le", 48000, 1, 0.0, 1.0},
                                      {"d1.mov", "pcm_s16le", 48000, 1, 300.0, 1.0, false},
                                      {"d2.mov", "pcm_s16le", 48000, 1, 100.0, 1.0, false}});
        QList<int> offsets;
        EXPECT_FALSE(sync.ComputeOffsets(2000, offsets));
        EXPECT_EQ(offsets.size(), 3);
    }
    {
        // Silent tracks have nothing to align.
        AudioSyncReader& sync = Sync({{"s0.mov", "pcm_s16le", 48000, 1, -1.0, 1.0},
                                      {"s1.mov", "pcm_s16le", 48000, 1, -1.0, 1.0}});
        QList<int> offsets{42};
        EXPECT_FALSE(sync.ComputeOffsets(2000, offsets));
        EXPECT_EQ(offsets, QList<int>{42});
    }
    {
        // A video without sound: false before anything is read, list untouched.
        VideoFixtures::Spec mute;
        mute.frames = 5;
        const QString path = m_dir.File("mute.mp4");
        ASSERT_TRUE(VideoFixtures::Make(mute, path));
        AudioSyncReader& sync = Sync({{"m0.mov", "pcm_s16le", 48000, 1, 0.0, 1.0}});
        VideoReader silent;
        ASSERT_TRUE(silent.Open(path, 0));
        sync.readers.append(&silent);
        QList<int> offsets{1, 2, 3};
        EXPECT_FALSE(sync.ComputeOffsets(2000, offsets));
        EXPECT_EQ(offsets, (QList<int>{1, 2, 3}));
    }
    {
        AudioSyncReader sync{ZVideoAudioSyncDatas()};
        QList<int> offsets{5};
        EXPECT_FALSE(sync.ComputeOffsets(0, offsets));
        EXPECT_EQ(offsets, QList<int>{5});
    }
}
}

namespace
{
// Noise bursts at seeded moments of the world's time (seconds), the same for every
// camera; value at world time w.
class World
{
public:
    World()
    {
        std::mt19937 seed(7);
        std::uniform_real_distribution<double> when(-1.0, 6.0);
        for (int b = 0; b < 16; ++b)
            m_bursts.push_back(when(seed));
    }
    double At(double w, int rate) const
    {
        double v = 0.0;
        for (size_t b = 0; b < m_bursts.size(); ++b)
        {
            const double d = w - m_bursts[b];
            if (d < 0.0 || d >= Burst)
                continue;
            // The noise of a burst is tied to its own samples, so all cameras hear the same.
            std::mt19937 noise(unsigned(b) * 100003u + unsigned(std::lround(d * rate)));
            v += 0.5 * std::sin(2.0 * M_PI * (300.0 + 150.0 * double(b)) * d) * std::exp(-3.0 * d / Burst)
                + 0.2 * (double(noise() % 2001) / 1000.0 - 1.0);
        }
        return v;
    }

private:
    static constexpr double Burst = 0.06;
    std::vector<double> m_bursts;
};

// Sound of a camera whose first picture shows the world at `firstPicture` and whose
// sound starts `soundLead` seconds after that picture (negative: before), `seconds`
// long, the world heard on the channels listed (the others silent).
std::vector<int16_t> CameraSound(const World& world, double firstPicture, double soundLead, double seconds,
                                 int rate, int channels, const std::vector<int>& heardOn, unsigned hissSeed)
{
    std::mt19937 hiss(hissSeed);
    std::normal_distribution<double> unit(0.0, 1.0);
    const size_t count = size_t(seconds * rate);
    std::vector<int16_t> samples(count * size_t(channels), 0);
    for (size_t k = 0; k < count; ++k)
    {
        const double v = world.At(firstPicture + soundLead + double(k) / rate, rate) + 0.01 * unit(hiss);
        for (int c : heardOn)
            samples[k * size_t(channels) + size_t(c)] = int16_t(std::clamp(v * 20000.0, -32767.0, 32767.0));
    }
    return samples;
}

class AudioSyncPlacementTest : public ::testing::Test
{
protected:
    struct Camera
    {
        const char* name;
        const char* audioCodec;
        const char* outputArgs;
        double firstPicture; // world time of frame 0
        double videoDelay, audioDelay; // as written into the file
        int channels = 1;
        std::vector<int> heardOn = {0};
    };

    QString Make(const Camera& c)
    {
        VideoFixtures::Spec spec;
        spec.frames = 100; // 4 s, as long as the sound
        spec.audioCodec = c.audioCodec;
        spec.channels = c.channels;
        spec.extraOutputArgs = c.outputArgs;
        spec.videoDelay = c.videoDelay;
        spec.audioDelay = c.audioDelay;
        spec.audio = CameraSound(m_world, c.firstPicture, c.audioDelay - c.videoDelay, 4.0, spec.sampleRate,
                                 c.channels, c.heardOn, unsigned(std::lround(c.firstPicture * 1000.0)) + 5u);
        const QString path = m_dir.File(c.name);
        QString log;
        EXPECT_TRUE(VideoFixtures::Make(spec, path, &log)) << log.toStdString();
        return path;
    }

    // Offsets of the cameras in that order; false (with the messages) when refused.
    bool Offsets(const std::vector<Camera>& cameras, QList<int>& offsets, QStringList* errors = nullptr)
    {
        ZVideoAudioSyncDatas settings;
        settings.searchDuration = 1000;
        settings.matchDuration = 500;
        AudioSyncReader sync(settings);
        if (errors)
            QObject::connect(&sync, &ZMessageConnector::errorMessage, [errors](const QString& e) { *errors << e; });
        std::vector<std::unique_ptr<VideoReader>> readers;
        for (const Camera& c : cameras)
        {
            readers.push_back(std::make_unique<VideoReader>());
            EXPECT_TRUE(readers.back()->Open(m_dir.File(c.name), 0)) << c.name;
            sync.readers.append(readers.back().get());
        }
        return sync.ComputeOffsets(2000, offsets);
    }

    World m_world;
    ScratchDir m_dir;
};

TEST_F(AudioSyncPlacementTest, SoundIsPlacedByTheStreamsStartTimes)
{
    // The reference camera records both from the start; the other writes its sound
    // later or its pictures later, as cameras that start one of them late do.
    struct Case
    {
        const char* what;
        Camera camera, reference;
    };
    const Case cases[] = {
        {"MP4, sound 0.98 s after the pictures, the other camera 200 ms behind",
         {"late.mp4", "aac", "", 0.0, 0.0, 0.98}, {"ref-late-mp4.mov", "pcm_s16le", "", -0.2, 0.0, 0.0}},
        {"MOV, sound 0.98 s late", {"late.mov", "pcm_s16le", "", 0.0, 0.0, 0.98},
         {"ref-late-mov.mov", "pcm_s16le", "", -0.2, 0.0, 0.0}},
        {"MPEG-TS, sound 0.98 s late", {"late.ts", "aac", "-f mpegts", 0.0, 0.0, 0.98},
         {"ref-late-ts.mov", "pcm_s16le", "", -0.2, 0.0, 0.0}},
        {"MOV, pictures 0.5 s after the sound", {"early.mov", "pcm_s16le", "", 0.5, 0.5, 0.0},
         {"ref-early-mov.mov", "pcm_s16le", "", 0.0, 0.0, 0.0}},
        {"MP4, pictures 0.5 s after the sound", {"early.mp4", "aac", "", 0.5, 0.5, 0.0},
         {"ref-early-mp4.mov", "pcm_s16le", "", 0.0, 0.0, 0.0}},
        {"MPEG-TS, pictures 0.5 s after the sound", {"early.ts", "aac", "-f mpegts", 0.5, 0.5, 0.0},
         {"ref-early-ts.mov", "pcm_s16le", "", 0.0, 0.0, 0.0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const QString path = Make(c.camera);
        Make(c.reference);
        // The start times read as ffmpeg reads them (an AAC track keeps its encoder's
        // delay at the start of a transport stream, so ffmpeg's own figure is the truth).
        VideoReader reader;
        ASSERT_TRUE(reader.Open(path, 0));
        ASSERT_EQ(reader.Pipe()->EnableAudio(0), 0);
        EXPECT_NEAR(double(reader.Pipe()->AudioLead(0, 0, 48000)), VideoFixtures::ProbedSoundLead(path) * 48000.0, 1.0);

        // A moment is shown later in the camera whose first picture saw it earlier.
        const double latest = std::max(c.camera.firstPicture, c.reference.firstPicture);
        const int expectCamera = int(std::lround((latest - c.camera.firstPicture) * 1000.0));
        const int expectReference = int(std::lround((latest - c.reference.firstPicture) * 1000.0));
        QList<int> offsets;
        EXPECT_TRUE(Offsets({c.camera, c.reference}, offsets));
        ASSERT_EQ(offsets.size(), 2);
        EXPECT_NEAR(offsets[0], expectCamera, 2);
        EXPECT_NEAR(offsets[1], expectReference, 2);
        EXPECT_TRUE(Offsets({c.reference, c.camera}, offsets));
        ASSERT_EQ(offsets.size(), 2);
        EXPECT_NEAR(offsets[0], expectReference, 2);
        EXPECT_NEAR(offsets[1], expectCamera, 2);
    }
}

TEST_F(AudioSyncPlacementTest, SoundOnAnyOneChannelIsHeard)
{
    // The other camera 300 ms behind, heard on both channels of a stereo track.
    const Camera reference{"ref.mov", "pcm_s16le", "", -0.3, 0.0, 0.0, 2, {0, 1}};
    Make(reference);
    const Camera cases[] = {
        {"right.mov", "pcm_s16le", "", 0.0, 0.0, 0.0, 2, {1}},
        {"centre.mov", "pcm_s16le", "", 0.0, 0.0, 0.0, 6, {2}}, // 5.1: FL FR FC LFE BL BR
        {"centre.mp4", "aac", "", 0.0, 0.0, 0.0, 6, {2}},
    };
    for (const Camera& c : cases)
    {
        SCOPED_TRACE(c.name);
        Make(c);
        QList<int> offsets;
        QStringList errors;
        EXPECT_TRUE(Offsets({c, reference}, offsets, &errors)) << errors.join('\n').toStdString();
        EXPECT_EQ(offsets, (QList<int>{0, 300}));
        errors.clear();
        EXPECT_TRUE(Offsets({reference, c}, offsets, &errors)) << errors.join('\n').toStdString();
        EXPECT_EQ(offsets, (QList<int>{300, 0}));
    }

    // Silent on every channel: nothing to align, and the message says which video.
    const Camera silent{"silent.mov", "pcm_s16le", "", 0.0, 0.0, 0.0, 6, {}};
    const QString path = Make(silent);
    for (const std::vector<Camera>& pair : {std::vector<Camera>{silent, reference}, std::vector<Camera>{reference, silent}})
    {
        QList<int> offsets{9};
        QStringList errors;
        EXPECT_FALSE(Offsets(pair, offsets, &errors));
        EXPECT_EQ(offsets, QList<int>{9});
        EXPECT_EQ(errors, QStringList{QStringLiteral("No sound to synchronise in %1").arg(path)});
    }
}
}

// Every sound packet at its own time: a transport stream whose sound lost half a second
// on the way (its stamps kept) is silent there and in step after it, one whose stamps go
// back 0.2 s part-way drops the samples told twice, and a fragmented MP4 places its sound
// as the same recording written plainly. Clicks at 0.5 s and 3 s of the recording;
// ffprobe's packet times say where the sound resumes.
TEST(AudioSyncPackets, EverySoundPacketIsPlacedAtItsOwnTime)
{
    ScratchDir dir;
    const int rate = 48000;
    std::vector<int16_t> sound(size_t(4 * rate) * 2, 0);
    for (const double at : {0.5, 3.0})
        for (int i = 0; i < 400; ++i)
            for (int c = 0; c < 2; ++c)
                sound[(size_t(at * rate) + size_t(i)) * 2 + size_t(c)] = int16_t((i % 2 ? 1 : -1) * 20000 * (400 - i) / 400);
    const struct
    {
        const char* name;
        const char* output;
        bool gap;      // the sound of 1 to 1.5 s lost
        double back;   // seconds the stamps go back at 2 s
    } cases[] = {
        {"plain.mp4", "", false, 0.0},
        {"gap.ts", "-af aselect=not(between(t\\,1\\,1.5)) -f mpegts", true, 0.0},
        {"gap.mp4", "-af aselect=not(between(t\\,1\\,1.5))", true, 0.0},
        {"overlap.ts", "-af asetpts=if(gte(T\\,2)\\,PTS-0.2/TB\\,PTS) -f mpegts", false, 0.2},
        {"fragmented.mp4", "-movflags frag_keyframe+empty_moov", false, 0.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        VideoFixtures::Spec spec;
        spec.frames = 100;
        spec.audioCodec = "aac";
        spec.audio = sound;
        spec.extraOutputArgs = c.output;
        const QString path = dir.File(c.name);
        QString log;
        ASSERT_TRUE(VideoFixtures::Make(spec, path, &log)) << log.toStdString();
        if (c.gap || c.back > 0.0)
        {
            // The stamps jump by the half second lost, or go back.
            QString out;
            ASSERT_TRUE(VideoFixtures::Run("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                                       "packet=pts_time", "-of", "csv=p=0", path},
                                           &out));
            std::vector<double> times;
            for (const QString& line : out.split('\n', Qt::SkipEmptyParts))
                if (!line.section(',', 0, 0).trimmed().isEmpty())
                    times.push_back(line.section(',', 0, 0).toDouble());
            ASSERT_GT(times.size(), 2u);
            double jump = 0.0, back = 0.0;
            for (size_t k = 1; k < times.size(); ++k)
                jump = std::max(jump, times[k] - times[k - 1]), back = std::min(back, times[k] - times[k - 1]);
            if (c.gap)
                ASSERT_GT(jump, 0.45);
            else
                ASSERT_LT(back, -0.1);
        }
        EXPECT_NEAR(VideoFixtures::SoundSeconds(path), 4.0 - c.back, 0.03);
        int peak = 0;
        EXPECT_NEAR(VideoFixtures::LoudestAt(path, 0.2, 0.8), 0.5, 0.002);
        EXPECT_NEAR(VideoFixtures::LoudestAt(path, 2.3, 3.5, &peak), 3.0 - c.back, 0.002);
        EXPECT_GT(peak, 5000);
        if (c.gap)
        {
            VideoFixtures::LoudestAt(path, 1.05, 1.45, &peak);
            EXPECT_EQ(peak, 0);
        }
    }
}
