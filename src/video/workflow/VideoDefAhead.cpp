#include "video/workflow/VideoDefAhead.h"

#include "ZImage/ZImage.h"
#include "video/VideoCodec.h"
#include "video/VideoReader.h"
#include "video/workflow/RenderPipeline.h"

VideoDefAhead::VideoDefAhead() = default;

VideoDefAhead::~VideoDefAhead()
{
    Stop();
}

void VideoDefAhead::Start(int depth)
{
    Stop();
    VideoReader* reader = Reader();
    const int w = width > 0 ? width : reader->FrameWidth();
    const int h = height > 0 ? height : reader->FrameHeight();
    m_status = 0;
    m_taken = false;
    m_ahead = std::make_unique<DecodeAhead>(
        [this, reader, w, h, first = true](ZImage& frame) mutable {
            if (!first)
            {
                // As the plain picture does: the end of the video is no error here; a lock
                // without a frame reports it.
                VideoDecodePipe* pipe = reader->Pipe();
                const int status = pipe ? pipe->NextFrame() : VideoStatus::NotOpen;
                if (status != 0)
                {
                    if (status != VideoStatus::EndOfStream)
                        reader->Error(VideoCodecErrorText(status));
                    return status;
                }
            }
            first = false;
            if (reader->FrameWidth() == w && reader->FrameHeight() == h)
                return reader->ReadCurrentFrame(frame) ? 0 : int(VideoStatus::NotOpen);
            if (!reader->ReadCurrentFrame(m_decoded))
                return int(VideoStatus::NotOpen);
            m_decoded.Resize(frame, w, h, ZImage::InterpolationAuto);
            return 0;
        },
        depth);
}

double VideoDefAhead::DecodeSeconds() const
{
    return m_ahead ? m_ahead->BusySeconds() : 0.0;
}

void VideoDefAhead::Stop()
{
    m_ahead.reset();
}

bool VideoDefAhead::Current()
{
    if (!m_taken)
    {
        m_status = m_ahead->Take(m_current);
        m_taken = true;
    }
    return m_status == 0 && m_current;
}

ZImage* VideoDefAhead::LockImage(int w, int h, bool ownDepth)
{
    if (!m_ahead)
        return VideoDef::LockImage(w, h, ownDepth);
    if (!Current())
    {
        // What the plain picture answers without a frame: the size asked, last pixels kept.
        // A failure has been reported where it happened; the end of the video is reported here.
        if (m_status == VideoStatus::EndOfStream)
            Reader()->Error(VideoCodecErrorText(VideoStatus::NotOpen));
        if (w <= 0 || h <= 0)
            return m_current ? m_current.get() : &m_sized;
        if (m_sized.IsEmpty() || m_sized.Width() != w || m_sized.Height() != h)
        {
            if (m_current && m_current->Width() == w && m_current->Height() == h)
                return m_current.get();
            m_sized.Create(w, h, ZImage::RGB, 8, true);
        }
        return &m_sized;
    }
    if (w <= 0 || h <= 0 || (m_current->Width() == w && m_current->Height() == h))
        return m_current.get();
    m_current->Resize(m_sized, w, h, ZImage::InterpolationAuto);
    return &m_sized;
}

void VideoDefAhead::UnlockImage(int w, int h, bool ownDepth)
{
    if (!m_ahead)
    {
        VideoDef::UnlockImage(w, h, ownDepth);
        return;
    }
    Skip();
}

void VideoDefAhead::Skip()
{
    if (!m_ahead)
    {
        Reader()->NextFrame(0);
        return;
    }
    Current();
    m_taken = false;
}
