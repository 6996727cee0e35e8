// Feeds arbitrary bytes to the ".pano" reader: relocation check, template links,
// full document assembly over two real pictures, and a save of what was read.
#include "DAzido/ZException.h"
#include "kernel/document/EngineGlobals.h"
#include "kernel/document/PanoDef.h"
#include "kernel/project/PanoDefFactoryAppFile.h"

#include "FuzzFolder.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtGui/QImage>

#include <cstdint>
#include <memory>

namespace ProjectFileFuzz
{
// Filled once by LLVMFuzzerInitialize before the first run, then only read, so each input is
// assembled over the same two pictures.
QStringList pictures;
} // namespace ProjectFileFuzz

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    EngineGlobals::Init(QStringLiteral("Quillis Video fuzz"));
    for (const char* name : {"a.png", "b.png"})
    {
        // Both pictures have the same size and a single colour, so what differs between runs comes
        // from the input bytes alone.
        QImage picture(24, 16, QImage::Format_RGB32);
        picture.fill(qRgb(10, 120, 200));
        const QString path = FuzzFolder::Get().filePath(QLatin1String(name));
        picture.save(path);
        ProjectFileFuzz::pictures << path;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = FuzzFolder::Get().filePath(QStringLiteral("input.pano"));
    {
        // The inner scope closes the file, which writes out its buffer, before the reader opens it
        // by name.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 0;
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    // Caught apart from the assembly below, so that a ZException from the link check or the
    // template does not keep the input from the second stage.
    try
    {
        QStringList found, relocated;
        FactoryFromAppFile::CheckImages(path, found, relocated);
        FactoryFromAppFile::ReadTemplate(path);
    }
    catch (const ZException&)
    {
    }
    try
    {
        FactoryFromAppFile source(path, ProjectFileFuzz::pictures, false, 0);
        PanoDefFactory factory;
        // Starts as null and is tested together with Create's result, so a refused input goes no
        // further.
        PanoDef* pano = nullptr;
        if (factory.Create(&source, pano) && pano)
        {
            // Owned before the save: the document is freed even when SaveProject throws.
            std::unique_ptr<PanoDef> owned(pano);
            owned->SaveProject(FuzzFolder::Get().filePath(QStringLiteral("output.pano")));
        }
    }
    catch (const ZException&)
    {
    }
    return 0;
}
