#pragma once
// Frame-accurate access to one source video: open a video stream, step or seek
// through its frames, read the current frame as an 8-bit picture, answer the
// stream's rate and standard, and position a sound stream at a frame's first sample.
//
// Threads: one thread at a time; no lock. Every failure goes out as errorMessage
// and the operation answers a status (0 = success), false, 0 or an empty picture.

#include "DAzido/ZMessageConnector.h"
#include "video/VideoCodec.h"

#include <QtCore/QString>

#include <memory>
#include <vector>

class ZImage;

class VideoReader : public ZMessageConnector
{
public:
    // Frames convert to 'BGR3' unless another FOURCC is given.
    VideoReader();
    explicit VideoReader(unsigned fourcc);
    ~VideoReader() override;
    static void Delete(VideoReader* reader) { delete reader; }

    // True when the stream is open and its frame 0 decoded (and current).
    bool Open(const QString& file, int stream);
    bool IsOpen() const;
    // Frames of the stream; 0 when unknown.
    int FrameCount(int stream);
    // Status; the frame after the current one becomes current.
    int NextFrame(int flags = 0);
    // Status; that frame (from 0) becomes current. After a failure there is no
    // current frame until the next successful seek.
    int SeekFrame(int frame, int flags = 0);
    // Index of the current frame, -1 when there is none.
    int CurrentFrame() const;
    // That frame as a new 8-bit picture; an empty picture when it cannot be reached.
    std::unique_ptr<ZImage> ReadFrame(int frame, int flags = 0);
    // The current frame into image (reused when its size and layout fit): RGB for
    // three-byte FOURCCs, RGBA for four, grey for 'Y800'. False when there is no
    // current frame; image then keeps what it held.
    bool ReadCurrentFrame(ZImage& image);

    // Plane 0 of the current frame in the decoder's own format.
    int FrameWidth() const;
    int FrameHeight() const;
    const uint8_t* FramePlane() const;

    double Framerate(int stream);
    // Fraction form of the rate; false when the stream has none.
    bool FramerateRatio(int stream, int& num, int& den);
    // Non-zero for PAL: a frame rate that is a multiple of 25.
    int Pal(int stream);
    bool HasAudioStream(int audioStream) const;
    // Whether the file holds a sound stream that can be decoded; only its headers are read.
    static bool FileHasSound(const QString& file);
    // Enables the audio stream and positions it at the first sample of the frame. The
    // sound is placed by the streams' start times: a frame before the sound's start
    // begins with silence, and sound before the first picture is skipped.
    void SeekAudio(int frame, int videoStream, int audioStream);
    // Up to count sample frames of that sound, from where SeekAudio put it (frame 0 of
    // the opened stream before any seek): how many, 0 at the end, or a negative status.
    // The samples (interleaved 16-bit, the pipe's output format) stay in PcmData until
    // the next read.
    int ReadAudio(int count);
    const int16_t* PcmData() const;

    // Decoder threads of the streams opened afterwards; 0 (the default) takes
    // VideoDecoderThreads().
    void SetDecoderThreads(int threads) { m_decoderThreads = threads; }

    unsigned FourCC() const { return m_fourcc; }
    QString FileName() const { return m_file; }
    // The codec layer under the reader; null before Open.
    VideoDecodePipe* Pipe() { return m_pipe.get(); }

private:
    // Reports a non-zero status; returns it.
    int Report(int status);

    std::unique_ptr<VideoDecodePipe> m_pipe;
    unsigned m_fourcc;
    QString m_file;
    std::vector<uint8_t> m_converted;
    int m_decoderThreads = 0;
    int m_videoStream = 0;
    // Sound: placed on the pictures' time line by the first SeekAudio or read; the
    // silence still due before the sound's first sample.
    bool m_soundPlaced = false;
    int64_t m_soundSilence = 0;
    std::vector<int16_t> m_silence;
    bool m_silenceRead = false; // PcmData is m_silence
};

// Frames per second of a video stream of the file; 0 when it cannot be opened.
double ProbeVideoFramerate(const QString& file, int stream);
