/*
 * Puts one source video behind a frame and sound interface, with a decoding pipe doing the work.
 * Open builds a fresh pipe and decodes the first picture; the size, plane and conversion calls
 * then act on the frame that the last step or seek left current. Sound is placed on the pictures'
 * time line by SeekAudio, or by ReadAudio itself when nothing was sought, and a late start becomes
 * silence that is paid out before the pipe's own samples. PcmData belongs to the latest ReadAudio,
 * because that call decides which buffer holds the samples.
 */
#include "video/read/VideoReader.h"

#include "DAzido/ZException.h"
#include "ZImage/ZImage.h"

#include <QtCore/QFileInfo>

#include <algorithm>
#include <cstring>

VideoReader::VideoReader() : VideoReader(VideoFourCC::BGR3) {}

VideoReader::VideoReader(unsigned fourcc) : m_fourcc(fourcc) {}

VideoReader::~VideoReader() = default;

int VideoReader::Report(int status)
{
    // Success passes silently, so calls can be wrapped in Report and their result still tested in
    // the same expression.
    if (status != 0)
        Error(VideoCodecErrorText(status));
    return status;
}

bool VideoReader::Open(const QString& file, int stream)
{
    m_file = file;
    m_videoStream = stream;
    // A reader can be opened again: without this reset, silence left from the previous file would
    // be played before the new sound, and the new sound would not be placed.
    m_soundPlaced = false;
    m_soundSilence = 0;
    m_silenceRead = false;
    m_pipe = std::make_unique<VideoDecodePipe>();
    if (m_pipe->Open(file) != 0)
    {
        // With no pipe, later calls answer NotOpen, 0 or null instead of reaching one that failed
        // to open.
        m_pipe.reset();
        QString text = ZTr("VideoReader", "Can't create decoding pipe for %1").arg(file);
        const QString container = VideoDecodePipe::UnreadContainer(file);
        // The first cause that fits is added to the message; when none does, the general text
        // stands alone.
        if (QFileInfo(file).isFile() && QFileInfo(file).size() == 0)
            text += QStringLiteral(": ") + ZTr("VideoReader", "the file is empty");
        else if (VideoDecodePipe::UnfinishedRecording(file))
            text += QStringLiteral(": ") + ZTr("VideoReader", "the recording has no index: it was not finished");
        else if (!container.isEmpty())
            text += QStringLiteral(": ")
                  + ZTr("VideoReader", "%1 files are not read; videos are read from MP4, MOV, AVI and MPEG "
                                      "transport streams").arg(container);
        Error(text);
        return false;
    }
    if (m_pipe->VideoStreamCount() == 0)
    {
        Error(ZTr("VideoReader", "No video stream available into %1").arg(file));
        return false;
    }
    // A refusal names the video: the workflow opens several at once.
    int status = m_pipe->EnableVideo(stream, m_decoderThreads);
    // The first decoded picture also fixes the pipe's time line, from which later seeks are
    // computed.
    if (status == 0)
        status = m_pipe->NextFrame();
    if (status != 0)
        Error(QStringLiteral("%1: %2").arg(file, VideoCodecErrorText(status)));
    else if (m_pipe->VideoStreamCount() > 1)
        Log(ZTr("VideoReader", "%1 holds %2 video tracks; only the main one is used")
                .arg(file)
                .arg(m_pipe->VideoStreamCount()));
    return status == 0;
}

bool VideoReader::IsOpen() const { return m_pipe && m_pipe->IsOpen(); }

int VideoReader::FrameCount(int stream)
{
    if (!m_pipe)
        return 0;
    const int64_t count = m_pipe->FrameCount(stream);
    if (count < 0)
    {
        Report(VideoStatus::NoSuchStream);
        return 0;
    }
    // The pipe counts in 64 bits; a larger count is capped, not wrapped to a negative number.
    return count > INT32_MAX ? INT32_MAX : int(count);
}

int VideoReader::NextFrame(int)
{
    if (!m_pipe)
        return Report(VideoStatus::NotOpen);
    return Report(m_pipe->NextFrame());
}

int VideoReader::SeekFrame(int frame, int)
{
    if (!m_pipe)
        return Report(VideoStatus::NotOpen);
    // The current frame is answered at once and one up to ForwardWindow ahead is reached by
    // decoding on, while going back needs a real seek, so ascending order is the cheap way to
    // read.
    return Report(m_pipe->SeekFrame(frame));
}

int VideoReader::CurrentFrame() const { return m_pipe ? int(m_pipe->CurrentFrame()) : -1; }

