#pragma once
// A peer's output picture read onto a canvas: 8-bit pictures as RGBA (alpha 255 where
// the file has none), placed at the offset the file stores (a cropped output keeps its
// place in the frame).

#include "ZImage/gfl/ZGfl.h"

#include <QtCore/QFile>
#include <QtCore/QString>

#include <cstdint>
#include <cstring>
#include <vector>

namespace PlacedPicture
{
// out becomes width x height RGBA, 0 where the picture does not reach; false when the
// file cannot be read or is not 8-bit.
inline bool LoadRgba8(const QString& path, int width, int height, std::vector<uint8_t>& out)
{
    GflLoadParams lp;
    gflGetDefaultLoadParams(&lp);
    lp.Flags |= GFL_LOAD_FORCE_COLOR_MODEL;
    lp.ColorModel = GFL_RGBA;
    lp.DefaultAlpha = 255;
    GflBitmap* b = nullptr;
    if (gflLoadBitmapUTF8(QFile::encodeName(path).constData(), &b, &lp, nullptr) != GFL_NO_ERROR || !b)
        return false;
    out.assign(size_t(width) * size_t(height) * 4, 0);
    const bool ok = b->BitsPerComponent == 8 && b->ComponentsPerPixel == 4;
    for (int y = 0; ok && y < b->Height; ++y)
    {
        const int py = y + b->YOffset;
        if (py < 0 || py >= height)
            continue;
        for (int x = 0; x < b->Width; ++x)
        {
            const int px = x + b->XOffset;
            if (px >= 0 && px < width)
                std::memcpy(out.data() + (size_t(py) * size_t(width) + size_t(px)) * 4,
                            b->Data + size_t(y) * b->BytesPerLine + size_t(x) * 4, 4);
        }
    }
    gflFreeBitmap(b);
    return ok;
}
} // namespace PlacedPicture
