#include "video/read/VideoDef.h"

#include "video/VideoCodec.h"
#include "video/read/VideoReader.h"

VideoDef::VideoDef() : m_reader(std::make_unique<VideoReader>(VideoFourCC::BGR3)) {}

VideoDef::~VideoDef() = default;

bool VideoDef::Open(const ImageDef& source, const QString& file)
{
    if (!OpenFile(file))
        return false;
    Adopt(source);
    return true;
}

bool VideoDef::OpenFile(const QString& file)
{
    m_videoPath = file;
    return m_reader->Open(file, 0);
}

ZImage* VideoDef::LockImage(int width, int height, bool)
{
    if (width <= 0 || height <= 0)
    {
        // No size asked: the frame's own.
        width = m_reader->FrameWidth();
        height = m_reader->FrameHeight();
        if (width <= 0 || height <= 0)
            return &m_frameImage;
    }
    // Also when the frame cannot be read, the caller gets the size it asked for.
    if (m_frameImage.IsEmpty() || m_frameImage.Width() != width || m_frameImage.Height() != height)
        m_frameImage.Create(width, height, ZImage::RGB, 8, true);
    if (m_reader->ReadCurrentFrame(m_decoded))
        m_decoded.Resize(m_frameImage, width, height, ZImage::InterpolationAuto);
    return &m_frameImage;
}

void VideoDef::UnlockImage(int, int, bool)
{
    if (!m_advanceOnUnlock)
        return;
    // Stepping off the last frame is how every render that reaches the end of a video
    // finishes: not an error. A later lock without a frame reports.
    VideoDecodePipe* pipe = m_reader->Pipe();
    const int status = pipe ? pipe->NextFrame() : VideoStatus::NotOpen;
    if (status != 0 && status != VideoStatus::EndOfStream)
        m_reader->Error(VideoCodecErrorText(status));
}
