#include "video/VideoCodec.h"
#include "video/VideoLibav.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>

namespace VideoDecodePipeDetail
{
// Containers a source video may come in: MP4/MOV (one demuxer), AVI, and the
// transport stream that the BD output presets write.
constexpr const char* AcceptedFormats = "mov,mp4,m4a,3gp,3g2,mj2,avi,mpegts";
// Frames decoded forward instead of seeking when the wanted frame is close ahead.
constexpr int64_t ForwardWindow = 30;
// Frame rates beyond this are treated as broken headers.
constexpr double MaxFrameRate = 1000.0;

// The file's container and header, not yet probed.
int OpenHeader(const QString& path, VideoLibav::FormatPtr& out)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return AVERROR(ENOENT);
    // "file:" keeps a colon in the name from being taken for a protocol.
    const QByteArray url = "file:" + QFile::encodeName(info.absoluteFilePath());
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", AcceptedFormats, 0);
    AVFormatContext* context = nullptr;
    int status = avformat_open_input(&context, url.constData(), nullptr, &options);
    av_dict_free(&options);
    if (status < 0)
        return status;
    out.reset(context);
    return 0;
}

// With `only` a media type, the streams of other types are discarded before the probe,
// which then decodes none of their frames.
int OpenInput(const QString& path, VideoLibav::FormatPtr& out, AVMediaType only = AVMEDIA_TYPE_UNKNOWN)
{
    int status = OpenHeader(path, out);
    if (status < 0)
        return status;
    AVFormatContext* context = out.get();
    if (only != AVMEDIA_TYPE_UNKNOWN)
        for (unsigned i = 0; i < context->nb_streams; ++i)
            if (context->streams[i]->codecpar->codec_type != only)
                context->streams[i]->discard = AVDISCARD_ALL;
    status = avformat_find_stream_info(context, nullptr);
    if (status < 0)
    {
        out.reset();
        return status;
    }
    return 0;
}

// The same file opened again for reading, with what `probe` (a whole probe of it) found
// taken over instead of probing once more, which decodes frames. Only where the header
// names every stream (MP4, QuickTime); any other file is probed again.
int OpenProbed(const QString& path, const AVFormatContext& probe, VideoLibav::FormatPtr& out)
{
    const bool header = probe.iformat && !(probe.ctx_flags & AVFMTCTX_NOHEADER) &&
                        std::strncmp(probe.iformat->name, "mov,", 4) == 0;
    if (!header)
        return OpenInput(path, out);
    const int status = OpenHeader(path, out);
    if (status < 0)
        return status;
    AVFormatContext& context = *out;
    if (context.iformat != probe.iformat || context.nb_streams != probe.nb_streams)
    {
        out.reset();
        return OpenInput(path, out);
    }
    for (unsigned i = 0; i < context.nb_streams; ++i)
    {
        AVStream* to = context.streams[i];
        const AVStream* from = probe.streams[i];
        if (avcodec_parameters_copy(to->codecpar, from->codecpar) < 0)
        {
            out.reset();
            return AVERROR(ENOMEM);
        }
        to->start_time = from->start_time;
        to->duration = from->duration;
        to->avg_frame_rate = from->avg_frame_rate;
        to->r_frame_rate = from->r_frame_rate;
    }
    context.start_time = probe.start_time;
    context.duration = probe.duration;
    context.bit_rate = probe.bit_rate;
    return 0;
}

