/*
 * Finds which parts of the panorama a picture covers, as boxes in normalised output coordinates,
 * in angles and finally in pixels. FindImagePieces samples the output on a grid, asks the camera
 * which samples it sees and makes boxes from the connected groups; a single piece well inside the
 * output is then measured again from the picture's own border. ComputeImagePieces turns the boxes
 * into pixel ranges, and ClipImagePieces later cuts those to a window and shifts them to its
 * origin. The grid, its size n and its window belong together: sampling may replace the last two,
 * and cell numbers mean nothing without them.
 */
#include "kernel/render/ImagePieces.h"

#include "kernel/document/ImageDef.h"
#include "kernel/document/PanoDef.h"
#include "ZMath/CCamera.h"
#include "ZMath/PixelGrid.h"
#include "ZMath/ZProjection.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace ImagePiecesDetail
{
constexpr double Pi = 3.141592653589793;
constexpr double HalfPi = 1.5707963267948966;

// Grows by minimum and maximum, so it has to start inverted, with each minimum at the upper bound;
// otherwise the starting values would remain in the result.
struct AngleRange
{
    double lonMin, lonMax, latMin, latMax;
    void Add(double lon, double lat)
    {
        lonMin = std::min(lonMin, lon);
        lonMax = std::max(lonMax, lon);
        latMin = std::min(latMin, lat);
        latMax = std::max(latMax, lat);
    }
};

struct NormBox
{
    double xMin, xMax, yMin, yMax;
};

// Box of eight border points of the picture, snapped outward to the grid of size n.
NormBox ImageBorderFootprint(const CCamera& cam, const ZProjection& proj, int n, AngleRange& angles)
{
    // Twice the centre is taken as the far edge of the picture: cx = 999.5 gives columns 0, 999
    // and 1999.
    const int cx = int(cam.cx), cy = int(cam.cy);
    const int c2x = int(2.0 * cam.cx), c2y = int(2.0 * cam.cy);
    const double pts[8][2] = {{0, 0}, {double(cx), 0}, {double(c2x), 0}, {double(c2x), double(cy)},
                              {double(c2x), double(c2y)}, {double(cx), double(c2y)}, {0, double(c2y)},
                              {0, double(cy)}};
    NormBox box{1.0, 0.0, 1.0, 0.0};
    angles = AngleRange{Pi, -Pi, HalfPi, -HalfPi};
    for (const auto& p : pts)
    {
        double lon, lat, x, y;
        cam.PixelToSphere(p[0], p[1], lon, lat);
        proj.SphereToImage(lon, lat, x, y);
        box.xMin = std::min(box.xMin, x);
        box.xMax = std::max(box.xMax, x);
        box.yMin = std::min(box.yMin, y);
        box.yMax = std::max(box.yMax, y);
        angles.Add(lon, lat);
    }
    // Minima go down and maxima up to a grid line, then both are held in 0..1. With n = 100, x =
    // 0.505 lies at 49.995 steps, so it becomes 49/99 as a minimum and 50/99 as a maximum.
    const double s = 1.0 / (n - 1);
    box.xMin = std::max(0.0, std::floor(box.xMin / s) * s);
    box.yMin = std::max(0.0, std::floor(box.yMin / s) * s);
    box.xMax = std::min(1.0, std::ceil(box.xMax / s) * s);
    box.yMax = std::min(1.0, std::ceil(box.yMax / s) * s);
    return box;
}

bool SampleOnce(cv::Mat& grid, int n, const NormWindow& w, const CCamera& cam, const ZProjection& proj,
                AngleRange& angles)
{
    grid = cv::Mat::zeros(n, n, CV_8U);
    bool seen = false;
    // Dividing by n - 1 puts samples on both edges of the window; n must be at least 2.
    const double step = 1.0 / (n - 1);
    double fi = 0.0;
    for (int i = 0; i < n; ++i, fi += step)
    {
        const double x = w.x + w.w * fi;
        double fj = 0.0;
        for (int j = 0; j < n; ++j, fj += step)
        {
            const double y = w.y + w.h * fj;
            double lon, lat;
            proj.ImageToSphere(x, y, lon, lat);
            // A longitude above 10 leaves the cell at 0 without asking the camera.
            if (lon <= 10.0 && cam.IsVisible(lon, lat))
            {
                // Rows of the grid follow y and columns follow x, so the component boxes read left
                // and width as x.
                grid.at<uchar>(j, i) = 1;
                angles.Add(lon, lat);
                seen = true;
            }
        }
    }
    return seen;
}

// Samples the window on an n x n grid; when nothing is seen, retries on the box of the
// border points, then on a ten times finer grid (window and n are replaced then).
bool SampleImageFootprint(cv::Mat& grid, int& n, NormWindow& w, const CCamera& cam, const ZProjection& proj,
                          AngleRange& angles)
{
    // A window with no size in either direction stands for the whole output.
    if (w.w == 0.0 && w.h == 0.0)
        w = NormWindow{0.0, 0.0, 1.0, 1.0};
    if (SampleOnce(grid, n, w, cam, proj, angles))
        return true;
    // This also resets the angles to the range of the border points, and the next sampling widens
    // that range.
    const NormBox box = ImageBorderFootprint(cam, proj, n, angles);
    w = NormWindow{box.xMin, box.yMin, box.xMax - box.xMin, box.yMax - box.yMin};
    if (SampleOnce(grid, n, w, cam, proj, angles))
        return true;
    // From 100 this makes 1000 samples a side, still within the border box. The caller sees the
    // new n and window and has to use them to place the cells.
    n *= 10;
    return SampleOnce(grid, n, w, cam, proj, angles);
}

RenderPiece PieceFromCells(int cmin, int cmax, int rmin, int rmax, int n, const NormWindow& w,
                           const ZProjection& proj)
{
    const double s = 1.0 / (n - 1);
    // Widened by one cell on each side, because the true edge lies somewhere between the last seen
    // sample and its unseen neighbour. With n = 100, columns 10 to 20 become 9/99 to 21/99, about
    // 0.091 to 0.212; in a window at x = 0.5 of width 0.2 that is 0.518 to 0.542.
    double x0 = (cmin - 1) * s, x1 = (cmax + 1) * s, y0 = (rmin - 1) * s, y1 = (rmax + 1) * s;
    if (w.w != 0.0 || w.h != 0.0)
    {
        x0 = w.x + w.w * x0;
        x1 = w.x + w.w * x1;
        y0 = w.y + w.h * y0;
        y1 = w.y + w.h * y1;
    }
    RenderPiece p;
    p.x_nMin = std::max(0.0, x0);
    p.x_nMax = std::min(1.0, x1);
    p.y_nMin = std::max(0.0, y0);
    p.y_nMax = std::min(1.0, y1);
    // The angles are those of two opposite corners, not extremes over the whole box. The smaller y
    // goes with phiMax, since latitude falls as y grows.
    proj.ImageToSphere(p.x_nMin, p.y_nMin, p.thetaMin, p.phiMax);
    proj.ImageToSphere(p.x_nMax, p.y_nMax, p.thetaMax, p.phiMin);
    return p;
}

bool TouchesBorder(const RenderPiece& p)
{
    // Exact comparison works because the boxes are clamped to exactly 0.0 and 1.0.
    return p.x_nMin == 0.0 || p.y_nMin == 0.0 || p.x_nMax == 1.0 || p.y_nMax == 1.0;
}
} // namespace ImagePiecesDetail

