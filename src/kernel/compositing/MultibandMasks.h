#pragma once
// The weight masks of a multiband blend kept from one frame of a video for the next
// ones: each piece's normalised mask and every mask the blend derived from it. They
// depend only on the masks the blend was given, on which pixels of the pieces are
// opaque (the normalisation shares the weight among the opaque ones), on the pieces'
// places and on the blend's geometry; a frame that differs in any of these makes them
// anew.

#include "ZImage/cache/ZImageCached.h"

#include <cstdint>
#include <memory>
#include <vector>

struct MultibandMasks
{
    struct Piece
    {
        int x = 0, y = 0, width = 0, height = 0;
        // The mask the blend was given, row after row.
        std::vector<uint8_t> given;
        // 1 where the piece's pixel was opaque, 0 elsewhere, row after row.
        std::vector<uint8_t> opaque;
        // In the order the blend made them: the normalised mask, the pre-scaled one (a
        // 360-degree output whose width needs it), then one per reduced level.
        std::vector<std::unique_ptr<ZImageCached>> made;
    };

    int width = 0, height = 0, levels = 0, bits = 0;
    bool wrap = false;
    // Set when a blend has made every mask; one that stops early leaves it clear.
    bool complete = false;
    // Frames blended with these masks, the one that made them included.
    int frames = 0;
    std::vector<Piece> pieces;
};
