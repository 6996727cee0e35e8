// Feeds arbitrary bytes to the ".qvid" reader; what it accepts must save and read
// back the same.
#include "video/workflow/VideoProject.h"

#include "FuzzFolder.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = FuzzFolder::Get().filePath(QStringLiteral("input.qvid"));
    {
        // Closed at the end of this scope, so that Read finds all the bytes on disk.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 0;
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    VideoProject read;
    // A refusal is a normal result. Only input that was accepted can reach the aborts below.
    if (!read.Read(path))
        return 0;
    const QString saved = FuzzFolder::Get().filePath(QStringLiteral("saved.qvid"));
    if (!read.Write(saved))
        std::abort();
    // A fresh object, so that equal values must have come through the saved file. The chain stops
    // at a failed Read, before any field is compared, and either a failed Read or one differing
    // field ends the run with an abort.
    VideoProject again;
    if (!again.Read(saved) || again.videoOffsets != read.videoOffsets || again.panos != read.panos
        || again.currentPano != read.currentPano || again.startTime != read.startTime
        || again.endTime != read.endTime || again.rules.presets != read.rules.presets)
        std::abort();
    return 0;
}
