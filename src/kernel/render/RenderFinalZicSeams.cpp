// The seam stages of the cut stage.
#include "kernel/render/RenderFinalZic.h"

#include "kernel/seam/GhostHdr.h"
#include "kernel/seam/StitchingCut.h"
#include "ZImage/cache/ZImageCached.h"

#include <memory>

// The seam cuts work layer by layer and run first; the ghost stage follows, over the records of
// all layers together. Both work at the reduced size given by m_cutScale.
void RenderFinalZic::RunSeamStages()
{
    PanoDef& pano = m_pano;
    if (pano.render_graphcut)
        RunSeamCuts();
    if (pano.render_bracketed_ghost && !m_records.isEmpty())
    {
        const int s = m_cutScale;
        // Rounded up so that a partial last column or row is kept: width 1001 at scale 4 gives
        // 251, where plain division gives 250.
        GhostHdr ghost(&m_records, &pano.exifExposures, (m_outWidth + s - 1) / s, (m_outHeight + s - 1) / s, &m_abort,
                       &m_pause);
        Q_EMIT ProgressNextStage(0, ghost.stepCount(), tr("Antighost"));
        connect(&ghost, &ZICRenderAlgorithm::progressStep, this, &RenderFinalZic::ProgressStep, Qt::DirectConnection);
        ghost.run();
    }
}

// Builds one cut per layer before running any, because the progress stage must be announced with
// the steps of all cuts summed.
void RenderFinalZic::RunSeamCuts()
{
    PanoDef& pano = m_pano;
    const int s = m_cutScale;
    const int W = m_outWidth, H = m_outHeight;
    const int Ws = (W + s - 1) / s;
    const int wrap = pano.IsFull360() ? Ws : 0;
    // Width the output would have at 100 percent. With W 2000, 50 percent and scale 4, this is
    // 4000 and Ws is 500, so radius becomes 0.125.
    const int fullWidth = pano.render_percent > 0.0f ? int(float(W) * 100.0f / pano.render_percent) : W;
    const float radius = float(Ws) / float(std::max(1, fullWidth));
    const float u = float(pano.render_graphcut_ghost_focal);
    const std::vector<MaskData> points = pano.GetMaskPointsForCut();
    const float inv = 1.0f / float(s);
    const float maxX = float(W) / float(s), maxY = float(H) / float(s);

    std::vector<std::unique_ptr<StitchingCut>> cuts;
    int total = 0;
    for (BlendPieces& layer : m_layerRecords)
    {
        auto cut = std::make_unique<StitchingCut>(&layer, wrap, radius, pano.render_graphcut_split_max, &m_abort,
                                                  &m_pause);
        // The focal setting is a percentage shared between the terms: 30 gives 0.7 for colour and
        // edges and 0.3 for data.
        cut->colorWeight = (100.0f - u) / 100.0f;
        cut->edgesWeight = (100.0f - u) / 100.0f;
        cut->dataWeight = u / 100.0f;
        for (const MaskData& m : points)
        {
            // The record of the picture whose rectangle holds the point, else its last one.
            int position = -1;
            for (int k = 0; k < layer.size(); ++k)
            {
                const BlendPiece* r = layer[k];
                if (r->picture != m.picture)
                    continue;
                const bool inside = m.x >= r->x && m.x < r->x + r->image->Width() && m.y >= r->y &&
                                    m.y < r->y + r->image->Height();
                if (inside)
                {
                    position = k;
                    break;
                }
                position = k;
            }
            if (position < 0)
                continue;
            UserPoint p;
            // The sign carries the type and the magnitude is position + 1, so record 0 has a sign
            // too: position 2 gives 3, or ~2 = -3 for type 1.
            p.label = m.type == 1 ? ~position : position + 1;
            p.x = m.x * double(inv);
            p.y = m.y * double(inv);
            // Points outside the reduced output are dropped; the far edges themselves still count
            // as inside.
            if (p.x >= 0.0 && p.y >= 0.0 && p.x <= double(maxX) && p.y <= double(maxY))
                cut->userPoints.push_back(p);
        }
        total += cut->stepCount();
        connect(cut.get(), &ZICRenderAlgorithm::progressStep, this, &RenderFinalZic::ProgressStep, Qt::DirectConnection);
        cuts.push_back(std::move(cut));
    }
    Q_EMIT ProgressNextStage(0, total, tr("Antighost"));
    for (std::unique_ptr<StitchingCut>& cut : cuts)
    {
        cut->run();
        // Frees each cut as soon as it has run, so that what it holds does not pile up over the
        // layers.
        cut.reset();
    }
}
