// Feeds arbitrary bytes to the PanoTools script reader as a script file, and every
// image line it reads to the lens conversion at the line's own picture size.
#include "kernel/project/PanoToolsReader.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <cstdint>

namespace PanoToolsScriptFuzz
{
QTemporaryDir* folder = nullptr;
} // namespace PanoToolsScriptFuzz

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    PanoToolsScriptFuzz::folder = new QTemporaryDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = PanoToolsScriptFuzz::folder->filePath(QStringLiteral("input.pto"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 0;
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    PanoToolsReader reader;
    reader.Import(path);
    for (size_t j = 0; j < reader.imageParams.size() && j < reader.imageFiles.size(); ++j)
    {
        PanoToolsCamera camera;
        QString error;
        PanoToolsReader::Camera(reader.imageParams[j], reader.imageFiles[j].width, reader.imageFiles[j].height,
                                camera, error);
    }
    return 0;
}
