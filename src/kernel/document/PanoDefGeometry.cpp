/*
 * Converts between frame pixels, picture pixels and directions on the sphere, and derives crops,
 * output sizes, overlap zones and mask positions from those conversions. A frame pixel is first
 * scaled into the window XnMin..XnMax, YnMin..YnMax, a part of the projection's normalised 0..1
 * area, and the projection object then turns it into theta and phi; the way back runs in reverse.
 * Cameras take a direction on to a pixel of their picture. The window, the frame size and the
 * cameras are shared state, so results hold only until one of them changes.
 */
#include "kernel/document/PanoDef.h"

#include "ZImage/ZImage.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace PanoDefGeometryDetail
{
// Largest longitude a projection returns for a real direction.
constexpr double kNoDirection = 10.0;

// 0.01 and 0.99 as single-precision values, widened.
const double kNearZero = static_cast<double>(0.01f);
// Widening leaves both limits slightly off the decimal value: about 0.00999999978 and 0.99000001.
// A window edge stored as the double 0.01 or 0.99 therefore does not count as full.
const double kNearOne = static_cast<double>(0.99f);

bool ToInt(double v, int& out)
{
    // Casting NaN, infinity or an out-of-range value to int is undefined, hence the test first. On
    // failure out keeps its old value, so a caller can preset a fallback. The cast drops the
    // fraction: 2.9 becomes 2.
    if (!std::isfinite(v) || v < double(INT_MIN) || v > double(INT_MAX))
        return false;
    out = static_cast<int>(v);
    return true;
}
} // namespace PanoDefGeometryDetail

// ---------------------------------------------------------------------------
// Window and coordinates

bool PanoDef::IsFull360() const
{
    return projectionObject->CanCover360() && XnMin < PanoDefGeometryDetail::kNearZero && XnMax > PanoDefGeometryDetail::kNearOne;
}

bool PanoDef::IsFull180() const
{
    return projectionObject->CanCover180() && YnMin < PanoDefGeometryDetail::kNearZero && YnMax > PanoDefGeometryDetail::kNearOne;
}

void PanoDef::PanoXYtoThetaPhiRow(const double* x, double y, int n, double* theta,
                                  double* phi) const
{
    // The normalised x values pass through a fixed stack buffer, so a long row needs no
    // allocation: 600 pixels run as 256, 256 and 88. The y value is converted once for the row.
    constexpr int kChunk = 256;
    double xn[kChunk];
    const double yn = PixelGrid::FrameToNorm(y, FrameHeight, YnMin, YnMax);
    for (int start = 0; start < n; start += kChunk)
    {
        const int m = std::min(kChunk, n - start);
        for (int i = 0; i < m; ++i)
            xn[i] = PixelGrid::FrameToNorm(x[start + i], FrameWidth, XnMin, XnMax);
        projectionObject->ImageToSphereRow(xn, yn, m, theta + start, phi + start);
    }
}

void PanoDef::PanoThetaPhitoXYBatch(const double* theta, const double* phi, int n, double* xp,
                                    double* yp) const
{
    projectionObject->SphereToImageBatch(theta, phi, n, xp, yp);
    for (int i = 0; i < n; ++i)
    {
        // The projection has left normalised positions in xp and yp; they are rescaled to frame
        // pixels in place.
        xp[i] = PixelGrid::NormToFrame(xp[i], FrameWidth, XnMin, XnMax);
        yp[i] = PixelGrid::NormToFrame(yp[i], FrameHeight, YnMin, YnMax);
    }
}

void PanoDef::GetProjectionExtendF(double& x_min, double& x_max, double& y_min,
                                   double& y_max) const
{
    x_min = PixelGrid::NormToFrame(0.0, FrameWidth, XnMin, XnMax);
    x_max = PixelGrid::NormToFrame(1.0, FrameWidth, XnMin, XnMax);
    y_min = PixelGrid::NormToFrame(0.0, FrameHeight, YnMin, YnMax);
    y_max = PixelGrid::NormToFrame(1.0, FrameHeight, YnMin, YnMax);
}

