#pragma once
// Private to the decode pipe's files: the helpers they share (opening a container and
// a stream's decoder, the frame tables) and the pipe's own state.

#include "video/VideoCodec.h"
#include "video/VideoLibav.h"

#include <QtCore/QString>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace VideoDecodePipeDetail
{
// Containers a source video may come in: MP4/MOV (one demuxer), AVI, and the
// transport stream that the BD output presets write.
constexpr const char* AcceptedFormats = "mov,mp4,m4a,3gp,3g2,mj2,avi,mpegts";
// Frames decoded forward instead of seeking when the wanted frame is close ahead.
constexpr int64_t ForwardWindow = 30;
// Frame rates beyond this are treated as broken headers.
constexpr double MaxFrameRate = 1000.0;

// Sound rates above this are damage: recorders write a few hundred kHz at most, and
// the sound synchronisation sizes its transforms from the rate.
constexpr int MaxSampleRate = 384000;

// Frames of decoder delay that an edit list may cut from the start of a stream.
constexpr int64_t PrerollFrames = 16;

// Below this a container's rate is not believed without a second opinion: damaged
// media headers (a time scale of 0 or 1) give rates like 1/512.
constexpr double MinPlausibleRate = 1.0;

// The rates cameras record at.
constexpr AVRational UsualRates[] = {{24000, 1001}, {24, 1},  {25, 1},  {30000, 1001}, {30, 1},
                                     {48, 1},       {50, 1},  {60000, 1001}, {60, 1},  {100, 1},
                                     {120000, 1001}, {120, 1}};

// The file's container and header, not yet probed.
int OpenHeader(const QString& path, VideoLibav::FormatPtr& out);

// With `only` a media type, the streams of other types are discarded before the probe,
// which then decodes none of their frames.
int OpenInput(const QString& path, VideoLibav::FormatPtr& out, AVMediaType only = AVMEDIA_TYPE_UNKNOWN);

// The same file opened again for reading, with what `probe` (a whole probe of it) found
// taken over instead of probing once more, which decodes frames. Only where the header
// names every stream (MP4, QuickTime); any other file is probed again.
int OpenProbed(const QString& path, const AVFormatContext& probe, VideoLibav::FormatPtr& out);

bool IsPicture(const AVStream* stream);

int OpenDecoder(const AVStream* stream, int threads, VideoLibav::CodecPtr& out);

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

    int Start(const QString& path, int containerIndex, int threads);
    int Decode(AVFrame* frame);
    int SeekToStart(int64_t origin);
    int SeekTo(int64_t timestamp);
    int SeekToByte(int64_t position);
};

AVRational StreamRate(const AVStream* stream);

bool UsableRate(AVRational rate);

bool IsUsualRate(AVRational rate);

// A measured rate as a fraction; the usual rates when within 0.1 %.
AVRational RateFromMeasure(double fps);

// The packets of one stream of the file, -1 when it cannot be read.
int64_t CountPackets(const QString& path, int containerIndex);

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

IndexSteps IndexStepsOf(AVStream* stream);

// The demuxer's index against the frames shown: entries cut by an edit list, empty
// ones (AVI chunks that repeat the picture before), and the decoding times of the
// others. `trim`: the cut ones are those before the start of a trim.
struct HiddenFrames
{
    int64_t cut = 0;
    int64_t empty = 0;
    std::vector<int64_t> shownTimes;
    bool trim = false;
};

HiddenFrames HiddenFramesOf(const AVStream* stream);

// Whether presentation times (in display order) lie on the grid of `rate` in time base
// `tb`: every step a whole number of frames (within a quarter frame), most of them one
// frame, and no stretch of equal longer steps (the camera running at a lower rate
// there). That is a camera set to the rate which dropped or paused some frames, not one
// whose rate changes.
bool TimesFitRate(const std::vector<int64_t>& times, AVRational tb, AVRational rate);

// Whether the file ends before the frames its index lists (MP4, QuickTime) or before its
// list of frames (AVI): a recording cut short, the card pulled or the battery dead.
bool EndsBeforeItsFrames(const QString& path, const AVFormatContext& format, AVStream* stream);

// Whether the decoder makes a picture of the frame at `time` (a stream time stamp).
bool Decodes(const QString& path, int containerIndex, int64_t time);

// Whether the presentation times of the last frames of an evenly indexed stream step
// by `step` as its decoding times do. Decoding times lag the pictures by the decoder's
// delay, so a gap among the last few pictures leaves them even.
bool LastFramesStepEvenly(const QString& path, int containerIndex, int64_t step);

