#include "kernel/document/PanoDef.h"

#include "DAzido/SaveFile.h"
#include "DAzido/ZException.h"
#include "kernel/document/EngineGlobals.h"
#include "kernel/project/PanoFileValues.h"
#include "kernel/project/PanoProjectWriter.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

QString PanoDef::EscapeXml(const QString& text)
{
    return PanoFileValues::EscapeXml(text);
}

bool PanoDef::SaveProject(const QString& fileName, QString* error)
{
    QString name = fileName;
    if (!name.endsWith(QLatin1String(".pano")))
        name += QLatin1String(".pano");
    const QString folder = QFileInfo(name).absolutePath();
    const auto failed = [&](const QString& why) {
        if (error)
            *error = ZTr("PanoDef", "The project %1 could not be saved: %2").arg(name, why);
        return false;
    };
    if (!QDir().mkpath(folder))
        return failed(ZTr("PanoDef", "the folder could not be created"));

    QString why;
    if (!SaveFile::Write(name, PanoProjectWriter::ProjectText(*this, folder), &why))
        return failed(why);

    projectPath = name;
    if (PanoDatas* defaults = EngineGlobals::DefaultPreset())
        defaults->project_lastFolder = folder;
    dirty = false;
    return true;
}
