#pragma once
// The rim of a fisheye's image circle to a fraction of a pixel.

class ZImage;

// Sharpens a circle that ZImage::FindImageCircle found on the same 8-bit grey
// picture. That search keeps whole-pixel edge radii and the three-point circle
// that agrees with most of them, which leaves the centre up to a pixel or two
// off; the centre stands for the lens's optical centre, where a pixel is a tenth
// of a degree on a wide fisheye. Here the rim is located along 720 rays to a
// fraction of a pixel (the steepest fall of the bilinear profile) and the circle
// is fitted to those points by least squares, far points dropped.
// radius: in, the found radius (the search's margin inside the rim included); out,
// the sharpened rim with a margin of the same size. Offsets: of the centre from
// (width / 2, height / 2), whole halves as the search counts them. False (and the
// values untouched) when too few rays show a rim.
bool RefineImageCircle(const ZImage& grey, double& radius, double& offsetX, double& offsetY);
