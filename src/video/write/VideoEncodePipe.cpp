/*
 * Encodes pictures and sound into an MP4 or transport stream file on a worker thread. The caller's
 * thread converts each picture to YUV and queues it, or queues a copy of the sound; the worker
 * takes items in order, encodes them and hands the packets to the muxer. Open must succeed before
 * anything is written, and Finish queues an end marker, waits for the worker and reports the
 * result. The first error stays in a shared status under the mutex: later items are dropped, and
 * later calls return it.
 */
#include "video/write/VideoEncodePipe.h"

#include "DAzido/ToolkitModule.h"
#include "DAzido/ZException.h"
#include "DAzido/ZSystemInfo.h"
#include "video/VideoLibav.h"
#include "video/write/VideoYuvConvert.h"

extern "C" {
#include <libavutil/audio_fifo.h>
}

#include <QtCore/QFile>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace VideoEncodePipeDetail
{
// avformat_free_context does not close the I/O context, so it is closed first. This matters after
// a failure, when Complete never ran or Open stopped halfway.
struct OutputFree
{
    void operator()(AVFormatContext* c) const
    {
        if (c->pb)
            avio_closep(&c->pb);
        avformat_free_context(c);
    }
};
struct FifoFree
{
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
using OutputPtr = std::unique_ptr<AVFormatContext, OutputFree>;
using FifoPtr = std::unique_ptr<AVAudioFifo, FifoFree>;

// Samples a frame of LPCM sound carries (the codec has no frame size of its own).
constexpr int LpcmFrameSamples = 1920;
// Pictures above full HD are coded with a short lookahead.
constexpr int64_t LargePictureSamples = 1920 * 1088;

// One unit of work for the worker. Pictures use frame; sound uses pcm (interleaved), count
// (samples per channel) and position (in samples at the handed-over rate). End carries no data and
// is the last item the worker takes.
struct Item
{
    enum class Kind { Video, Audio, End } kind = Kind::Video;
    VideoLibav::FramePtr frame;
    std::vector<int16_t> pcm;
    int count = 0;
    int64_t position = 0;
};
} // namespace VideoEncodePipeDetail

// Once the worker runs, the codecs, muxer, resampler, fifo and packet are its alone, as are
// sourceWritten and audioPts. videoPts and finished belong to the calling thread. The queue,
// queuedFrames, spareFrames, status and error are shared and need the mutex. The worker must be
// joined before this object goes away.
struct VideoEncodePipe::Impl
{
    VideoEncodeSettings settings;
    VideoEncodePipeDetail::OutputPtr output;
    VideoLibav::CodecPtr video;
    AVStream* videoStream = nullptr;
    // Counts pictures; the codec's time base is one picture long, so this is the timestamp as it
    // stands.
    int64_t videoPts = 0;

    VideoLibav::CodecPtr audio;
    AVStream* audioStream = nullptr;
    VideoLibav::SwrPtr swr;
    VideoEncodePipeDetail::FifoPtr fifo;
    // Samples per channel in each frame given to the sound encoder; only the last frame may be
    // shorter.
    int audioFrameSize = 0;
    int64_t sourceWritten = 0; // sound samples fed to the resampler (handed-over rate)
    int64_t audioPts = 0;
    VideoLibav::PacketPtr packet{av_packet_alloc()};

    std::thread worker;
    std::mutex mutex;
    // Serves both waits, the worker's for an item and Push's for room, hence notify_all
    // throughout.
    std::condition_variable changed;
    std::deque<VideoEncodePipeDetail::Item> queue;
    // Pictures waiting in the queue; sound items are not counted and do not hold the caller back.
    int queuedFrames = 0;
    // Pictures the encoder has taken in (it keeps copies of its own), for the next frames:
    // a fresh 4K picture each frame would be 12 MB of new pages to fault in.
    std::vector<VideoLibav::FramePtr> spareFrames;
    int status = VideoStatus::NotOpen; // guarded by mutex once the worker runs
    QString error;
    bool finished = false;

    void Fail(int s, const QString& text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Only the first failure is kept, since later ones tend to be its consequences.
        if (status == 0)
        {
            status = s;
            error = text.isEmpty() ? VideoCodecErrorText(s) : text;
        }
    }

    int Status()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return status;
    }

    // Takes out every packet the codec has ready and writes it. EAGAIN means it wants more input,
    // EOF that it is fully flushed; both end the loop normally. Because each send is followed by a
    // full drain, the next avcodec_send_frame finds room.
    int Drain(AVCodecContext* codec, AVStream* stream)
    {
        for (;;)
        {
            int s = avcodec_receive_packet(codec, packet.get());
            if (s == AVERROR(EAGAIN) || s == AVERROR_EOF)
                return 0;
            if (s < 0)
                return s;
            // The muxer may choose its own time base when the header is written. In a transport
            // stream (1/90000), picture 3 at 25 fps becomes 3 * 3600 = 10800.
            av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            s = av_interleaved_write_frame(output.get(), packet.get());
            // The write call takes over the packet's data; this leaves the shared packet blank for
            // the next round.
            av_packet_unref(packet.get());
            if (s < 0)
                return s;
        }
    }

    // A null frame starts the flush: Drain then also delivers the pictures held back for lookahead
    // and B-frames.
    int EncodeVideo(AVFrame* frame)
    {
        const int s = avcodec_send_frame(video.get(), frame);
        if (s < 0)
            return s;
        return Drain(video.get(), videoStream);
    }

    // Cuts the fifo into encoder frames. With 2500 samples waiting and a frame size of 1024, two
    // frames go out and 452 samples stay; with all set, those follow as a short last frame.
    int EncodeAudioFrames(bool all)
    {
        while (fifo && (av_audio_fifo_size(fifo.get()) >= audioFrameSize || (all && av_audio_fifo_size(fifo.get()) > 0)))
        {
            const int n = std::min(av_audio_fifo_size(fifo.get()), audioFrameSize);
            VideoLibav::FramePtr frame(av_frame_alloc());
            if (!frame)
                return AVERROR(ENOMEM);
            frame->nb_samples = n;
            frame->format = audio->sample_fmt;
            frame->sample_rate = audio->sample_rate;
            if (av_channel_layout_copy(&frame->ch_layout, &audio->ch_layout) < 0 || av_frame_get_buffer(frame.get(), 0) < 0)
                return AVERROR(ENOMEM);
            if (av_audio_fifo_read(fifo.get(), reinterpret_cast<void**>(frame->data), n) != n)
                return AVERROR_BUG;
            frame->pts = audioPts;
            // The sound time base is one sample, so the timestamp advances by the samples sent.
            audioPts += n;
            int s = avcodec_send_frame(audio.get(), frame.get());
            if (s < 0)
                return s;
            s = Drain(audio.get(), audioStream);
            if (s < 0)
                return s;
        }
        return 0;
    }

    // Resamples interleaved input into the fifo; null input flushes the resampler.
    int Resample(const int16_t* samples, int count)
    {
        // An upper bound that includes what the resampler still holds from earlier calls;
        // swr_convert returns how many samples really came out.
        const int room = swr_get_out_samples(swr.get(), count);
        if (room <= 0)
            return 0;
        VideoLibav::FramePtr out(av_frame_alloc());
        if (!out)
            return AVERROR(ENOMEM);
        out->nb_samples = room;
        out->format = audio->sample_fmt;
        out->sample_rate = audio->sample_rate;
        if (av_channel_layout_copy(&out->ch_layout, &audio->ch_layout) < 0 || av_frame_get_buffer(out.get(), 0) < 0)
            return AVERROR(ENOMEM);
        const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(samples)};
        const int got = swr_convert(swr.get(), out->data, room, samples ? in : nullptr, samples ? count : 0);
        if (got < 0)
            return got;
        if (got > 0 && av_audio_fifo_write(fifo.get(), reinterpret_cast<void**>(out->data), got) != got)
            return AVERROR(ENOMEM);
        return 0;
    }

    // Places sound by its position, not by its order of arrival: gaps are filled with silence and
    // samples already written are cut off. Positions and sourceWritten count at the source's rate,
    // before resampling.
    int ProcessAudio(const VideoEncodePipeDetail::Item& item)
    {
        if (!audio)
            return 0;
        const int channels = settings.channels;
        const int16_t* data = item.pcm.data();
        int count = item.count;
        if (item.position > sourceWritten)
        {
            // Sound that never came (a short read) stays silent, so later sound keeps its time.
            std::vector<int16_t> zeros(size_t(std::min<int64_t>(item.position - sourceWritten, 1 << 16)) * size_t(channels), 0);
            while (item.position > sourceWritten)
            {
                // The silence goes in blocks of at most 65536 samples, so a long gap needs no huge
                // buffer: a gap of 100000 is written as 65536 and then 34464.
                const int n = int(std::min<int64_t>(item.position - sourceWritten, 1 << 16));
                const int s = Resample(zeros.data(), n);
                if (s < 0)
                    return s;
                sourceWritten += n;
            }
        }
        else if (item.position < sourceWritten)
        {
            // With 5000 written, a block of 1500 at position 4000 loses its first 1000 samples and
            // adds 500. A block that lies wholly in the past ends with count 0 and adds nothing.
            const int64_t overlap = std::min<int64_t>(sourceWritten - item.position, count);
            data += overlap * channels;
            count -= int(overlap);
        }
        if (count > 0)
        {
            const int s = Resample(data, count);
            if (s < 0)
                return s;
            sourceWritten += count;
        }
        return EncodeAudioFrames(false);
    }

    // Ends the file; each step runs only if those before it succeeded. Sound goes from the
    // resampler through the fifo to the encoder, so it is emptied in that order, then the picture
    // encoder is flushed. The trailer must come after the last packet.
    int Complete()
    {
        int s = 0;
        if (audio)
        {
            s = Resample(nullptr, 0);
            if (s == 0)
                s = EncodeAudioFrames(true);
            if (s == 0)
                s = avcodec_send_frame(audio.get(), nullptr);
            if (s == 0)
                s = Drain(audio.get(), audioStream);
        }
        if (s == 0)
            s = EncodeVideo(nullptr);
        if (s == 0)
            s = av_write_trailer(output.get());
        if (s == 0 && output->pb)
        {
            avio_flush(output->pb);
            // Buffered writes report errors late, for example on a full disk; after the flush they
            // show up here.
            s = output->pb->error;
        }
        // Closes the file on failure too and sets pb to null, so OutputFree does not close it
        // again. The earlier error outranks the closing one.
        const int closed = avio_closep(&output->pb);
        return s != 0 ? s : closed;
    }

    // The worker's loop. The lock covers only taking an item, so the caller can queue more while
    // this one is being encoded.
    void Run()
    {
        for (;;)
        {
            VideoEncodePipeDetail::Item item;
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return !queue.empty(); });
                item = std::move(queue.front());
                queue.pop_front();
                if (item.kind == VideoEncodePipeDetail::Item::Kind::Video)
                    --queuedFrames;
            }
            // A picture slot may have become free for a waiting Push.
            changed.notify_all();
            if (item.kind == VideoEncodePipeDetail::Item::Kind::End)
            {
                // After a failure no trailer is written; the file is closed when the output is
                // freed.
                if (Status() == 0)
                {
                    const int s = Complete();
                    if (s != 0)
                        Fail(s, QString());
                }
                return;
            }
            // The queue is still emptied after a failure, so that End is reached and Stop can
            // join.
            if (Status() != 0)
                continue; // after a failure the rest is dropped
            const int s = item.kind == VideoEncodePipeDetail::Item::Kind::Video ? EncodeVideo(item.frame.get())
                                                                                 : ProcessAudio(item);
            if (s != 0)
                Fail(s, QString());
            if (item.frame)
                GiveBack(std::move(item.frame));
        }
    }

    // Keeps a picture the encoder no longer refers to; enough for the queue and the
    // one being converted.
    void GiveBack(VideoLibav::FramePtr frame)
    {
        // If the encoder still holds a reference, writing into the picture again would change what
        // it encodes. Such a frame is let go here and its memory is freed with the last reference.
        if (av_frame_is_writable(frame.get()) <= 0)
            return;
        std::lock_guard<std::mutex> lock(mutex);
        // With queueLength 3 at most four pictures are kept; a length of 0 counts as 1 and keeps
        // two.
        if (int(spareFrames.size()) < std::max(settings.queueLength, 1) + 1)
            spareFrames.push_back(std::move(frame));
    }

    // A picture to convert the next frame into: a kept one, or a new one.
    VideoLibav::FramePtr TakeFrame()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!spareFrames.empty())
            {
                // A reused picture still carries its old pixels, timestamp and field flags;
                // WriteFrame sets them all anew.
                VideoLibav::FramePtr frame = std::move(spareFrames.back());
                spareFrames.pop_back();
                return frame;
            }
        }
        VideoLibav::FramePtr frame(av_frame_alloc());
        if (!frame)
            return nullptr;
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = settings.width;
        frame->height = settings.height;
        if (av_frame_get_buffer(frame.get(), 0) < 0)
            return nullptr;
        return frame;
    }

    // Blocks the caller while the picture queue is full, which bounds memory when encoding is
    // slower than rendering. Sound and End enter at once. An error also ends the wait, as the
    // worker will drop the item anyway.
    void Push(VideoEncodePipeDetail::Item item)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (item.kind == VideoEncodePipeDetail::Item::Kind::Video)
        {
            changed.wait(lock, [&] { return queuedFrames < std::max(settings.queueLength, 1) || status != 0; });
            ++queuedFrames;
        }
        queue.push_back(std::move(item));
        lock.unlock();
        changed.notify_all();
    }

    // Lets the worker encode all that is queued before it ends. Further calls do nothing, because
    // the thread is no longer joinable.
    void Stop()
    {
        if (!worker.joinable())
            return;
        Push(VideoEncodePipeDetail::Item{VideoEncodePipeDetail::Item::Kind::End, nullptr, {}, 0, 0});
        worker.join();
        finished = true;
    }

    int OpenVideo()
    {
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        if (!codec)
            return AVERROR_ENCODER_NOT_FOUND;
        video.reset(avcodec_alloc_context3(codec));
        if (!video)
            return AVERROR(ENOMEM);
        AVCodecContext* c = video.get();
        c->width = settings.width;
        c->height = settings.height;
        // The time base is the inverse of the frame rate: 30000/1001 fps gives units of 1001/30000
        // s.
        c->time_base = AVRational{settings.rateDen, settings.rateNum};
        c->framerate = AVRational{settings.rateNum, settings.rateDen};
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        c->gop_size = settings.gop;
        c->max_b_frames = settings.bframes;
        c->bit_rate = settings.bitrate;
        c->rc_max_rate = settings.maxBitrate;
        c->rc_buffer_size = settings.bufferSize;
        c->thread_count = settings.threads > 0 ? settings.threads : std::max(ToolkitModule::threadCount, 1);
        // Pixel shape from picture shape: 16:9 shown from 1440 x 1080 gives 1.7778 * 1080 / 1440 =
        // 4:3.
        if (settings.displayAspect > 0.0)
            c->sample_aspect_ratio = av_d2q(settings.displayAspect * settings.height / settings.width, 10000);
        // WriteFrame chooses its conversion matrix by the same 720-row limit; the two must change
        // together or players show wrong colours.
        const bool hd = settings.height >= 720;
        c->colorspace = hd ? AVCOL_SPC_BT709 : AVCOL_SPC_BT470BG;
        c->color_primaries = hd ? AVCOL_PRI_BT709 : AVCOL_PRI_BT470BG;
        c->color_trc = hd ? AVCOL_TRC_BT709 : AVCOL_TRC_GAMMA28;
        c->color_range = AVCOL_RANGE_MPEG;
        if (settings.interlaced)
        {
            c->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
            c->field_order = AV_FIELD_TT;
        }
        // MP4 keeps the codec headers once in the file's index rather than in the stream. The flag
        // must be set before the codec opens.
        if (output->oformat->flags & AVFMT_GLOBALHEADER)
            c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* options = nullptr;
        if (!settings.profile.isEmpty())
            av_dict_set(&options, "profile", settings.profile.toLatin1().constData(), 0);
        if (!settings.level.isEmpty())
            av_dict_set(&options, "level", settings.level.toLatin1().constData(), 0);
        // 1920 x 1080 stays under the limit with 2073600 samples; 3840 x 2160 exceeds it with
        // 8294400.
        if (int64_t(settings.width) * settings.height > VideoEncodePipeDetail::LargePictureSamples)
        {
            // Every frame of lookahead holds about 24 MB at 4096 x 2048: with the
            // default lookahead and frame threads the encoder alone would take close
            // to 2 GB. Frame threads stay (slices leave cores idle while a frame's
            // last slices finish); the short lookahead keeps them a few hundred MB
            // above slices.
            av_dict_set(&options, "rc-lookahead", "5", 0);
        }
        // The codec starts its threads while it opens: opened from a thread of lower
        // priority, they inherit it and the caller's own thread keeps its priority.
        int s = 0;
        const auto open = [&] { s = avcodec_open2(c, codec, &options); };
        // The join makes the capture by reference valid: s and options are read only after the
        // thread has ended.
        if (settings.lowerPriority > 0)
            std::thread([&] {
                ZSystemInfo::LowerThreadPriority(settings.lowerPriority);
                open();
            }).join();
        else
            open();
        av_dict_free(&options);
        if (s < 0)
            return s;
        videoStream = avformat_new_stream(output.get(), nullptr);
        if (!videoStream)
            return AVERROR(ENOMEM);
        s = avcodec_parameters_from_context(videoStream->codecpar, c);
        // Only a wish at this point; writing the header may replace it, which is why Drain
        // rescales.
        videoStream->time_base = c->time_base;
        videoStream->avg_frame_rate = c->framerate;
        videoStream->sample_aspect_ratio = c->sample_aspect_ratio;
        return s;
    }

    // Sets up the chain from 16-bit interleaved source sound through resampler and fifo to the
    // encoder. The resampler changes rate, sample format and channel count together, so later code
    // sees only the encoder's format.
    int OpenAudio()
    {
        const bool lpcm = settings.audio == VideoEncodeSettings::Audio::Lpcm;
        const AVCodec* codec = avcodec_find_encoder_by_name(lpcm ? "pcm_bluray" : "aac");
        if (!codec)
            return AVERROR_ENCODER_NOT_FOUND;
        if (settings.sampleRate <= 0 || settings.channels <= 0 || settings.channels > 64)
            return VideoStatus::UnsupportedFormat;
        audio.reset(avcodec_alloc_context3(codec));
        if (!audio)
            return AVERROR(ENOMEM);
        AVCodecContext* c = audio.get();
        // Blu-ray sound is 48 kHz; AAC keeps the source's rate when it has one of its own.
        int rate = lpcm ? 48000 : settings.sampleRate;
        if (!lpcm)
        {
            static const int aacRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
            // 44100 is in the list and stays; 37800 is not and is resampled to 48000.
            if (std::find(std::begin(aacRates), std::end(aacRates), rate) == std::end(aacRates))
                rate = 48000;
        }
        // LPCM gets at most two channels. AAC keeps up to six, and more are mixed down to stereo.
        // Six planes also fit the eight pointers of AVFrame::data, which the fifo calls rely on.
        const int channels = lpcm ? std::min(settings.channels, 2) : (settings.channels <= 6 ? settings.channels : 2);
        c->sample_rate = rate;
        c->sample_fmt = lpcm ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLTP;
        av_channel_layout_default(&c->ch_layout, channels);
        c->bit_rate = settings.audioBitrate;
        c->time_base = AVRational{1, rate};
        if (output->oformat->flags & AVFMT_GLOBALHEADER)
            c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        int s = avcodec_open2(c, codec, nullptr);
        if (s < 0)
            return s;
        // AAC dictates its frame size; for LPCM, 1920 samples at 48 kHz make 40 ms.
        audioFrameSize = c->frame_size > 0 ? c->frame_size : VideoEncodePipeDetail::LpcmFrameSamples;
        audioStream = avformat_new_stream(output.get(), nullptr);
        if (!audioStream)
            return AVERROR(ENOMEM);
        s = avcodec_parameters_from_context(audioStream->codecpar, c);
        if (s < 0)
            return s;
        audioStream->time_base = c->time_base;
        AVChannelLayout in{};
        av_channel_layout_default(&in, settings.channels);
        SwrContext* context = nullptr;
        s = swr_alloc_set_opts2(&context, &c->ch_layout, c->sample_fmt, rate, &in, AV_SAMPLE_FMT_S16,
                                settings.sampleRate, 0, nullptr);
        av_channel_layout_uninit(&in);
        if (s < 0)
            return s;
        // Owned before swr_init, so a failure there frees it too.
        swr.reset(context);
        s = swr_init(context);
        if (s < 0)
            return s;
        fifo.reset(av_audio_fifo_alloc(c->sample_fmt, channels, audioFrameSize * 4));
        return fifo ? 0 : AVERROR(ENOMEM);
    }
};

