// The sound of a source video: its own demuxer and decoder, resampled to 16-bit
// interleaved samples on the output's time line, and where it starts against the
// pictures (the sound lead).
#include "video/read/VideoDecodePipeImpl.h"

#include <algorithm>
#include <cstdlib>

int VideoDecodePipe::Impl::ConfigureResampler()
{
    const AVCodecContext* c = audio.codec.get();
    outRate = wantedRate > 0 ? wantedRate : c->sample_rate;
    outChannels = wantedChannels > 0 ? wantedChannels : c->ch_layout.nb_channels;
    int status = 0;
    if (c->sample_rate > VideoDecodePipeDetail::MaxSampleRate || outRate > VideoDecodePipeDetail::MaxSampleRate)
        status = VideoStatus::BadSampleRate;
    else if (outRate <= 0 || outChannels <= 0 || c->sample_rate <= 0 || c->ch_layout.nb_channels <= 0)
        status = VideoStatus::UnsupportedFormat;
    else
        status = BuildResampler(c->ch_layout, c->sample_fmt, c->sample_rate);
    if (status != 0)
    {
        // No output format: nothing is handed out, not even silence.
        outRate = 0;
        outChannels = 0;
    }
    return status;
}

int VideoDecodePipe::Impl::BuildResampler(const AVChannelLayout& layout, int format, int rate)
{
    swr.reset();
    av_channel_layout_uninit(&swrInput.layout);
    swrInput.format = -1;
    swrInput.rate = 0;
    if (rate <= 0 || rate > VideoDecodePipeDetail::MaxSampleRate || layout.nb_channels <= 0 || format < 0)
        return VideoStatus::UnsupportedFormat;
    AVChannelLayout outLayout{};
    av_channel_layout_default(&outLayout, outChannels);
    // Streams without channel positions (plain PCM) get the usual ones. A copy frees
    // what its target held first, so the target starts empty.
    AVChannelLayout inLayout{};
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&inLayout, layout.nb_channels);
    else if (av_channel_layout_copy(&inLayout, &layout) < 0)
        return AVERROR(ENOMEM);
    SwrContext* context = nullptr;
    int status = swr_alloc_set_opts2(&context, &outLayout, AV_SAMPLE_FMT_S16, outRate, &inLayout,
                                     AVSampleFormat(format), rate, 0, nullptr);
    av_channel_layout_uninit(&outLayout);
    av_channel_layout_uninit(&inLayout);
    if (status < 0)
        return status;
    swr.reset(context);
    status = swr_init(context);
    if (status < 0)
    {
        swr.reset();
        return status;
    }
    if (av_channel_layout_copy(&swrInput.layout, &layout) < 0)
    {
        swr.reset();
        return AVERROR(ENOMEM);
    }
    swrInput.format = format;
    swrInput.rate = rate;
    return 0;
}

bool VideoDecodePipe::Impl::FitResampler(const AVFrame* f)
{
    if (swr && f->format == swrInput.format && f->sample_rate == swrInput.rate
        && av_channel_layout_compare(&f->ch_layout, &swrInput.layout) == 0)
        return true;
    // The samples of the old format come first; the sound goes on in the output's.
    AppendConverted(nullptr, 0);
    return BuildResampler(f->ch_layout, f->format, f->sample_rate) == 0;
}

void VideoDecodePipe::Impl::Compact()
{
    if (fifoOffset > 0 && fifoOffset * 2 > fifo.size() / size_t(std::max(outChannels, 1)))
    {
        fifo.erase(fifo.begin(), fifo.begin() + std::ptrdiff_t(fifoOffset * size_t(outChannels)));
        fifoStart += int64_t(fifoOffset);
        fifoOffset = 0;
    }
}

