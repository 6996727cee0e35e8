// The view operations of the editing controller: projection changes with the
// window carried over, the fit window, pixel and window conversions, the pictures
// under a pixel and the overlap measure.
#include "kernel/document/PanoDef.h"

#include <algorithm>
#include <cmath>

namespace PanoDefEditingViewDetail
{
// Longitudes above this mark an image point without a direction.
constexpr double kNoDirection = 10.0;
// One hundred samples have 99 gaps between them, so the grid runs from 0 to 1 with both ends
// included.
constexpr double kGridStep = 1.0 / 99.0;
} // namespace PanoDefEditingViewDetail

int PanoDef::GetProjectionType() const
{
    return projectionObject->GetType();
}

void PanoDef::SetProjection(int type)
{
    if (!ZProjection::IsValidType(type))
        return;
    // A window within a thousandth of the whole panorama counts as whole and is snapped to exact
    // limits. It then stays whole under the new projection instead of being refitted.
    const bool full = XnMin < 0.001 && YnMin < 0.001 && XnMax > 0.999 && YnMax > 0.999;
    if (full)
    {
        XnMin = 0.0;
        XnMax = 1.0;
        YnMin = 0.0;
        YnMax = 1.0;
    }
    bool angular = false;
    double thetaMin = 0.0, thetaMax = 0.0, phiMin = 0.0, phiMax = 0.0;
    // The crop has to be turned into angles while the old projection object is still in place,
    // because the same normalised window covers other directions once it is replaced.
    if (!full && geo_fitMode == 0 && projectionObject->SupportsAngularCrop())
    {
        XYnCropToThetaPhiCrop(XnMin, XnMax, YnMin, YnMax, thetaMin, thetaMax, phiMin, phiMax);
        angular = true;
    }
    if (type == GetProjectionType())
        return;

    projection = type;
    projectionObject = ZProjection::Create(type);

    bool carry = false;
    if (angular && projectionObject->SupportsAngularCrop())
    {
        projectionObject->ClampBounds(thetaMin, thetaMax, phiMin, phiMax);
        double lonMin, lonMax, latMin, latMax;
        projectionObject->GetBounds(lonMin, lonMax, latMin, latMax);
        // The window is carried over only if its four sides lie inside the new projection's
        // limits. If ClampBounds left even one on a limit, the window is fitted to the pictures
        // instead.
        carry = thetaMin != lonMin && thetaMax != lonMax && phiMin != latMin && phiMax != latMax;
    }
    if (carry)
        ThetaPhiCropToXYnCrop(thetaMin, thetaMax, phiMin, phiMax, XnMin, XnMax, YnMin, YnMax);
    else if (!full && geo_fitMode == 0)
    {
        double x0, x1, y0, y1;
        ComputeFitWindow(x0, x1, y0, y1);
        XnMin = x0;
        XnMax = x1;
        YnMin = y0;
        YnMax = y1;
    }
    dirty = true;
}

