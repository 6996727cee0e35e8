#pragma once
// The pixel conventions of the program and where they meet the outside.
//
// Pixel coordinates everywhere: pixel (i, j) is the sample at x = i, y = j (x right,
// y down); a pixel's area is [i - 0.5, i + 0.5).
//
// Output frames: a frame of n pixels over the normalised window [lo, hi] of its
// projection shows at pixel x the point lo + (x + 0.5) (hi - lo) / n. The window's
// edges are the frame's outer pixel edges, as in PanoTools and 360-degree players:
// a full 360-degree frame repeats no column, and column x + n is column x one turn
// later, so a piece drawn past the right edge joins the left one exactly.
//
// Picture centres: a camera's optical centre is (cx + OFFSET_X, cy + OFFSET_Y)
// with cx, cy = CameraCentre(width), CameraCentre(height) (the half size rounded
// down). Documents store their cameras this way and keep doing so. PanoTools
// scripts place the centre at ((W - 1) / 2 + d, (H - 1) / 2 + e) instead; the
// conversions below are the only place where the two meet.

namespace PixelGrid
{

// Normalised coordinate shown at frame pixel x (fractions allowed).
constexpr double FrameToNorm(double x, int n, double lo, double hi)
{
    return lo + (x + 0.5) * (hi - lo) / double(n);
}

// Frame pixel coordinate of a normalised coordinate; inverse of FrameToNorm.
constexpr double NormToFrame(double xn, int n, double lo, double hi)
{
    return (xn - lo) * double(n) / (hi - lo) - 0.5;
}

// A camera's centre before its offset, for a picture side of `size` pixels.
constexpr double CameraCentre(int size)
{
    return double(size / 2);
}

// The centre PanoTools assumes for a side of `size` pixels.
constexpr double PanoToolsCentre(int size)
{
    return 0.5 * double(size - 1);
}

// Camera offset (OFFSET_X or OFFSET_Y) that puts the centre where PanoTools' shift
// (d or e) puts it, for a picture side of `size` pixels.
constexpr double OffsetFromPanoTools(double shift, int size)
{
    return PanoToolsCentre(size) + shift - CameraCentre(size);
}

// PanoTools' shift (d or e) of a camera offset; inverse of OffsetFromPanoTools.
constexpr double OffsetToPanoTools(double offset, int size)
{
    return CameraCentre(size) + offset - PanoToolsCentre(size);
}

} // namespace PixelGrid
