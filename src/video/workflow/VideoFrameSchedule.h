#pragma once
// Which frame of each source video serves each frame of a rendered video.
//
// Output frame n stands for the instant start + n / output rate on the common time
// line. A video shows its frame nearest to that instant plus its own offset, counted
// with its own frame rate: frames repeat where the output rate is above a video's and
// are left out where it is below, and videos of different rates stay in step. The
// arithmetic is exact (fractions, no accumulated rounding), so long renders do not
// drift.

#include <cstdint>
#include <vector>

class VideoReader;

struct VideoFrameSource
{
    int rateNum = 25; // frame rate as a fraction
    int rateDen = 1;
    int offsetMs = 0; // how much later the video shows the same moment
    int frameCount = 0;
};

class VideoFrameSchedule
{
public:
    // Rates must be positive fractions.
    VideoFrameSchedule(int64_t startMs, int outputRateNum, int outputRateDen, std::vector<VideoFrameSource> sources);

    // The frame of `video` shown in output frame n; never below 0 (a video that has not
    // started yet shows its first frame). May lie beyond the video's last frame.
    int SourceFrame(size_t video, int64_t n) const;
    // Output frames from the start up to endMs (excluded) that every video can serve.
    int FrameCount(int64_t endMs) const;
    size_t VideoCount() const { return m_sources.size(); }

    // Makes `frame` the reader's current frame: decodes forward when it is a few frames
    // ahead, seeks otherwise, and does nothing when it is current already (a repeated
    // frame costs no decoding). Codec status, 0 on success; reports nothing.
    static int MoveTo(VideoReader& reader, int frame);
    // Decoding forward is cheaper than a seek (keyframe before, then decode) this close.
    static constexpr int StepLimit = 30;

private:
    // Frame position of output frame n as (a + b * n) / d.
    struct Line
    {
        __int128 a = 0;
        __int128 b = 0;
        __int128 d = 1;
    };
    Line LineOf(size_t video) const;

    int64_t m_startMs;
    int m_outNum;
    int m_outDen;
    std::vector<VideoFrameSource> m_sources;
};