int BorderPolygon::AddPoint(double x, double y)
{
    // Equal points are stored once, compared exactly; the index of the earlier one is returned. A
    // rectangle of no size thus shrinks to a single point.
    for (size_t i = 0; i < m_points.size(); ++i)
        if (m_points[i].x == x && m_points[i].y == y)
            return int(i);
    m_points.push_back({x, y});
    return int(m_points.size()) - 1;
}

void BorderPolygon::SetRectangle(double xa, double ya, double xb, double yb, int n)
{
    m_points.clear();
    AddPoint(xa, ya);
    // Each side adds its n - 1 inner points after its starting corner, giving 4n points in order
    // around the border. The corners come straight from the arguments, so rounding cannot move
    // them.
    for (int k = 1; k < n; ++k)
        AddPoint(xa + k * (xb - xa) / n, ya);
    AddPoint(xb, ya);
    for (int k = 1; k < n; ++k)
        AddPoint(xb, ya + k * (yb - ya) / n);
    AddPoint(xb, yb);
    for (int k = 1; k < n; ++k)
        AddPoint(xb - k * (xb - xa) / n, yb);
    AddPoint(xa, yb);
    for (int k = 1; k < n; ++k)
        AddPoint(xa, yb - k * (yb - ya) / n);
}

void BorderPolygon::SetCircle(double cx, double cy, double r, int n)
{
    m_points.clear();
    // Fewer than four points would miss some of the circle's extremes in x and y.
    n = std::max(n, 4);
    const double step = 2.0 * ImagePiecesDetail::Pi / n;
    double a = 0.0;
    for (int k = 0; k < n; ++k, a += step)
        AddPoint(cx + r * std::cos(a), cy + r * std::sin(a));
}