VideoEncodePipe::VideoEncodePipe() : m(std::make_unique<Impl>()) {}

// Whatever is still queued is encoded and the file completed, as with Finish, but the result is
// lost.
VideoEncodePipe::~VideoEncodePipe()
{
    m->Stop();
}

int VideoEncodePipe::Open(const VideoEncodeSettings& settings)
{
    // An earlier file is finished before its state is replaced; the worker uses that state until
    // it is joined.
    m->Stop();
    m = std::make_unique<Impl>();
    m->settings = settings;
    const VideoEncodeSettings& s = m->settings;
    // Chroma is stored at half width and half height, so both sizes must be even.
    if (s.width < 2 || s.height < 2 || (s.width & 1) || (s.height & 1) || s.rateNum <= 0 || s.rateDen <= 0
        || !m->packet)
        return m->status = VideoStatus::UnsupportedFormat;
    const bool mp4 = s.container == VideoEncodeSettings::Container::Mp4;
    AVFormatContext* context = nullptr;
    int status = avformat_alloc_output_context2(&context, nullptr, mp4 ? "mp4" : "mpegts", nullptr);
    if (status < 0)
        return m->status = status;
    m->output.reset(context);
    if (!mp4)
        av_opt_set(context->priv_data, "mpegts_m2ts_mode", "1", 0); // Blu-ray transport stream
    // Both streams must exist before the header is written, and the picture stream comes first.
    // The file itself is created only after the encoders have opened.
    status = m->OpenVideo();
    if (status == 0 && s.audio != VideoEncodeSettings::Audio::None)
        status = m->OpenAudio();
    if (status != 0)
        return m->status = status;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // The explicit prefix keeps a colon in the path from being read as a protocol name.
    const QByteArray url = "file:" + QFile::encodeName(s.path);
    status = avio_open2(&context->pb, url.constData(), AVIO_FLAG_WRITE, nullptr, &options);
    av_dict_free(&options);
    if (status < 0)
        return m->status = status;
    status = avformat_write_header(context, nullptr);
    if (status < 0)
        return m->status = status;
    // Set before the thread starts: the worker drops every item while the status is not 0.
    m->status = 0;
    m->worker = std::thread([impl = m.get()] {
        ZSystemInfo::LowerThreadPriority(impl->settings.lowerPriority);
        impl->Run();
    });
    return 0;
}

