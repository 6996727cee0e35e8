// Whether a video has sound the render could write, asked before a reader is opened:
// the container's headers and its audio streams only, no picture is decoded.
#include "video/read/VideoReader.h"

#include "video/read/VideoDecodePipeImpl.h"

bool VideoReader::FileHasSound(const QString& file)
{
    VideoLibav::FormatPtr format;
    if (VideoDecodePipeDetail::OpenInput(file, format, AVMEDIA_TYPE_AUDIO) < 0 || !format)
        return false;
    for (unsigned i = 0; i < format->nb_streams; ++i)
    {
        const AVCodecParameters* p = format->streams[i]->codecpar;
        // A stream without a decoder here, or without rate or channels, gives no sound.
        if (p->codec_type == AVMEDIA_TYPE_AUDIO && p->sample_rate > 0 && p->ch_layout.nb_channels > 0
            && avcodec_find_decoder(p->codec_id))
            return true;
    }
    return false;
}