void PanoDef::XYnCropToThetaPhiCrop(double x_nMin, double x_nMax, double y_nMin, double y_nMax,
                                    double& thetaMin, double& thetaMax, double& phiMin,
                                    double& phiMax) const
{
    // Horizontal limits along the row through the centre direction, vertical ones
    // along its column.
    double x0, y0, unused;
    projectionObject->SphereToImage(0.0, 0.0, x0, y0);
    projectionObject->ImageToSphere(x_nMin, y0, thetaMin, unused);
    projectionObject->ImageToSphere(x_nMax, y0, thetaMax, unused);
    // The smaller image y pairs with the larger phi, because y grows downwards and phi upwards.
    projectionObject->ImageToSphere(x0, y_nMin, unused, phiMax);
    projectionObject->ImageToSphere(x0, y_nMax, unused, phiMin);
}

void PanoDef::ThetaPhiCropToXYnCrop(double thetaMin, double thetaMax, double phiMin,
                                    double phiMax, double& x_nMin, double& x_nMax,
                                    double& y_nMin, double& y_nMax) const
{
    double unused;
    // Each limit is projected alone with the other angle held at 0, so the result is the extent
    // along the two central axes, not a bounding box of a curved outline.
    projectionObject->SphereToImage(thetaMin, 0.0, x_nMin, unused);
    projectionObject->SphereToImage(thetaMax, 0.0, x_nMax, unused);
    projectionObject->SphereToImage(0.0, phiMin, unused, y_nMax);
    projectionObject->SphereToImage(0.0, phiMax, unused, y_nMin);
}

// Angle of the drag from the first point to the second, in radians. A planar drag from (0, 0) to
// (10, -10) gives -atan2(-10, 10), about 0.785, so up and to the right is positive. Projections
// without a case give 0.
double PanoDef::DragAngle(double x1, double y1, double x2, double y2) const
{
    double t1, p1, t2, p2;
    PanoXYtoThetaPhi(x1, y1, t1, p1);
    PanoXYtoThetaPhi(x2, y2, t2, p2);
    switch (projectionObject->GetType())
    {
    case ProjectionType_Planar:
        return -std::atan2(y2 - y1, x2 - x1); // pixel y grows downwards
    case ProjectionType_Equirect:
        return std::atan2(p2 - p1, t2 - t1);
    default:
        return 0.0;
    }
}

void PanoDef::GetPreviewSize(int width, int& previewWidth, int& previewHeight) const
{
    double ew, eh;
    projectionObject->GetExtent(ew, eh);
    const double cw = (XnMax - XnMin) * ew;
    const double ch = (YnMax - YnMin) * eh;
    double w, h;
    // The preview has to fit a box of width by 0.75 width. At width 400 a crop of 2 by 1 gives 400
    // by 200, while a square one is limited by its height and gives 300 by 300. If both extents
    // are 0, the height is 0 / 0, which ToInt rejects.
    if (ch > 0.75 * cw)
    {
        w = 0.75 * cw * width / ch;
        h = static_cast<double>(static_cast<float>(width) * 0.75f);
    }
    else
    {
        w = width;
        h = ch * width / cw;
    }
    if (!PanoDefGeometryDetail::ToInt(w, previewWidth))
        previewWidth = 0;
    if (!PanoDefGeometryDetail::ToInt(h, previewHeight))
        previewHeight = 0;
}

void PanoDef::PanoramaRotate(CMatrix rotation)
{
    for (CCamera& camera : cameras)
    {
        // All cameras get the same factor on the right of R, so their orientation to each other
        // does not change. Update follows the assignment so that it works on the new matrix.
        camera.R = camera.R * rotation;
        camera.Update(0);
    }
    dirty = true;
}

void PanoDef::ComputeCrop(double xc, double yc, double vx, double vy, double rotation)
{
    const CMatrix roll = CMatrix::RotationFromAngles(0.0, 0.0, -rotation);
    for (CCamera& camera : cameras)
    {
        camera.R = camera.R * roll;
        camera.Update(0);
    }
    dirty = true;

    // Each new edge depends on both old ones, so they are copied before being overwritten. xc, yc
    // is the centre and vx, vy the half size in frame pixels: in a frame 1001 wide with the window
    // 0 to 1, xc 500 and vx 250 give 0.25 to 0.75.
    const double xmin = XnMin, xmax = XnMax, ymin = YnMin, ymax = YnMax;
    const double w1 = static_cast<double>(FrameWidth - 1);
    const double h1 = static_cast<double>(FrameHeight - 1);
    XnMin = std::max(0.0, xmin + (xc - vx) * (xmax - xmin) / w1);
    XnMax = std::min(1.0, xmin + (xmax - xmin) * (xc + vx) / w1);
    YnMin = std::max(0.0, ymin + (yc - vy) * (ymax - ymin) / h1);
    YnMax = std::min(1.0, ymin + (ymax - ymin) * (yc + vy) / h1);
    // The test reads the edges just assigned: a crop that ends within about 0.01 of both borders
    // is snapped to the full range.
    if (IsFull360())
    {
        XnMin = 0.0;
        XnMax = 1.0;
    }
    if (IsFull180())
    {
        YnMin = 0.0;
        YnMax = 1.0;
    }
    geo_fitMode = 0;
    dirty = true;
}