bool VideoDecodePipe::Impl::PullAudio()
{
    if (audioEnded)
        return false;
    const int status = audio.Decode(audioFrame.get());
    if (status != 0)
    {
        audioEnded = true;
        // What the resampler still holds.
        AppendConverted(nullptr, 0);
        return FifoFrames() > 0;
    }
    if (!FitResampler(audioFrame.get()))
    {
        // Left out: its time stays silent where the next frame's stamp says so.
        av_frame_unref(audioFrame.get());
        return true;
    }
    if (fifoStart < 0)
    {
        // First frame after a seek: place it on the output time line.
        const int64_t ts = audioFrame->best_effort_timestamp;
        const AVRational tb = audio.Stream()->time_base;
        int64_t position = nextSample;
        if (ts != AV_NOPTS_VALUE)
        {
            position = av_rescale_q(ts - audioStart, tb, AVRational{1, outRate});
            // Past a join, by the stamps the pictures were moved by there.
            int64_t pictures = 0;
            if (audioFrame->pkt_pos >= 0 && PictureShiftAt(audioFrame->pkt_pos, pictures))
            {
                audioShift = pictures;
                position += pictures;
            }
        }
        fifo.clear();
        fifoOffset = 0;
        if (position > nextSample)
        {
            // The stream starts later than asked: silence up to its first sample,
            // at most ten seconds of it.
            const int64_t gap = std::min<int64_t>(position - nextSample, int64_t(outRate) * 10);
            fifo.assign(size_t(gap) * size_t(outChannels), 0);
            position = nextSample;
        }
        fifoStart = position;
    }
    else if (audioFrame->best_effort_timestamp != AV_NOPTS_VALUE)
    {
        // Every later frame at its own time too: a gap in the stamps (sound lost on the
        // way) is silence, and where frames overlap the samples told twice are dropped.
        int64_t position = av_rescale_q(audioFrame->best_effort_timestamp - audioStart, audio.Stream()->time_base,
                                        AVRational{1, outRate}) + audioShift;
        const int64_t tolerance = std::max(outRate / 200, 1); // 5 ms of rounded stamps
        // Where this frame's first sample lands as things stand: after the fifo and what
        // the resampler still holds.
        const int64_t expected =
            fifoStart + int64_t(fifo.size() / size_t(outChannels)) + swr_get_delay(swr.get(), outRate);
        // Stamps that go back more than a second, or (where the format allows it) jump
        // on more than ten, start again (recordings joined): the sound runs on.
        const bool discontinuous = audio.format->iformat && (audio.format->iformat->flags & AVFMT_TS_DISCONT);
        const bool restart = expected - position > int64_t(outRate)
                          || (discontinuous && position - expected > int64_t(outRate) * 10);
        if (restart)
        {
            // In step with the pictures where theirs were moved at this point of the
            // file; else straight on.
            int64_t pictures = 0;
            const int64_t raw = position - audioShift;
            if (audioFrame->pkt_pos >= 0 && PictureShiftAt(audioFrame->pkt_pos, pictures)
                && std::llabs(raw + pictures - expected) <= int64_t(outRate))
                audioShift = pictures;
            else
                audioShift += expected - position;
            position = raw + audioShift;
        }
        if (position - expected > tolerance)
        {
            // What the resampler holds comes before the gap.
            AppendConverted(nullptr, 0);
            const int64_t held = fifoStart + int64_t(fifo.size() / size_t(outChannels));
            const int64_t gap = std::min<int64_t>(position - held, int64_t(outRate) * 10);
            if (gap > 0)
                fifo.insert(fifo.end(), size_t(gap) * size_t(outChannels), 0);
        }
        else if (expected - position > tolerance)
        {
            const size_t before = fifo.size();
            AppendConverted(const_cast<const uint8_t**>(audioFrame->extended_data), audioFrame->nb_samples);
            av_frame_unref(audioFrame.get());
            const size_t added = (fifo.size() - before) / size_t(outChannels);
            const size_t overlap = size_t(std::min<int64_t>(expected - position, int64_t(added)));
            fifo.erase(fifo.begin() + std::ptrdiff_t(before),
                       fifo.begin() + std::ptrdiff_t(before + overlap * size_t(outChannels)));
            return true;
        }
    }
    AppendConverted(const_cast<const uint8_t**>(audioFrame->extended_data), audioFrame->nb_samples);
    av_frame_unref(audioFrame.get());
    return true;
}

bool VideoDecodePipe::Impl::PictureShiftAt(int64_t position, int64_t& samples) const
{
    for (const auto& [stream, table] : tables)
    {
        (void)stream;
        if (table.restarts.empty() || table.timeBase.num <= 0 || table.timeBase.den <= 0)
            continue;
        int64_t shift = 0;
        bool found = false;
        for (const auto& [from, by] : table.restarts)
            if (from <= position)
                shift = by, found = true;
        if (!found)
            continue;
        samples = av_rescale_q(shift, table.timeBase, AVRational{1, outRate});
        return true;
    }
    return false;
}