// Converts on the caller's thread, so pixels need to stay valid only during the call. Success
// means the picture was queued; an encoding error may surface in a later call or in Finish.
int VideoEncodePipe::WriteFrame(const uint8_t* pixels, int bytesPerPixel, std::ptrdiff_t stride)
{
    if (int s = m->Status(); s != 0)
        return s;
    if (m->finished)
        return VideoStatus::NotOpen;
    if (!pixels || (bytesPerPixel != 3 && bytesPerPixel != 4))
        return VideoStatus::UnsupportedFormat;
    const VideoEncodeSettings& s = m->settings;
    VideoLibav::FramePtr frame = m->TakeFrame();
    if (!frame)
        return AVERROR(ENOMEM);
    // Limited range, BT.709 from 720 rows on (as the stream is marked), BT.601 below.
    const VideoYuvMatrix matrix = s.height >= 720 ? VideoYuvMatrix::Bt709 : VideoYuvMatrix::Bt601;
    if (!VideoYuvConvert::RgbToYuv420(pixels, bytesPerPixel, stride, s.width, s.height, matrix, frame->data,
                                      frame->linesize))
        return VideoStatus::UnsupportedFormat;
    // Counted only after a successful conversion, so a refused picture leaves no hole in the
    // timestamps.
    frame->pts = m->videoPts++;
    frame->interlaced_frame = s.interlaced ? 1 : 0;
    frame->top_field_first = s.interlaced ? 1 : 0;
    VideoEncodePipeDetail::Item item;
    item.kind = VideoEncodePipeDetail::Item::Kind::Video;
    item.frame = std::move(frame);
    m->Push(std::move(item));
    return m->Status();
}