void PanoDef::GetAutoCrop(const ZImage& picture, bool scaleToFrame, float& xmin, float& xmax,
                          float& ymin, float& ymax) const
{
    picture.AutoCropRect(xmin, xmax, ymin, ymax);
    if (scaleToFrame && !picture.IsEmpty())
    {
        // The width ratio serves both axes, so the picture is taken to have the frame's
        // proportions. With a frame of 4000 and a picture of 1000, an edge at 10 moves to 40.
        const float s = static_cast<float>(FrameWidth) / static_cast<float>(picture.Width());
        xmin *= s;
        xmax *= s;
        ymin *= s;
        ymax *= s;
    }
    // Without a known optimal width the margin is the bare one pixel.
    int margin = 1;
    // The margin grows with the output size: at half of MaxWidth it is 0.5 * 10 + 1 = 6 pixels, at
    // full size 11. It is applied after the scaling and so is not multiplied by it.
    if (MaxWidth > 0)
        PanoDefGeometryDetail::ToInt(static_cast<double>(FrameWidth) / static_cast<double>(MaxWidth) * 10.0 + 1.0, margin);
    if (IsFull360())
    {
        xmin = 0.0f;
        xmax = static_cast<float>(FrameWidth);
    }
    else
    {
        xmin += margin;
        xmax -= margin;
    }
    if (IsFull180())
    {
        ymin = 0.0f;
        ymax = static_cast<float>(FrameHeight);
    }
    else
    {
        ymin += margin;
        ymax -= margin;
    }
}

// ---------------------------------------------------------------------------
// Optimal size and coverage

void PanoDef::ComputeOptimalSize(int& width, int& height) const
{
    const int n = ImageCount();
    // The early returns leave width and height as the caller set them, so a caller must preset
    // both to notice that no size was found.
    if (n == 0)
        return;
    double ew, eh;
    projectionObject->GetExtent(ew, eh);
    const double cw = (XnMax - XnMin) * ew;
    const double ch = (YnMax - YnMin) * eh;

    // Smallest angle per picture pixel so far, in radians; the picture with the finest detail
    // decides the size.
    float smallest = 1e10f;
    bool any = false;
    for (int i = 0; i < n && i < static_cast<int>(cameras.size()); ++i)
    {
        const ImageDef* picture = Image(i);
        if (!picture)
            continue;
        const CCamera& camera = cameras[static_cast<size_t>(i)];
        const int W = picture->GetWidth();
        const int H = picture->GetHeight();
        // Sampling covers the middle half of the picture: at W = 4000, x takes five positions from
        // 1000 to 2999.5.
        const float qx = static_cast<float>(W) * 0.25f;
        const float hx = static_cast<float>(W - 1) * 0.5f;
        const float qy = static_cast<float>(H) * 0.25f;
        const float hy = static_cast<float>(H - 1) * 0.5f;

        auto unitDirection = [&camera](double x, double y, double d[3]) {
            camera.PixelToDirection(x, y, d[0], d[1], d[2]);
            const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            d[0] /= len;
            d[1] /= len;
            d[2] /= len;
        };
        // Rounding can take the dot product of two unit vectors past 1.
        auto angle = [](const double a[3], const double b[3]) {
            const double dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
            return std::acos(std::clamp(dot, -1.0, 1.0));
        };

        float samples[25];
        int count = 0;
        float sum = 0.0f, sumSquares = 0.0f;
        for (int j = 0; j < 5; ++j)
            for (int k = 0; k < 5; ++k)
            {
                const double x = static_cast<double>(qx) + j * 0.25 * static_cast<double>(hx);
                const double y = static_cast<double>(qy) + k * 0.25 * static_cast<double>(hy);
                double d0[3], d1[3], d2[3];
                unitDirection(x, y, d0);
                unitDirection(x + 1.0, y, d1);
                unitDirection(x, y + 1.0, d2);
                const float a = static_cast<float>((angle(d1, d0) + angle(d0, d2)) * 0.5);
                if (!std::isfinite(a) || !(a > 0.0f))
                    continue; // a degenerate camera gives no scale here
                samples[count++] = a;
                sum += a;
                sumSquares += a * a;
            }
        if (count == 0)
            continue;
        const float mean = sum / static_cast<float>(count);
        // With nearly equal samples rounding can make the variance negative; the max keeps the
        // square root from giving NaN.
        const float sigma =
            std::sqrt(std::max(0.0f, sumSquares / static_cast<float>(count) - mean * mean));
        float kept = 0.0f;
        int keptCount = 0;
        for (int s = 0; s < count; ++s)
            if (mean - 2.0f * sigma < samples[s] && samples[s] < mean + 2.0f * sigma)
            {
                kept += samples[s];
                ++keptCount;
            }
        // The limits above are strict, so identical samples, whose sigma is 0, can all be
        // rejected; the plain mean then takes over.
        const float value = keptCount > 0 ? kept / static_cast<float>(keptCount) : mean;
        smallest = std::min(smallest, value);
        any = true;
    }
    if (!any)
        return;

    int w, h;
    // Extent divided by angle per pixel is a pixel count: 6 at 1/1024 gives 6144. Locals are used
    // so that a failed height cannot leave only the width changed.
    if (!PanoDefGeometryDetail::ToInt(cw / smallest, w) || !PanoDefGeometryDetail::ToInt(ch / smallest, h))
        return;
    // A full sphere is forced to exactly 2:1. An even width sets the height, 6284 giving 3142; an
    // odd one cannot be halved, so the height sets the width, 3141 giving 6282.
    if (IsFull360() && IsFull180())
    {
        if (w % 2 == 0)
            h = w / 2;
        else
            w = 2 * h;
    }
    width = w;
    height = h;
}

