#include "video/workflow/VideoFrameSchedule.h"

#include "video/VideoCodec.h"
#include "video/VideoReader.h"

#include <algorithm>
#include <climits>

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

int VideoFrameSchedule::SourceFrame(size_t video, int64_t n) const
{
    const Line l = LineOf(video);
    // Nearest frame, halves up.
    const __int128 frame = FloorDiv(2 * (l.a + l.b * n) + l.d, 2 * l.d);
    return std::max(0, ClampToInt(frame));
}

int VideoFrameSchedule::FrameCount(int64_t endMs) const
{
    // Instants start + n * 1000 * outDen / outNum ms before endMs.
    __int128 count = CeilDiv(__int128(endMs - m_startMs) * m_outNum, __int128(1000) * m_outDen);
    for (size_t v = 0; v < m_sources.size(); ++v)
    {
        // Frames below frameCount: 2(a + b n) + d < 2 d frameCount.
        const Line l = LineOf(v);
        const __int128 limit = 2 * l.d * m_sources[v].frameCount - l.d - 2 * l.a;
        count = std::min(count, CeilDiv(limit, 2 * l.b));
    }
    return std::max(0, ClampToInt(count));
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
