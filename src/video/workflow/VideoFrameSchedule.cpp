#include "video/workflow/VideoFrameSchedule.h"

#include "video/VideoCodec.h"
#include "video/read/VideoReader.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace
{
__int128 FloorDiv(__int128 x, __int128 d)
{
    __int128 q = x / d;
    if ((x % d != 0) && ((x < 0) != (d < 0)))
        --q;
    return q;
}

__int128 CeilDiv(__int128 x, __int128 d)
{
    return -FloorDiv(-x, d);
}

int ClampToInt(__int128 v)
{
    return v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : int(v));
}

// How long frame `last` shows: its step from the latest earlier frame with an earlier
// time. Frames that share a time (clips joined by stream copy) would give it none.
int64_t LastSpan(const std::vector<int64_t>& t, size_t last)
{
    for (size_t k = last; k-- > 0;)
        if (t[k] < t[last])
            return t[last] - t[k];
    return 1;
}

// Whether every step between frames is a whole number of frames of the source's rate,
// to a quarter frame: a camera set to that rate that dropped or paused some.
bool StepsOnRate(const VideoFrameSource& s)
{
    const std::vector<int64_t>& t = *s.times;
    const double perUnit = double(std::max<int64_t>(s.timeNum, 1)) * std::max(s.rateNum, 1)
                         / (double(std::max<int64_t>(s.timeDen, 1)) * std::max(s.rateDen, 1));
    for (size_t k = 1; k < t.size(); ++k)
    {
        const double frames = double(t[k] - t[k - 1]) * perUnit;
        if (std::abs(frames - std::round(frames)) > 0.25)
            return false;
    }
    return true;
}

} // namespace

VideoFrameSchedule::VideoFrameSchedule(int64_t startMs, int outputRateNum, int outputRateDen,
                                       std::vector<VideoFrameSource> sources)
    : m_startMs(startMs), m_outNum(std::max(outputRateNum, 1)), m_outDen(std::max(outputRateDen, 1)),
      m_sources(std::move(sources))
{
}

VideoFrameSchedule::Line VideoFrameSchedule::LineOf(size_t video) const
{
    const VideoFrameSource& s = m_sources[video];
    const __int128 num = std::max(s.rateNum, 1);
    const __int128 den = std::max(s.rateDen, 1);
    // frame = ((start + offset) / 1000 + n * outDen / outNum) * num / den
    Line line;
    line.a = __int128(m_startMs + s.offsetMs) * num * m_outNum;
    line.b = __int128(1000) * m_outDen * num;
    line.d = __int128(1000) * den * m_outNum;
    return line;
}

// Output frame n's instant, (start + offset) / 1000 + n outDen / outNum seconds, and
// frame k's time, times[k] timeNum / timeDen seconds, both multiplied by
// 1000 outNum timeDen, so that they compare as integers.
__int128 VideoFrameSchedule::InstantOf(const VideoFrameSource& s, int64_t n) const
{
    return (__int128(m_startMs + s.offsetMs) * m_outNum + __int128(1000) * m_outDen * n) * std::max<int64_t>(s.timeDen, 1);
}

__int128 VideoFrameSchedule::FrameTimeOf(const VideoFrameSource& s, size_t k) const
{
    return __int128((*s.times)[k]) * std::max<int64_t>(s.timeNum, 1) * 1000 * m_outNum;
}