void PanoDef::ComputeCoverageHistogram(std::vector<qint32>& histogram,
                                       std::vector<double>& pictureScales)
{
    // The frame is set to the largest size so that the pixel conversions below work at that size.
    // A return added before the restore at the end would leave the document with the borrowed
    // size.
    const qint32 savedWidth = FrameWidth;
    const qint32 savedHeight = FrameHeight;
    FrameWidth = MaxWidth;
    FrameHeight = MaxHeight;

    const int n = ImageCount();
    histogram.assign(101, 0);
    pictureScales.assign(static_cast<size_t>(n), 0.0);

    double lonMin, lonMax, latMin, latMax;
    projectionObject->GetBounds(lonMin, lonMax, latMin, latMax);
    const double step = static_cast<double>(0.01f);

    for (int u = 0; u < n; ++u)
    {
        // A picture without a camera or without a usable sample keeps the neutral scale 1.
        pictureScales[static_cast<size_t>(u)] = 1.0;
        const ImageDef* picture = Image(u);
        if (!picture || u >= static_cast<int>(cameras.size()))
            continue;
        const CCamera& camera = cameras[static_cast<size_t>(u)];
        const double W = picture->GetWidth();
        const double H = picture->GetHeight();
        std::vector<double> scales;
        scales.reserve(36);
        for (int i = 0; i <= 5; ++i)
            for (int j = 0; j <= 5; ++j)
            {
                double lon, lat;
                camera.PixelToSphere(i / 5.0 * W, j / 5.0 * H, lon, lat);
                // Written as a negated test so that a NaN angle is skipped as well.
                if (!(lonMin <= lon && lon <= lonMax && latMin <= lat && lat <= latMax))
                    continue;
                double X, Y;
                PanoThetaPhitoXY(lon, lat, X, Y);
                // Inside the frame: its area reaches half a pixel past the outer centres.
                if (!(-0.5 <= X && X < MaxWidth - 0.5 && -0.5 <= Y && Y < MaxHeight - 0.5))
                    continue;
                double s0[2], s1[2], s2[2];
                // The panorama position and two neighbours, 0.01 pixel to the right and below, are
                // taken back into the picture. The distances they span there tell how many
                // panorama pixels one picture pixel covers at this spot.
                PanoXYtoThetaPhi(X, Y, s0[0], s0[1]);
                if (s0[0] > PanoDefGeometryDetail::kNoDirection)
                    continue;
                PanoXYtoThetaPhi(X + step, Y, s1[0], s1[1]);
                if (s1[0] > PanoDefGeometryDetail::kNoDirection)
                    continue;
                PanoXYtoThetaPhi(X, Y + step, s2[0], s2[1]);
                if (s2[0] > PanoDefGeometryDetail::kNoDirection)
                    continue;
                double p0[2], p1[2], p2[2];
                if (!camera.IsVisible(s0[0], s0[1]))
                    continue;
                camera.SphereToPixel(s0[0], s0[1], p0[0], p0[1], false);
                if (!camera.IsVisible(s1[0], s1[1]))
                    continue;
                camera.SphereToPixel(s1[0], s1[1], p1[0], p1[1], false);
                if (!camera.IsVisible(s2[0], s2[1]))
                    continue;
                camera.SphereToPixel(s2[0], s2[1], p2[0], p2[1], false);
                const double d1 = std::hypot(p1[0] - p0[0], p1[1] - p0[1]);
                const double d2 = std::hypot(p2[0] - p0[0], p2[1] - p0[1]);
                const double s = (step / d1 + step / d2) * 0.5;
                // Directions that land on one picture pixel give no usable scale.
                if (!std::isfinite(s) || !(s > 0.0))
                    continue;
                // Scale 2 means two panorama pixels per picture pixel and goes to bin 50: at half
                // the largest size the two match. Scale 0.8 gives 125 and is held at 100. The
                // clamp works on the double because a tiny scale gives a value too large for an
                // int.
                const double b = std::floor(100.0 / s);
                const int bin = b >= 100.0 ? 100 : (b <= 0.0 ? 0 : static_cast<int>(b));
                histogram[static_cast<size_t>(bin)] += 1;
                scales.push_back(s);
            }
        if (!scales.empty())
        {
            std::sort(scales.begin(), scales.end());
            const double median = scales[scales.size() / 2];
            // Takes the largest scale that is at most twice the median, so a few stretched samples
            // do not decide. For 1.0, 1.1, 1.2 and 5.0 the median is 1.2 and the limit 2.4, which
            // drops 5.0 and leaves 1.2.
            size_t k = scales.size() - 1;
            while (k > 0 && scales[k] > 2.0 * median)
                --k;
            pictureScales[static_cast<size_t>(u)] = scales[k];
        }
    }

    FrameWidth = savedWidth;
    FrameHeight = savedHeight;
}