std::unique_ptr<ZImage> VideoReader::ReadFrame(int frame, int flags)
{
    auto image = std::make_unique<ZImage>();
    // A failed seek leaves no current frame, so the picture stays empty rather than
    // showing another frame under this index.
    if (SeekFrame(frame, flags) == 0)
        ReadCurrentFrame(*image);
    return image;
}

bool VideoReader::ReadCurrentFrame(ZImage& image)
{
    if (!m_pipe || !m_pipe->HasFrame())
    {
        Report(VideoStatus::NotOpen);
        return false;
    }
    // The picture is red first: convert straight to that order instead of swapping
    // the bytes of a blue-first frame afterwards.
    unsigned target = VideoFourCC::RGB3;
    int type = ZImage::RGB;
    // Only the pixel size of the FOURCC matters here, not its byte order: a reader made with BGR3
    // takes the default and still fills an RGB picture.
    switch (VideoFourCC::BytesPerPixel(m_fourcc))
    {
    case 1:
        target = VideoFourCC::Y800;
        type = ZImage::Grey;
        break;
    case 4:
        target = VideoFourCC::RGBA;
        type = ZImage::RGBA;
        break;
    default:
        break;
    }
    // Straight into the picture where the scaler cannot overrun its rows: no second copy
    // of the frame per video.
    int width = m_pipe->FrameWidth();
    int height = m_pipe->FrameHeight();
    if (width > 0 && height > 0 && width % VideoDecodePipe::ConvertBlock == 0)
    {
        if (image.IsEmpty() || image.Width() != width || image.Height() != height || image.Type() != type
            || image.BitsPerComponent() != 8)
            image.Create(width, height, type, 8, false);
        if (Report(m_pipe->ConvertFrameInto(target, image.Data(), image.BytesPerLine(), width, height)) != 0)
            return false;
        // Swapping with an empty vector releases the memory, which clear() would keep; a buffer
        // left by an earlier frame of another width is not needed on this path.
        std::vector<uint8_t>().swap(m_converted);
        return true;
    }
    if (Report(m_pipe->ConvertFrame(target, m_converted, width, height)) != 0)
        return false;
    // The picture is touched only after the conversion succeeded, so a failure on this path leaves
    // its old content.
    if (image.IsEmpty() || image.Width() != width || image.Height() != height || image.Type() != type
        || image.BitsPerComponent() != 8)
        image.Create(width, height, type, 8, true);
    // Converted rows lie back to back, while the picture has its own row addresses, hence a copy
    // per row. At width 853 in RGB a row is 2559 bytes and row 2 starts at byte 5118.
    const size_t rowBytes = size_t(width) * size_t(VideoFourCC::BytesPerPixel(target));
    for (int y = 0; y < height; ++y)
        std::memcpy(image.Line(y), m_converted.data() + size_t(y) * rowBytes, rowBytes);
    return true;
}

int VideoReader::FrameWidth() const { return m_pipe ? m_pipe->FrameWidth() : 0; }

int VideoReader::FrameHeight() const { return m_pipe ? m_pipe->FrameHeight() : 0; }

const uint8_t* VideoReader::FramePlane() const { return m_pipe ? m_pipe->FramePlane() : nullptr; }

bool VideoReader::FramerateRatio(int stream, int& num, int& den)
{
    if (!m_pipe || !m_pipe->FrameRate(stream, num, den))
    {
        Report(m_pipe ? VideoStatus::BadFrameRate : VideoStatus::NotOpen);
        // 0/1 rather than 0/0, so a caller that divides regardless gets 0.
        num = 0;
        den = 1;
        return false;
    }
    return true;
}

double VideoReader::Framerate(int stream)
{
    int num = 0;
    int den = 1;
    if (!FramerateRatio(stream, num, den))
        return 0.0;
    return double(num) / double(den);
}

int VideoReader::Pal(int stream)
{
    int num = 0;
    int den = 1;
    if (!FramerateRatio(stream, num, den))
        return 0;
    // Tests num/den for a multiple of 25 without rounding: 50/1 leaves 50 % 25 = 0 and counts as
    // PAL, 30000/1001 leaves 30000 % 25025 = 4975 and does not. The 64-bit product keeps a large
    // den from overflowing.
    return int64_t(num) % (int64_t(25) * den) == 0 ? 1 : 0;
}

bool VideoReader::HasAudioStream(int audioStream) const
{
    return m_pipe && audioStream >= 0 && audioStream < m_pipe->AudioStreamCount();
}

