#include "video/write/VideoWriter.h"

#include "DAzido/SaveFile.h"
#include "DAzido/ZException.h"
#include "ZImage/ZImage.h"
#include "ZImage/cache/ZImageCached.h"
#include "video/write/Mp4IndexRelocation.h"
#include "video/write/VideoEncodePipe.h"
#include "video/VideoModule.h"
#include "video/read/VideoReader.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace VideoWriterDetail
{
// The reason of a failed write: a system error (a full disk) in the user's language.
QString Reason(int status, const QString& text)
{
    // FFmpeg gives a system error e as the status -e.
    return status < 0 && status > -4096 ? SaveFile::SystemErrorText(-status) : text;
}
} // namespace VideoWriterDetail

VideoWriter::VideoWriter() = default;

VideoWriter::~VideoWriter()
{
    Discard();
}

void VideoWriter::Discard()
{
    m_encoder.reset();
    if (!m_partName.isEmpty())
        QFile::remove(m_partName);
    m_partName.clear();
    ReleasePart();
}

void VideoWriter::ReleasePart()
{
    if (m_partLock >= 0)
        ::close(m_partLock);
    m_partLock = -1;
}

bool VideoWriter::Fail(const QString& text)
{
    Error(text);
    return false;
}

VideoOutputPlan VideoWriter::PlanOutput(const OutputPresetTable& table, const VideoRules& rules, int w, int h,
                                        float r, int standard)
{
    VideoOutputPlan plan;
    // Rules may name presets that the table no longer has (a preset the codec
    // layer could not read): those numbers are skipped.
    QList<int> presets;
    for (int p : rules.presets)
        if (p >= 0 && p < table.size())
            presets.append(p);
    if (presets.isEmpty())
    {
        plan.error = ZTr("VideoWriter", "No valid output preset");
        return plan;
    }
    if (w <= 0 || h <= 0)
    {
        plan.error = ZTr("VideoWriter", "Invalid output size %1 x %2").arg(w).arg(h);
        return plan;
    }
    // Among all but the last, the last listed preset that holds the size wins;
    // otherwise the last one, untested.
    int p = presets.last();
    for (qsizetype i = 0; i + 1 < presets.size(); ++i)
        if (table[presets[i]].width >= w && table[presets[i]].height >= h)
            p = presets[i];
    const OutputPreset& preset = table[p];
    const int pw = preset.width;
    const int ph = preset.height;
    double aspect = double(w) / double(h);
    switch (rules.aspectRatio)
    {
    case 0:
        w = std::min(w, pw);
        h = std::min(h, ph);
        break;
    case 1:
    {
        const int64_t scaled = int64_t(ph) * w / h;
        if (scaled <= pw)
        {
            w = int(scaled);
            h = ph;
        }
        else
        {
            h = int(int64_t(pw) * h / w);
            w = pw;
        }
        aspect = double(w) / double(h);
        break;
    }
    case 2:
        w = std::min(w, pw);
        h = std::min(h, ph);
        aspect = double(w) / double(h);
        break;
    default:
        break;
    }
    // 4:2:0 pictures need even sizes; interlaced ones code each field as a 4:2:0
    // picture of half the height, so their height is a multiple of 4.
    w &= ~1;
    h &= preset.settings == 1 ? ~3 : ~1;
    if (w < 2 || h < 2)
    {
        plan.error = ZTr("VideoWriter", "Invalid output size %1 x %2").arg(w).arg(h);
        return plan;
    }
    plan.pal = rules.standard == 0 ? standard : preset.standard;
    const float asked = r;
    if (rules.framerate == 0)
    {
        // The caller's standard chooses the list, even when the rule took the preset's.
        const QList<double>& candidates = standard != 0 ? preset.palFramerates : preset.ntscFramerates;
        float best = FLT_MAX;
        for (double c : candidates)
            if (double(std::fabs(best - r)) > std::fabs(c - double(r)))
                best = float(c);
        if (!candidates.isEmpty())
            r = best;
    }
    else
    {
        // The encoder runs at the preset's rate; frames and sound must be timed by it.
        // With the cap a slower source keeps its own rate.
        r = float(preset.framerate);
        if (rules.framerateCap)
            r = std::min(asked, r);
    }
    plan.ok = true;
    plan.preset = p;
    plan.width = w;
    plan.height = h;
    plan.aspect = aspect;
    plan.framerate = r;
    return plan;
}

