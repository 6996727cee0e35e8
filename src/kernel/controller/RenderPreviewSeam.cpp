/*
 * Adapts CRenderPreview to the controller's interface by copying between its layers and the
 * controller's preview states. A pass takes dirty marks in, renders, then mirrors the results out
 * and keeps a second copy of the layers for real-time viewport updates.
 */
#include "kernel/controller/RenderPreviewSeam.h"

RenderPreviewSeam::RenderPreviewSeam(PanoDef* workingCopy)
    : renderer(std::make_unique<CRenderPreview>(workingCopy))
{
}

void RenderPreviewSeam::Mirror(const QVector<PreviewLayer>& layers,
                               QVector<PreviewImageState>& out)
{
    out.resize(layers.size());
    for (int i = 0; i < layers.size(); ++i)
    {
        out[i].dirty = layers[i].dirty ? 1 : 0;
        out[i].centerX = layers[i].centerX;
        out[i].centerY = layers[i].centerY;
        out[i].image = layers[i].image;
    }
}

void RenderPreviewSeam::Render()
{
    // The exchange reads and clears the flag in one atomic step, so a discard requested during a
    // pass stays set for the next one.
    if (discardConstraints.exchange(false))
        renderer->m_constraints.clear();
    QVector<PreviewLayer>& layers = renderer->m_layers;
    // Marks are only added: a layer already dirty stays so.
    for (int i = 0; i < states.size() && i < layers.size(); ++i)
        if (states[i].dirty)
            layers[i].dirty = true;
    renderer->Render();
    Mirror(renderer->m_layers, states);
    controllerLayers = renderer->m_layers;
}

void RenderPreviewSeam::ReleasePieces()
{
    renderer->ReleasePieces();
    for (PreviewImageState& s : states)
        s.image.reset();
    controllerLayers.clear();
}

void RenderPreviewSeam::SetEditorOpen(bool open)
{
    editorOpen = open;
    renderer->SetKeepPieces(open);
}

void RenderPreviewSeam::RTPSetViewport(PanoDef* document, QVector<PreviewImageState>* target,
                                       int windowWidth, int xMin, int xMax, int yMin, int yMax,
                                       int a, int b, int c, bool resize)
{
    if (!document || !target)
        return;
    // Marks are matched by index, so they are carried over only when both lists have the same
    // length.
    if (controllerLayers.size() == target->size())
        for (int i = 0; i < target->size(); ++i)
            if ((*target)[i].dirty)
                controllerLayers[i].dirty = true;
    CRenderPreview::RTPSetViewport(document, controllerLayers, windowWidth, float(xMin),
                                   float(xMax), float(yMin), float(yMax), a, b, c, resize);
    Mirror(controllerLayers, *target);
}
