#include "video/workflow/VideoDefAhead.h"

#include "ZImage/ZImage.h"
#include "video/VideoCodec.h"
#include "video/read/VideoReader.h"
#include "video/workflow/RenderPipeline.h"
#include "video/workflow/VideoFrameSchedule.h"

#include <algorithm>

VideoDefAhead::VideoDefAhead()
{
    // The video decodes on a thread of its own beside the renderer, far quicker than a
    // frame renders: frame threads would only add pictures held in the decoder.
    Reader()->SetDecoderThreads(1);
}

VideoDefAhead::~VideoDefAhead()
{
    Stop();
}

void VideoDefAhead::Start(int depth)
{
    StopThread();
    VideoReader* reader = Reader();
    VideoDecodePipe* pipe = reader->Pipe();
    m_depth = std::max(depth, 1);
    m_index = pipe && pipe->HasFrame() ? int(pipe->CurrentFrame()) : -1;
    m_pending = m_index >= 0;
    m_status = 0;
    const int pictureWidth = width > 0 ? width : reader->FrameWidth();
    const int pictureHeight = height > 0 ? height : reader->FrameHeight();
    m_frameWidth = reader->FrameWidth();
    m_frameHeight = reader->FrameHeight();
    m_ahead = std::make_unique<DecodeAhead>(
        [this, reader, pipe, pictureWidth, pictureHeight, first = true](ZImage& frame, int& index) mutable {
            if (!pipe)
                return int(VideoStatus::NotOpen);
            // Nothing is reported from here: the render names the video that fails.
            if (!first)
            {
                if (const int status = pipe->NextFrame(); status != 0)
                    return status;
            }
            first = false;
            if (!pipe->HasFrame())
                return int(VideoStatus::NotOpen);
            index = int(pipe->CurrentFrame());
            const unsigned long long size = m_lockedSize.load();
            const int w = size ? int(size >> 32) : pictureWidth;
            const int h = size ? int(size & 0xffffffffu) : pictureHeight;
            if (reader->FrameWidth() == w && reader->FrameHeight() == h)
                return reader->ReadCurrentFrame(frame) ? 0 : int(VideoStatus::NotOpen);
            if (!reader->ReadCurrentFrame(m_decoded))
                return int(VideoStatus::NotOpen);
            // The plain picture's resize, of the same decoded frame.
            m_decoded.Resize(frame, w, h, ZImage::InterpolationAuto);
            return 0;
        },
        m_depth);
}

void VideoDefAhead::Stop()
{
    StopThread();
    m_depth = 0;
}

void VideoDefAhead::StopThread()
{
    if (m_ahead)
        m_decodeSeconds += m_ahead->BusySeconds();
    m_ahead.reset();
}

double VideoDefAhead::DecodeSeconds() const
{
    return m_decodeSeconds + (m_ahead ? m_ahead->BusySeconds() : 0.0);
}

int VideoDefAhead::TakeNext()
{
    if (m_status == 0)
        m_status = m_ahead->Take(m_current, m_index);
    m_pending = false;
    return m_status;
}

int VideoDefAhead::MoveTo(int frame)
{
    if (m_depth <= 0)
        return VideoFrameSchedule::MoveTo(*Reader(), frame);
    if (m_ahead && m_status == 0 && m_index >= 0 && frame >= m_index && frame - m_index <= VideoFrameSchedule::StepLimit)
    {
        // The same steps as the reader would take: the current frame, then one frame per
        // step (a stream that skips an index is not caught up, as with the reader).
        if (m_pending && TakeNext() != 0)
            return m_status;
        for (int steps = frame - m_index; steps > 0; --steps)
            if (TakeNext() != 0)
                return m_status;
        return 0;
    }
    // Backwards, far ahead, or after the end: the reader seeks, and decoding restarts there.
    return Restart(frame);
}

int VideoDefAhead::Restart(int frame)
{
    StopThread();
    VideoDecodePipe* pipe = Reader()->Pipe();
    const int status = pipe ? pipe->SeekFrame(frame) : int(VideoStatus::NotOpen);
    m_current.reset();
    m_index = -1;
    m_pending = false;
    m_status = status;
    if (status != 0)
        return status;
    Start(m_depth);
    return TakeNext();
}

ZImage* VideoDefAhead::LockImage(int w, int h, bool ownDepth)
{
    if (m_depth <= 0)
        return VideoDef::LockImage(w, h, ownDepth);
    if (m_pending)
        TakeNext();
    if (m_status == 0 && m_current && w > 0 && h > 0 && (m_current->Width() != w || m_current->Height() != h))
    {
        // The frames still to decode come at this size.
        m_lockedSize.store((static_cast<unsigned long long>(w) << 32) | static_cast<unsigned int>(h));
        // One resized already to another size is decoded again: resizing it a second
        // time would not give the plain picture's pixels.
        if (m_current->Width() != m_frameWidth || m_current->Height() != m_frameHeight)
            Restart(m_index);
    }
    if (m_status != 0 || !m_current)
    {
        // What the plain picture answers without a frame: the size asked.
        Reader()->Error(VideoCodecErrorText(VideoStatus::NotOpen));
        if (m_sized.IsEmpty() || m_sized.Width() != w || m_sized.Height() != h)
            m_sized.Create(std::max(w, 1), std::max(h, 1), ZImage::RGB, 8, true);
        return &m_sized;
    }
    if (w <= 0 || h <= 0 || (m_current->Width() == w && m_current->Height() == h))
        return m_current.get();
    m_current->Resize(m_sized, w, h, ZImage::InterpolationAuto);
    return &m_sized;
}

void VideoDefAhead::UnlockImage(int w, int h, bool ownDepth)
{
    // While decoding ahead the render positions the video for every frame.
    if (m_depth <= 0)
        VideoDef::UnlockImage(w, h, ownDepth);
}