void PanoDef::ComputeFitWindow(double& x_nMin, double& x_nMax, double& y_nMin,
                               double& y_nMax) const
{
    constexpr double kGridStep = PanoDefEditingViewDetail::kGridStep;
    // The limits start reversed, minimum at 1 and maximum at 0, so the first visible sample sets
    // them.
    double xmin = 1.0, ymin = 1.0, xmax = 0.0, ymax = 0.0;
    bool found = false;
    const size_t n = std::min(cameras.size(), images.size());
    double u = 0.0;
    for (int i = 0; i < 100; ++i, u += kGridStep)
    {
        double v = 0.0;
        for (int j = 0; j < 100; ++j, v += kGridStep)
        {
            double lon, lat;
            projectionObject->ImageToSphere(u, v, lon, lat);
            if (lon > PanoDefEditingViewDetail::kNoDirection)
                continue;
            for (size_t k = 0; k < n; ++k)
                if (cameras[k].IsVisible(lon, lat))
                {
                    xmin = std::min(xmin, u);
                    xmax = std::max(xmax, u);
                    ymin = std::min(ymin, v);
                    ymax = std::max(ymax, v);
                    found = true;
                    break; // further cameras widen by the same point
                }
        }
    }
    // A picture's edge may lie between two samples, so the window grows by one grid step on each
    // side: a first hit at 20/99 moves the limit to 19/99.
    xmin -= kGridStep;
    ymin -= kGridStep;
    xmax += kGridStep;
    ymax += kGridStep;

    // Pictures too small to be hit by a grid sample are handled through their outlines: the
    // corners and edge midpoints of each one are projected into the panorama.
    if (!found)
    {
        for (size_t k = 0; k < n; ++k)
        {
            const CCamera camera(cameras[k]);
            const double cx = camera.cx, cy = camera.cy;
            const double border[8][2] = {
                {0.0, 0.0},
                {double(int(cx)), 0.0},
                {double(int(2 * cx)), 0.0},
                {double(int(2 * cx)), double(int(cy))},
                {double(int(2 * cx)), double(int(2 * cy))},
                {double(int(cx)), double(int(2 * cy))},
                {0.0, double(int(2 * cy))},
                {0.0, double(int(cy))},
            };
            for (const auto& p : border)
            {
                double lon, lat, xn, yn;
                camera.PixelToSphere(p[0], p[1], lon, lat);
                projectionObject->SphereToImage(lon, lat, xn, yn);
                xmin = std::min(xmin, xn);
                xmax = std::max(xmax, xn);
                ymin = std::min(ymin, yn);
                ymax = std::max(ymax, yn);
            }
        }
        // The limits are rounded outwards to the grid, so the window cannot cut into the outline
        // points: 0.2051 is 20.3 steps and becomes 20/99, about 0.2020.
        xmin = std::floor(xmin / kGridStep) * kGridStep;
        ymin = std::floor(ymin / kGridStep) * kGridStep;
        xmax = std::ceil(xmax / kGridStep) * kGridStep;
        ymax = std::ceil(ymax / kGridStep) * kGridStep;
    }
    // Widening and rounding can pass the panorama's edges, so the result is cut back to 0 and 1.
    x_nMin = std::max(0.0, xmin);
    y_nMin = std::max(0.0, ymin);
    x_nMax = std::min(1.0, xmax);
    y_nMax = std::min(1.0, ymax);
}

void PanoDef::PanoXYToXYn(double x_p, double y_p, double& x_n, double& y_n) const
{
    // The range from XnMin to XnMax is what the frame shows, so the conversion depends on the crop
    // window. XYnToPanoXY goes the other way with the same four limits.
    x_n = PixelGrid::FrameToNorm(x_p, FrameWidth, XnMin, XnMax);
    y_n = PixelGrid::FrameToNorm(y_p, FrameHeight, YnMin, YnMax);
}

void PanoDef::XYnToPanoXY(double x_n, double y_n, double& x_p, double& y_p) const
{
    x_p = PixelGrid::NormToFrame(x_n, FrameWidth, XnMin, XnMax);
    y_p = PixelGrid::NormToFrame(y_n, FrameHeight, YnMin, YnMax);
}

void PanoDef::GetProjectionExtend(int& x_min, int& x_max, int& y_min, int& y_max) const
{
    double a, b, c, d;
    // These are the corners of the whole panorama in frame pixels, and they may lie outside the
    // frame. If the window shows 0.25 to 0.75 in a frame 1000 wide, x runs from about -500 to
    // about 1500.
    XYnToPanoXY(0.0, 0.0, a, c);
    XYnToPanoXY(1.0, 1.0, b, d);
    x_min = static_cast<int>(a);
    x_max = static_cast<int>(b);
    y_min = static_cast<int>(c);
    y_max = static_cast<int>(d);
}

bool PanoDef::GetThetaLine(double theta, double& X) const
{
    double xn, yn, unused;
    // The meridian is sampled at latitude 0, so where a projection bends it, X is the place where
    // it crosses the horizon.
    projectionObject->SphereToImage(theta, 0.0, xn, yn);
    XYnToPanoXY(xn, yn, X, unused);
    return true;
}

bool PanoDef::GetPhiLine(double phi, double& Y) const
{
    double xn, yn, unused;
    // The parallel is sampled at longitude 0, so where it is curved, Y is its height on the
    // central meridian.
    projectionObject->SphereToImage(0.0, phi, xn, yn);
    XYnToPanoXY(xn, yn, unused, Y);
    return true;
}