void BorderPolygon::ClampToRect(double xa, double ya, double xb, double yb)
{
    for (Point& p : m_points)
    {
        // Points are moved in place without the duplicate check of AddPoint, so several may
        // coincide afterwards. The bounds must be ordered, as std::clamp requires.
        p.x = std::clamp(p.x, xa, xb);
        p.y = std::clamp(p.y, ya, yb);
    }
}

void FindImagePieces(ImagePieces& pieces, const CCamera& cam, const ImageDef& picture, const PanoDef& pano,
                     NormWindow window, int n)
{
    using namespace ImagePiecesDetail;
    const ZProjection& proj = *pano.projectionObject;
    pieces.pieces.clear();
    // An equirectangular picture is taken to cover the full sphere, so no sampling is done and one
    // piece spans the whole output.
    if (cam.Model == LensModel_equirectangular)
    {
        RenderPiece p;
        p.thetaMin = -Pi;
        p.thetaMax = Pi;
        p.phiMin = -HalfPi;
        p.phiMax = HalfPi;
        p.x_nMax = 1.0;
        p.y_nMax = 1.0;
        pieces.pieces.push_back(p);
        return;
    }
    double pLonMin, pLonMax, pLatMin, pLatMax;
    proj.GetBounds(pLonMin, pLonMax, pLatMin, pLatMax);
    AngleRange angles{pLonMax, pLonMin, pLatMax, pLatMin};

    cv::Mat grid;
    bool touches = false;
    if (SampleImageFootprint(grid, n, window, cam, proj, angles))
    {
        cv::Mat closed, labels, stats, centroids;
        // Closing with a 3 x 3 block fills gaps one sample wide, such as 1 0 1 in the middle of a
        // row, so that a single missed sample does not split a piece.
        cv::morphologyEx(grid, closed, cv::MORPH_CLOSE, cv::Mat::ones(3, 3, CV_8U), cv::Point(1, 1), 1,
                         cv::BORDER_REPLICATE);
        // Label 0 is the background; it is taken off the count, and the loops below start at 1.
        const int count = cv::connectedComponentsWithStats(closed, labels, stats, centroids, 8, CV_32S) - 1;
        // Three or more groups on the coarse grid may come from too few samples, so the search
        // runs again at 1000 a side. The test for exactly 100 ends the recursion, and also skips
        // it when sampling has already refined the grid.
        if (count >= 3 && n == 100)
        {
            FindImagePieces(pieces, cam, picture, pano, window, 1000);
            return;
        }
        if (count >= 3)
        {
            // Still scattered on the fine grid: one piece around every component, so that
            // nothing the picture reaches is left out.
            int cmin = n, cmax = -1, rmin = n, rmax = -1;
            for (int l = 1; l <= count; ++l)
            {
                cmin = std::min(cmin, stats.at<int>(l, cv::CC_STAT_LEFT));
                rmin = std::min(rmin, stats.at<int>(l, cv::CC_STAT_TOP));
                // The last column is inclusive: left 10 and width 5 end at 14.
                cmax = std::max(cmax, stats.at<int>(l, cv::CC_STAT_LEFT) + stats.at<int>(l, cv::CC_STAT_WIDTH) - 1);
                rmax = std::max(rmax, stats.at<int>(l, cv::CC_STAT_TOP) + stats.at<int>(l, cv::CC_STAT_HEIGHT) - 1);
            }
            pieces.pieces.push_back(PieceFromCells(cmin, cmax, rmin, rmax, n, window, proj));
            touches = touches || TouchesBorder(pieces.pieces.back());
        }
        else
            for (int l = 1; l <= count; ++l)
            {
                // One or two groups keep their own boxes, as when a picture crosses the seam and
                // appears at both the left and the right end of the output.
                const int cmin = stats.at<int>(l, cv::CC_STAT_LEFT), rmin = stats.at<int>(l, cv::CC_STAT_TOP);
                const int cmax = cmin + stats.at<int>(l, cv::CC_STAT_WIDTH) - 1;
                const int rmax = rmin + stats.at<int>(l, cv::CC_STAT_HEIGHT) - 1;
                pieces.pieces.push_back(PieceFromCells(cmin, cmax, rmin, rmax, n, window, proj));
                touches = touches || TouchesBorder(pieces.pieces.back());
            }
    }
    else
    {
        // No sample saw the picture even on the finest grid, as can happen with a very small one.
        // The box of its border points serves instead, snapped to the refined n, and the angles
        // are filled anew by the same call.
        const NormBox box = ImageBorderFootprint(cam, proj, n, angles);
        proj.ClampBounds(angles.lonMin, angles.lonMax, angles.latMin, angles.latMax);
        RenderPiece p;
        p.x_nMin = box.xMin;
        p.x_nMax = box.xMax;
        p.y_nMin = box.yMin;
        p.y_nMax = box.yMax;
        p.thetaMin = angles.lonMin;
        p.thetaMax = angles.lonMax;
        p.phiMin = angles.latMin;
        p.phiMax = angles.latMax;
        pieces.pieces.push_back(p);
        touches = TouchesBorder(p);
    }

    const int type = proj.GetType();
    bool north = false, south = false;
    cam.ContainsPoles(north, south);
    // The border gives the true extent only while the picture neither wraps nor holds a pole: with
    // a pole inside, the picture reaches latitudes that its border never does. In these cases, and
    // for the three projections named, the pieces found above stand.
    if (pieces.pieces.size() != 1 || touches || type == ProjectionType_MirrorBall
        || type == ProjectionType_Orthographic || type == ProjectionType_Stereographic || north || south)
        return;

    // One piece inside the output: its box from the picture's own border.
    pieces.pieces.clear();
    // Coordinates of the last pixel, so a width of 2000 gives 1999.
    const double wp = double(float(picture.GetWidth()) - 1.0f), hp = double(float(picture.GetHeight()) - 1.0f);
    BorderPolygon border;
    if (cam.Model == LensModel_fisheye)
    {
        // A fisheye picture ends at its circle, not at the corners. The circle may extend past the
        // picture, so its points are pulled back to the edges.
        border.SetCircle(cam.cx + cam.OFFSET_X, cam.cy + cam.OFFSET_Y, cam.fisheye_radius, 100);
        border.ClampToRect(0.0, 0.0, wp, hp);
    }
    else
        border.SetRectangle(0.0, 0.0, wp, hp, 10);
    // Starting values beyond any normalised position, replaced by the first border point.
    double xMin = 2147483647.0, xMax = -2147483648.0, yMin = 2147483647.0, yMax = -2147483648.0;
    AngleRange range{Pi, -Pi, HalfPi, -HalfPi};
    for (int i = 0; i < border.Count(); ++i)
    {
        const BorderPolygon::Point& pt = border.GetPoint(i);
        double lon, lat, x, y;
        cam.PixelToSphere(pt.x, pt.y, lon, lat);
        proj.SphereToImage(lon, lat, x, y);
        xMin = std::min(xMin, x);
        xMax = std::max(xMax, x);
        yMin = std::min(yMin, y);
        yMax = std::max(yMax, y);
        range.Add(lon, lat);
    }
    RenderPiece p;
    // No cell margin is added here, unlike in PieceFromCells, because the border points are
    // projected directly and not found by sampling.
    p.x_nMin = std::max(0.0, xMin);
    p.y_nMin = std::max(0.0, yMin);
    p.x_nMax = std::min(1.0, xMax);
    p.y_nMax = std::min(1.0, yMax);
    proj.ClampBounds(range.lonMin, range.lonMax, range.latMin, range.latMax);
    p.thetaMin = range.lonMin;
    p.thetaMax = range.lonMax;
    p.phiMin = range.latMin;
    p.phiMax = range.latMax;
    pieces.pieces.push_back(p);
}