bool VideoWriter::Open(const QString& file, int& width, int& height, float& framerate, int standard, int,
                       VideoReader* soundSource, const VideoRules& rules)
{
    Discard();
    m_fileName = file;
    m_sound = nullptr;
    const QString cannot = ZTr("VideoWriter", "Can't create encoding pipe for %1").arg(file);
    if (soundSource && soundSource->Pipe() && soundSource->HasAudioStream(0))
    {
        soundSource->ForwardErrors(this);
        const int status = soundSource->Pipe()->EnableAudio(0);
        if (status == 0)
            m_sound = soundSource;
        else
            Error(VideoCodecErrorText(status));
    }
    const OutputPresetTable* table = VideoModule::PresetTable();
    if (!table)
        return Fail(cannot);
    m_plan = PlanOutput(*table, rules, width, height, framerate, standard);
    if (!m_plan.ok)
        return Fail(m_plan.error);
    const OutputPreset& preset = (*table)[m_plan.preset];
    const QList<VideoCodecPreset>& codecPresets = VideoModule::CodecPresets();
    const int codecIndex = VideoCodecPresets::IndexOf(codecPresets, preset.name);
    if (codecIndex < 0)
        return Fail(ZTr("VideoWriter", "Unknown output preset %1").arg(preset.name));
    const VideoCodecPreset& codec = codecPresets[codecIndex];
    if (!VideoRateFraction(m_plan.framerate, m_rateNum, m_rateDen))
        return Fail(ZTr("VideoWriter", "Invalid frame rate %1").arg(m_plan.framerate));

    VideoEncodeSettings s;
    m_mp4 = codec.container == VideoCodecPreset::Container::Mp4;
    s.container = m_mp4 ? VideoEncodeSettings::Container::Mp4 : VideoEncodeSettings::Container::BluRayTs;
    s.width = m_plan.width;
    s.height = m_plan.height;
    s.rateNum = m_rateNum;
    s.rateDen = m_rateDen;
    s.displayAspect = m_plan.aspect;
    s.profile = codec.profile;
    s.level = codec.level;
    s.gop = codec.gop;
    s.bframes = codec.bframes;
    s.interlaced = preset.settings == 1;
    s.bitrate = std::max(preset.videoBitrate[0], 1);
    s.maxBitrate = std::max(preset.videoBitrate[1], s.bitrate);
    s.bufferSize = preset.videoBitrate[2] > 0 ? preset.videoBitrate[2] : 2 * s.maxBitrate;
    s.lowerPriority = EncoderPriorityDrop;
    if (m_sound)
    {
        VideoDecodePipe* pipe = m_sound->Pipe();
        s.audio = codec.audio == VideoCodecPreset::Audio::Aac ? VideoEncodeSettings::Audio::Aac
                                                              : VideoEncodeSettings::Audio::Lpcm;
        s.sampleRate = pipe->OutputSampleRate();
        s.channels = pipe->OutputChannels();
        s.audioBitrate = preset.audioBitrate[0];
    }

    // The file grows under a short name of its own beside the output, held locked while
    // it does; what an earlier render of this output left when it was killed goes first.
    const QString absolute = QFileInfo(file).absoluteFilePath();
    SaveFile::RemoveStaleTemporaries(absolute);
    m_partLock = SaveFile::CreateTemporary(absolute, m_partName);
    if (m_partLock < 0)
    {
        m_partName.clear();
        return Fail(cannot + ": " + SaveFile::SystemErrorText(errno));
    }
    s.path = m_partName;
    m_encoder = std::make_unique<VideoEncodePipe>();
    const int status = m_encoder->Open(s);
    if (status != 0)
    {
        const QString reason = VideoWriterDetail::Reason(status, VideoCodecErrorText(status));
        Discard();
        return Fail(cannot + ": " + reason);
    }
    m_sampleRate = s.sampleRate;
    m_writeFailed = false;
    m_framesWritten = 0;
    m_samplesWritten = 0;
    width = m_plan.width;
    height = m_plan.height;
    framerate = m_plan.framerate;
    return true;
}