bool IsPicture(const AVStream* stream)
{
    return stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO
        && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

AVRational StreamRate(const AVStream* stream)
{
    if (stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0)
        return stream->avg_frame_rate;
    return stream->r_frame_rate;
}

bool UsableRate(AVRational rate)
{
    return rate.num > 0 && rate.den > 0 && av_q2d(rate) <= MaxFrameRate && av_q2d(rate) >= 1.0 / 1000.0;
}

// Frames of decoder delay that an edit list may cut from the start of a stream.
constexpr int64_t PrerollFrames = 16;

// Below this a container's rate is not believed without a second opinion: damaged
// media headers (a time scale of 0 or 1) give rates like 1/512.
constexpr double MinPlausibleRate = 1.0;

// The packets of one stream of the file, -1 when it cannot be read.
int64_t CountPackets(const QString& path, int containerIndex);

// The rates cameras record at.
constexpr AVRational UsualRates[] = {{24000, 1001}, {24, 1},  {25, 1},  {30000, 1001}, {30, 1},
                                     {48, 1},       {50, 1},  {60000, 1001}, {60, 1},  {100, 1},
                                     {120000, 1001}, {120, 1}};

bool IsUsualRate(AVRational rate)
{
    for (const AVRational& r : UsualRates)
        if (av_cmp_q(r, rate) == 0)
            return true;
    return false;
}

// A measured rate as a fraction; the usual rates when within 0.1 %.
AVRational RateFromMeasure(double fps)
{
    for (const AVRational& r : UsualRates)
        if (std::fabs(av_q2d(r) - fps) <= 0.001 * fps)
            return r;
    return av_d2q(fps, 1000000);
}

// The full-range twins of the JPEG pixel formats, which swscale wants spelt out.
AVPixelFormat PlainFormat(AVPixelFormat format, bool& fullRange)
{
    switch (format)
    {
    case AV_PIX_FMT_YUVJ420P: fullRange = true; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: fullRange = true; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: fullRange = true; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: fullRange = true; return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: fullRange = true; return AV_PIX_FMT_YUV411P;
    default: return format;
    }
}

AVPixelFormat FourCCFormat(unsigned fourcc)
{
    switch (fourcc)
    {
    case VideoFourCC::BGR3: return AV_PIX_FMT_BGR24;
    case VideoFourCC::RGB3: return AV_PIX_FMT_RGB24;
    case VideoFourCC::BGRA: return AV_PIX_FMT_BGRA;
    case VideoFourCC::RGBA: return AV_PIX_FMT_RGBA;
    case VideoFourCC::Y800: return AV_PIX_FMT_GRAY8;
    default: return AV_PIX_FMT_NONE;
    }
}

int OpenDecoder(const AVStream* stream, int threads, VideoLibav::CodecPtr& out)
{
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        return AVERROR_DECODER_NOT_FOUND;
    VideoLibav::CodecPtr context(avcodec_alloc_context3(codec));
    if (!context)
        return AVERROR(ENOMEM);
    int status = avcodec_parameters_to_context(context.get(), stream->codecpar);
    if (status < 0)
        return status;
    context->pkt_timebase = stream->time_base;
    context->thread_count = threads;
    if (threads > 1)
        context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    status = avcodec_open2(context.get(), codec, nullptr);
    if (status < 0)
        return status;
    out = std::move(context);
    return 0;
}

// One demuxer + decoder for one stream. `Decode` hands out the stream's frames in
// presentation order; after the end of the stream it answers AVERROR_EOF.
struct StreamDecoder
{
    VideoLibav::FormatPtr format;
    VideoLibav::CodecPtr codec;
    VideoLibav::PacketPtr packet{av_packet_alloc()};
    int streamIndex = -1; // in the container
    bool drained = false; // the flush packet was sent
    // After a seek, packets are dropped up to a keyframe: a demuxer may land on any
    // frame (transport streams), and some decoders (HEVC) would make up the missing
    // references in grey rather than drop what depends on them.
    bool awaitKey = false;
    bool needsKey = false; // pictures that depend on others (sound is left alone)
    // The sound decoder's own probe leaves the pictures alone: probing them decodes
    // frames, a good part of opening a video.
    AVMediaType probeOnly = AVMEDIA_TYPE_UNKNOWN;
    // The whole probe of the file, when one was made: the picture decoder takes its
    // findings over (the reorder depth among them) rather than probing again.
    const AVFormatContext* probed = nullptr;

    AVStream* Stream() const { return format->streams[streamIndex]; }

    int Start(const QString& path, int containerIndex, int threads)
    {
        codec.reset();
        if (!format)
        {
            const int status = probed ? OpenProbed(path, *probed, format) : OpenInput(path, format, probeOnly);
            if (status < 0)
                return status;
        }
        if (containerIndex < 0 || containerIndex >= int(format->nb_streams))
            return VideoStatus::NoSuchStream;
        streamIndex = containerIndex;
        for (unsigned i = 0; i < format->nb_streams; ++i)
            format->streams[i]->discard = int(i) == containerIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        drained = false;
        awaitKey = false;
        if (!packet)
            return AVERROR(ENOMEM);
        const AVCodecDescriptor* descriptor = avcodec_descriptor_get(Stream()->codecpar->codec_id);
        needsKey = Stream()->codecpar->codec_type == AVMEDIA_TYPE_VIDEO
                && !(descriptor && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY));
        return OpenDecoder(Stream(), threads, codec);
    }

    int Decode(AVFrame* frame)
    {
        if (!codec)
            return VideoStatus::NotOpen;
        for (;;)
        {
            int status = avcodec_receive_frame(codec.get(), frame);
            if (status == 0 || status == AVERROR_EOF)
                return status;
            if (status != AVERROR(EAGAIN))
                return status;
            if (drained)
                return AVERROR_EOF;
            status = av_read_frame(format.get(), packet.get());
            if (status < 0)
            {
                // End of the file, or a truncated / unreadable one: flush what the
                // decoder holds, then stop.
                drained = true;
                avcodec_send_packet(codec.get(), nullptr);
                continue;
            }
            if (packet->stream_index == streamIndex && awaitKey && !(packet->flags & AV_PKT_FLAG_KEY))
            {
                av_packet_unref(packet.get());
                continue;
            }
            if (packet->stream_index == streamIndex)
            {
                awaitKey = false;
                status = avcodec_send_packet(codec.get(), packet.get());
                // Damaged packets are skipped; the decoder resynchronises itself.
                (void)status;
            }
            av_packet_unref(packet.get());
        }
    }

    int SeekToStart(int64_t origin)
    {
        if (!(format->iformat->flags & AVFMT_NO_BYTE_SEEK)
            && av_seek_frame(format.get(), -1, 0, AVSEEK_FLAG_BYTE) >= 0)
        {
            avcodec_flush_buffers(codec.get());
            drained = false;
            awaitKey = needsKey;
            return 0;
        }
        return SeekTo(origin);
    }

    int SeekTo(int64_t timestamp)
    {
        const int status = av_seek_frame(format.get(), streamIndex, timestamp, AVSEEK_FLAG_BACKWARD);
        if (status < 0)
            return status;
        avcodec_flush_buffers(codec.get());
        drained = false;
        awaitKey = needsKey;
        return 0;
    }
};
int64_t CountPackets(const QString& path, int containerIndex)
{
    VideoLibav::FormatPtr counter;
    if (OpenInput(path, counter) < 0)
        return -1;
    for (unsigned i = 0; i < counter->nb_streams; ++i)
        counter->streams[i]->discard = int(i) == containerIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    VideoLibav::PacketPtr packet(av_packet_alloc());
    if (!packet)
        return -1;
    int64_t count = 0;
    while (av_read_frame(counter.get(), packet.get()) >= 0)
    {
        if (packet->stream_index == containerIndex)
            ++count;
        av_packet_unref(packet.get());
    }
    return count;
}

