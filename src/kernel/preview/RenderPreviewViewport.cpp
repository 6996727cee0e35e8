// Real-time preview viewport: where each picture's layer lies and at which
// subsampling level it is shown for the visible window.
#include "kernel/preview/CRenderPreview.h"

#include "kernel/document/EngineGlobals.h"
#include "kernel/document/PanoDef.h"

#include <algorithm>
#include <cmath>

// Gives the subsampling step for this layer, where 1 is full detail and 32 the coarsest. A 1000
// pixel window showing 4000 panorama pixels has zoom 0.25; with scale 1, t is 0.5, one halving is
// enough and the step is 2. With scale 2, t becomes 1.0 and the step stays 1.
int PreviewLayer::ViewportLevel(int windowWidth, int x0, int x1, int y0, int y1) const
{
    const int d = std::abs(x1 - x0);
    // An empty viewport or window has no zoom, and d is a divisor below.
    if (d == 0 || windowWidth == 0)
        return 32;
    const float zoom = float(windowWidth) / float(d);
    const float s = std::min(1.0f, scale * zoom);
    const float t = 2.0f * std::max(zoom, s);
    float l = 1.0f;
    int k = 0;
    while (l > t && k < 31)
    {
        l /= 2.0f;
        ++k;
    }
    // From five halvings on the step stays at 32.
    int r = k >= 5 ? 32 : 1 << k;
    const EngineSettings* settings = EngineGlobals::Settings();
    r = std::max(r, settings ? settings->minPieceStep : 1);
    // A layer wholly outside the visible rectangle needs no detail.
    if (x > x1 || x + width < x0 || y > y1 || y + height < y0)
        return 32;
    return r;
}

void CRenderPreview::SetViewportRect(int windowsWidth, int xMin, int xMax, int yMin, int yMax)
{
    m_viewWidth = windowsWidth;
    m_viewXMin = float(xMin);
    m_viewXMax = float(xMax);
    m_viewYMin = float(yMin);
    m_viewYMax = float(yMax);
}

// Recomputes geometry for dirty layers, then picks a level for each layer. Returns FrameWidth
// divided by MaxWidth when a preview width is applied, otherwise 1; a frame of 2000 for a maximum
// of 8000 gives 0.25.
float CRenderPreview::RTPSetViewport(PanoDef* pano, QVector<PreviewLayer>& layers, int windowWidth, float xMin,
                                     float xMax, float yMin, float yMax, int forcedLevel, int /*unused*/,
                                     int previewWidth, bool setPreviewSize)
{
    const int n = pano->ImageCount();
    // A changed picture count makes the old layers unusable by index, so they are replaced and
    // marked for recomputation.
    if (layers.size() != n)
    {
        layers = QVector<PreviewLayer>(n);
        for (PreviewLayer& l : layers)
            l.dirty = true;
    }
    float scale = 1.0f;
    if (setPreviewSize)
    {
        if (previewWidth == -1)
        {
            pano->FrameWidth = pano->MaxWidth;
            pano->FrameHeight = pano->MaxHeight;
        }
        else
        {
            pano->GetPreviewSize(previewWidth, pano->FrameWidth, pano->FrameHeight);
            scale = float(pano->FrameWidth) / float(pano->MaxWidth);
        }
    }
    double X0, X1, Y0, Y1;
    pano->GetProjectionExtendF(X0, X1, Y0, Y1);
    for (int i = 0; i < n; ++i)
    {
        PreviewLayer& l = layers[i];
        // A layer keeps its geometry between calls until something marks it dirty.
        if (!l.dirty)
            continue;
        l.dirty = false;
        ImagePieces pieces;
        const ImageDef* picture = pano->Image(i);
        if (picture && size_t(i) < pano->cameras.size())
            ComputeImagePieces(pieces, pano->cameras[size_t(i)], *picture, *pano);
        // The bounds start swapped, with x and y at the far extents, so that the min and max over
        // the pieces can pull them into place. Until the subtraction further down, width and
        // height hold the right and bottom edges.
        l.x = int(X1);
        l.y = int(Y1);
        l.width = int(X0);
        l.height = int(Y0);
        if (size_t(i) < pano->cameras.size())
        {
            const CCamera& camera = pano->cameras[size_t(i)];
            double lon, lat, px, py;
            camera.CenterToSphere(lon, lat);
            pano->PanoThetaPhitoXY(lon, lat, px, py);
            l.centerX = float(int(px));
            l.centerY = float(int(py));
            l.scale = camera.scale;
        }
        l.rects.clear();
        for (const RenderPiece& p : pieces.pieces)
        {
            l.x = std::min(l.x, p.x0);
            l.y = std::min(l.y, p.y0);
            l.width = std::max(l.width, p.x1);
            l.height = std::max(l.height, p.y1);
            l.rects << float(p.x0) << float(p.y0) << float(p.x1) << float(p.y1);
        }
        // Edges are inclusive, hence the added one: pieces spanning 100 to 299 give a width of
        // 200.
        l.width = l.width - l.x + 1;
        l.height = l.height - l.y + 1;
        // A picture without any piece has no place: an empty layer, not a negative one.
        if (pieces.pieces.empty() || l.width < 1 || l.height < 1)
        {
            l.width = std::max(l.width, 0);
            l.height = std::max(l.height, 0);
        }
    }
    // The level depends on the window and not on the geometry, so layers that were not dirty get
    // it anew too. A forcedLevel of -1 means automatic choice.
    for (PreviewLayer& l : layers)
        l.level = float(forcedLevel != -1 ? forcedLevel
                                          : l.ViewportLevel(windowWidth, int(xMin), int(xMax), int(yMin), int(yMax)));
    pano->UpdateColorTransforms();
    return scale;
}
