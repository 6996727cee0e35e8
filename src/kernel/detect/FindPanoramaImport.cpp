// A group made from a PanoTools script: its pictures, lenses, cameras and control
// points come from the script.
#include "kernel/detect/FindPanorama.h"

#include "DAzido/ZException.h"

QVector<PanoDef*> FindPanorama::ImportPanoToolsProject()
{
    abortRequested.store(false, std::memory_order_relaxed);
    ThrowDetectionError(ReadError);
    return {};
}
