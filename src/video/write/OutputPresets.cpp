/*
 * Turns an XML list of codec presets into the table of output presets offered to the user, and
 * carries the user's changes and the render rules to and from the settings. Load keeps the preset
 * elements whose fields check out, and ReadSdkPresets picks the offered names that FFmpeg can
 * encode here. ReadOverrides lays stored values over a freshly built table, so whatever is not
 * stored follows the codec presets. WriteOverrides stores the same four values per preset, under
 * keys made from its name.
 */
#include "video/write/OutputPresets.h"

#include "DAzido/ZSettingsManager.h"
#include "video/VideoLibav.h"
#include "video/VideoModule.h"

#include <QtCore/QIODevice>
#include <QtCore/QStringList>
#include <QtCore/QXmlStreamReader>

namespace OutputPresetsDetail
{
// Accepts "25" (25/1) and "30000/1001"; refuses "", "25/0" and "1/2/3". Both parts must be
// positive, so callers can divide by den. num and den are overwritten even on failure, so they
// count only when the result is true.
bool ParseRate(const QString& text, int& num, int& den)
{
    const QStringList parts = text.trimmed().split('/');
    bool ok1 = false, ok2 = true;
    num = parts.value(0).toInt(&ok1);
    den = parts.size() == 2 ? parts[1].toInt(&ok2) : 1;
    return ok1 && ok2 && parts.size() <= 2 && num > 0 && den > 0;
}

QList<double> ParseRates(const QString& text)
{
    QList<double> rates;
    for (const QString& part : text.split(' ', Qt::SkipEmptyParts))
    {
        int num = 0, den = 1;
        // An unreadable part is skipped without spoiling the rest: "25 x 50" gives 25 and 50.
        if (ParseRate(part, num, den))
            rates.append(double(num) / double(den));
    }
    return rates;
}

// Exact comparison of doubles is enough here: equal fractions divide to the same value, so "50/2"
// and "25" are one entry. The first occurrence keeps its place.
void AppendDistinct(QList<double>& list, const QList<double>& rates)
{
    for (double r : rates)
        if (!list.contains(r))
            list.append(r);
}
} // namespace OutputPresetsDetail

bool VideoCodecPresets::Load(QIODevice& device, QList<VideoCodecPreset>& out)
{
    using namespace OutputPresetsDetail;
    out.clear();
    QXmlStreamReader xml(&device);
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("presets"))
        return false;
    while (xml.readNextStartElement())
    {
        if (xml.name() != QLatin1String("preset"))
        {
            // Without the skip, the next readNextStartElement would descend into this element's
            // children.
            xml.skipCurrentElement();
            continue;
        }
        const QXmlStreamAttributes a = xml.attributes();
        VideoCodecPreset p;
        bool ok = true;
        // A missing or non-numeric attribute clears ok but does not stop the parse: the element
        // must still be read to its end so that the reader stands at the next preset.
        auto integer = [&](const char* key) {
            bool good = false;
            const int v = a.value(QLatin1String(key)).toInt(&good);
            ok = ok && good;
            return v;
        };
        p.name = a.value(QLatin1String("name")).toString();
        const QString container = a.value(QLatin1String("container")).toString();
        const QString audio = a.value(QLatin1String("audio")).toString();
        p.container = container == QLatin1String("mpegts") ? VideoCodecPreset::Container::MpegTs
                                                           : VideoCodecPreset::Container::Mp4;
        p.audio = audio == QLatin1String("lpcm") ? VideoCodecPreset::Audio::Lpcm : VideoCodecPreset::Audio::Aac;
        // The two choices above fall back to Mp4 and Aac for unknown words; this check on the raw
        // text is what rejects them.
        ok = ok && (container == QLatin1String("mp4") || container == QLatin1String("mpegts"))
            && (audio == QLatin1String("aac") || audio == QLatin1String("lpcm"))
            && a.value(QLatin1String("video")) == QLatin1String("h264") && !p.name.isEmpty();
        p.profile = a.value(QLatin1String("profile")).toString();
        p.level = a.value(QLatin1String("level")).toString();
        p.width = integer("width");
        p.height = integer("height");
        ok = ok && ParseRate(a.value(QLatin1String("framerate")).toString(), p.rateNum, p.rateDen);
        p.pal = integer("pal");
        p.settings = integer("settings");
        p.gop = integer("gop");
        p.bframes = integer("bframes");
        p.videoBitrate = integer("videobitrate");
        p.videoMaxBitrate = integer("videomaxbitrate");
        p.vbvBuffer = integer("vbvbuffer");
        p.audioBitrate = integer("audiobitrate");
        // videomaxbitrate, vbvbuffer and audiobitrate must be present as integers, but zero passes
        // for them.
        ok = ok && p.width > 0 && p.height > 0 && p.videoBitrate > 0 && p.gop > 0 && p.bframes >= 0;
        while (xml.readNextStartElement())
        {
            if (xml.name() == QLatin1String("framerates"))
            {
                const bool isPal = xml.attributes().value(QLatin1String("standard")) == QLatin1String("pal");
                const QList<double> rates = ParseRates(xml.readElementText());
                // Several framerates elements of one standard add up. Whatever is not marked "pal"
                // goes to the NTSC list.
                AppendDistinct(isPal ? p.palRates : p.ntscRates, rates);
            }
            else
                xml.skipCurrentElement();
        }
        if (ok)
            out.append(p);
    }
    // Presets read before an XML error still count as a loaded file. A well-formed file with no
    // usable preset gives true and an empty list.
    return !xml.hasError() || !out.isEmpty();
}

