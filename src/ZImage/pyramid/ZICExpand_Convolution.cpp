// Separable convolution of an 8-bit cached image in place, with one symmetric kernel.

#include <algorithm>
#include <vector>

#include "ZImage/pyramid/ZFilterFrame.h"
#include "ZImage/pyramid/ZImageFilters.h"

namespace ZICExpand
{
void SymetricConvolution(ZImageCached& image, const float* kernel, int count, int radius, float scale)
{
    using namespace Detail;
    // Components are read and written as bytes: other depths would be misread.
    if (image.BitsPerComponent() != 8 || (count > 0 && !kernel))
        ZTHROW_TR("ZException", "Invalid Bitmap");
    const int W = image.Width(), H = image.Height(), C = image.Components();
    count = std::max(count, 0);
    ZImageCached work(W, H, image.PixelType(), 32);

    ZParallelRows("ZImageCached::SymetricConvolution", H, [&](int y) {
        RowSet<1> out(work);
        RowSet<1> in(image);
        float* m = out.Write<float>(y);
        const uint8_t* s = in.Read<uint8_t>(y);
        for (int x = 0; x < W; ++x) {
            const int t0 = std::max(0, radius - x), t1 = std::min(count, W + radius - x);
            for (int c = 0; c < C; ++c) {
                float acc = 0.0f;
                for (int t = t0; t < t1; ++t)
                    acc += kernel[t] * float(s[(x - radius + t) * C + c]);
                m[x * C + c] = acc;
            }
        }
    });

    ZParallelRows("ZImageCached::SymetricConvolution", H, [&](int y) {
        RowSet<1> out(image);
        uint8_t* d = out.Write<uint8_t>(y);
        const int t0 = std::max(0, radius - y), t1 = std::min(count, H + radius - y);
        const int n = W * C;
        // Rows of the window are added one after the other, in increasing tap order, so
        // every pixel sums its taps in that order while only one working row is held.
        std::vector<float> acc(size_t(std::max(n, 1)), 0.0f);
        for (int t = t0; t < t1; ++t) {
            RowSet<1> in(work);
            const float* r = in.Read<float>(y - radius + t);
            const float k = kernel[t];
            for (int i = 0; i < n; ++i)
                acc[i] += k * r[i];
        }
        for (int i = 0; i < n; ++i) {
            const double v = double(acc[i] * scale) + 0.5;
            d[i] = uint8_t(v > 0.0 ? (v < 255.0 ? int(v) : 255) : 0);
        }
    });
}
} // namespace ZICExpand
