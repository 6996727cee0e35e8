#pragma once
// Synthetic test videos made with the ffmpeg program: every frame shows its index
// as eight large black or white blocks (they survive any compression) above a
// band of one known colour; sound is given sample by sample.

#include <QtCore/QString>

#include <cstdint>
#include <vector>

class ZImage;

namespace VideoFixtures
{
constexpr int Width = 128;
constexpr int Height = 96;
// The colour band under the index blocks.
constexpr int BandRed = 200;
constexpr int BandGreen = 100;
constexpr int BandBlue = 30;

struct Spec
{
    QString videoCodec = "libx264"; // "mjpeg", or empty for a file without picture
    int frames = 40;
    QString rate = "25";            // as ffmpeg takes it: "25", "30000/1001"
    int width = Width;
    int height = Height;
    int keyint = 12;
    int bframes = 2;
    QString audioCodec;             // "aac", "pcm_s16le"; empty for no sound
    int sampleRate = 48000;
    int channels = 2;
    std::vector<int16_t> audio;     // interleaved; empty with a codec: silence as long as the video
    QString extraOutputArgs;        // e.g. "-f mpegts"
    // Seconds by which the pictures or the sound start later in the file (ffmpeg's
    // -itsoffset on that input; the pictures' in a stream copy of the encoded file), as
    // cameras that start one of them late write them.
    double videoDelay = 0.0;
    double audioDelay = 0.0;
    int firstIndex = 0;             // the index shown by the first frame
};

// RGB24 pixels of frame `index` at width x height.
std::vector<uint8_t> FramePixels(int index, int width = Width, int height = Height);
// Writes the video; false (with ffmpeg's output in log) when ffmpeg failed.
bool Make(const Spec& spec, const QString& path, QString* log = nullptr);
// The index shown by a decoded RGB frame of the fixture layout, -1 when unreadable.
int FrameIndex(const ZImage& image);
// Mean of each colour of the band under the index blocks.
void BandColour(const ZImage& image, double& red, double& green, double& blue);
// Seconds into the sound of a video (audio stream 0, first channel) of its loudest
// sample within [from, to) seconds; -1 without sound. peak: that sample's magnitude.
double LoudestAt(const QString& path, double from, double to, int* peak = nullptr);
// Seconds of sound decoded from audio stream 0 of a video, -1 when it has none.
double SoundSeconds(const QString& path);
// Writes mono 16-bit PCM sound as a WAV file.
bool WriteWav(const QString& path, const std::vector<int16_t>& samples, int sampleRate);
// `world` (unit scale) as a camera started `lateFrames` frames after the first hears it:
// `seconds` from that start, at its own gain, with a little hiss of its own.
std::vector<int16_t> HeardSound(const std::vector<double>& world, double seconds, int sampleRate, int fps,
                                int lateFrames, double gain, unsigned hissSeed);
// A still picture filmed as an H.264 video of `seconds` at `fps`, with the sound of a WAV
// file when one is given. False (with ffmpeg's output in log) when ffmpeg failed.
bool FilmStill(const QString& still, double seconds, int fps, const QString& path, const QString& wav = QString(),
               const QString& audioCodec = QStringLiteral("aac"), QString* log = nullptr);
// ffprobe's reading of a file: the start time of audio stream 0 minus that of video
// stream 0, in seconds; NaN when either is missing.
double ProbedSoundLead(const QString& path);
// Audio stream 0 decoded by the ffmpeg program, mixed to mono at `sampleRate` (its own
// first sample first); empty when it fails.
std::vector<int16_t> DecodedSound(const QString& path, int sampleRate);
// Runs a program; true on exit code 0. Output (both channels) into out.
bool Run(const QString& program, const QStringList& args, QString* out = nullptr, int timeoutMs = 120000);
}