bool VideoWriter::WriteFrame(const ZImage& image)
{
    if (!m_encoder)
        return Fail(ZTr("VideoWriter", "The video is not open"));
    if (image.IsEmpty() || image.BitsPerComponent() != 8 || (image.Components() != 3 && image.Components() != 4)
        || image.Width() != m_plan.width || image.Height() != m_plan.height)
        return Fail(ZTr("VideoWriter", "Invalid frame for %1").arg(m_fileName));
    int status = m_encoder->WriteFrame(image.Data(), image.BytesPerPixel(), image.BytesPerLine());
    if (status != 0)
    {
        m_writeFailed = true;
        return Fail(WriteError(status));
    }
    ++m_framesWritten;
    if (m_sound)
    {
        // Sound up to the end of the frames written so far, placed at its due
        // sample: a short read leaves silence instead of shifting later sound.
        const int64_t due = VideoSamplesForFrames(m_framesWritten, m_rateNum, m_rateDen, m_sampleRate);
        int64_t position = m_samplesWritten;
        while (position < due)
        {
            const int got = m_sound->ReadAudio(int(std::min<int64_t>(due - position, 1 << 16)));
            if (got < 1)
                break;
            status = m_encoder->WriteSamples(m_sound->PcmData(), got, position);
            if (status != 0)
            {
                m_writeFailed = true;
                return Fail(WriteError(status));
            }
            position += got;
        }
        m_samplesWritten = due;
    }
    return true;
}

QString VideoWriter::WriteError(int status) const
{
    // Said with the output's name: the text goes to the user as it is.
    return ZTr("VideoWriter", "Cannot write %1: %2")
        .arg(QDir::toNativeSeparators(m_fileName), VideoWriterDetail::Reason(status, m_encoder->Error()));
}

void VideoWriter::FrameRate(int& num, int& den) const
{
    num = m_rateNum;
    den = m_rateDen;
}

bool VideoWriter::WriteFrameCached(ZImageCached& image)
{
    ZImage* locked = nullptr;
    try
    {
        locked = image.Lock(false);
    }
    ZCATCH_AND_REPORT(this)
    if (!locked)
        return false;
    const bool ok = WriteFrame(*locked);
    image.Unlock();
    return ok;
}

bool VideoWriter::MoveMoovToFront()
{
    QString message;
    const Mp4IndexRelocation::Outcome outcome = Mp4IndexRelocation::MoveMoovToFront(m_fileName, &message);
    if (outcome == Mp4IndexRelocation::Outcome::Failed)
        Error(message);
    return outcome == Mp4IndexRelocation::Outcome::Moved;
}

bool VideoWriter::Close(const QString& target)
{
    if (!m_encoder)
        return false;
    if (!target.isEmpty())
        m_fileName = target;
    // Sound that ran out before the picture (a short source) is padded with silence,
    // so both tracks last as long as the frames written.
    if (m_sound)
        m_encoder->WriteSamples(nullptr, 0, m_samplesWritten);
    const int status = m_encoder->Finish();
    if (status != 0)
    {
        const QString message = WriteError(status);
        Discard();
        // A write that failed on the way has said why already.
        return m_writeFailed ? false : Fail(message);
    }
    m_encoder.reset();
    if (m_mp4)
    {
        // Before the rename, so the output appears with its index in front.
        QString message;
        if (Mp4IndexRelocation::MoveMoovToFront(m_partName, &message, m_fileName) == Mp4IndexRelocation::Outcome::Failed)
            Error(message);
    }
    // The temporary file is private (0600); the video gets the permissions of the file
    // it replaces, or what the umask gives a new file, as every file the program writes.
    const QByteArray part = QFile::encodeName(m_partName);
    const QByteArray output = QFile::encodeName(m_fileName);
    struct stat old;
    const mode_t mode = ::stat(output.constData(), &old) == 0 ? (old.st_mode & 07777) : mode_t(SaveFile::NewFileMode());
    (void)::chmod(part.constData(), mode);
    // rename() replaces an existing output atomically.
    if (std::rename(part.constData(), output.constData()) != 0)
    {
        const int e = errno;
        Discard();
        return Fail(ZTr("VideoWriter", "Cannot write %1: %2")
                        .arg(QDir::toNativeSeparators(m_fileName), SaveFile::SystemErrorText(e)));
    }
    m_partName.clear();
    ReleasePart();
    return true;
}
