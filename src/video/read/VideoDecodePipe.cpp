// The decode pipe: a source video opened, its streams listed, and a video stream
// enabled with the frame table its timing needs. The demuxer, the frame tables, the
// seek policy, the picture conversion and the sound each have a file of their own.
#include "video/read/VideoDecodePipeImpl.h"

#include <algorithm>

VideoDecodePipe::VideoDecodePipe() : m(std::make_unique<Impl>()) {}

VideoDecodePipe::~VideoDecodePipe() = default;

int VideoDecodePipe::Open(const QString& path)
{
    m = std::make_unique<Impl>();
    if (!m->frame || !m->audioFrame)
        return AVERROR(ENOMEM);
    const int status = VideoDecodePipeDetail::OpenInput(path, m->probe);
    if (status < 0)
        return status;
    m->path = path;
    for (unsigned i = 0; i < m->probe->nb_streams; ++i)
    {
        const AVStream* stream = m->probe->streams[i];
        if (VideoDecodePipeDetail::IsPicture(stream))
            m->videoStreams.push_back(int(i));
        else if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            m->audioStreams.push_back(int(i));
    }
    // The main picture is video stream 0: the one marked default where only some are
    // (a proxy beside the main track), else the largest, else the first. The others
    // follow in the file's order.
    std::vector<int>& streams = m->videoStreams;
    const auto marked = [&](int i) { return bool(m->probe->streams[i]->disposition & AV_DISPOSITION_DEFAULT); };
    const bool someMarked = std::any_of(streams.begin(), streams.end(), marked)
                         && !std::all_of(streams.begin(), streams.end(), marked);
    const auto area = [&](int i) {
        const AVCodecParameters* p = m->probe->streams[i]->codecpar;
        return int64_t(std::max(p->width, 0)) * int64_t(std::max(p->height, 0));
    };
    auto main = streams.begin();
    for (auto it = streams.begin(); it != streams.end(); ++it)
    {
        if (someMarked && marked(*it) != marked(*main))
        {
            if (marked(*it))
                main = it;
            continue;
        }
        if (area(*it) > area(*main))
            main = it;
    }
    if (main != streams.begin())
        std::rotate(streams.begin(), main, main + 1);
    // Sound tracks that decode come first: audio stream 0 is the one the program reads,
    // and a camera's second track serves where its first cannot be decoded.
    std::stable_partition(m->audioStreams.begin(), m->audioStreams.end(), [this](int i) {
        const AVStream* stream = m->probe->streams[i];
        if (stream->codecpar->sample_rate > VideoDecodePipeDetail::MaxSampleRate)
            return false;
        VideoLibav::CodecPtr codec;
        return VideoDecodePipeDetail::OpenDecoder(stream, 1, codec) == 0;
    });
    m->timings.assign(m->videoStreams.size(), Impl::Timing());
    return 0;
}

bool VideoDecodePipe::IsOpen() const { return bool(m->probe); }

int VideoDecodePipe::VideoStreamCount() const { return int(m->videoStreams.size()); }

int VideoDecodePipe::AudioStreamCount() const { return int(m->audioStreams.size()); }

int VideoDecodePipe::EnableVideo(int index, int threads)
{
    if (!m->probe)
        return VideoStatus::NotOpen;
    if (index < 0 || index >= VideoStreamCount())
        return VideoStatus::NoSuchStream;
    const AVStream* probed = m->probe->streams[m->videoStreams[size_t(index)]];
    if (m->TimingOf(index).lost)
        return VideoStatus::UnreadableFrames;
    if (!VideoDecodePipeDetail::UsableRate(m->TimingOf(index).rate))
        return VideoStatus::BadFrameRate;
    // Frames are found by timestamp, so steps follow the container's own timing.
    AVRational rate = VideoDecodePipeDetail::StreamRate(probed);
    // Where the file holds frames it never shows, the container's average counts them.
    if (rate.num <= 0 || rate.den <= 0 || m->TimingOf(index).hidden)
        rate = m->TimingOf(index).rate;
    if (probed->codecpar->width <= 0 || probed->codecpar->height <= 0)
        return VideoStatus::UnsupportedFormat;
    m->video.format.reset(); // a stream enabled again starts from the beginning
    m->video.probed = m->probe.get();
    const int status = m->video.Start(m->path, m->videoStreams[size_t(index)], threads > 0 ? threads : VideoDecoderThreads());
    if (status != 0)
        return status;
    m->videoIndex = index;
    const AVRational tb = m->video.Stream()->time_base;
    m->frameDuration = double(tb.den) * rate.den / (double(tb.num) * rate.num);
    if (!(m->frameDuration > 0.0))
        return VideoStatus::BadFrameRate;
    m->hasFrame = false;
    m->current = -1;
    m->firstPts = AV_NOPTS_VALUE;
    m->frameTimes.clear();
    m->framesByPosition.clear();
    m->seekPositions.clear();
    const VideoDecodePipeDetail::IndexSteps steps = VideoDecodePipeDetail::IndexStepsOf(m->video.Stream());
    if (steps == VideoDecodePipeDetail::IndexSteps::Broken)
    {
        m->video.codec.reset();
        return VideoStatus::UnreadableFrames;
    }
    // A transport stream has no index to tell its timing by: its packets tell it.
    if (steps == VideoDecodePipeDetail::IndexSteps::Uneven || m->TimingOf(index).tabled
        || avformat_index_get_entries_count(m->video.Stream()) == 0)
    {
        const VideoDecodePipeDetail::FrameTable& table = m->TableOf(m->videoStreams[size_t(index)]);
        m->frameTimes = table.times;
        if (table.restarted)
            m->seekPositions = table.positions;
        m->framesByPosition.reserve(table.positions.size());
        for (size_t k = 0; k < table.positions.size(); ++k)
            if (table.positions[k] >= 0)
                m->framesByPosition.emplace_back(table.positions[k], int64_t(k));
        std::sort(m->framesByPosition.begin(), m->framesByPosition.end());
        // A position that two packets claim tells nothing.
        std::vector<std::pair<int64_t, int64_t>> unique;
        unique.reserve(m->framesByPosition.size());
        for (size_t k = 0; k < m->framesByPosition.size(); ++k)
        {
            const int64_t pos = m->framesByPosition[k].first;
            const bool shared = (k > 0 && m->framesByPosition[k - 1].first == pos)
                             || (k + 1 < m->framesByPosition.size() && m->framesByPosition[k + 1].first == pos);
            if (!shared)
                unique.push_back(m->framesByPosition[k]);
        }
        m->framesByPosition = std::move(unique);
        if (!m->frameTimes.empty())
        {
            // Decoding starts at a keyframe, as the frames are counted.
            m->video.awaitKey = m->video.needsKey;
            if (steps == VideoDecodePipeDetail::IndexSteps::Even)
                m->timings[size_t(index)].count = int64_t(m->frameTimes.size());
        }
    }
    return 0;
}
