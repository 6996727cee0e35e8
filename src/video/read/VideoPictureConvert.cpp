// The current decoded picture: its plane as decoded, and converted to packed pixels of
// a FOURCC with the stream's colour matrix and range, as players show it: at square
// pixels and turned by the stream's display matrix.
#include "video/read/VideoDecodePipeImpl.h"

extern "C" {
#include <libavutil/display.h>
}

#include <climits>
#include <cmath>
#include <cstring>

namespace VideoPictureConvertDetail
{
// The full-range twins of the JPEG pixel formats, which swscale wants spelt out.
AVPixelFormat PlainFormat(AVPixelFormat format, bool& fullRange)
{
    switch (format)
    {
    case AV_PIX_FMT_YUVJ420P: fullRange = true; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: fullRange = true; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: fullRange = true; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: fullRange = true; return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: fullRange = true; return AV_PIX_FMT_YUV411P;
    default: return format;
    }
}

AVPixelFormat FourCCFormat(unsigned fourcc)
{
    switch (fourcc)
    {
    case VideoFourCC::BGR3: return AV_PIX_FMT_BGR24;
    case VideoFourCC::RGB3: return AV_PIX_FMT_RGB24;
    case VideoFourCC::BGRA: return AV_PIX_FMT_BGRA;
    case VideoFourCC::RGBA: return AV_PIX_FMT_RGBA;
    case VideoFourCC::Y800: return AV_PIX_FMT_GRAY8;
    default: return AV_PIX_FMT_NONE;
    }
}

// The current frame as shown: its width at square pixels (the pixel aspect applied as
// ffmpeg's scale=iw*sar:ih does), then quarter turns clockwise from the display matrix.
struct Shown
{
    int scaledWidth = 0; // before the turn
    int height = 0;
    int turns = 0;
    int Width() const { return turns % 2 ? height : scaledWidth; }
    int Height() const { return turns % 2 ? scaledWidth : height; }
    bool Plain(const AVFrame& f) const { return turns == 0 && scaledWidth == f.width; }
};

// Quarter turns clockwise that players give the pictures; 0 for angles between.
int TurnsOf(const AVStream* stream)
{
    const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    if (!matrix)
        return 0;
    const double degrees = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    if (!std::isfinite(degrees))
        return 0;
    // The matrix turns counter-clockwise.
    const double clockwise = -degrees;
    const double quarters = std::round(clockwise / 90.0);
    if (std::fabs(clockwise - quarters * 90.0) > 1.0)
        return 0;
    return int(((int64_t(quarters) % 4) + 4) % 4);
}

Shown ShownOf(AVFormatContext* format, AVStream* stream, AVFrame* f)
{
    Shown s;
    s.scaledWidth = f->width;
    s.height = f->height;
    s.turns = TurnsOf(stream);
    const AVRational sar = av_guess_sample_aspect_ratio(format, stream, f);
    if (sar.num > 0 && sar.den > 0 && sar.num != sar.den)
    {
        const int64_t scaled = int64_t(f->width) * sar.num / sar.den;
        // Beyond four times either way the aspect is damage, not a camera's.
        if (scaled >= 1 && scaled <= int64_t(f->width) * 4 && scaled * 4 >= f->width && scaled <= INT_MAX / 8)
            s.scaledWidth = int(scaled);
    }
    return s;
}

// Pixels of `bpp` bytes from a packed picture of width x height (rows `row` bytes apart),
// turned clockwise.
void Turn(const uint8_t* from, int width, int height, std::ptrdiff_t row, int bpp, int turns, uint8_t* out,
          std::ptrdiff_t stride)
{
    const int outWidth = turns % 2 ? height : width;
    const int outHeight = turns % 2 ? width : height;
    for (int y = 0; y < outHeight; ++y)
    {
        uint8_t* to = out + std::ptrdiff_t(y) * stride;
        for (int x = 0; x < outWidth; ++x)
        {
            int sx = x, sy = y;
            if (turns == 1)
                sx = y, sy = height - 1 - x;
            else if (turns == 2)
                sx = width - 1 - x, sy = height - 1 - y;
            else if (turns == 3)
                sx = width - 1 - y, sy = x;
            std::memcpy(to + std::ptrdiff_t(x) * bpp, from + std::ptrdiff_t(sy) * row + std::ptrdiff_t(sx) * bpp,
                        size_t(bpp));
        }
    }
}

// Bytes of a row that the scaler's vector code fills whole: its 8-bit YUV to RGB code
// converts blocks of pixels and, when the rows are too narrow for the last block, leaves
// the last columns unwritten.
std::ptrdiff_t WholeBlockRow(int width, int bpp)
{
    constexpr int Block = VideoDecodePipe::ConvertBlock;
    return std::ptrdiff_t((width + Block - 1) / Block * Block + Block) * bpp;
}
} // namespace VideoPictureConvertDetail

bool VideoDecodePipe::HasFrame() const { return m->hasFrame; }

int VideoDecodePipe::FrameWidth() const
{
    return m->hasFrame ? VideoPictureConvertDetail::ShownOf(m->video.format.get(), m->video.Stream(), m->frame.get()).Width()
                       : 0;
}