void VideoDecodePipe::Impl::AppendConverted(const uint8_t** data, int samples)
{
    if (!swr)
        return;
    const int room = swr_get_out_samples(swr.get(), samples);
    if (room <= 0)
        return;
    const size_t old = fifo.size();
    fifo.resize(old + size_t(room) * size_t(outChannels));
    uint8_t* out = reinterpret_cast<uint8_t*>(fifo.data() + old);
    const int got = swr_convert(swr.get(), &out, room, data, samples);
    fifo.resize(old + size_t(std::max(got, 0)) * size_t(outChannels));
}

void VideoDecodePipe::Impl::DropBefore()
{
    if (fifoStart < 0)
        return;
    const int64_t head = fifoStart + int64_t(fifoOffset);
    if (head < nextSample)
    {
        const size_t drop = size_t(std::min<int64_t>(nextSample - head, int64_t(FifoFrames())));
        fifoOffset += drop;
    }
}

int VideoDecodePipe::EnableAudio(int index)
{
    if (!m->probe)
        return VideoStatus::NotOpen;
    if (index < 0 || index >= AudioStreamCount())
        return VideoStatus::NoSuchStream;
    if (m->audioIndex == index && m->audio.codec)
        return 0;
    m->audio.codec.reset();
    m->audioIndex = -1;
    m->audio.probeOnly = AVMEDIA_TYPE_AUDIO;
    int status = m->audio.Start(m->path, m->audioStreams[size_t(index)], 1);
    if (status != 0)
        return status;
    status = m->ConfigureResampler();
    if (status != 0)
    {
        m->audio.codec.reset();
        return status;
    }
    const AVStream* stream = m->audio.Stream();
    m->audioStart = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    m->audioIndex = index;
    m->nextSample = 0;
    m->fifoStart = -1;
    m->fifo.clear();
    m->fifoOffset = 0;
    m->audioShift = 0;
    m->audioEnded = false;
    return 0;
}

int64_t VideoDecodePipe::AudioLead(int videoIndex, int audioIndex, int sampleRate) const
{
    if (!m->probe || videoIndex < 0 || videoIndex >= VideoStreamCount() || audioIndex < 0
        || audioIndex >= AudioStreamCount() || sampleRate <= 0)
        return 0;
    const AVStream* video = m->probe->streams[m->videoStreams[size_t(videoIndex)]];
    const AVStream* audio = m->probe->streams[m->audioStreams[size_t(audioIndex)]];
    if (video->start_time == AV_NOPTS_VALUE || audio->start_time == AV_NOPTS_VALUE)
        return 0;
    // Each start in its own time base, to the nearest sample.
    const AVRational sample{1, sampleRate};
    const int64_t a = av_rescale_q(audio->start_time, audio->time_base, sample);
    int64_t v = av_rescale_q(video->start_time, video->time_base, sample);
    // A stream without an index (a transport stream) that starts within a group of
    // pictures (its head lost, a loop recording) shows first the keyframe that follows
    // the pictures that cannot be decoded: the sound is placed against that one.
    const auto table = m->tables.find(m->videoStreams[size_t(videoIndex)]);
    if (table != m->tables.end() && !table->second.times.empty() && table->second.timeBase.num > 0
        && table->second.timeBase.den > 0 && avformat_index_get_entries_count(video) == 0)
        v = std::max(v, av_rescale_q(table->second.times.front(), table->second.timeBase, sample));
    // Starts a day or more apart are damage, not a camera: taken as starting together.
    const int64_t day = int64_t(sampleRate) * 86400;
    if (a <= -day || a >= day || v <= -day || v >= day || a - v <= -day || a - v >= day)
        return 0;
    return a - v;
}

int VideoDecodePipe::AudioSampleRate(int index) const
{
    if (!m->probe || index < 0 || index >= AudioStreamCount())
        return 0;
    return m->probe->streams[m->audioStreams[size_t(index)]]->codecpar->sample_rate;
}

int VideoDecodePipe::AudioChannels(int index) const
{
    if (!m->probe || index < 0 || index >= AudioStreamCount())
        return 0;
    return m->probe->streams[m->audioStreams[size_t(index)]]->codecpar->ch_layout.nb_channels;
}

