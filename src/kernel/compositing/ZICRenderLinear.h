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

    // The output holds nothing yet (every row reads as zeros): each row is then written
    // whole, those no piece covers as zeros, without the zero fill of its block first.
    void OutputIsBlank() { m_blank = true; }

private:
    const BlendPieces* m_pieces;
    ZImageCached* m_output;
    bool m_blank = false;
};
