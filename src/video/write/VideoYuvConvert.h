#pragma once
// 8-bit RGB pictures to limited-range YUV 4:2:0 planes for the encoder, in integer
// arithmetic with the rounding of libswscale's bilinear accurate-rounding path (for
// even sizes of 8 rows and more it gives swscale's samples).
// Chroma: the mean of each horizontal pixel pair, then rows 2j-1, 2j, 2j+1, 2j+2
// weighted 1, 3, 3, 1 (sited between rows 2j and 2j+1); the last column and row are
// repeated past the edge.

#include <cstddef>
#include <cstdint>

enum class VideoYuvMatrix
{
    Bt601,
    Bt709,
};

namespace VideoYuvConvert
{
// Converts width x height pixels of 3 (RGB) or 4 (RGBA, alpha ignored) bytes, rows
// `stride` bytes apart, into planes[0] (Y, width x height) and planes[1], planes[2]
// (U, V, (width + 1) / 2 x (height + 1) / 2), rows linesizes[i] bytes apart.
// `wide` lets it take the AVX2 path when the processor has one. False (nothing
// written) for a size below 1 x 1, another pixel size or a missing plane.
bool RgbToYuv420(const uint8_t* pixels, int bytesPerPixel, std::ptrdiff_t stride, int width, int height,
                 VideoYuvMatrix matrix, uint8_t* const planes[3], const int linesizes[3], bool wide = true);
} // namespace VideoYuvConvert