// Entries of the demuxer's index that are shown (not cut by an edit list); 0 without
// an index.
int64_t ShownIndexEntries(const AVStream* stream)
{
    AVStream* s = const_cast<AVStream*>(stream);
    const int n = avformat_index_get_entries_count(s);
    int64_t shown = 0;
    for (int i = 0; i < n; ++i)
    {
        const AVIndexEntry* e = avformat_index_get_entry(s, i);
        if (e && !(e->flags & AVINDEX_DISCARD_FRAME))
            ++shown;
    }
    return shown;
}

// How the demuxer's index (decoding times) steps from frame to frame: evenly, or
// unevenly (a pause in the recording, a rate that changes, clips joined), or backwards
// or beyond the range of a time stamp (a damaged fragment time). Streams without an
// index count as even.
enum class IndexSteps
{
    Even,
    Uneven,
    Broken
};

IndexSteps IndexStepsOf(AVStream* stream)
{
    const int n = avformat_index_get_entries_count(stream);
    if (n < 2)
        return IndexSteps::Even;
    bool uneven = false;
    int64_t step = 0;
    const AVIndexEntry* first = avformat_index_get_entry(stream, 0);
    if (!first)
        return IndexSteps::Even;
    int64_t previous = first->timestamp;
    for (int i = 1; i < n; ++i)
    {
        const AVIndexEntry* e = avformat_index_get_entry(stream, i);
        if (!e)
            return IndexSteps::Even;
        int64_t difference = 0;
        // Decoding times only go forward; a step that goes back, or beyond the range of
        // a time stamp, is damage that no frame order can be read from.
        if (__builtin_sub_overflow(e->timestamp, previous, &difference) || difference < 0)
            return IndexSteps::Broken;
        if (i == 1)
            step = difference;
        else if (difference != step)
            uneven = true;
        previous = e->timestamp;
    }
    return uneven ? IndexSteps::Uneven : IndexSteps::Even;
}

// Whether presentation times (in display order) lie on the grid of `rate` in time base
// `tb`: every step a whole number of frames (within a quarter frame), most of them one
// frame, and no stretch of equal longer steps (the camera running at a lower rate
// there). That is a camera set to the rate which dropped or paused some frames, not one
// whose rate changes.
bool TimesFitRate(const std::vector<int64_t>& times, AVRational tb, AVRational rate)
{
    if (times.size() < 3 || tb.num <= 0 || tb.den <= 0 || rate.num <= 0 || rate.den <= 0)
        return false;
    const double frame = double(tb.den) * rate.den / (double(tb.num) * rate.num);
    if (!(frame > 0.0))
        return false;
    constexpr int LongestLowerRun = 8;
    size_t single = 0;
    double previous = 0.0;
    int run = 0;
    for (size_t k = 1; k < times.size(); ++k)
    {
        const double steps = double(times[k] - times[k - 1]) / frame;
        const double whole = std::round(steps);
        if (whole < 1.0 || std::fabs(steps - whole) > 0.25)
            return false;
        if (whole == 1.0)
            ++single;
        run = whole > 1.0 && whole == previous ? run + 1 : 1;
        if (whole > 1.0 && run >= LongestLowerRun)
            return false;
        previous = whole;
    }
    return single * 2 > times.size() - 1;
}

