#pragma once
// The encoding side of the codec layer: H.264 (libx264) with AAC sound in MP4, or
// with LPCM sound in a Blu-ray transport stream. Frames and sound are handed over
// on the caller's thread and encoded on a thread of the pipe, through a short
// queue, so that the caller waits only when the encoder is behind.
//
// Threads: the caller's operations come from one thread. Statuses as in
// VideoCodec.h; once the encoding thread failed, every later call answers its
// status and Error() its text.

#include "video/VideoCodec.h"

#include <QtCore/QString>

#include <cstdint>
#include <memory>

struct VideoEncodeSettings
{
    enum class Container { Mp4, BluRayTs };
    enum class Audio { None, Aac, Lpcm };

    QString path;            // written as is; the caller handles temporary names
    Container container = Container::Mp4;
    int width = 0;           // even
    int height = 0;
    int rateNum = 25;
    int rateDen = 1;
    double displayAspect = 0.0; // width / height shown; 0: square pixels
    QString profile = "high";
    QString level;
    int gop = 25;
    int bframes = 2;
    bool interlaced = false;
    int bitrate = 0;         // bit/s
    int maxBitrate = 0;
    int bufferSize = 0;      // bits
    Audio audio = Audio::None;
    int sampleRate = 0;      // of the sound handed over
    int channels = 0;
    int audioBitrate = 0;
    int threads = 0;         // encoder threads; 0: the toolkit's count
    int lowerPriority = 0;   // nice levels the encoder's threads run below the caller's
    int queueLength = 1;     // frames waiting for the encoder at most (12 MB each at 4K; the
                             // render task keeps a rendered frame waiting before this)
};

class VideoEncodePipe
{
public:
    VideoEncodePipe();
    ~VideoEncodePipe(); // an unfinished file is closed as it is
    VideoEncodePipe(const VideoEncodePipe&) = delete;
    VideoEncodePipe& operator=(const VideoEncodePipe&) = delete;

    int Open(const VideoEncodeSettings& settings);
    // One picture of width x height: 8-bit RGB (3 bytes) or RGBA (4 bytes, alpha
    // ignored), rows `stride` bytes apart.
    int WriteFrame(const uint8_t* pixels, int bytesPerPixel, std::ptrdiff_t stride);
    // Interleaved 16-bit sound starting at sample `position` of the sound time line
    // (the handed-over rate); a position past the sound so far leaves silence.
    int WriteSamples(const int16_t* samples, int count, int64_t position);
    // Flushes the encoders and completes the file.
    int Finish();
    QString Error() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};
