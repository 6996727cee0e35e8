// Which frame a decoded picture is, and how a frame is reached: decoding on when it is
// close ahead, else seeking to a keyframe before it, further back where the demuxer
// lands after it.
#include "video/read/VideoDecodePipeImpl.h"

#include <algorithm>
#include <climits>
#include <cmath>

int64_t VideoDecodePipe::Impl::IndexOf(const AVFrame* f) const
{
    const int64_t ts = f->best_effort_timestamp;
    if (!frameTimes.empty())
    {
        if (f->pkt_pos >= 0)
        {
            const auto found = std::lower_bound(framesByPosition.begin(), framesByPosition.end(),
                                                std::pair<int64_t, int64_t>(f->pkt_pos, INT64_MIN));
            if (found != framesByPosition.end() && found->first == f->pkt_pos)
                return found->second;
        }
        if (ts == AV_NOPTS_VALUE)
            return current + 1;
        // Of frames that share this time, the first one after the current frame.
        const auto [from, to] = std::equal_range(frameTimes.begin(), frameTimes.end(), ts);
        const int64_t first = int64_t(from - frameTimes.begin());
        const int64_t end = int64_t(to - frameTimes.begin());
        return current >= first && current + 1 < end ? current + 1 : first;
    }
    if (ts == AV_NOPTS_VALUE || firstPts == AV_NOPTS_VALUE)
        return current + 1;
    return int64_t(std::llround(double(ts - firstPts) / frameDuration));
}

int64_t VideoDecodePipe::Impl::TimeOf(int64_t index) const
{
    if (!frameTimes.empty())
        return frameTimes[size_t(std::clamp<int64_t>(index, 0, int64_t(frameTimes.size()) - 1))];
    return firstPts + int64_t(std::llround(double(index) * frameDuration));
}

int VideoDecodePipe::Impl::DecodeVideo()
{
    const int status = video.Decode(frame.get());
    if (status != 0)
    {
        // The decoder cleared the frame: there is no current frame any more.
        hasFrame = false;
        return status == AVERROR_EOF ? VideoStatus::EndOfStream : status;
    }
    hasFrame = true;
    if (firstPts == AV_NOPTS_VALUE)
    {
        firstPts = frame->best_effort_timestamp;
        current = frameTimes.empty() ? 0 : IndexOf(frame.get());
    }
    else
        current = IndexOf(frame.get());
    return 0;
}

int VideoDecodePipe::Impl::DecodeUpTo(int64_t target)
{
    while (current < target)
    {
        const int status = DecodeVideo();
        if (status != 0)
            return status;
    }
    return 0;
}

int VideoDecodePipe::Impl::SeekNear(int64_t index)
{
    if (!seekPositions.empty())
    {
        const int64_t position = seekPositions[size_t(std::clamp<int64_t>(index, 0, int64_t(seekPositions.size()) - 1))];
        if (position >= 0)
            return video.SeekToByte(position);
    }
    return video.SeekTo(TimeOf(index));
}

int VideoDecodePipe::NextFrame()
{
    if (!m->video.codec)
        return VideoStatus::NotOpen;
    return m->DecodeVideo();
}

int VideoDecodePipe::SeekFrame(int64_t frame)
{
    if (!m->video.codec)
        return VideoStatus::NotOpen;
    if (frame < 0 || (!m->frameTimes.empty() && frame >= int64_t(m->frameTimes.size())))
        return VideoStatus::FrameNotFound;
    if (m->firstPts == AV_NOPTS_VALUE)
    {
        // Frame 0 fixes the time line; nothing can be sought before it is known.
        const int status = m->DecodeVideo();
        if (status != 0)
            return status;
    }
    if (m->hasFrame && frame == m->current)
        return 0;
    if (m->hasFrame && frame > m->current && frame - m->current <= VideoDecodePipeDetail::ForwardWindow)
    {
        const int status = m->DecodeUpTo(frame);
        return status == 0 ? 0 : VideoStatus::FrameNotFound;
    }
    // The keyframe at or before the frame's timestamp. Demuxers seek by decoding
    // time, and some (transport streams) land on any frame rather than a keyframe,
    // so when decoding starts after the wanted frame, step further back, and in the
    // end to the start of the file.
    const AVStream* stream = m->video.Stream();
    const int64_t origin = stream->start_time != AV_NOPTS_VALUE ? std::min(stream->start_time, m->firstPts)
                                                                 : m->firstPts;
    constexpr int64_t window = VideoDecodePipeDetail::ForwardWindow;
    for (const int64_t back : {int64_t(0), window, 4 * window, 16 * window, int64_t(-1)})
    {
        if (back > 0 && frame - back / 4 <= 0)
            continue; // an earlier attempt already aimed at the start
        m->hasFrame = false;
        int status = 0;
        if (back < 0)
            status = m->video.SeekToStart(origin);
        else
            status = m->SeekNear(std::max<int64_t>(frame - back, 0));
        if (status != 0)
            continue;
        m->current = -1;
        status = m->DecodeVideo();
        if (status != 0 || m->current > frame)
            continue;
        if (m->DecodeUpTo(frame) != 0)
            break;
        return 0;
    }
    m->hasFrame = false;
    m->current = -1;
    return VideoStatus::FrameNotFound;
}

int64_t VideoDecodePipe::CurrentFrame() const { return m->hasFrame ? m->current : -1; }