// The frames of one stream in display order, read from the packets (no decoding): their
// presentation times and the byte positions of their packets. Frames that share a time
// (clips joined by stream copy) keep their decoding order. Frames before the first
// keyframe, which cannot be decoded, are left out. Empty when a packet has no time or
// the file cannot be read.
struct FrameTable
{
    std::vector<int64_t> times;
    std::vector<int64_t> positions;
};

FrameTable ScanFrames(const QString& path, int containerIndex)
{
    FrameTable table;
    VideoLibav::FormatPtr reader;
    if (OpenInput(path, reader) < 0)
        return table;
    for (unsigned i = 0; i < reader->nb_streams; ++i)
        reader->streams[i]->discard = int(i) == containerIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    VideoLibav::PacketPtr packet(av_packet_alloc());
    if (!packet)
        return table;
    struct Entry
    {
        int64_t pts;
        int64_t pos;
    };
    std::vector<Entry> entries;
    int64_t firstKey = AV_NOPTS_VALUE;
    while (av_read_frame(reader.get(), packet.get()) >= 0)
    {
        // Packets the container's edit list cuts are decoded but never shown.
        const bool shown = packet->stream_index == containerIndex && !(packet->flags & AV_PKT_FLAG_DISCARD);
        const Entry e{packet->pts, packet->pos};
        const bool key = packet->flags & AV_PKT_FLAG_KEY;
        av_packet_unref(packet.get());
        if (!shown)
            continue;
        if (e.pts == AV_NOPTS_VALUE)
            return {};
        if (firstKey == AV_NOPTS_VALUE)
        {
            if (!key)
                continue;
            firstKey = e.pts;
        }
        // Pictures of an open group before the first keyframe lack their references.
        if (e.pts < firstKey)
            continue;
        entries.push_back(e);
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.pts < b.pts; });
    table.times.reserve(entries.size());
    table.positions.reserve(entries.size());
    for (const Entry& e : entries)
    {
        table.times.push_back(e.pts);
        table.positions.push_back(e.pos);
    }
    return table;
}

} // namespace VideoDecodePipeDetail

struct VideoDecodePipe::Impl
{
    QString path;
    VideoLibav::FormatPtr probe; // the first demuxer: stream lists and counts
    std::vector<int> videoStreams; // container indexes
    std::vector<int> audioStreams;
    // Per video stream, once known: the frame count and rate, the container's values
    // unless they contradict the file's duration or size.
    struct Timing
    {
        bool known = false;
        int64_t count = -1;
        AVRational rate{0, 1};
        bool lost = false; // fewer frames can be read than the header lists
    };
    std::vector<Timing> timings;
    // The frame tables read so far, by container index: a stream without an index
    // (transport streams) is read through once, for its count and its frames' times.
    std::map<int, VideoDecodePipeDetail::FrameTable> tables;

    const VideoDecodePipeDetail::FrameTable& TableOf(int containerIndex)
    {
        const auto found = tables.find(containerIndex);
        if (found != tables.end())
            return found->second;
        return tables[containerIndex] = VideoDecodePipeDetail::ScanFrames(path, containerIndex);
    }