int VideoCodecPresets::IndexOf(const QList<VideoCodecPreset>& list, const QString& name)
{
    for (qsizetype i = 0; i < list.size(); ++i)
        if (list[i].name == name)
            return int(i);
    return -1;
}

// Only looks the encoders and the muxer up by name; nothing is opened.
bool VideoCodecPresets::Encodable(const VideoCodecPreset& preset)
{
    const bool mp4 = preset.container == VideoCodecPreset::Container::Mp4;
    return avcodec_find_encoder_by_name("libx264")
        && avcodec_find_encoder_by_name(preset.audio == VideoCodecPreset::Audio::Aac ? "aac" : "pcm_bluray")
        && av_guess_format(mp4 ? "mp4" : "mpegts", nullptr, nullptr);
}

// These must match the name attributes of the presets exactly. They are also part of the settings
// keys, so renaming one detaches the values users have stored under it.
const char* const OutputPresets::Names[6] = {
    "H.264 Baseline", "H.264 Main", "H.264 High", "H.264 4K", "BD H.264 Low Resolution", "BD H.264 High Resolution",
};

OutputPresetTable OutputPresets::ReadSdkPresets(const QList<VideoCodecPreset>& codecPresets)
{
    OutputPresetTable table;
    for (const char* name : Names)
    {
        const int index = VideoCodecPresets::IndexOf(codecPresets, QString::fromLatin1(name));
        if (index < 0 || !VideoCodecPresets::Encodable(codecPresets[index]))
            continue;
        const VideoCodecPreset& c = codecPresets[index];
        OutputPreset p;
        p.name = c.name;
        p.standard = c.pal;
        p.framerate = c.Framerate();
        p.palFramerates = c.palRates;
        p.ntscFramerates = c.ntscRates;
        // A standard without a rate list takes the preset's own rate; otherwise the first listed
        // rate is its default.
        p.palFramerate = c.palRates.isEmpty() ? p.framerate : c.palRates.first();
        p.ntscFramerate = c.ntscRates.isEmpty() ? p.framerate : c.ntscRates.first();
        p.width = c.width;
        p.height = c.height;
        p.videoBitrate = {c.videoBitrate, c.videoMaxBitrate, c.vbvBuffer, 0};
        // Sound is coded at a constant rate: the presets give no maximum.
        p.audioBitrate = {c.audioBitrate, 0, 0, 0};
        p.settings = c.settings;
        table.append(p);
    }
    return table;
}

OutputPresetTable OutputPresets::ReadSdkPresets()
{
    return ReadSdkPresets(VideoModule::CodecPresets());
}

OutputPresetTable OutputPresets::Build()
{
    return ReadSdkPresets();
}

QString OutputPresets::KeyPrefix(const QString& name)
{
    return QStringLiteral("video/presets/") + name;
}

// Whatever the table held before is discarded. Without a store the plain codec presets remain.
void OutputPresets::ReadOverrides(OutputPresetTable& table, ZSettingsManager* store)
{
    table = Build();
    if (!store)
        return;
    ZSRFromZSettingsManager reader(store);
    for (OutputPreset& p : table)
    {
        const QString key = KeyPrefix(p.name);
        // The current value is passed as the default, so a missing key leaves the preset as built.
        p.framerate = reader.ReadDouble(key + "/framerate", p.framerate);
        p.standard = reader.ReadInt(key + "/standard", p.standard);
        p.videoBitrate[0] = reader.ReadInt(key + "/videobitrate", p.videoBitrate[0]);
        p.audioBitrate[0] = reader.ReadInt(key + "/audiobitrate", p.audioBitrate[0]);
    }
}

// Writes all four values even when the user changed none; from then on they take precedence over
// the codec presets in ReadOverrides.
void OutputPresets::WriteOverrides(const OutputPresetTable& table, ZSettingsManager* store)
{
    if (!store)
        return;
    for (const OutputPreset& p : table)
    {
        const QString key = KeyPrefix(p.name);
        store->setValue(key + "/framerate", p.framerate);
        store->setValue(key + "/standard", p.standard);
        store->setValue(key + "/videobitrate", p.videoBitrate[0]);
        store->setValue(key + "/audiobitrate", p.audioBitrate[0]);
    }
}

void VideoRules::Read(KernelSettingsReader& reader)
{
    *this = VideoRules();
    QString defaultText;
    // Built from the defaults just restored, before the list is cleared: "0;1;2;3;".
    for (int p : presets)
        defaultText += QString::number(p) + ';';
    const QString text = reader.ReadString(QStringLiteral("video/rules/presets"), defaultText);
    presets.clear();
    for (const QString& part : text.split(';'))
        if (!part.isEmpty())
            presets.append(part.toInt()); // not a number: 0
    framerate = reader.ReadInt(QStringLiteral("video/rules/framerate"), framerate);
    aspectRatio = reader.ReadInt(QStringLiteral("video/rules/aspectRatio"), aspectRatio);
    standard = reader.ReadInt(QStringLiteral("video/rules/standard"), standard);
}

// framerateCap is left out, and Read resets it to false along with the other defaults.
void VideoRules::Write(ZSettingsManager* store) const
{
    if (!store)
        return;
    QString text;
    for (int p : presets)
        text += QString::number(p) + ';';
    store->setValue(QStringLiteral("video/rules/presets"), text);
    store->setValue(QStringLiteral("video/rules/framerate"), framerate);
    store->setValue(QStringLiteral("video/rules/aspectRatio"), aspectRatio);
    store->setValue(QStringLiteral("video/rules/standard"), standard);
}
