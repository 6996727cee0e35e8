/*
 * Writes small H.264 clips whose frames are shown at chosen, possibly uneven times, and builds
 * lists of such times. The two list functions return ascending tick counts, which WriteTimedClip
 * takes together with the length of a tick. It sets up muxer and encoder, writes the header, then
 * converts and encodes one generated picture per time, drains the encoder and writes the trailer.
 * The libav objects sit in one Output, which Encode shares and whose destructor releases them on
 * success and failure alike.
 */
#include "support/TimedClip.h"
#include "support/VideoFixtures.h"

#include <QtCore/QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <map>
#include <memory>

namespace VideoFixtures
{
namespace TimedClipDetail
{
// Owns the libav objects of one clip, so WriteTimedClip can return at any step; members not yet
// allocated stay null, which the free functions accept.
struct Output
{
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* sws = nullptr;
    // How long each frame shows, by its time: the container's edit list ends with the
    // last frame's end, so a frame without its length would be cut from the end.
    std::map<int64_t, int64_t> lengths;
    ~Output()
    {
        // The file has to be closed while the format context still exists, as the context holds
        // the handle. Formats flagged AVFMT_NOFILE manage their own output.
        if (format && format->pb && !(format->oformat->flags & AVFMT_NOFILE))
            avio_closep(&format->pb);
        avformat_free_context(format);
        avcodec_free_context(&codec);
        av_frame_free(&frame);
        av_packet_free(&packet);
        sws_freeContext(sws);
    }
};

QString Text(int status)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(status, text, sizeof text);
    return QString::fromLocal8Bit(text);
}

// Hands the encoder's packets to the muxer; `frame` null drains the encoder.
int Encode(Output& o, const AVFrame* frame)
{
    int status = avcodec_send_frame(o.codec, frame);
    while (status >= 0)
    {
        status = avcodec_receive_packet(o.codec, o.packet);
        // Neither code is a failure here: EAGAIN means the encoder wants another frame first, EOF
        // that draining is complete.
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
            return 0;
        if (status < 0)
            break;
        // B-frames make packets leave in decoding order, so the length is looked up by pts. This
        // must precede the rescaling, because the keys are in the encoder's ticks.
        if (const auto length = o.lengths.find(o.packet->pts); length != o.lengths.end())
            o.packet->duration = length->second;
        av_packet_rescale_ts(o.packet, o.codec->time_base, o.format->streams[0]->time_base);
        o.packet->stream_index = 0;
        status = av_interleaved_write_frame(o.format, o.packet);
    }
    return status;
}
} // namespace TimedClipDetail

// Consecutive times with one jump after index `before`: n = 5, before = 2, gap = 3 gives 0, 1, 2,
// 6, 7. A negative n gives an empty list.
std::vector<int64_t> TimesWithGap(int n, int before, int gap)
{
    std::vector<int64_t> times(size_t(n > 0 ? n : 0));
    for (int i = 0; i < n; ++i)
        times[size_t(i)] = i + (i > before ? gap : 0);
    return times;
}