    const Timing& TimingOf(int index)
    {
        Timing& t = timings[size_t(index)];
        if (t.known)
            return t;
        t.known = true;
        const int containerIndex = videoStreams[size_t(index)];
        const AVStream* stream = probe->streams[containerIndex];
        t.rate = VideoDecodePipeDetail::StreamRate(stream);
        t.count = stream->nb_frames;
        const int64_t indexed = VideoDecodePipeDetail::ShownIndexEntries(stream);
        // How long the pictures last. The file's duration is a second opinion on a
        // damaged time table, but it may be the sound's (longer) or whatever a movie
        // header says: the stream's own length is taken where the stream agrees with
        // itself (count, rate, length and index) at a camera's rate, or where another
        // stream plays longer.
        double seconds = probe->duration > 0 ? double(probe->duration) / AV_TIME_BASE : 0.0;
        const double own = stream->duration > 0 && stream->time_base.num > 0 && stream->time_base.den > 0
            ? double(stream->duration) * av_q2d(stream->time_base) : 0.0;
        if (own > 0.0 && VideoDecodePipeDetail::UsableRate(t.rate)
            && av_q2d(t.rate) >= VideoDecodePipeDetail::MinPlausibleRate && t.count > 0
            && std::fabs(double(t.count) - av_q2d(t.rate) * own) <= 2.0
            && (indexed == 0 || std::llabs(indexed - t.count) <= VideoDecodePipeDetail::PrerollFrames))
        {
            bool longerStream = false;
            for (unsigned i = 0; i < probe->nb_streams; ++i)
            {
                const AVStream* other = probe->streams[i];
                if (int(i) != containerIndex && other->duration > 0 && other->time_base.num > 0
                    && other->time_base.den > 0 && double(other->duration) * av_q2d(other->time_base) > own)
                    longerStream = true;
            }
            if (VideoDecodePipeDetail::IsUsualRate(t.rate) || longerStream || seconds <= 0.0)
                seconds = own;
        }
        const int64_t bytes = QFileInfo(path).size();
        // A frame takes at least a byte, and the pictures' duration at the rate holds about
        // as many frames as the index lists: no more, and not fewer than half (the sound
        // may last somewhat longer than the picture).
        const auto plausible = [&](int64_t count) {
            if (seconds <= 0.0)
                return true;
            const double expected = av_q2d(t.rate) * seconds;
            return double(count) <= expected * 1.5 + 2.0 && double(count) >= expected * 0.5 - 2.0;
        };
        const bool rateUsable = VideoDecodePipeDetail::UsableRate(t.rate)
                             && av_q2d(t.rate) >= VideoDecodePipeDetail::MinPlausibleRate;
        const bool listed = rateUsable && t.count > 0 && t.count <= bytes && plausible(t.count);
        // An edit list may cut a few frames of decoder delay at the start; an index
        // short of many more frames is recounted (reading the whole file).
        if (!listed || (indexed > 0 && indexed + VideoDecodePipeDetail::PrerollFrames < t.count))
        {
            const bool noIndex = avformat_index_get_entries_count(const_cast<AVStream*>(stream)) == 0;
            if (noIndex && !TableOf(containerIndex).times.empty())
                t.count = int64_t(TableOf(containerIndex).times.size());
            else
                t.count = VideoDecodePipeDetail::CountPackets(path, containerIndex);
        }
        // A believable header whose frames the demuxer does not all deliver (an edit
        // list cuts them, or they are lost): those frames could never be sought.
        if (listed && t.count < stream->nb_frames)
        {
            t.lost = true;
            t.rate = AVRational{0, 1};
            return t;
        }
        if (rateUsable && plausible(t.count))
        {
            DeclaredRateOfIrregularTimes(t, containerIndex);
            return t;
        }
        // The rate from the frames the file holds over how long it plays. When the
        // demuxer delivers another number of frames than the index lists, the
        // damage reaches the timestamps themselves: no rate, and the video is refused.
        t.rate = AVRational{0, 1};
        if (t.count > 0 && seconds > 0.0 && (stream->nb_frames <= 0 || stream->nb_frames == t.count))
            t.rate = VideoDecodePipeDetail::RateFromMeasure(double(t.count) / seconds);
        return t;
    }

    // A stream whose frames are unevenly timed (frames dropped or paused) has an average
    // rate below the one its camera was set to; where its times lie on the grid of the
    // rate it declares, that rate is the stream's: rigs are matched and rendered at it.
    void DeclaredRateOfIrregularTimes(Timing& t, int containerIndex)
    {
        AVStream* stream = probe->streams[containerIndex];
        const AVRational declared = stream->r_frame_rate;
        if (!VideoDecodePipeDetail::IsUsualRate(declared) || av_cmp_q(declared, t.rate) == 0)
            return;
        const VideoDecodePipeDetail::IndexSteps steps = VideoDecodePipeDetail::IndexStepsOf(stream);
        if (steps == VideoDecodePipeDetail::IndexSteps::Broken
            || (steps == VideoDecodePipeDetail::IndexSteps::Even && avformat_index_get_entries_count(stream) > 0))
            return;
        if (VideoDecodePipeDetail::TimesFitRate(TableOf(containerIndex).times, stream->time_base, declared))
            t.rate = declared;
    }

    // Video
    VideoDecodePipeDetail::StreamDecoder video;
    int videoIndex = -1;
    VideoLibav::FramePtr frame{av_frame_alloc()};
    bool hasFrame = false;
    int64_t current = -1;
    int64_t firstPts = AV_NOPTS_VALUE;
    double frameDuration = 1.0; // in stream time-base units
    // A frame's number is its place in display order. Evenly timed streams find it from
    // the time at the stream's rate; uneven ones, and streams without an index, keep the
    // time and packet position of every frame here (the position tells apart frames
    // that share a time).
    std::vector<int64_t> frameTimes;
    std::vector<std::pair<int64_t, int64_t>> framesByPosition; // (position, index), by position
    VideoLibav::SwsPtr sws;

