/*
 * Gives new layers a translated default name and counts the entries whose active flag is nonzero.
 */
#include "kernel/document/BlendedLayerDef.h"

#include <QtCore/QCoreApplication>

BlendedLayerDef::BlendedLayerDef() : name(QCoreApplication::translate("Layer Name", "Blended layer")) {}

int BlendedLayerDef::CountActiveImages() const
{
    int n = 0;
    for (const ImageLayerRecord& e : entries)
        n += e.active != 0 ? 1 : 0;
    return n;
}