int VideoDecodePipe::FrameHeight() const
{
    return m->hasFrame ? VideoPictureConvertDetail::ShownOf(m->video.format.get(), m->video.Stream(), m->frame.get()).Height()
                       : 0;
}

const uint8_t* VideoDecodePipe::FramePlane() const { return m->hasFrame ? m->frame->data[0] : nullptr; }

int VideoDecodePipe::ConvertFrame(unsigned fourcc, std::vector<uint8_t>& out, int& width, int& height)
{
    if (!m->hasFrame)
        return VideoStatus::NotOpen;
    const int w = FrameWidth();
    const int h = FrameHeight();
    if (w <= 0 || h <= 0)
        return VideoStatus::UnsupportedFormat;
    const int bpp = VideoFourCC::BytesPerPixel(fourcc);
    // The scaler's vector code may write past the last row when a row is not a
    // multiple of its block; the slack keeps that inside the buffer.
    out.resize(size_t(w) * size_t(h) * size_t(bpp) + 256);
    const int status = Convert(fourcc, out.data(), std::ptrdiff_t(w) * bpp);
    if (status != 0)
        return status;
    width = w;
    height = h;
    return 0;
}

int VideoDecodePipe::ConvertFrameInto(unsigned fourcc, uint8_t* out, std::ptrdiff_t stride, int width, int height)
{
    if (!m->hasFrame)
        return VideoStatus::NotOpen;
    if (!out || FrameWidth() != width || FrameHeight() != height || width <= 0 || height <= 0 || width % ConvertBlock != 0
        || stride < std::ptrdiff_t(width) * VideoFourCC::BytesPerPixel(fourcc))
        return VideoStatus::UnsupportedFormat;
    return Convert(fourcc, out, stride);
}

int VideoDecodePipe::Convert(unsigned fourcc, uint8_t* out, std::ptrdiff_t stride)
{
    const AVPixelFormat target = VideoPictureConvertDetail::FourCCFormat(fourcc);
    if (target == AV_PIX_FMT_NONE || stride > INT_MAX)
        return VideoStatus::UnsupportedFormat;
    AVFrame* f = m->frame.get();
    const VideoPictureConvertDetail::Shown shown =
        VideoPictureConvertDetail::ShownOf(m->video.format.get(), m->video.Stream(), f);
    const int w = f->width;
    const int h = f->height;
    // Square, unturned pictures go straight into the caller's rows; others are scaled to
    // square pixels first, then turned.
    const int scaledWidth = shown.scaledWidth;
    const int bpp = VideoFourCC::BytesPerPixel(fourcc);
    // Rows narrower than the scaler's last block go through the scratch too, then are
    // copied at their own width.
    const std::ptrdiff_t wholeRow = VideoPictureConvertDetail::WholeBlockRow(scaledWidth, bpp);
    const bool straight = shown.Plain(*f) && (w % ConvertBlock == 0 || stride >= wholeRow);
    const bool plain = shown.Plain(*f);
    if (!straight)
        m->shownScratch.resize(size_t(wholeRow) * size_t(h) + 256);
    uint8_t* target0 = straight ? out : m->shownScratch.data();
    const std::ptrdiff_t targetStride = straight ? stride : wholeRow;
    bool fullRange = f->color_range == AVCOL_RANGE_JPEG;
    const AVPixelFormat source = VideoPictureConvertDetail::PlainFormat(AVPixelFormat(f->format), fullRange);
    SwsContext* context = sws_getCachedContext(m->sws.release(), w, h, source, scaledWidth, h, target,
                                               SWS_BILINEAR,
                                               nullptr, nullptr, nullptr);
    m->sws.reset(context);
    if (!context)
        return VideoStatus::UnsupportedFormat;
    // The stream's own matrix; unmarked streams are BT.601, as FFmpeg itself takes them.
    const int matrix = f->colorspace == AVCOL_SPC_UNSPECIFIED || f->colorspace == AVCOL_SPC_RGB
        ? SWS_CS_ITU601 : int(f->colorspace);
    sws_setColorspaceDetails(context, sws_getCoefficients(matrix), fullRange ? 1 : 0,
                             sws_getCoefficients(SWS_CS_ITU601), 1, 0, 1 << 16, 1 << 16);
    uint8_t* planes[4] = {target0, nullptr, nullptr, nullptr};
    int strides[4] = {int(targetStride), 0, 0, 0};
    const int rows = sws_scale(context, f->data, f->linesize, 0, h, planes, strides);
    if (rows != h)
        return VideoStatus::UnsupportedFormat;
    if (!plain)
        VideoPictureConvertDetail::Turn(target0, scaledWidth, h, targetStride, bpp, shown.turns, out, stride);
    else if (!straight)
        for (int y = 0; y < h; ++y)
            std::memcpy(out + std::ptrdiff_t(y) * stride, target0 + std::ptrdiff_t(y) * targetStride,
                        size_t(w) * size_t(bpp));
    return 0;
}