    // Audio
    VideoDecodePipeDetail::StreamDecoder audio;
    int audioIndex = -1;
    VideoLibav::FramePtr audioFrame{av_frame_alloc()};
    VideoLibav::SwrPtr swr;
    int wantedRate = 0;
    int wantedChannels = 0;
    int outRate = 0;
    int outChannels = 0;
    int64_t audioStart = 0;     // stream timestamp of sample 0
    int64_t nextSample = 0;     // output sample that the next read hands out
    int64_t fifoStart = -1;     // output sample of fifo[0]; -1 until a frame came after a seek
    std::vector<int16_t> fifo;  // interleaved, from fifoStart
    size_t fifoOffset = 0;      // sample frames of fifo already handed out or dropped
    bool audioEnded = false;
    std::vector<int16_t> pcm;

    int64_t IndexOf(const AVFrame* f) const
    {
        const int64_t ts = f->best_effort_timestamp;
        if (!frameTimes.empty())
        {
            if (f->pkt_pos >= 0)
            {
                const auto found = std::lower_bound(framesByPosition.begin(), framesByPosition.end(),
                                                    std::pair<int64_t, int64_t>(f->pkt_pos, INT64_MIN));
                if (found != framesByPosition.end() && found->first == f->pkt_pos)
                    return found->second;
            }
            if (ts == AV_NOPTS_VALUE)
                return current + 1;
            // Of frames that share this time, the first one after the current frame.
            const auto [from, to] = std::equal_range(frameTimes.begin(), frameTimes.end(), ts);
            const int64_t first = int64_t(from - frameTimes.begin());
            const int64_t end = int64_t(to - frameTimes.begin());
            return current >= first && current + 1 < end ? current + 1 : first;
        }
        if (ts == AV_NOPTS_VALUE || firstPts == AV_NOPTS_VALUE)
            return current + 1;
        return int64_t(std::llround(double(ts - firstPts) / frameDuration));
    }

    // Where to seek for a frame: its time.
    int64_t TimeOf(int64_t index) const
    {
        if (!frameTimes.empty())
            return frameTimes[size_t(std::clamp<int64_t>(index, 0, int64_t(frameTimes.size()) - 1))];
        return firstPts + int64_t(std::llround(double(index) * frameDuration));
    }

    int DecodeVideo()
    {
        const int status = video.Decode(frame.get());
        if (status != 0)
        {
            // The decoder cleared the frame: there is no current frame any more.
            hasFrame = false;
            return status == AVERROR_EOF ? VideoStatus::EndOfStream : status;
        }
        hasFrame = true;
        if (firstPts == AV_NOPTS_VALUE)
        {
            firstPts = frame->best_effort_timestamp;
            current = frameTimes.empty() ? 0 : IndexOf(frame.get());
        }
        else
            current = IndexOf(frame.get());
        return 0;
    }

    // Decodes forward until the frame of that index (or the first one after it,
    // when the stream skips it) is current.
    int DecodeUpTo(int64_t target)
    {
        while (current < target)
        {
            const int status = DecodeVideo();
            if (status != 0)
                return status;
        }
        return 0;
    }

    int ConfigureResampler()
    {
        const AVCodecContext* c = audio.codec.get();
        outRate = wantedRate > 0 ? wantedRate : c->sample_rate;
        outChannels = wantedChannels > 0 ? wantedChannels : c->ch_layout.nb_channels;
        if (outRate <= 0 || outChannels <= 0 || c->sample_rate <= 0 || c->ch_layout.nb_channels <= 0)
            return VideoStatus::UnsupportedFormat;
        AVChannelLayout outLayout{};
        av_channel_layout_default(&outLayout, outChannels);
        // Streams without channel positions (plain PCM) get the usual ones. A copy frees
        // what its target held first, so the target starts empty.
        AVChannelLayout inLayout{};
        if (c->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&inLayout, c->ch_layout.nb_channels);
        else if (av_channel_layout_copy(&inLayout, &c->ch_layout) < 0)
            return AVERROR(ENOMEM);
        SwrContext* context = nullptr;
        int status = swr_alloc_set_opts2(&context, &outLayout, AV_SAMPLE_FMT_S16, outRate, &inLayout,
                                         c->sample_fmt, c->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&outLayout);
        av_channel_layout_uninit(&inLayout);
        if (status < 0)
            return status;
        swr.reset(context);
        status = swr_init(context);
        if (status < 0)
            swr.reset();
        return status;
    }

    size_t FifoFrames() const { return outChannels > 0 ? fifo.size() / size_t(outChannels) - fifoOffset : 0; }

    void Compact()
    {
        if (fifoOffset > 0 && fifoOffset * 2 > fifo.size() / size_t(std::max(outChannels, 1)))
        {
            fifo.erase(fifo.begin(), fifo.begin() + std::ptrdiff_t(fifoOffset * size_t(outChannels)));
            fifoStart += int64_t(fifoOffset);
            fifoOffset = 0;
        }
    }