void VideoDecodePipe::SetAudioOutput(int sampleRate, int channels)
{
    m->wantedRate = std::max(sampleRate, 0);
    m->wantedChannels = std::clamp(channels, 0, 64);
    if (m->audio.codec && m->outRate > 0)
    {
        // Same moment, counted at the new rate.
        const int64_t position = av_rescale(m->nextSample, m->wantedRate > 0 ? m->wantedRate : m->audio.codec->sample_rate,
                                            m->outRate);
        m->outRate = 0; // forces the resampler to be rebuilt
        SeekAudio(position);
    }
}

int VideoDecodePipe::OutputSampleRate() const { return m->outRate; }

int VideoDecodePipe::OutputChannels() const { return m->outChannels; }

int VideoDecodePipe::SeekAudio(int64_t sample)
{
    if (!m->audio.codec)
        return VideoStatus::NotOpen;
    sample = std::max<int64_t>(sample, 0);
    const bool reformat = m->outRate == 0 || (m->wantedRate > 0 && m->wantedRate != m->outRate)
        || (m->wantedChannels > 0 && m->wantedChannels != m->outChannels);
    if (!reformat && m->fifoStart >= 0)
    {
        const int64_t head = m->fifoStart + int64_t(m->fifoOffset);
        if (sample >= head && sample <= head + int64_t(m->FifoFrames()) + m->outRate)
        {
            // Close ahead: read on instead of seeking.
            m->nextSample = sample;
            m->DropBefore();
            return 0;
        }
    }
    int status = m->ConfigureResampler();
    if (status != 0)
        return status;
    const int64_t target = m->audioStart + av_rescale_q(sample, AVRational{1, m->outRate}, m->audio.Stream()->time_base);
    // Joined recordings: the stamps do not find the place in the file, the pictures'
    // packets do (a second early, as sound and pictures are interleaved loosely).
    const VideoDecodePipeDetail::FrameTable* joined = nullptr;
    for (const auto& [stream, table] : m->tables)
        if (!table.restarts.empty() && !table.times.empty() && table.timeBase.num > 0 && table.timeBase.den > 0)
            joined = &table, (void)stream;
    status = -1;
    if (joined)
    {
        const int64_t wanted = av_rescale_q(target, m->audio.Stream()->time_base, joined->timeBase)
                             - av_rescale_q(1, AVRational{1, 1}, joined->timeBase);
        const auto after = std::upper_bound(joined->times.begin(), joined->times.end(), wanted);
        const size_t k = after == joined->times.begin() ? 0 : size_t(after - joined->times.begin()) - 1;
        if (joined->positions[k] >= 0)
            status = m->audio.SeekToByte(joined->positions[k]);
    }
    if (status < 0)
        status = m->audio.SeekTo(target);
    if (status < 0)
        status = m->audio.SeekTo(m->audioStart);
    m->fifo.clear();
    m->fifoOffset = 0;
    m->fifoStart = -1;
    m->audioShift = 0;
    m->audioEnded = false;
    m->nextSample = sample;
    return status < 0 ? status : 0;
}

int VideoDecodePipe::ReadAudio(int count)
{
    // The resampler may be missing for a while: a frame that could not be converted.
    // Without a sound there is nothing to read (a positive status would pass for a
    // count of samples).
    if (!m->audio.codec || m->outChannels <= 0)
        return 0;
    if (count <= 0)
        return 0;
    for (;;)
    {
        m->DropBefore();
        if (m->fifoStart >= 0 && m->FifoFrames() >= size_t(count))
            break;
        if (!m->PullAudio())
            break;
    }
    m->DropBefore();
    const size_t n = m->fifoStart >= 0 ? std::min(size_t(count), m->FifoFrames()) : 0;
    const size_t channels = size_t(m->outChannels);
    const auto first = m->fifo.begin() + std::ptrdiff_t(m->fifoOffset * channels);
    m->pcm.assign(first, first + std::ptrdiff_t(n * channels));
    m->fifoOffset += n;
    m->nextSample += int64_t(n);
    m->Compact();
    return int(n);
}

const int16_t* VideoDecodePipe::PcmData() const { return m->pcm.data(); }
