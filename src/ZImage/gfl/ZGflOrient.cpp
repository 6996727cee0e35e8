// EXIF orientation of the picture-file layer: a bitmap turned upright.

#include "ZImage/gfl/ZGflPrivate.h"

#include <algorithm>
#include <cstring>

// Builds the upright copy backwards: for each destination pixel it works out the source pixel and
// copies its bytes whole, whatever the depth or channel count. Orientations from 5 up exchange
// width and height, and with them the two resolutions; a value without a case gives a plain copy.
GflBitmap* gfl_detail::Oriented(const GflBitmap* b, int orientation)
{
    const bool swap = orientation >= 5;
    const int W = b->Width, H = b->Height;
    GflBitmap* d = AllocBitmap(b->Type, swap ? H : W, swap ? W : H, b->BitsPerComponent,
                               uint32_t(std::max<int>(1, b->LinePadding)), false);
    if (!d)
        return nullptr;
    const size_t bpp = b->BytesPerPixel;
    for (int y = 0; y < d->Height; ++y) {
        uint8_t* row = d->Data + size_t(y) * d->BytesPerLine;
        for (int x = 0; x < d->Width; ++x) {
            int sx = x, sy = y;
            switch (orientation) {
            case 2: sx = W - 1 - x; break;
            case 3: sx = W - 1 - x; sy = H - 1 - y; break;
            case 4: sy = H - 1 - y; break;
            case 5: sx = y; sy = x; break;
            // A 4x2 source becomes 2x4: destination (0,0) reads source (0,1), and (1,0) reads
            // (0,0).
            case 6: sx = y; sy = H - 1 - x; break;
            case 7: sx = W - 1 - y; sy = H - 1 - x; break;
            case 8: sx = W - 1 - y; sy = x; break;
            default: break;
            }
            std::memcpy(row + size_t(x) * bpp, b->Data + size_t(sy) * b->BytesPerLine + size_t(sx) * bpp, bpp);
        }
    }
    d->Xdpi = swap ? b->Ydpi : b->Xdpi;
    d->Ydpi = swap ? b->Xdpi : b->Ydpi;
    return d;
}
