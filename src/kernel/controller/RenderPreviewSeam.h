#pragma once
// The production preview renderer behind the controller's seam: CRenderPreview over
// the working copy, with its per-picture layers mirrored into the controller's
// preview states (dirty marks go in before a pass, states come out after it).

#include "kernel/controller/PreviewSeam.h"
#include "kernel/preview/CRenderPreview.h"

#include <atomic>
#include <memory>

class RenderPreviewSeam : public PanoPreviewSeam
{
public:
    explicit RenderPreviewSeam(PanoDef* workingCopy);

    QObject* ProgressSource() override { return renderer.get(); }
    ZMessageConnector* Relay() override { return renderer->Connector(); }
    void SetRenderSteps(const PanoUpdate& request) override { renderer->SetRenderSteps(request); }
    void Render() override;
    void Abort() override { renderer->Abort(); }
    bool Aborted() const override { return renderer->Aborted(); }
    QString Report() const override { return renderer->Report(); }
    void ReleasePieces() override;
    void SetEditorOpen(bool open) override;
    bool EditorOpen() const override { return editorOpen; }
    int RtpMode() const override { return renderer->m_rtpMode; }
    QVector<PreviewImageState>& ImageStates() override { return states; }
    QImage PreviewImage() const override { return renderer->PreviewQImage(); }
    const ZImage& PreviewBitmap() const override { return renderer->PreviewImage(); }
    void SetViewportRect(int windowWidth, int xMin, int xMax, int yMin, int yMax) override
    {
        renderer->SetViewportRect(windowWidth, xMin, xMax, yMin, yMax);
    }
    void RTPSetViewport(PanoDef* document, QVector<PreviewImageState>* target, int windowWidth,
                        int xMin, int xMax, int yMin, int yMax, int a, int b, int c,
                        bool resize) override;
    void DiscardColourConstraints() override { discardConstraints.store(true); }

    CRenderPreview* Renderer() const { return renderer.get(); }

private:
    static void Mirror(const QVector<PreviewLayer>& layers, QVector<PreviewImageState>& out);

    std::unique_ptr<CRenderPreview> renderer;
    QVector<PreviewImageState> states;
    // The layers behind the controller's own states, for the real-time viewport.
    QVector<PreviewLayer> controllerLayers;
    bool editorOpen = true;
    std::atomic<bool> discardConstraints{false};
};