// Copies the samples, so the caller may reuse its buffer at once. count is per channel: 1000
// stereo samples are 2000 values. An output opened without sound answers NotOpen.
int VideoEncodePipe::WriteSamples(const int16_t* samples, int count, int64_t position)
{
    if (int s = m->Status(); s != 0)
        return s;
    if (m->finished || !m->audio || count < 0 || (count > 0 && !samples))
        return VideoStatus::NotOpen;
    VideoEncodePipeDetail::Item item;
    item.kind = VideoEncodePipeDetail::Item::Kind::Audio;
    item.pcm.assign(samples, samples + size_t(count) * size_t(m->settings.channels));
    item.count = count;
    item.position = position;
    m->Push(std::move(item));
    return 0;
}

// Returns 0 only when everything, including the trailer and the closing of the file, succeeded. A
// second call reports the stored error, or NotOpen if there was none.
int VideoEncodePipe::Finish()
{
    if (!m->worker.joinable())
        return m->Status() != 0 ? m->Status() : VideoStatus::NotOpen; // not open, or finished already
    m->Stop();
    return m->Status();
}

QString VideoEncodePipe::Error() const
{
    std::lock_guard<std::mutex> lock(m->mutex);
    // Errors set directly by Open have a code but no text, so the text is made from the code here.
    return m->status == 0 ? QString() : (m->error.isEmpty() ? VideoCodecErrorText(m->status) : m->error);
}
