#pragma once
// Strongest-weight composition: every output pixel is copied from the covering piece
// with the largest weight (alpha, times the weight mask when the piece has one); the
// first piece in order wins ties. The output alpha is the full value, or with the
// label flag the winning piece's label (its low 8 bits at 8-bit depth).

#include "kernel/compositing/ZICRenderAlgorithm.h"

class ZICRenderPoisson : public ZICRenderAlgorithm
{
public:
    ZICRenderPoisson(const BlendPieces* pieces, ZImageCached* output, const std::atomic<bool>* abortFlag,
                     ZICPauseGate* pauseGate);

    int stepCount() override;
    // Throws ZException for an output depth other than 8, 16 or 32 bits.
    void run() override;

    // Set by the caller before run: write labels instead of the full alpha.
    bool labelFlag = false;

private:
    const BlendPieces* m_pieces;
    ZImageCached* m_output;
    int m_fullValue = 0;
};
