#pragma once
// The anti-ghost pass: at each pixel of the reduced panorama where three or more
// pieces really contribute (alpha and weight mask not 0), their exposure-corrected
// colours are compared pair by pair; the piece that disagrees most gets weight 255,
// the one that agrees most 0, the others lie on a power curve between. Where one or
// two contribute each keeps 255. The reduced weights are brought to full size by
// joint-bilateral upsampling guided by the piece's colours and multiplied into its
// weight mask (or become its mask).
//
// Runs after the seam cut, whose masks decide which pieces take part.

#include "kernel/compositing/ZICRenderAlgorithm.h"

#include <QtCore/QRect>

#include <vector>

class ZImageCached;

class GhostHdr : public ZICRenderAlgorithm
{
public:
    // exposure: one factor per picture; reducedWidth x reducedHeight is the panorama at
    // the cut scale.
    GhostHdr(BlendPieces* pieces, const std::vector<float>* exposure, int reducedWidth, int reducedHeight,
             const std::atomic<bool>* abortFlag, ZICPauseGate* pauseGate);
    ~GhostHdr() override;

    // One step per band of thread-count rows.
    int stepCount() override;
    void run() override;

    // The weights at the cut scale (tests).
    const std::vector<ZImageCached*>& GhostWeights() const { return ghostWeights; }

private:
    template <class T>
    void compute();

    int pieceCount = 0;
    std::vector<ZImageCached*> pieceImages;
    std::vector<ZImageCached*> reducedMasks;
    std::vector<ZImageCached*> ghostWeights;
    std::vector<QRect> pieceRects;
    std::vector<float> exposureFactors;
    BlendPieces* pieces;
    int reducedWidth;
    int reducedHeight;
};
