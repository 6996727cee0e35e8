/*
 * Small stateless helpers shared by the decoding code: pixel sizes, status messages, a thread
 * budget, and conversions between frame rates, frames and sound samples. VideoRateFraction turns a
 * measured rate into a whole-number fraction, the form VideoSamplesForFrames takes, so sound
 * positions come from integer arithmetic and not from a rounded rate.
 */
#include "video/VideoCodec.h"

#include "DAzido/ToolkitModule.h"
#include "DAzido/ZException.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/rational.h>
}

#include <algorithm>
#include <cmath>

int VideoFourCC::BytesPerPixel(unsigned fourcc)
{
    switch (fourcc)
    {
    case BGR3:
    case RGB3:
        return 3;
    case BGRA:
    case RGBA:
        return 4;
    case Y800:
        return 1;
    default:
        return 0;
    }
}

QString VideoCodecErrorText(int status)
{
    // The module's own codes are zero or positive and FFmpeg's are negative, so one int carries
    // both without a clash.
    switch (status)
    {
    case VideoStatus::Ok:
        return QString();
    case VideoStatus::NotOpen:
        return ZTr("VideoCodec", "The video is not open");
    case VideoStatus::NoSuchStream:
        return ZTr("VideoCodec", "The stream does not exist");
    case VideoStatus::BadFrameRate:
        return ZTr("VideoCodec", "The video stream has no usable frame rate");
    case VideoStatus::FrameNotFound:
        return ZTr("VideoCodec", "The frame could not be found");
    case VideoStatus::EndOfStream:
        return ZTr("VideoCodec", "End of stream");
    case VideoStatus::UnsupportedFormat:
        return ZTr("VideoCodec", "Unsupported format");
    case VideoStatus::UnreadableFrames:
        return ZTr("VideoCodec", "Some of the frames the video lists cannot be read");
    case VideoStatus::BadSampleRate:
        return ZTr("VideoCodec", "The sound has no usable sample rate");
    default:
        break;
    }
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(status, text, sizeof(text)) < 0)
        return ZTr("VideoCodec", "Codec error %1").arg(status);
    return QString::fromUtf8(text);
}

int VideoDecoderThreads()
{
    // For example, 2 threads give 0, raised to 1; 8 give 2; 24 give 8, cut to 4.
    return std::clamp(ToolkitModule::threadCount / 3, 1, 4);
}

int64_t VideoSamplesForFrames(int64_t frames, int rateNum, int rateDen, int sampleRate)
{
    if (rateNum <= 0 || rateDen <= 0 || sampleRate <= 0 || frames <= 0)
        return 0;
    // 128-bit product: frames x rate x den cannot overflow for any real video.
    const __int128 product = __int128(frames) * sampleRate * rateDen;
    // Rounds down once, on the total, so no error builds up: at 30000/1001 and 48000 Hz, frame 1
    // starts at 1601 (from 1601.6) and frame 100 at exactly 160160.
    return int64_t(product / rateNum);
}

bool VideoRateFraction(double rate, int& num, int& den)
{
    num = 0;
    den = 1;
    // Written as a negation so that NaN is refused too.
    if (!(rate > 0.0) || rate > 1.0e6)
        return false;
    // Tried first so a rounded 29.97 becomes 30000/1001; a true 30 is about 0.03 away and falls
    // through.
    for (const int base : {24, 30, 48, 60, 120})
        if (std::fabs(rate - base * 1000.0 / 1001.0) < 1.0e-3)
        {
            num = base * 1000;
            den = 1001;
            return true;
        }
    const AVRational q = av_d2q(rate, 1000);
    if (q.num <= 0 || q.den <= 0)
        return false;
    num = q.num;
    den = q.den;
    return true;
}