QString VideoReader::SoundText(const QString& file, int status)
{
    if (status == VideoStatus::NoSuchStream)
        return ZTr("VideoReader", "%1 has no sound").arg(file);
    return ZTr("VideoReader", "The sound of %1 cannot be read: %2").arg(file, VideoCodecErrorText(status));
}

QString VideoReader::SoundError()
{
    if (!m_pipe)
        return ZTr("VideoReader", "%1 has no sound").arg(m_file);
    // The check is a real attempt to enable stream 0, so on success that stream stays enabled. The
    // text is returned, not reported.
    const int status = m_pipe->AudioStreamCount() > 0 ? m_pipe->EnableAudio(0) : VideoStatus::NoSuchStream;
    return status == 0 ? QString() : SoundText(m_file, status);
}

void VideoReader::SeekAudio(int frame, int videoStream, int audioStream)
{
    if (!m_pipe)
    {
        Report(VideoStatus::NotOpen);
        return;
    }
    int num = 0;
    int den = 1;
    m_pipe->FrameRate(videoStream, num, den);
    // A stream that cannot be enabled has nothing to seek: its failure, naming the file
    // and its sound, is the one reported.
    if (const int enabled = m_pipe->EnableAudio(audioStream); enabled != 0)
    {
        Error(SoundText(m_file, enabled));
        return;
    }
    const int rate = m_pipe->OutputSampleRate() > 0 ? m_pipe->OutputSampleRate() : m_pipe->AudioSampleRate(audioStream);
    // Sample 0 of the pipe is the sound's own first sample.
    const int64_t sample = VideoSamplesForFrames(frame, num, den, rate)
        - m_pipe->AudioLead(videoStream, audioStream, rate);
    m_soundPlaced = true;
    // A negative position is time before the sound begins. At 48000 Hz with a lead of 4800, frame
    // 0 gives -4800: 4800 sample frames of silence, then sample 0. Frame 50 at 25 fps gives 96000
    // - 4800 = 91200 and no silence.
    m_soundSilence = std::max<int64_t>(-sample, 0);
    m_silenceRead = false;
    Report(m_pipe->SeekAudio(std::max<int64_t>(sample, 0)));
}

int VideoReader::ReadAudio(int count)
{
    if (!m_pipe)
        return 0;
    if (!m_soundPlaced)
    {
        // Read from the start: a sound that starts with the pictures needs no seek.
        const int status = m_pipe->EnableAudio(0);
        if (status != 0)
        {
            Error(SoundText(m_file, status));
            // Marked as placed despite the failure, so that the next reads do not report the same
            // error again.
            m_soundPlaced = true;
            return 0;
        }
        if (m_pipe->AudioLead(m_videoStream, 0, m_pipe->OutputSampleRate()) != 0)
            SeekAudio(0, m_videoStream, 0);
        m_soundPlaced = true;
    }
    m_silenceRead = false;
    if (count <= 0)
        return 0;
    if (m_soundSilence > 0)
    {
        const int channels = m_pipe->OutputChannels();
        if (channels <= 0)
            return 0;
        // One read never mixes silence with sound, so a short count is not the end. With 4800 due
        // and 4096 asked, the reads give 4096, then 704, then the pipe's samples.
        const int n = int(std::min<int64_t>(count, m_soundSilence));
        m_silence.assign(size_t(n) * size_t(channels), 0);
        m_soundSilence -= n;
        m_silenceRead = true;
        return n;
    }
    return m_pipe->ReadAudio(count);
}

const int16_t* VideoReader::PcmData() const
{
    // While silence is paid out the pipe reads nothing, so its buffer would not match the count
    // just returned.
    if (m_silenceRead)
        return m_silence.data();
    return m_pipe ? m_pipe->PcmData() : nullptr;
}

bool ProbeVideoSound(const QString& file, QString* error)
{
    VideoDecodePipe pipe;
    int status = pipe.Open(file);
    if (status == 0)
        status = pipe.AudioStreamCount() > 0 ? pipe.EnableAudio(0) : VideoStatus::NoSuchStream;
    // A null error is allowed; on success the text is cleared, so an old message does not survive.
    if (error)
        *error = status == 0 ? QString()
               : pipe.IsOpen() ? VideoReader::SoundText(file, status)
                               : ZTr("VideoReader", "Can't create decoding pipe for %1").arg(file);
    return status == 0;
}

double ProbeVideoFramerate(const QString& file, int stream)
{
    VideoReader reader(VideoFourCC::BGR3);
    // Open also decodes a picture, so a file whose first frame fails answers 0 even if its headers
    // state a rate.
    if (!reader.Open(file, stream))
        return 0.0;
    return reader.Framerate(stream);
}
