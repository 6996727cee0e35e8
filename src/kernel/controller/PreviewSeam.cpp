/*
 * Gives the passive renderer its release of preview results and its viewport handling, neither of
 * which draws anything. The viewport is recorded even without a document or target.
 */
#include "kernel/controller/PreviewSeam.h"

#include "kernel/document/PanoDef.h"

void PanoPreviewPassive::ReleasePieces()
{
    for (PreviewImageState& state : states)
        state.image.reset();
    image = QImage();
    bitmap.Free();
}

void PanoPreviewPassive::RTPSetViewport(PanoDef* document, QVector<PreviewImageState>* target,
                                        int windowWidth, int xMin, int xMax, int yMin, int yMax,
                                        int, int, int, bool)
{
    viewport = {windowWidth, xMin, xMax, yMin, yMax};
    if (!document || !target)
        return;
    // Clearing before resizing default-builds every entry, so no old image or centre survives a
    // changed picture count.
    if (target->size() != document->ImageCount())
    {
        target->clear();
        target->resize(document->ImageCount());
        for (PreviewImageState& s : *target)
            s.dirty = 1;
    }
    for (PreviewImageState& s : *target)
        s.dirty = 0;
}