    // Decodes and converts one more audio frame into the fifo; false at the end.
    bool PullAudio()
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
        if (fifoStart < 0)
        {
            // First frame after a seek: place it on the output time line.
            const int64_t ts = audioFrame->best_effort_timestamp;
            const AVRational tb = audio.Stream()->time_base;
            int64_t position = nextSample;
            if (ts != AV_NOPTS_VALUE)
                position = av_rescale_q(ts - audioStart, tb, AVRational{1, outRate});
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
        AppendConverted(const_cast<const uint8_t**>(audioFrame->extended_data), audioFrame->nb_samples);
        av_frame_unref(audioFrame.get());
        return true;
    }

    void AppendConverted(const uint8_t** data, int samples)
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

    // Drops what lies before nextSample once the fifo's position is known.
    void DropBefore()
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
};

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
    if (rate.num <= 0 || rate.den <= 0)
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
    const VideoDecodePipeDetail::IndexSteps steps = VideoDecodePipeDetail::IndexStepsOf(m->video.Stream());
    if (steps == VideoDecodePipeDetail::IndexSteps::Broken)
    {
        m->video.codec.reset();
        return VideoStatus::UnreadableFrames;
    }
    // A transport stream has no index to tell its timing by: its packets tell it.
    if (steps == VideoDecodePipeDetail::IndexSteps::Uneven
        || avformat_index_get_entries_count(m->video.Stream()) == 0)
    {
        const VideoDecodePipeDetail::FrameTable& table = m->TableOf(m->videoStreams[size_t(index)]);
        m->frameTimes = table.times;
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

int VideoDecodePipe::NextFrame()
{
    if (!m->video.codec)
        return VideoStatus::NotOpen;
    return m->DecodeVideo();
}

int VideoDecodePipe::SeekFrame(int64_t frame)
{
    if (!m->video.codec)
        return VideoStatus::NotOpen;
    if (frame < 0 || (!m->frameTimes.empty() && frame >= int64_t(m->frameTimes.size())))
        return VideoStatus::FrameNotFound;
    if (m->firstPts == AV_NOPTS_VALUE)
    {
        // Frame 0 fixes the time line; nothing can be sought before it is known.
        const int status = m->DecodeVideo();
        if (status != 0)
            return status;
    }
    if (m->hasFrame && frame == m->current)
        return 0;
    if (m->hasFrame && frame > m->current && frame - m->current <= VideoDecodePipeDetail::ForwardWindow)
    {
        const int status = m->DecodeUpTo(frame);
        return status == 0 ? 0 : VideoStatus::FrameNotFound;
    }
    // The keyframe at or before the frame's timestamp. Demuxers seek by decoding
    // time, and some (transport streams) land on any frame rather than a keyframe,
    // so when decoding starts after the wanted frame, step further back, and in the
    // end to the start of the file.
    const AVStream* stream = m->video.Stream();
    const int64_t origin = stream->start_time != AV_NOPTS_VALUE ? std::min(stream->start_time, m->firstPts)
                                                                 : m->firstPts;
    constexpr int64_t window = VideoDecodePipeDetail::ForwardWindow;
    for (const int64_t back : {int64_t(0), window, 4 * window, 16 * window, int64_t(-1)})
    {
        if (back > 0 && frame - back / 4 <= 0)
            continue; // an earlier attempt already aimed at the start
        m->hasFrame = false;
        int status = 0;
        if (back < 0)
            status = m->video.SeekToStart(origin);
        else
            status = m->video.SeekTo(m->TimeOf(std::max<int64_t>(frame - back, 0)));
        if (status != 0)
            continue;
        m->current = -1;
        status = m->DecodeVideo();
        if (status != 0 || m->current > frame)
            continue;
        if (m->DecodeUpTo(frame) != 0)
            break;
        return 0;
    }
    m->hasFrame = false;
    m->current = -1;
    return VideoStatus::FrameNotFound;
}

int64_t VideoDecodePipe::CurrentFrame() const { return m->hasFrame ? m->current : -1; }

int64_t VideoDecodePipe::FrameCount(int index)
{
    if (!m->probe)
        return -1;
    if (index < 0 || index >= VideoStreamCount())
        return -1;
    return m->TimingOf(index).count;
}

bool VideoDecodePipe::FrameRate(int index, int& num, int& den) const
{
    num = 0;
    den = 1;
    if (!m->probe || index < 0 || index >= VideoStreamCount())
        return false;
    const AVRational rate = m->TimingOf(index).rate;
    if (!VideoDecodePipeDetail::UsableRate(rate))
        return false;
    num = rate.num;
    den = rate.den;
    return true;
}

bool VideoDecodePipe::IrregularFrameTimes(std::vector<int64_t>& times, int64_t& num, int64_t& den) const
{
    if (!m->video.codec || m->frameTimes.empty())
        return false;
    const std::vector<int64_t>& t = m->frameTimes;
    const AVRational tb = m->video.Stream()->time_base;
    // Beyond months of frames, or an odd time base: damaged times, left to the rate.
    constexpr int64_t Longest = int64_t(1) << 40;
    int64_t span = 0;
    if (__builtin_sub_overflow(t.back(), t.front(), &span) || span > Longest || tb.num <= 0 || tb.den <= 0
        || tb.num > (1 << 20))
        return false;
    bool irregular = false;
    for (size_t k = 0; k < t.size() && !irregular; ++k)
        irregular = std::llround(double(t[k] - t[0]) / m->frameDuration) != int64_t(k);
    if (!irregular)
        return false;
    times.resize(t.size());
    for (size_t k = 0; k < t.size(); ++k)
        times[k] = t[k] - t[0];
    num = tb.num;
    den = tb.den;
    return true;
}

bool VideoDecodePipe::HasFrame() const { return m->hasFrame; }

int VideoDecodePipe::FrameWidth() const { return m->hasFrame ? m->frame->width : 0; }

int VideoDecodePipe::FrameHeight() const { return m->hasFrame ? m->frame->height : 0; }

const uint8_t* VideoDecodePipe::FramePlane() const { return m->hasFrame ? m->frame->data[0] : nullptr; }

int VideoDecodePipe::ConvertFrame(unsigned fourcc, std::vector<uint8_t>& out, int& width, int& height)
{
    if (!m->hasFrame)
        return VideoStatus::NotOpen;
    const AVFrame* f = m->frame.get();
    const int w = f->width;
    const int h = f->height;
    if (w <= 0 || h <= 0)
        return VideoStatus::UnsupportedFormat;
    const int bpp = VideoFourCC::BytesPerPixel(fourcc);
    // The scaler's vector code may write past the last row when a row is not a
    // multiple of its block; the slack keeps that inside the buffer.
    out.resize(size_t(w) * size_t(h) * size_t(bpp) + 256);
    const int status = Convert(fourcc, out.data(), std::ptrdiff_t(w) * bpp);
    if (status != 0)
        return status;
    width = w;
    height = h;
    return 0;
}

int VideoDecodePipe::ConvertFrameInto(unsigned fourcc, uint8_t* out, std::ptrdiff_t stride, int width, int height)
{
    if (!m->hasFrame)
        return VideoStatus::NotOpen;
    const AVFrame* f = m->frame.get();
    if (!out || f->width != width || f->height != height || width <= 0 || height <= 0 || width % ConvertBlock != 0
        || stride < std::ptrdiff_t(width) * VideoFourCC::BytesPerPixel(fourcc))
        return VideoStatus::UnsupportedFormat;
    return Convert(fourcc, out, stride);
}

int VideoDecodePipe::Convert(unsigned fourcc, uint8_t* out, std::ptrdiff_t stride)
{
    const AVPixelFormat target = VideoDecodePipeDetail::FourCCFormat(fourcc);
    if (target == AV_PIX_FMT_NONE || stride > INT_MAX)
        return VideoStatus::UnsupportedFormat;
    const AVFrame* f = m->frame.get();
    const int w = f->width;
    const int h = f->height;
    bool fullRange = f->color_range == AVCOL_RANGE_JPEG;
    const AVPixelFormat source = VideoDecodePipeDetail::PlainFormat(AVPixelFormat(f->format), fullRange);
    SwsContext* context = sws_getCachedContext(m->sws.release(), w, h, source, w, h, target,
                                               SWS_BILINEAR,
                                               nullptr, nullptr, nullptr);
    m->sws.reset(context);
    if (!context)
        return VideoStatus::UnsupportedFormat;
    // The stream's own matrix; unmarked streams are BT.601, as FFmpeg itself takes them.
    const int matrix = f->colorspace == AVCOL_SPC_UNSPECIFIED || f->colorspace == AVCOL_SPC_RGB
        ? SWS_CS_ITU601 : int(f->colorspace);
    sws_setColorspaceDetails(context, sws_getCoefficients(matrix), fullRange ? 1 : 0,
                             sws_getCoefficients(SWS_CS_ITU601), 1, 0, 1 << 16, 1 << 16);
    uint8_t* planes[4] = {out, nullptr, nullptr, nullptr};
    int strides[4] = {int(stride), 0, 0, 0};
    const int rows = sws_scale(context, f->data, f->linesize, 0, h, planes, strides);
    return rows == h ? 0 : int(VideoStatus::UnsupportedFormat);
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
    const int64_t v = av_rescale_q(video->start_time, video->time_base, sample);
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
    status = m->audio.SeekTo(target);
    if (status < 0)
        status = m->audio.SeekTo(m->audioStart);
    m->fifo.clear();
    m->fifoOffset = 0;
    m->fifoStart = -1;
    m->audioEnded = false;
    m->nextSample = sample;
    return status < 0 ? status : 0;
}

int VideoDecodePipe::ReadAudio(int count)
{
    if (!m->audio.codec || !m->swr)
        return VideoStatus::NotOpen;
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
