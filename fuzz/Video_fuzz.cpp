// Feeds arbitrary bytes to the video reader as a source video, through what the import,
// stitch-as, the render and the sound synchronisation ask of it: open, count and rate,
// the first, middle and last frames, the sound read from the start and sought, and the
// sound synchronisation of the file against itself.
#include "FuzzFolder.h"

#include "ZImage/ZImage.h"
#include "video/read/VideoReader.h"
#include "video/sync/AudioSyncReader.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstdint>

namespace VideoFuzz
{
// Sound read per step: enough to pass a few packets, gaps and joins of a small file.
constexpr int SoundBlock = 4096;
constexpr int SoundBlocks = 64;

void ReadSound(VideoReader& reader)
{
    for (int k = 0; k < SoundBlocks; ++k)
        if (reader.ReadAudio(SoundBlock) < 1)
            break;
}
} // namespace VideoFuzz

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    av_log_set_level(AV_LOG_QUIET); // the damage the library reports, once per input
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = FuzzFolder::Get().filePath(QStringLiteral("input"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 0;
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    VideoReader reader;
    reader.SetDecoderThreads(1);
    if (!reader.Open(path, 0))
        return 0;
    const int count = reader.FrameCount(0);
    int num = 0, den = 1;
    reader.FramerateRatio(0, num, den);
    reader.Pal(0);
    for (const int frame : {0, count / 2, count - 1})
        if (frame >= 0)
            reader.ReadFrame(frame);

    if (reader.HasSound())
    {
        VideoFuzz::ReadSound(reader);
        reader.SeekAudio(count / 2, 0, 0);
        VideoFuzz::ReadSound(reader);
        reader.SeekAudio(0, 0, 0);
        VideoFuzz::ReadSound(reader);
    }

    VideoReader again;
    again.SetDecoderThreads(1);
    if (!again.Open(path, 0))
        return 0;
    ZVideoAudioSyncDatas settings;
    settings.searchDuration = 200;
    settings.matchDuration = 100;
    AudioSyncReader sync(settings);
    sync.readers = {&reader, &again};
    QList<int> offsets;
    const int rate = num > 0 && den > 0 ? num / den : 25;
    sync.ComputeOffsets(std::max(count / 2, 0) * 1000 / std::max(rate, 1), offsets);
    return 0;
}
