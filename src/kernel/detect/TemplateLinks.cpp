#include "kernel/detect/TemplateLinks.h"

#include "DAzido/ZException.h"

QList<MatLGLink> ReadTemplateLinks(const QString& path)
{
    ZTHROW(ZTr("FactoryFromAppFile", "Could not open the file %1. The file was not found.").arg(path));
}