// Times are in ticks of 1/timeScale second and must ascend: 40 with timeScale 1000 is shown at 40
// ms. `error` may be null and is written only on failure.
bool WriteTimedClip(const QString& path, const char* container, const std::vector<int64_t>& times,
                    int timeScale, int keyint, QString* error)
{
    using namespace TimedClipDetail;
    const auto fail = [&](const QString& what, int status) {
        if (error)
            *error = what + QStringLiteral(": ") + Text(status);
        return false;
    };
    Output o;
    const QByteArray name = QFile::encodeName(path);
    int status = avformat_alloc_output_context2(&o.format, nullptr, container, name.constData());
    if (status < 0 || !o.format)
        return fail(QStringLiteral("container"), status);
    const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
    if (!encoder)
        return fail(QStringLiteral("libx264"), AVERROR_ENCODER_NOT_FOUND);
    AVStream* stream = avformat_new_stream(o.format, nullptr);
    o.codec = avcodec_alloc_context3(encoder);
    o.frame = av_frame_alloc();
    o.packet = av_packet_alloc();
    if (!stream || !o.codec || !o.frame || !o.packet)
        return fail(QStringLiteral("allocation"), AVERROR(ENOMEM));
    o.codec->width = Width;
    o.codec->height = Height;
    o.codec->pix_fmt = AV_PIX_FMT_YUV420P;
    o.codec->time_base = AVRational{1, timeScale};
    // The usual rate as the encoder's hint; the times say when each frame is shown.
    o.codec->framerate = AVRational{25, 1};
    o.codec->gop_size = keyint;
    o.codec->max_b_frames = 2;
    o.codec->thread_count = 1;
    // Such containers keep the codec headers outside the packets; the flag only takes effect if
    // set before the encoder is opened.
    if (o.format->oformat->flags & AVFMT_GLOBALHEADER)
        o.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(o.codec->priv_data, "preset", "veryfast", 0);
    av_opt_set(o.codec->priv_data, "crf", "16", 0);
    // Keyframes only where gop_size puts them, so that seeks land between them.
    av_opt_set(o.codec->priv_data, "x264-params", "scenecut=0", 0);
    if ((status = avcodec_open2(o.codec, encoder, nullptr)) < 0)
        return fail(QStringLiteral("encoder"), status);
    if ((status = avcodec_parameters_from_context(stream->codecpar, o.codec)) < 0)
        return fail(QStringLiteral("stream"), status);
    // Only a request: writing the header may replace it, hence the rescaling in Encode.
    stream->time_base = o.codec->time_base;
    if (!(o.format->oformat->flags & AVFMT_NOFILE) && (status = avio_open(&o.format->pb, name.constData(), AVIO_FLAG_WRITE)) < 0)
        return fail(QStringLiteral("file"), status);
    if ((status = avformat_write_header(o.format, nullptr)) < 0)
        return fail(QStringLiteral("header"), status);

    o.frame->format = AV_PIX_FMT_YUV420P;
    o.frame->width = Width;
    o.frame->height = Height;
    if ((status = av_frame_get_buffer(o.frame, 0)) < 0)
        return fail(QStringLiteral("frame"), status);
    o.sws = sws_getContext(Width, Height, AV_PIX_FMT_RGB24, Width, Height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                           nullptr, nullptr);
    if (!o.sws)
        return fail(QStringLiteral("converter"), AVERROR(EINVAL));
    // A frame lasts until the next one's time; the last repeats the length before it, and a lone
    // frame gets 1. Times 0, 1, 2, 6 give lengths 1, 1, 4, 4.
    for (size_t i = 0; i < times.size(); ++i)
        o.lengths[times[i]] = i + 1 < times.size() ? times[i + 1] - times[i] : (i > 0 ? times[i] - times[i - 1] : 1);
    for (size_t i = 0; i < times.size(); ++i)
    {
        // The encoder may still hold a reference to the previous picture's buffer, which must not
        // be overwritten.
        if ((status = av_frame_make_writable(o.frame)) < 0)
            return fail(QStringLiteral("frame"), status);
        const std::vector<uint8_t> rgb = FramePixels(int(i));
        const uint8_t* planes[1] = {rgb.data()};
        const int strides[1] = {3 * Width};
        sws_scale(o.sws, planes, strides, 0, Height, o.frame->data, o.frame->linesize);
        o.frame->pts = times[i];
        if ((status = Encode(o, o.frame)) < 0)
            return fail(QStringLiteral("encoding"), status);
    }
    // Frames held back for B-frames come out only now, and must reach the muxer before the
    // trailer.
    if ((status = Encode(o, nullptr)) < 0)
        return fail(QStringLiteral("encoding"), status);
    if ((status = av_write_trailer(o.format)) < 0)
        return fail(QStringLiteral("trailer"), status);
    return true;
}

// Three frame rates in a row, in milliseconds: 25 frames 40 apart (0 to 960), 50 frames 20 apart
// (1000 to 1980) and 9 frames 100 apart (2000 to 2800).
std::vector<int64_t> PhoneFrameTimesMs()
{
    std::vector<int64_t> times;
    for (int i = 0; i < 25; ++i)
        times.push_back(40 * i);
    for (int i = 0; i < 50; ++i)
        times.push_back(1000 + 20 * i);
    for (int i = 0; i < 9; ++i)
        times.push_back(2000 + 100 * i);
    return times;
}
}