// The frames of one stream in display order, read from the packets (no decoding): their
// presentation times and the byte positions of their packets. Frames that share a time
// (clips joined by stream copy) keep their decoding order. Frames before the first
// keyframe, which cannot be decoded, are left out. Empty when a packet has no time or
// the file cannot be read.
struct FrameTable
{
    std::vector<int64_t> times;
    std::vector<int64_t> positions;
    bool restarted = false; // the stamps were made continuous: seek by position
    // From which file position on what was added to the stamps (in the stream's time
    // base), in file order.
    std::vector<std::pair<int64_t, int64_t>> restarts;
    AVRational timeBase{0, 1};
    // The frame whose packet is the last of the stream in the file and ends where the
    // file ends, -1 when there is none: in a file cut short, a packet cut with it.
    int64_t endsWithFile = -1;
};

FrameTable ScanFrames(const QString& path, int containerIndex);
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
        bool hidden = false; // the file holds frames it never shows, not counted
        // The frame table tells the frames and their times, though the index steps evenly:
        // the file ends before its index, or its last frames' times step unevenly.
        bool tabled = false;
    };
    std::vector<Timing> timings;
    // The frame tables read so far, by container index: a stream without an index
    // (transport streams) is read through once, for its count and its frames' times.
    std::map<int, VideoDecodePipeDetail::FrameTable> tables;

    const VideoDecodePipeDetail::FrameTable& TableOf(int containerIndex);

    const Timing& TimingOf(int index);

    // A stream whose frames are unevenly timed (frames dropped or paused) has an average
    // rate below the one its camera was set to; where its times lie on the grid of the
    // rate it declares, that rate is the stream's: rigs are matched and rendered at it.
    void DeclaredRateOfIrregularTimes(Timing& t, int containerIndex);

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
    // Where the stamps were made continuous they no longer find the frames in the file:
    // their packets' positions do (by index).
    std::vector<int64_t> seekPositions;
    VideoLibav::SwsPtr sws;
    std::vector<uint8_t> shownScratch; // a picture scaled to square pixels, before its turn

    // Audio
    VideoDecodePipeDetail::StreamDecoder audio;
    int audioIndex = -1;
    VideoLibav::FramePtr audioFrame{av_frame_alloc()};
    VideoLibav::SwrPtr swr;
    // What the resampler was built for: a stream may change its channels, sample format
    // or rate from one frame to the next (recordings joined, a damaged header).
    struct SoundInput
    {
        AVChannelLayout layout{};
        int format = -1;
        int rate = 0;
        SoundInput() = default;
        SoundInput(const SoundInput&) = delete;
        SoundInput& operator=(const SoundInput&) = delete;
        ~SoundInput() { av_channel_layout_uninit(&layout); }
    } swrInput;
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
    int64_t audioShift = 0;     // output samples added to the stamps since they started again
    std::vector<int16_t> pcm;

    int64_t IndexOf(const AVFrame* f) const;

    // Where to seek for a frame: its time.
    int64_t TimeOf(int64_t index) const;
    // Seeks to about where the frame of that index lies: by its time, or by its packet's
    // position where the stamps were made continuous.
    int SeekNear(int64_t index);

    int DecodeVideo();

    // Decodes forward until the frame of that index (or the first one after it,
    // when the stream skips it) is current.
    int DecodeUpTo(int64_t target);

    // The output format from the decoder's (or the wanted one), and a resampler to it.
    int ConfigureResampler();
    // A resampler from that input to the output format.
    int BuildResampler(const AVChannelLayout& layout, int format, int rate);
    // Makes the resampler fit the frame (what it held converted first); false for a
    // frame that cannot be converted, which is left out.
    bool FitResampler(const AVFrame* f);

    size_t FifoFrames() const { return outChannels > 0 ? fifo.size() / size_t(outChannels) - fifoOffset : 0; }

    void Compact();

    // Decodes and converts one more audio frame into the fifo; false at the end.
    bool PullAudio();

    void AppendConverted(const uint8_t** data, int samples);

    // Output samples that the pictures' stamps were moved by from that file position on,
    // where joined recordings started them again; false where they were not.
    bool PictureShiftAt(int64_t position, int64_t& samples) const;

    // Drops what lies before nextSample once the fifo's position is known.
    void DropBefore();
};