void ComputeImagePieces(ImagePieces& pieces, const CCamera& cam, const ImageDef& picture, const PanoDef& pano)
{
    FindImagePieces(pieces, cam, picture, pano, NormWindow{}, 100);
    // Every pixel whose centre lies in the piece, one more on each side where the piece
    // ends inside the projection's domain, never a pixel outside the domain.
    auto span = [](double a, double b, int n, double lo, double hi, qint32& first, qint32& last) {
        const double domainFirst = std::ceil(PixelGrid::NormToFrame(0.0, n, lo, hi));
        const double domainLast = std::floor(PixelGrid::NormToFrame(1.0, n, lo, hi));
        // Rounded outward, then held to the domain: ends that map to 120.3 and 480.6 give pixels
        // 120 to 481. Nothing here limits the range to the frame's own 0..n - 1.
        first = qint32(std::max(domainFirst, std::floor(PixelGrid::NormToFrame(a, n, lo, hi))));
        last = qint32(std::min(domainLast, std::ceil(PixelGrid::NormToFrame(b, n, lo, hi))));
    };
    for (RenderPiece& p : pieces.pieces)
    {
        span(p.x_nMin, p.x_nMax, pano.FrameWidth, pano.XnMin, pano.XnMax, p.x0, p.x1);
        span(p.y_nMin, p.y_nMax, pano.FrameHeight, pano.YnMin, pano.YnMax, p.y0, p.y1);
    }
}

ImagePieces ClipImagePieces(const ImagePieces& in, int xMin, int xMax, int yMin, int yMax)
{
    ImagePieces out = in;
    out.anyValid = false;
    for (RenderPiece& p : out.pieces)
    {
        // A piece outside the window stays in the list with its old pixel range, so indices still
        // agree with the input; valid must be tested before the range is used.
        p.valid = false;
        const int cx0 = std::max(p.x0, xMin), cx1 = std::min(p.x1, xMax);
        const int cy0 = std::max(p.y0, yMin), cy1 = std::min(p.y1, yMax);
        // Equal ends count as empty, so an overlap from 10 to 10 makes the piece invalid.
        if (cx1 > cx0 && cy1 > cy0)
        {
            p.valid = true;
            out.anyValid = true;
            // Pixels become relative to the window: a piece from 80 to 300 in a window from 100 to
            // 500 becomes 0 to 200. The normalised box and the angles still describe the uncut
            // piece.
            p.x0 = cx0 - xMin;
            p.x1 = cx1 - xMin;
            p.y0 = cy0 - yMin;
            p.y1 = cy1 - yMin;
        }
    }
    return out;
}