int VideoFrameSchedule::SourceFrame(size_t video, int64_t n) const
{
    const VideoFrameSource& s = m_sources[video];
    if (s.times && !s.times->empty())
    {
        const std::vector<int64_t>& t = *s.times;
        const __int128 instant = InstantOf(s, n);
        // Past the last frame's span: beyond the video, as with an even rate.
        const size_t last = t.size() - 1;
        const int64_t span = LastSpan(t, last);
        if (instant >= (__int128(t[last]) + span) * std::max<int64_t>(s.timeNum, 1) * 1000 * m_outNum)
            return std::max(s.frameCount, int(t.size()));
        // The latest frame whose time is at or before the instant; the first one before
        // the video starts.
        size_t lo = 0, hi = t.size();
        while (lo < hi)
        {
            const size_t mid = lo + (hi - lo) / 2;
            if (FrameTimeOf(s, mid) <= instant)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo == 0 ? 0 : ClampToInt(__int128(lo) - 1);
    }
    const Line l = LineOf(video);
    // Nearest frame, halves up.
    const __int128 frame = FloorDiv(2 * (l.a + l.b * n) + l.d, 2 * l.d);
    return std::max(0, ClampToInt(frame));
}

int VideoFrameSchedule::SoundFrame(size_t video, int64_t n) const
{
    const int frame = SourceFrame(video, n);
    const VideoFrameSource& s = m_sources[video];
    if (!s.times || s.times->empty())
        return frame;
    const std::vector<int64_t>& t = *s.times;
    const size_t k = std::min(size_t(std::max(frame, 0)), t.size() - 1);
    const __int128 rateNum = std::max(s.rateNum, 1);
    const __int128 rateDen = std::max(s.rateDen, 1);
    // The frame shown and the instant on one scale (1 / (1000 outNum timeDen) seconds).
    const __int128 unit = __int128(1000) * m_outNum * std::max<int64_t>(s.timeDen, 1);
    const __int128 instant = InstantOf(s, n);
    const __int128 shown = FrameTimeOf(s, k);
    // Where a camera set to the rate dropped (or paused on) the frame due, the one shown
    // is older by a frame or more: the sound keeps to the instant, else it would come that
    // much late. A rate that changes is its average, which the frames' own steps need not
    // keep to.
    const __int128 at = 2 * (instant - shown) * rateNum > rateDen * unit && StepsOnRate(s) ? instant : shown;
    // That time at rateNum / rateDen frames per second, to the nearest frame.
    const __int128 num = at * rateNum;
    const __int128 den = unit * rateDen;
    return std::max(0, ClampToInt(FloorDiv(2 * num + den, 2 * den)));
}

int VideoFrameSchedule::FrameCount(int64_t endMs) const
{
    // Instants start + n * 1000 * outDen / outNum ms before endMs.
    __int128 count = CeilDiv(__int128(endMs - m_startMs) * m_outNum, __int128(1000) * m_outDen);
    for (size_t v = 0; v < m_sources.size(); ++v)
    {
        const VideoFrameSource& s = m_sources[v];
        if (s.times && !s.times->empty())
        {
            // Instants before the end of the last frame's span (of those the video has).
            const std::vector<int64_t>& t = *s.times;
            const size_t last = std::min(t.size(), size_t(std::max(s.frameCount, 1))) - 1;
            const int64_t span = LastSpan(t, last);
            const __int128 end = (__int128(t[last]) + span) * std::max<int64_t>(s.timeNum, 1) * 1000 * m_outNum;
            // InstantOf(n) < end: n < (end - InstantOf(0)) / (1000 outDen timeDen).
            const __int128 unit = __int128(1000) * m_outDen * std::max<int64_t>(s.timeDen, 1);
            count = std::min(count, CeilDiv(end - InstantOf(s, 0), unit));
            continue;
        }
        // Frames below frameCount: 2(a + b n) + d < 2 d frameCount.
        const Line l = LineOf(v);
        const __int128 limit = 2 * l.d * m_sources[v].frameCount - l.d - 2 * l.a;
        count = std::min(count, CeilDiv(limit, 2 * l.b));
    }
    return std::max(0, ClampToInt(count));
}

void VideoFrameSchedule::TakeFrameTimes(VideoReader& reader, VideoFrameSource& source)
{
    source.times.reset();
    VideoDecodePipe* pipe = reader.Pipe();
    auto times = std::make_shared<std::vector<int64_t>>();
    int64_t num = 1, den = 1;
    if (!pipe || !pipe->IrregularFrameTimes(*times, num, den))
        return;
    source.times = std::move(times);
    source.timeNum = num;
    source.timeDen = den;
}

int VideoFrameSchedule::MoveTo(VideoReader& reader, int frame)
{
    VideoDecodePipe* pipe = reader.Pipe();
    if (!pipe)
        return VideoStatus::NotOpen;
    const int64_t current = pipe->HasFrame() ? pipe->CurrentFrame() : -1;
    if (current == frame)
        return 0;
    if (current >= 0 && frame > current && frame - current <= StepLimit)
    {
        for (int64_t k = current; k < frame; ++k)
            if (const int status = pipe->NextFrame(); status != 0)
                return status;
        return 0;
    }
    return pipe->SeekFrame(frame);
}
