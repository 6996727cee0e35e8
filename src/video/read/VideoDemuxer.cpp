// Opening a source video: its container (local files of the accepted formats only) and
// one demuxer + decoder per stream, which hands out the stream's frames in order.
#include "video/read/VideoDecodePipeImpl.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <cstring>

namespace VideoDecodePipeDetail
{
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
int OpenInput(const QString& path, VideoLibav::FormatPtr& out, AVMediaType only)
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

int StreamDecoder::Start(const QString& path, int containerIndex, int threads)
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

int StreamDecoder::Decode(AVFrame* frame)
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

int StreamDecoder::SeekToStart(int64_t origin)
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

int StreamDecoder::SeekToByte(int64_t position)
{
    if (format->iformat->flags & AVFMT_NO_BYTE_SEEK)
        return AVERROR(ENOSYS);
    const int status = av_seek_frame(format.get(), -1, position, AVSEEK_FLAG_BYTE);
    if (status < 0)
        return status;
    avcodec_flush_buffers(codec.get());
    drained = false;
    awaitKey = needsKey;
    return 0;
}

int StreamDecoder::SeekTo(int64_t timestamp)
{
    const int status = av_seek_frame(format.get(), streamIndex, timestamp, AVSEEK_FLAG_BACKWARD);
    if (status < 0)
        return status;
    avcodec_flush_buffers(codec.get());
    drained = false;
    awaitKey = needsKey;
    return 0;
}
} // namespace VideoDecodePipeDetail

QString VideoDecodePipe::UnreadContainer(const QString& path)
{
    // The first bytes only, probed without a demuxer being opened; the name is left out,
    // so that only the contents count.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QByteArray bytes = file.read(1 << 20);
    const int size = int(bytes.size());
    if (size <= 0)
        return QString();
    bytes.append(QByteArray(AVPROBE_PADDING_SIZE, 0));
    AVProbeData probe{};
    probe.filename = "";
    probe.buf = reinterpret_cast<unsigned char*>(bytes.data());
    probe.buf_size = size;
    int score = 0;
    const AVInputFormat* format = av_probe_input_format3(&probe, 1, &score);
    if (!format || score < AVPROBE_SCORE_EXTENSION)
        return QString();
    // A demuxer's name lists the formats it reads ("mov,mp4,..."), as the accepted ones do.
    const QByteArray accepted = QByteArray(",") + VideoDecodePipeDetail::AcceptedFormats + ",";
    if (accepted.contains("," + QByteArray(format->name).split(',').constFirst() + ","))
        return QString();
    return QString::fromUtf8(format->long_name && *format->long_name ? format->long_name : format->name);
}

bool VideoDecodePipe::UnfinishedRecording(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const int64_t bytes = file.size();
    bool media = false;
    int64_t at = 0;
    // The top-level boxes: a file type, media data, no movie (index) and no fragment.
    for (int boxes = 0; boxes < 64 && at + 8 <= bytes; ++boxes)
    {
        if (!file.seek(at))
            return false;
        const QByteArray head = file.read(16);
        if (head.size() < 8)
            return false;
        const QByteArray type = head.mid(4, 4);
        uint64_t size = 0;
        for (int i = 0; i < 4; ++i)
            size = size << 8 | uint8_t(head[i]);
        if (size == 1 && head.size() == 16)
        {
            size = 0;
            for (int i = 8; i < 16; ++i)
                size = size << 8 | uint8_t(head[i]);
        }
        if (boxes == 0 && type != "ftyp")
            return false;
        if (type == "moov" || type == "moof")
            return false;
        if (type == "mdat")
            media = true;
        // Media data that runs to the end (its size never written, or too large).
        if (size == 0 || size > uint64_t(bytes - at))
            break;
        if (size < 8)
            return false;
        at += int64_t(size);
    }
    return media;
}