QVector<int> PanoDef::GetPictureIndexesAtCoordinates(int x, int y) const
{
    QVector<int> result;
    const int n = std::min(ImageCount(), static_cast<int>(cameras.size()));
    // Pixels on the frame's border are excluded, including x = 0 and y = 0.
    if (n == 0 || x <= 0 || y <= 0 || x >= FrameWidth || y >= FrameHeight)
        return result;
    double lon, lat;
    PanoXYtoThetaPhi(x, y, lon, lat);
    if (lon >= PanoDefEditingViewDetail::kNoDirection)
        return result;
    for (int i = 0; i < n; ++i)
    {
        if (!cameras[static_cast<size_t>(i)].IsVisible(lon, lat))
            continue;
        bool visible = false; // a picture that no layer names is hidden
        bool named = false;
        // The first layer entry that names the picture decides, and later layers are not asked.
        for (const BlendedLayerDef& layer : BlendedLayers)
        {
            for (const ImageLayerRecord& entry : layer.entries)
                if (entry.imageIndex == i)
                {
                    visible = entry.visible != 0;
                    named = true;
                    break;
                }
            if (named)
                break;
        }
        if (visible)
            result.append(i);
    }
    return result;
}

float PanoDef::AverageOverlap() const
{
    if (FrameWidth == 0)
        return 0.0f;
    // The division is done in whole pixels: a width of 1050 gives a step of 10, so the samples run
    // from 5 to 995.
    const float stepX = static_cast<float>(FrameWidth / 100);
    const float stepY = static_cast<float>(FrameHeight / 100);
    qint64 total = 0, overlap = 0;
    float x = 0.5f * stepX;
    for (int i = 0; i < 100; ++i, x += stepX)
    {
        float y = 0.5f * stepY;
        for (int j = 0; j < 100; ++j, y += stepY)
        {
            const int count =
                GetPictureIndexesAtCoordinates(static_cast<int>(x), static_cast<int>(y)).size();
            if (count >= 1)
                total += count;
            // A sample counts once for each picture on it. With 6000 samples showing one picture
            // and 2000 showing two, total is 10000 and overlap is 4000, so the result is 40
            // percent.
            if (count >= 2)
                overlap += count;
        }
    }
    if (total == 0)
        return 0.0f;
    return static_cast<float>(overlap) / static_cast<float>(total) * 100.0f;
}

void PanoDef::SetCropWindow(double x_nMin, double x_nMax, double y_nMin, double y_nMax)
{
    XnMin = std::max(0.0, x_nMin);
    XnMax = std::min(1.0, x_nMax);
    YnMin = std::max(0.0, y_nMin);
    YnMax = std::min(1.0, y_nMax);
    // A panorama that spans the full circle is not cropped sideways, whatever limits were asked
    // for; the next test does the same for the full height.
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
    // A window set by hand ends automatic fitting. SetProjection carries over or refits a partial
    // window only while this mode is 0.
    geo_fitMode = 0;
    dirty = true;
}

void PanoDef::FilterSetEnable(int filter, bool enabled)
{
    if (enabled)
        filters |= filter;
    else
        filters &= ~filter;
}

bool PanoDef::IsFilterEnabled(int filter) const
{
    // A mask of several bits counts as enabled only when each of its bits is set, and a mask of 0
    // gives true.
    return (filters & filter) == filter;
}

void PanoDef::SetAllAnchorsType(int type)
{
    for (ColorTrf& trf : colorTrfs)
        if (trf.modelType != 0)
            trf.SetModelType(type);
    dirty = true;
    colorDirty = true;
}

void PanoDef::SetAnchorType(int i, int type)
{
    if (i < 0 || i >= static_cast<int>(colorTrfs.size()))
        return;
    colorTrfs[static_cast<size_t>(i)].SetModelType(type);
    dirty = true;
    colorDirty = true;
}

void PanoDef::SetAnchorType(const std::vector<int>& indexes, int type)
{
    bool applied = false;
    for (int i : indexes)
        if (i >= 0 && i < static_cast<int>(colorTrfs.size()))
        {
            colorTrfs[static_cast<size_t>(i)].SetModelType(type);
            applied = true;
        }
    // Indexes out of range are skipped, and a list with no valid one leaves both flags as they
    // were.
    if (applied)
    {
        dirty = true;
        colorDirty = true;
    }
}
