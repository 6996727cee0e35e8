#pragma once
// Encoding presets and the rules that pick one for a render.
//
// VideoCodecPreset: one preset of the presets resource, as the encoder takes it.
// OutputPreset: the user-facing record of one of the six offered presets (size,
// standard, frame rates, bitrates), with its settings keys
// "video/presets/<name>/framerate|standard|videobitrate|audiobitrate".
// VideoRules: which presets a render may use and how the output's standard, frame
// rate and size follow the source ("video/rules/...").
//
// All of it is read and changed on the GUI thread; the writer copies what it needs.

#include <QtCore/QList>
#include <QtCore/QString>

#include <array>

class QIODevice;
class ZSettingsManager;
class KernelSettingsReader;

struct VideoCodecPreset
{
    enum class Container { Mp4, MpegTs };
    enum class Audio { Aac, Lpcm };

    QString name;
    Container container = Container::Mp4;
    QString profile;        // x264 profile: baseline, main, high
    QString level;          // e.g. "4.1"
    int width = 0;
    int height = 0;
    int rateNum = 25;       // the preset's frame rate as a fraction
    int rateDen = 1;
    int pal = 1;            // standard: non-zero PAL, 0 NTSC
    int settings = 0;       // 1: interlaced pictures
    int gop = 25;
    int bframes = 2;
    int videoBitrate = 0;   // bit/s
    int videoMaxBitrate = 0;
    int vbvBuffer = 0;      // bits
    Audio audio = Audio::Aac;
    int audioBitrate = 0;
    QList<double> palRates;   // allowed frame rates per standard, in file order
    QList<double> ntscRates;

    double Framerate() const { return double(rateNum) / double(rateDen); }
};

namespace VideoCodecPresets
{
// Presets of an XML presets file, in file order; presets with missing or broken
// fields are left out. False (empty list) when the file is not a presets file.
bool Load(QIODevice& device, QList<VideoCodecPreset>& out);
// Index of the named preset, -1 when absent.
int IndexOf(const QList<VideoCodecPreset>& list, const QString& name);
// True when this FFmpeg build has the encoders and muxer the preset needs.
bool Encodable(const VideoCodecPreset& preset);
}

struct OutputPreset
{
    QString name;
    int standard = 1;
    double framerate = 25.0;
    double palFramerate = 25.0;
    double ntscFramerate = 30000.0 / 1001.0;
    QList<double> palFramerates;
    QList<double> ntscFramerates;
    int width = 0;
    int height = 0;
    // Target, maximum, buffer, spare; the first is the one the user edits.
    std::array<int, 4> videoBitrate{};
    std::array<int, 4> audioBitrate{};
    int settings = 0;

    bool operator==(const OutputPreset&) const = default;
};

using OutputPresetTable = QList<OutputPreset>;

namespace OutputPresets
{
// The six offered presets, in order; a preset the codec list lacks (or cannot
// encode) is left out and the later ones move up.
extern const char* const Names[6];
OutputPresetTable ReadSdkPresets(const QList<VideoCodecPreset>& codecPresets);
// From the video module's codec presets.
OutputPresetTable ReadSdkPresets();
OutputPresetTable Build();
// Rebuilds the table from the codec presets, then applies the user's values.
void ReadOverrides(OutputPresetTable& table, ZSettingsManager* store);
void WriteOverrides(const OutputPresetTable& table, ZSettingsManager* store);
QString KeyPrefix(const QString& name);
}

class VideoRules
{
public:
    VideoRules() = default;
    void Read(KernelSettingsReader& reader);
    void Write(ZSettingsManager* store) const;

    QList<int> presets{0, 1, 2, 3};
    int standard = 0;
    int framerate = 0;
    int aspectRatio = 0;
    bool framerateCap = false; // not stored

    bool operator==(const VideoRules&) const = default;
};
