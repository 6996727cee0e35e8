#pragma once
// Linear weighted blending: every output pixel is the mean of the covering pieces'
// colours weighted by alpha (times the weight mask when a piece has one); its alpha
// is the mean alpha of the covering samples that are not transparent.

#include "kernel/compositing/ZICRenderAlgorithm.h"

class ZICRenderLinear : public ZICRenderAlgorithm
{
public:
    ZICRenderLinear(const BlendPieces* pieces, ZImageCached* output, const std::atomic<bool>* abortFlag,
                    ZICPauseGate* pauseGate);

    int stepCount() override;
    // Throws ZException for an output depth other than 8, 16 or 32 bits.
    void run() override;

private:
    const BlendPieces* m_pieces;
    ZImageCached* m_output;
};