// ---------------------------------------------------------------------------
// Cameras

void PanoDef::ResizeImageGeometry()
{
    const int n = ImageCount();
    // Only an empty list is sized; a list of another length keeps it, which is why the loops check
    // both counts.
    if (cameras.empty())
        cameras.resize(static_cast<size_t>(n));
    for (int i = 0; i < n && i < static_cast<int>(cameras.size()); ++i)
    {
        const ImageDef* picture = Image(i);
        if (!picture)
            continue;
        InitCameraFromImageDef(cameras[static_cast<size_t>(i)], *picture);
    }
}

void PanoDef::InitCamerasFromImages(bool setFocal, double focal, bool setDistortion, double k1,
                                    double k2, bool setRotation, std::vector<float> angles)
{
    // Has to come first: it fills the cameras from their pictures and would wipe out the overrides
    // written below.
    ResizeImageGeometry();
    const int n = ImageCount();
    // Angles count only when there are exactly three per picture; otherwise no rotation is
    // overridden. Picture 2 reads entries 6, 7 and 8.
    const bool rotate = setRotation && angles.size() == static_cast<size_t>(3 * n);
    for (int i = 0; i < n && i < static_cast<int>(cameras.size()); ++i)
    {
        const ImageDef* picture = Image(i);
        CCamera& cam = cameras[static_cast<size_t>(i)];
        // A standard lens gets the focal length scaled by pixelsPerMm; other models, and a missing
        // picture, take the given value unchanged.
        if (setFocal)
            cam.F = (picture && picture->lensModel == LensModel_standard) ? focal * cam.pixelsPerMm
                                                                          : focal;
        if (setDistortion)
        {
            cam.K1 = k1;
            cam.K2 = k2;
        }
        if (rotate)
        {
            const size_t b = static_cast<size_t>(3 * i);
            cam.R = CMatrix::RotationFromAngles(angles[b], angles[b + 1], angles[b + 2]);
        }
    }
}

// ---------------------------------------------------------------------------
// Overlap zones and mask points

