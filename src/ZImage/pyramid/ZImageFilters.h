#pragma once
// Whole-image filters over cached images: the half and double resolution steps of the
// multiband blender's band pyramid, bilinear resize with band arithmetic, filling a
// cached image from a resized in-memory image, joint-bilateral upsampling of a coarse
// solution and a separable convolution.
//
// Rows are reached only through the image cache, a few at a time per thread, so the
// images may be far larger than memory. Parallel loops go over rows; a failure in one
// row does not stop the others, and exactly one ZException leaves the call after the
// loop. Results do not depend on the thread count.
//
// Components: unsigned 8-bit, unsigned 16-bit or float, chosen by the bits per
// component of the image the function works on; any other depth does nothing.

#include "ZImage/pyramid/ZBandStore.h"

#include <memory>

class ZImage;
class ZImageCached;

namespace ZICExpand
{
// Next coarser Gaussian level: dest is re-created at ((W + 1) / 2, (H + 1) / 2) with the
// source's type and depth. RGBA colours are weighted by alpha; grey values are never
// rounded away to 0 where the window held anything. Other picture types give an all-zero
// destination. wrap joins the last column to the first (360-degree images).
void CreateHalf55(ZImageCached& source, ZImageCached* dest, bool wrap);
// The same for the source placed at (left, top) in a fully transparent (zero) picture of
// width x height, without making that picture: the same values as CreateHalf55 of it.
void CreateHalf55Framed(ZImageCached& source, ZImageCached* dest, bool wrap, int left, int top, int width,
                        int height);

// Expands the RGBA source to twice its size and stores it into dest (RGBA, same depth)
// through the store mode: dest pixel (x, y) takes expanded pixel (x + dx, y + dy); dest
// reaches at most to twice the source's width, and its rows past twice the height are
// left alone.
void CreateDouble55(ZImageCached& source, ZImageCached* dest, int mode, bool wrap, int dx = 0, int dy = 0);

// Calls of CreateHalf55Framed and CreateDouble55 gathered and run together: first the
// halves in one parallel loop, then the doubles in another, each with the values the call
// alone gives. A double may read a half of the same run; no other image may be written by
// one step and read or written by another. The checks are made as each call is added.
class PyramidSteps
{
public:
    PyramidSteps();
    ~PyramidSteps();
    PyramidSteps(const PyramidSteps&) = delete;
    PyramidSteps& operator=(const PyramidSteps&) = delete;

    // dest is created at once; it is filled by Run.
    void Half(ZImageCached& source, ZImageCached* dest, bool wrap, int left, int top, int width, int height);
    void Double(ZImageCached& source, ZImageCached* dest, int mode, bool wrap, int dx = 0, int dy = 0);
    void Run();

private:
    struct Passes;
    std::unique_ptr<Passes> m_passes;
    int m_threads;
};

// Alpha-weighted bilinear resample of the RGBA source onto every pixel of dest (RGBA, same
// depth, any size, another image than the source) through the store mode. dest pixel (x, y) samples the source at
// ((x - dx) * W / w, (y - dy) * H / h).
void ResizeBiliOp(ZImageCached& source, ZImageCached* dest, int mode, bool wrap, float dx, float dy);

// Fills dest from source (same picture type and depth) resampled with ZImage::Resize:
// dest pixel (x, y) comes from source position (x / scaleX + offsetX, y / scaleY + offsetY);
// a factor of 0 is the ratio of the sizes. Works strip by strip on the calling thread.
void ResizeFrom(ZImageCached& dest, const ZImage* source, double scaleX, double scaleY, double offsetX,
                double offsetY);

// Joint-bilateral upsampling: a new grey image of fine's size and the solution's depth,
// each pixel the weighted mean of the solution in the 5 x 5 window of the coarse pixel
// under it, weighted by space and by how alike the fine colour and the guide colour are.
// fine and guide are RGBA of one depth; solution is grey of guide's size. ratioMode
// compares float colours by ratio instead of difference. The caller owns the result.
ZImageCached* upsampleSolution(ZImageCached& fine, const ZImage* solution, const ZImage* guide, bool ratioMode);

// Convolves an 8-bit image in place with kernel (count taps, tap t at offset t - radius)
// along rows and then columns, then multiplies by scale; results are clamped to 0..255.
void SymetricConvolution(ZImageCached& image, const float* kernel, int count, int radius, float scale);
} // namespace ZICExpand
