// Feeds arbitrary bytes to the PanoTools script reader as a script file, and every
// image line it reads to the lens conversion at the line's own picture size. What is
// taken must be finite: control points of an imported script, and every camera made.
#include "kernel/project/PanoToolsReader.h"

#include "FuzzFolder.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>

#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = FuzzFolder::Get().filePath(QStringLiteral("input.pto"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 0;
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    PanoToolsReader reader;
    if (reader.Import(path))
        for (const auto& match : reader.matches)
            for (const CMatrix* points : {&match->points.points1, &match->points.points2})
                for (int k = 0; k < points->rows * points->cols; ++k)
                    if (!std::isfinite(points->data[k]))
                        std::abort();
    for (size_t j = 0; j < reader.imageParams.size() && j < reader.imageFiles.size(); ++j)
    {
        PanoToolsCamera camera;
        QString error;
        if (PanoToolsReader::Camera(reader.imageParams[j], reader.imageFiles[j].width, reader.imageFiles[j].height,
                                    camera, error)
            && !(std::isfinite(camera.F) && camera.F > 0.0 && std::isfinite(camera.K1) && std::isfinite(camera.offsetX)
                 && std::isfinite(camera.offsetY) && std::isfinite(camera.fisheyeRadius)))
            std::abort();
    }
    return 0;
}
