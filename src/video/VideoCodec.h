#pragma once
// The codec layer of the video module: decoding, colour conversion and sound
// resampling over FFmpeg. FFmpeg's headers stay in the .cpp files; callers see
// statuses (0 = success), packed pixels and interleaved 16-bit sound.
//
// Threads: a pipe belongs to one thread at a time and takes no lock. Pipes of the
// same file on different threads are independent.
//
// Statuses: 0 success, negative FFmpeg error codes, or the positive codes below.
// VideoCodecErrorText turns any of them into a message.

#include <QtCore/QString>

#include <cstdint>
#include <memory>
#include <vector>

// FOURCCs of the pixel layouts a decoded frame converts to (packed, no padding).
namespace VideoFourCC
{
constexpr unsigned Make(char a, char b, char c, char d)
{
    return unsigned(uint8_t(a)) | unsigned(uint8_t(b)) << 8 | unsigned(uint8_t(c)) << 16 | unsigned(uint8_t(d)) << 24;
}
constexpr unsigned BGR3 = Make('B', 'G', 'R', '3'); // 0x33524742: three bytes, blue first
constexpr unsigned RGB3 = Make('R', 'G', 'B', '3');
constexpr unsigned BGRA = Make('B', 'G', 'R', 'A');
constexpr unsigned RGBA = Make('R', 'G', 'B', 'A');
constexpr unsigned Y800 = Make('Y', '8', '0', '0'); // 8-bit grey
// Bytes per pixel of a supported FOURCC, 0 for any other.
int BytesPerPixel(unsigned fourcc);
}

namespace VideoStatus
{
constexpr int Ok = 0;
constexpr int NotOpen = 1;          // no file or no enabled stream
constexpr int NoSuchStream = 2;     // stream index out of range
constexpr int BadFrameRate = 3;     // zero, negative or absurd frame rate
constexpr int FrameNotFound = 4;    // a seek could not reach the frame
constexpr int EndOfStream = 5;      // no frame after the current one
constexpr int UnsupportedFormat = 6;
constexpr int UnreadableFrames = 7;  // the header lists frames the file cannot deliver
constexpr int BadSampleRate = 8;     // a sound rate no recorder writes
}

// Message for a status of the codec layer.
QString VideoCodecErrorText(int status);

// Decoder threads per pipe: six readers run beside the OpenMP regions of the
// renderer, so one pipe takes a small share of the cores.
int VideoDecoderThreads();

// First sound sample of a video frame: floor(frames x sampleRate x den / num).
int64_t VideoSamplesForFrames(int64_t frames, int rateNum, int rateDen, int sampleRate);

// A frame rate as a fraction: the NTSC family (30000/1001 and its kin) exactly,
// others to the nearest fraction with a denominator up to 1000. False for rates
// that are not positive.
bool VideoRateFraction(double rate, int& num, int& den);

class VideoDecodePipe
{
public:
    VideoDecodePipe();
    ~VideoDecodePipe();
    VideoDecodePipe(const VideoDecodePipe&) = delete;
    VideoDecodePipe& operator=(const VideoDecodePipe&) = delete;

    // Opens a local file of an accepted container (MP4/MOV, AVI, MPEG-TS); no other
    // protocol or format is ever tried.
    int Open(const QString& path);
    bool IsOpen() const;
    // The name of the container a file is in where it is one that is not read (Matroska,
    // MXF, raw streams...); empty for the accepted ones and for files not recognised.
    static QString UnreadContainer(const QString& path);
    // An MP4 or QuickTime file whose media data was written and whose index never was:
    // the recording was not finished.
    static bool UnfinishedRecording(const QString& path);

    // Video stream 0 is the file's main picture (the default-marked or largest track);
    // the others follow in the file's order.
    int VideoStreamCount() const;
    int AudioStreamCount() const;

    // Video: one enabled stream; frame 0 is current after EnableVideo + NextFrame.
    // threads: the decoder's threads; 0 takes VideoDecoderThreads().
    int EnableVideo(int index, int threads = 0);
    int NextFrame();
    // The frame of that index (from 0) becomes current: the keyframe before it is
    // sought, then frames are decoded up to its timestamp.
    int SeekFrame(int64_t frame);
    // Index of the current frame, -1 when there is none.
    int64_t CurrentFrame() const;
    // Frames of a video stream: the container's count, else the packets counted.
    int64_t FrameCount(int index);
    // Frame rate of a video stream as a fraction; false when it has none.
    bool FrameRate(int index, int& num, int& den) const;
    // The time of every frame of the enabled stream from frame 0's, in units of num / den
    // seconds, where the frames are not evenly timed at the rate (a pause, a rate that
    // changes); false, and nothing filled, for evenly timed streams.
    bool IrregularFrameTimes(std::vector<int64_t>& times, int64_t& num, int64_t& den) const;

    // The current decoded frame, in the decoder's own format.
    bool HasFrame() const;
    int FrameWidth() const;
    int FrameHeight() const;
    const uint8_t* FramePlane() const;
    // The current frame converted to a FOURCC, packed rows of width x bytes per pixel.
    int ConvertFrame(unsigned fourcc, std::vector<uint8_t>& out, int& width, int& height);
    // The same into rows of the caller's, `stride` bytes apart, for a frame whose width is
    // a multiple of ConvertBlock (the scaler's vector code writes whole blocks of pixels,
    // so other widths would overrun the last row). Status; UnsupportedFormat when the
    // frame is not width x height or its width is not such a multiple.
    static constexpr int ConvertBlock = 16;
    int ConvertFrameInto(unsigned fourcc, uint8_t* out, std::ptrdiff_t stride, int width, int height);

    // Sound: read through a demuxer of its own, as interleaved signed 16-bit.
    int EnableAudio(int index);
    // How many samples at sampleRate the first sound sample of the audio stream comes
    // after the first picture of the video stream, from the streams' start times
    // (negative when the sound starts first); 0 when either start is unknown.
    int64_t AudioLead(int videoIndex, int audioIndex, int sampleRate) const;
    int AudioSampleRate(int index) const;
    int AudioChannels(int index) const;
    // The enabled audio stream is resampled to this rate and channel count (0 keeps
    // the stream's own). Takes effect at the next EnableAudio or SeekAudio.
    void SetAudioOutput(int sampleRate, int channels);
    int OutputSampleRate() const;
    int OutputChannels() const;
    // The next read starts at this sample (output rate) of the enabled stream.
    int SeekAudio(int64_t sample);
    // Reads up to count sample frames; returns how many (0 at the end, or when no
    // sound is enabled), or a negative status. The samples stay in PcmData until the
    // next read.
    int ReadAudio(int count);
    const int16_t* PcmData() const;
    int PcmChannels() const { return OutputChannels(); }
    static constexpr int PcmBytesPerSample = 2;

private:
    // The current frame converted into rows `stride` bytes apart.
    int Convert(unsigned fourcc, uint8_t* out, std::ptrdiff_t stride);
    struct Impl;
    std::unique_ptr<Impl> m;
};