namespace PanoDefGeometryDetail
{
// Bounds, in picture `to`, of a 32 x 32 grid over picture `from` seen through both
// cameras; false when nothing lands or the bounds are a single column.
bool OverlapZone(const ZIImageDef& from, const CCamera& fromCamera, const ZIImageDef& to,
                 const CCamera& toCamera, QRectF& zone)
{
    const int wFrom = from.GetWidth(), hFrom = from.GetHeight();
    const int wTo = to.GetWidth(), hTo = to.GetHeight();
    const double stepX = wFrom * 0.03125;
    const double stepY = hFrom * 0.03125;
    float minX = 1000000.0f, minY = 1000000.0f, maxX = -1000000.0f, maxY = -1000000.0f;
    bool counted = false;
    for (int i = 0; i < 32; ++i)
        for (int j = 0; j < 32; ++j)
        {
            double lon, lat, x, y;
            fromCamera.PixelToSphere(static_cast<double>(static_cast<float>(i) + 0.5f) * stepX,
                                     static_cast<double>(static_cast<float>(j) + 0.5f) * stepY,
                                     lon, lat);
            toCamera.SphereToPixel(lon, lat, x, y, true);
            if (0.0 <= x && x < wTo && 0.0 <= y && y < hTo)
            {
                counted = true;
                minX = std::min(minX, static_cast<float>(x));
                maxX = std::max(maxX, static_cast<float>(x));
                minY = std::min(minY, static_cast<float>(y));
                maxY = std::max(maxY, static_cast<float>(y));
            }
        }
    if (!counted || minX == maxX)
        return false;
    // The side nearer to its border is stretched to it, so the zone reaches the picture edge
    // there. At a width of 1000, bounds of 100 to 600 become 0 to 600, and 500 to 950 become 500
    // to 999.
    if (static_cast<float>(wTo) - maxX > minX)
        minX = 0.0f;
    else
        maxX = static_cast<float>(wTo - 1);
    if (static_cast<float>(hTo) - maxY > minY)
        minY = 0.0f;
    else
        maxY = static_cast<float>(hTo - 1);
    zone = QRectF(minX, minY, static_cast<double>(maxX - minX), static_cast<double>(maxY - minY));
    return true;
}
} // namespace PanoDefGeometryDetail

bool ComputePairOverlapZones(const ZIImageDef& pictureA, const CCamera& cameraA,
                             const ZIImageDef& pictureB, const CCamera& cameraB, QRectF& zoneA,
                             QRectF& zoneB)
{
    double a[3], b[3];
    cameraA.ViewDirection(a[0], a[1], a[2]);
    cameraB.ViewDirection(b[0], b[1], b[2]);
    // A negative dot product means the cameras look more than 90 degrees apart; only the sign
    // matters, not the vector lengths.
    if (a[0] * b[0] + a[1] * b[1] + a[2] * b[2] < 0.0)
        return false;
    // Points of A that land in B bound zoneB, and the reverse gives zoneA. If only the second pass
    // fails, zoneB has already been written, so use the zones only after a true result.
    if (!PanoDefGeometryDetail::OverlapZone(pictureA, cameraA, pictureB, cameraB, zoneB))
        return false;
    return PanoDefGeometryDetail::OverlapZone(pictureB, cameraB, pictureA, cameraA, zoneA);
}

std::vector<MaskData> PanoDef::GetMaskPointsForCut() const
{
    std::vector<MaskData> out;
    for (const MaskData& point : Mask)
    {
        if (point.picture < 0 || point.picture >= static_cast<int>(cameras.size()))
            continue;
        double lon, lat, px, py;
        cameras[static_cast<size_t>(point.picture)].PixelToSphere(point.x, point.y, lon, lat);
        PanoThetaPhitoXY(lon, lat, px, py);
        if (point.type == MaskData::Keep || point.type == MaskData::Remove)
        {
            out.emplace_back(point.picture, px, py, point.type);
            continue;
        }
        if (point.type != MaskData::KeepStack && point.type != MaskData::RemoveStack)
            continue;
        const qint32 emitted = point.type == MaskData::KeepStack ? MaskData::Keep : MaskData::Remove;
        // The point is repeated for each member of the first stack that holds its picture, at one
        // panorama position: KeepStack on picture 4 in the stack 3, 4, 5 gives three Keep points.
        // A picture in no stack gives none.
        for (const std::vector<qint32>& stack : stacks)
        {
            if (std::find(stack.begin(), stack.end(), point.picture) == stack.end())
                continue;
            for (qint32 k : stack)
                out.emplace_back(k, px, py, emitted);
            break;
        }
    }
    return out;
}
