// The current decoded picture: its plane as decoded, and converted to packed pixels of
// a FOURCC with the stream's colour matrix and range.
#include "video/VideoDecodePipeImpl.h"

#include <climits>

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
} // namespace VideoPictureConvertDetail

bool VideoDecodePipe::HasFrame() const { return m->hasFrame; }

int VideoDecodePipe::FrameWidth() const { return m->hasFrame ? m->frame->width : 0; }

int VideoDecodePipe::FrameHeight() const { return m->hasFrame ? m->frame->height : 0; }

const uint8_t* VideoDecodePipe::FramePlane() const { return m->hasFrame ? m->frame->data[0] : nullptr; }

int VideoDecodePipe::ConvertFrame(unsigned fourcc, std::vector<uint8_t>& out, int& width, int& height)
{
    if (!m->hasFrame)
        return VideoStatus::NotOpen;
    const AVFrame* f = m->frame.get();
    const int w = f->width;
    const int h = f->height;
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
    const AVFrame* f = m->frame.get();
    if (!out || f->width != width || f->height != height || width <= 0 || height <= 0 || width % ConvertBlock != 0
        || stride < std::ptrdiff_t(width) * VideoFourCC::BytesPerPixel(fourcc))
        return VideoStatus::UnsupportedFormat;
    return Convert(fourcc, out, stride);
}

int VideoDecodePipe::Convert(unsigned fourcc, uint8_t* out, std::ptrdiff_t stride)
{
    const AVPixelFormat target = VideoPictureConvertDetail::FourCCFormat(fourcc);
    if (target == AV_PIX_FMT_NONE || stride > INT_MAX)
        return VideoStatus::UnsupportedFormat;
    const AVFrame* f = m->frame.get();
    const int w = f->width;
    const int h = f->height;
    bool fullRange = f->color_range == AVCOL_RANGE_JPEG;
    const AVPixelFormat source = VideoPictureConvertDetail::PlainFormat(AVPixelFormat(f->format), fullRange);
    SwsContext* context = sws_getCachedContext(m->sws.release(), w, h, source, w, h, target,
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
    uint8_t* planes[4] = {out, nullptr, nullptr, nullptr};
    int strides[4] = {int(stride), 0, 0, 0};
    const int rows = sws_scale(context, f->data, f->linesize, 0, h, planes, strides);
    return rows == h ? 0 : int(VideoStatus::UnsupportedFormat);
}
