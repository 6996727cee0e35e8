// Read-only measurements on an image: grey values for keypoint extraction and the
// automatic crop rectangle of a blended panorama.

#include "ZImage/ZImage.h"

#include "DAzido/ToolkitModule.h"
#include "DAzido/ZException.h"
#include "ZImage/SiftFloatImage.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>
#include <numbers>

// Fills a float picture with grey values from 0 to 255; they are not scaled to 0..1. The caller
// must have sized the picture already, as a mismatch throws and nothing is resized here.
void ZImage::GetGrey(SiftFloatImage& picture) const
{
    if (IsEmpty())
        ZTHROW_TR("ZException", "Invalid Bitmap");
    if (picture.cols != Width() || picture.rows != Height())
        ZTHROW_TR("ZException", "Invalid Parameter");

    // One byte per pixel is read as it is stored, whatever its type.
    ZImage grey;
    const ZImage* src = this;
    // 8-bit RGB has 3 bytes per pixel and 16-bit grey has 2, so both are first converted to 8-bit
    // grey in a temporary image.
    if (BytesPerPixel() != 1) {
        ConvertTo(grey, Grey, 8);
        src = &grey;
    }
    const int width = Width();
    const int height = Height();
#pragma omp parallel for schedule(static) num_threads(ToolkitModule::threadCount)
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = src->Line(y);
        float* out = picture.pixels[y];
        for (int x = 0; x < width; ++x)
            out[x] = float(in[x]);
    }
}

// Finds how far empty pixels reach in from each side, then tries 70 diagonals from the corners and
// keeps the largest rectangle. The diagonal decides whether an empty corner is cut off by moving
// the vertical or the horizontal side. An empty image leaves the four outputs untouched.
void ZImage::AutoCropRect(float& xmin, float& xmax, float& ymin, float& ymax) const
{
    if (IsEmpty())
        return;
    if (BitsPerComponent() != 32)
        ZTHROW_TR("ZException", "Invalid Bitmap");
    if (Components() != 4)
        ZTHROW_TR("ZException", "Invalid Bitmap");

    const int W = Width();
    const int H = Height();
    const int hw = W / 2;
    const int hh = H / 2;
    std::vector<int> leftEdge, rightEdge, topEdge, bottomEdge;
    try {
        leftEdge.resize(H);
        rightEdge.resize(H);
        topEdge.resize(W);
        bottomEdge.resize(W);
    } catch (const std::bad_alloc&) {
        ZTHROW_TR("ZException", "Not enough memory");
    }

    // Covered: alpha not exactly 0 (NaN counts as covered).
    auto covered = [this](int x, int y) {
        const float* p = reinterpret_cast<const float*>(Line(y)) + 4 * std::ptrdiff_t(x);
        return p[3] != 0.0f;
    };
    for (int y = 0; y < H; ++y) {
        // Each half is searched from its outer edge inwards. If nothing is covered the limits
        // cross: with W = 100 such a row gets l = 50 and r = 49.
        int l = hw;
        for (int x = 0; x < hw; ++x)
            if (covered(x, y)) { l = x; break; }
        leftEdge[y] = l;
        int r = hw - 1;
        for (int x = W - 1; x >= hw; --x)
            if (covered(x, y)) { r = x; break; }
        rightEdge[y] = r;
    }
    for (int x = 0; x < W; ++x) {
        int t = hh;
        for (int y = 0; y < hh; ++y)
            if (covered(x, y)) { t = y; break; }
        topEdge[x] = t;
        int b = hh - 1;
        for (int y = H - 1; y >= hh; --y)
            if (covered(x, y)) { b = y; break; }
        bottomEdge[x] = b;
    }

    float bestL = 0.0f, bestR = 0.0f, bestT = 0.0f, bestB = 0.0f, bestArea = 0.0f;
    for (int a = 10; a <= 79; ++a) {
        // s is the tangent of the angle. From 10 to 79 degrees it runs from about 0.18 to 5.1, so
        // the divisions by s below stay well away from zero.
        const float rad = float(double(a) * std::numbers::pi / 180.0);
        const float s = std::sin(rad) / std::cos(rad);
        float left = 0.0f;
        float right = float(W - 1);
        for (int y = 0; y < H; ++y) {
            // Distance to the nearer of the top and bottom rows: with H = 100, rows 0 and 99 both
            // give 0.
            const float dr = float(y < hh ? y : H - 1 - y);
            // A row can push the side in by no more than dr * s. At 45 degrees (s about 1) an
            // empty run of 50 pixels moves left to about 20 in row 20 but to the full 50 in row
            // 200; the rest of the corner is left to the top side.
            left = std::max(left, std::min(float(leftEdge[y]), dr * s));
            right = std::min(right, std::max(float(rightEdge[y]), float(W) - dr * s));
        }
        float top = 0.0f;
        float bottom = float(H - 1);
        for (int x = 0; x < W; ++x) {
            const float dc = float(x < hw ? x : W - 1 - x);
            top = std::max(top, std::min(float(topEdge[x]), dc / s));
            bottom = std::min(bottom, std::max(float(bottomEdge[x]), float(H) - dc / s));
        }
        const float area = (right - left) * (bottom - top);
        // Strictly greater, so the smallest angle wins a tie. If no angle gives an area above 0,
        // all four outputs are 0.
        if (area > bestArea) {
            bestArea = area;
            bestL = left;
            bestR = right;
            bestT = top;
            bestB = bottom;
        }
    }
    xmin = bestL;
    xmax = bestR;
    ymin = bestT;
    ymax = bestB;
}
