#pragma once
// The footprint of a source picture in the output panorama: a few axis-aligned
// rectangles (pieces), each with its range in longitude and latitude, in the
// projection's normalised image coordinates (0..1, y down) and in output pixels.
// Only the pieces are warped. The final and the preview renderers share them.

#include "ZImage/ZImage.h"

#include <vector>

class CCamera;
class ImageDef;
class PanoDef;

struct RenderPiece
{
    // The piece meets the clip window (ClipImagePieces).
    bool valid = false;
    double thetaMin = 0.0, thetaMax = 0.0;
    double phiMin = 0.0, phiMax = 0.0;
    double x_nMin = 0.0, x_nMax = 0.0;
    double y_nMin = 0.0, y_nMax = 0.0;
    // First and last output column and row, inclusive.
    qint32 x0 = 0, x1 = 0;
    qint32 y0 = 0, y1 = 0;
    qint32 id_image = -1;
    // Position in the preview renderer's list of rendered pieces.
    qint32 order = 0;
    // Warped pixels kept by the preview renderer, and their copy before its colour step.
    ZImage image;
    ZImage imageCopy;
};

struct ImagePieces
{
    std::vector<RenderPiece> pieces;
    bool anyValid = false;
    // The preview must warp this picture again.
    bool dirty = true;
};

// Normalised window (x, y, width, height); all zero means the whole projection.
struct NormWindow
{
    double x = 0.0, y = 0.0, w = 0.0, h = 0.0;
};

// Distinct border points of a picture (pixel coordinates).
class BorderPolygon
{
public:
    struct Point
    {
        double x, y;
    };
    // Index of the point, appended unless an equal one is present.
    int AddPoint(double x, double y);
    const Point& GetPoint(int i) const { return m_points[size_t(i)]; }
    int Count() const { return int(m_points.size()); }
    // Clockwise from (xa, ya): corners and n - 1 points per side.
    void SetRectangle(double xa, double ya, double xb, double yb, int n);
    // n points (at least 4) on the circle, from angle 0.
    void SetCircle(double cx, double cy, double r, int n);
    void ClampToRect(double xa, double ya, double xb, double yb);

private:
    std::vector<Point> m_points;
};

// The footprint over the whole output with pixel bounds (crop window applied).
void ComputeImagePieces(ImagePieces& pieces, const CCamera& camera, const ImageDef& picture,
                        const PanoDef& pano);
// The footprint inside a normalised window on a grid of gridSize x gridSize samples;
// pixel bounds stay 0.
void FindImagePieces(ImagePieces& pieces, const CCamera& camera, const ImageDef& picture,
                     const PanoDef& pano, NormWindow window, int gridSize);
// A copy whose pieces are marked against the pixel window [xMin, xMax] x [yMin, yMax];
// a valid piece's bounds become relative to the window's origin.
ImagePieces ClipImagePieces(const ImagePieces& pieces, int xMin, int xMax, int yMin, int yMax);
