// Pieces, colour equalisation and blending stages.
#include "kernel/preview/CRenderPreview.h"

#include "kernel/PanoDef.h"

void CRenderPreview::RenderPieces() {}

void CRenderPreview::ColorEqualization() {}

void CRenderPreview::Blending() {}

// Clearing the vectors drops pieces and layers together with the three images, so no list entry
// outlasts the preview it described.
void CRenderPreview::ReleasePieces()
{
    m_pieces.clear();
    m_layers.clear();
    m_previewImage.Free();
    m_blendImage.Free();
    m_previewImage8.Free();
}
