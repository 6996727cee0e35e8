/*
 * Repacks the links read from a template into a QList, keeping their order.
 */
#include "kernel/detect/TemplateLinks.h"

#include "kernel/project/PanoDefFactoryAppFile.h"

QList<MatLGLink> ReadTemplateLinks(const QString& path)
{
    const std::vector<LGLink> links = FactoryFromAppFile::ReadTemplate(path);
    return QList<MatLGLink>(links.begin(), links.end());
}
