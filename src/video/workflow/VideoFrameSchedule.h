#pragma once
// Which frame of each source video serves each frame of a rendered video.
//
// Output frame n stands for the instant start + n / output rate on the common time
// line. A video shows its frame nearest to that instant plus its own offset, counted
// with its own frame rate: frames repeat where the output rate is above a video's and
// are left out where it is below, and videos of different rates stay in step. A video
// whose frames are not evenly timed (a phone's changing rate, a pause) shows instead
// the frame whose own time is the latest at or before that instant. The arithmetic is
// exact (fractions, no accumulated rounding), so long renders do not drift.

#include <cstdint>
#include <memory>
#include <vector>

class VideoReader;

struct VideoFrameSource
{
    VideoFrameSource() = default;
    VideoFrameSource(int num, int den, int offset, int count)
        : rateNum(num), rateDen(den), offsetMs(offset), frameCount(count)
    {
    }

    int rateNum = 25; // frame rate as a fraction
    int rateDen = 1;
    int offsetMs = 0; // how much later the video shows the same moment
    int frameCount = 0;
    // For a video whose frames are not evenly timed: every frame's time from frame 0's,
    // increasing, in units of timeNum / timeDen seconds. Empty: the rate times them.
    std::shared_ptr<const std::vector<int64_t>> times;
    int64_t timeNum = 1;
    int64_t timeDen = 1;
};

class VideoFrameSchedule
{
public:
    // Rates must be positive fractions.
    VideoFrameSchedule(int64_t startMs, int outputRateNum, int outputRateDen, std::vector<VideoFrameSource> sources);

    // The frame of `video` shown in output frame n; never below 0 (a video that has not
    // started yet shows its first frame). May lie beyond the video's last frame.
    int SourceFrame(size_t video, int64_t n) const;
    // Where the sound of `video` is placed for output frame n, as a frame at its rate (the
    // way the reader positions sound): the frame shown, or for unevenly timed frames the
    // frame of its rate nearest to the shown frame's own time; nearest to the instant
    // itself where the shown frame is older than that by more than half a frame (the
    // frame due was dropped).
    int SoundFrame(size_t video, int64_t n) const;
    // Output frames from the start up to endMs (excluded) that every video can serve.
    int FrameCount(int64_t endMs) const;
    size_t VideoCount() const { return m_sources.size(); }

    // Makes `frame` the reader's current frame: decodes forward when it is a few frames
    // ahead, seeks otherwise, and does nothing when it is current already (a repeated
    // frame costs no decoding). Codec status, 0 on success; reports nothing.
    static int MoveTo(VideoReader& reader, int frame);
    // Decoding forward is cheaper than a seek (keyframe before, then decode) this close.
    static constexpr int StepLimit = 30;
    // The frame times of the reader's enabled stream into source, where they are uneven.
    static void TakeFrameTimes(VideoReader& reader, VideoFrameSource& source);

private:
    // Frame position of output frame n as (a + b * n) / d.
    struct Line
    {
        __int128 a = 0;
        __int128 b = 0;
        __int128 d = 1;
    };
    Line LineOf(size_t video) const;
    // For a video with its own frame times: the instant of output frame n and the time of
    // its frame k, on one integer scale.
    __int128 InstantOf(const VideoFrameSource& s, int64_t n) const;
    __int128 FrameTimeOf(const VideoFrameSource& s, size_t k) const;

    int64_t m_startMs;
    int m_outNum;
    int m_outDen;
    std::vector<VideoFrameSource> m_sources;
};
