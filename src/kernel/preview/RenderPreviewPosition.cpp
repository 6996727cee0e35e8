// Viewpoint adjustment: levelling, horizon, horizontal centre, straightened lines,
// projection choice, crop window and output size; and the render ranges it measures.
#include "kernel/preview/CRenderPreview.h"

#include "kernel/document/PanoDef.h"
#include "ZMath/GeometryUtils.h"
#include "ZMath/Svd3x3.h"

#include <QtCore/QMutexLocker>

#include <algorithm>
#include <cmath>

namespace RenderPreviewPositionDetail
{
double Roll(const CMatrix& R)
{
    double y, p, r;
    CMatrix::ToAngles(R, y, p, r);
    return r;
}

double Yaw(const CMatrix& R)
{
    double y, p, r;
    CMatrix::ToAngles(R, y, p, r);
    return y;
}

CMatrix Vector3(double x, double y, double z)
{
    CMatrix v(3, 1);
    v.ElementPtr(0) = x;
    v.ElementPtr(1) = y;
    v.ElementPtr(2) = z;
    return v;
}

// From theta start, the far edge of the chain of pieces that overlap one another there:
// the greatest theta when upward, the least otherwise.
double OverlapChainEnd(const std::vector<ImagePieces>& list, double start, bool upward)
{
    double t = start;
    for (;;)
    {
        double a, b;
        // The search restarts from the edge just reached. With pieces over -3.14 to -2 and -2.5 to
        // -1, going up from -pi gives -2, then -1, and stops there because the edge no longer
        // moves. If nothing covers the start, the reversed range gives -pi upward and pi downward.
        const bool found = CRenderPreview::GetThetaOverlap(t, list, a, b);
        const double edge = upward ? b : a;
        if (!found || edge == t)
            return edge;
        t = edge;
    }
}
} // namespace RenderPreviewPositionDetail

void CRenderPreview::UpdateCameras()
{
    for (CCamera& camera : m_pano->cameras)
        camera.Update(0);
}

// Refreshes the cameras and measures their pieces again. Ranges and overlaps are read from
// m_imagePieces, so this must run after a rotation or a change of projection before they are used.
void CRenderPreview::ComputeAllRenderRange()
{
    const int n = m_pano->ImageCount();
    UpdateCameras();
    if (m_imagePieces.size() != size_t(n))
        m_imagePieces.resize(size_t(n));
    Log(QStringLiteral("   ComputeAllRenderRange\n"));
    for (int i = 0; i < n; ++i)
    {
        ImagePieces& entry = m_imagePieces[size_t(i)];
        const ImageDef* picture = m_pano->Image(i);
        if (!picture || size_t(i) >= m_pano->cameras.size())
        {
            // Old pieces are dropped, or a picture without a camera would still widen the ranges.
            entry.pieces.clear();
            continue;
        }
        ComputeImagePieces(entry, m_pano->cameras[size_t(i)], *picture, *m_pano);
        for (size_t j = 0; j < entry.pieces.size(); ++j)
        {
            const RenderPiece& p = entry.pieces[j];
            Log(QStringLiteral("     Image %1 piece %2 - (%3, %4) x (%5, %6)\n")
                    .arg(i)
                    .arg(j)
                    .arg(p.x_nMin, 0, 'f', 3)
                    .arg(p.x_nMax, 0, 'f', 3)
                    .arg(p.y_nMin, 0, 'f', 3)
                    .arg(p.y_nMax, 0, 'f', 3));
        }
    }
}

// Starts from a reversed range, which is also the result when there are no pieces: thetaMin is
// then pi and thetaMax -pi. Callers that need current values must have called
// ComputeAllRenderRange.
void CRenderPreview::GetThetaPhiRange(double& thetaMin, double& thetaMax, double& phiMin, double& phiMax) const
{
    thetaMin = M_PI;
    thetaMax = -M_PI;
    phiMin = M_PI / 2;
    phiMax = -M_PI / 2;
    const size_t n = std::min(m_imagePieces.size(), size_t(m_pano->ImageCount()));
    for (size_t i = 0; i < n; ++i)
        for (const RenderPiece& p : m_imagePieces[i].pieces)
        {
            thetaMin = std::min(thetaMin, p.thetaMin);
            thetaMax = std::max(thetaMax, p.thetaMax);
            phiMin = std::min(phiMin, p.phiMin);
            phiMax = std::max(phiMax, p.phiMax);
        }
}

// Same scheme in the normalised output frame, where 0 to 1 is the full extent; without pieces the
// minimum is 1 and the maximum 0.
void CRenderPreview::GetXYnRange(double& xnMin, double& xnMax, double& ynMin, double& ynMax) const
{
    xnMin = 1.0;
    xnMax = 0.0;
    ynMin = 1.0;
    ynMax = 0.0;
    const size_t n = std::min(m_imagePieces.size(), size_t(m_pano->ImageCount()));
    for (size_t i = 0; i < n; ++i)
        for (const RenderPiece& p : m_imagePieces[i].pieces)
        {
            xnMin = std::min(xnMin, p.x_nMin);
            xnMax = std::max(xnMax, p.x_nMax);
            ynMin = std::min(ynMin, p.y_nMin);
            ynMax = std::max(ynMax, p.y_nMax);
        }
}

// Gives the joint range of the pieces that contain t themselves; following a chain of neighbours
// is left to OverlapChainEnd. The bounds are inclusive, so pieces that just touch at t are both
// counted. On false the range comes back reversed.
bool CRenderPreview::GetThetaOverlap(double t, const std::vector<ImagePieces>& list, double& thetaMin,
                                     double& thetaMax)
{
    thetaMin = M_PI;
    thetaMax = -M_PI;
    bool found = false;
    for (const ImagePieces& entry : list)
        for (const RenderPiece& p : entry.pieces)
            if (p.thetaMin <= t && t <= p.thetaMax)
            {
                found = true;
                thetaMin = std::min(thetaMin, p.thetaMin);
                thetaMax = std::max(thetaMax, p.thetaMax);
            }
    return found;
}

void CRenderPreview::FitCamerasPlane(float& nx, float& ny, float& nz, bool withOrigin)
{
    const int n = int(m_pano->cameras.size());
    // The extra last element stays at zero and is the origin: withOrigin passes n + 1 points and
    // so forces it into the fit. That is why two cameras are enough with the origin, while the
    // caller without it asks for three.
    std::vector<float> x(size_t(n) + 1, 0.0f), y(size_t(n) + 1, 0.0f), z(size_t(n) + 1, 0.0f);
    for (int i = 0; i < n; ++i)
    {
        const CCamera& c = m_pano->cameras[size_t(i)];
        double d0, d1, d2;
        c.PixelToDirection(c.cx + c.OFFSET_X, c.cy + c.OFFSET_Y, d0, d1, d2);
        x[size_t(i)] = float(d0);
        y[size_t(i)] = float(d1);
        z[size_t(i)] = float(d2);
    }
    float normal[3] = {0.0f, 0.0f, 0.0f}, centroid[3];
    OrthogonalPlaneFit3f(withOrigin ? n + 1 : n, x.data(), y.data(), z.data(), normal, centroid);
    nx = normal[0];
    ny = normal[1];
    nz = normal[2];
}

// Area of the box around all pieces in theta and phi, 2.0 by 0.5 radians giving 1.0. Autoleveling
// compares it before and after a turn to notice one that spreads the panorama out. It measures the
// pieces again, so m_imagePieces matches the current cameras afterwards.
double CRenderPreview::Footprint()
{
    ComputeAllRenderRange();
    double t0, t1, p0, p1;
    GetThetaPhiRange(t0, t1, p0, p1);
    return (t1 - t0) * (p1 - p0);
}

// The order matters: the rotations come first, then the projection is chosen from the ranges they
// lead to, then the crop from that projection, and last the output size from the crop. Each later
// stage reads what the earlier ones stored in the document.
void CRenderPreview::ComputePosition()
{
    using namespace RenderPreviewPositionDetail;
    PanoDef& pano = *m_pano;
    const int n = pano.ImageCount();
    const double pi = M_PI;

    Log(QStringLiteral("POSITION CALCULUS\n"));
    Q_EMIT ProgressNextStage(0, 3, tr("Viewpoint adjustment"));

    if (m_steps.AutoLevel)
    {
        Autoleveling(m_steps.AutoTheta);
        if (pano.geo_forceHorizontal == 1)
        {
            Log(QStringLiteral("  forceHorizontal\n"));
            if (n >= 2)
            {
                float nx, ny, nz;
                FitCamerasPlane(nx, ny, nz, true);
                // The absolute value is taken because a fitted normal may point to either side of
                // its plane.
                if (std::fabs(ny) >= 0.6f)
                    Rotate(CMatrix::RotationFromAngles(0.0, 0.0, pi / 2));
            }
        }
        if (pano.geo_fitHorizontalPlan == 1 && n >= 3)
        {
            float nx, ny, nz;
            FitCamerasPlane(nx, ny, nz, false);
            // Brings the fitted plane into a fixed position in three turns; they do not commute,
            // so their order must be kept. The fit leaves the side of the plane open, which the
            // vote below settles.
            Rotate(CMatrix::RotationBetween(Vector3(0.0, 0.0, 1.0), Vector3(nx, ny, nz)));
            Rotate(CMatrix::RotationFromAngles(0.0, pi / 2, 0.0));
            Rotate(CMatrix::RotationFromAngles(0.0, 0.0, pi));
            const double tol = 0.6283185400806344;
            int up = 0, down = 0;
            for (const CCamera& c : pano.cameras)
            {
                const double r = Roll(c.R);
                // A camera votes when its roll is within 36 degrees of a quarter turn, up for +90
                // and down for -90. A tie changes nothing.
                up += std::fabs(r - pi / 2) < tol ? 1 : 0;
                down += std::fabs(r + pi / 2) < tol ? 1 : 0;
            }
            if (up > down)
                Rotate(CMatrix::RotationFromAngles(0.0, 0.0, pi));
        }
        // A panorama upside down.
        float sum = 0.0f;
        // Absolute values, because +pi and -pi are the same roll: 3.13 and -3.12 average to 3.125,
        // close to pi, while the signed mean would be nearly 0.
        for (const CCamera& c : pano.cameras)
            sum += float(std::fabs(Roll(c.R)));
        const float mean = sum / float(n);
        if (std::fabs(double(mean) - pi) <= 0.10000000149011612)
            Rotate(CMatrix::RotationFromAngles(0.0, 0.0, pi));
        // A panorama lying at a pole.
        ComputeAllRenderRange();
        double thetaMin, thetaMax, phiMin, phiMax;
        GetThetaPhiRange(thetaMin, thetaMax, phiMin, phiMax);
        // The upper limit below -1.5 means that the whole panorama lies within about 4 degrees of
        // the pole; the second test is the mirror case.
        if (phiMax < -1.5)
            Rotate(CMatrix::RotationFromAngles(0.0, pi / 2, 0.0));
        if (phiMin > 1.5)
            Rotate(CMatrix::RotationFromAngles(0.0, -pi / 2, 0.0));
        if (pano.geo_pitch90 == 1 && !pano.cameras.empty())
            Rotate(CMatrix::RotationFromAngles(-Yaw(pano.cameras.back().R), 0.0, 0.0));
    }

    Q_EMIT ProgressStep();
    if (m_steps.AutoTheta)
    {
        ComputeAllRenderRange();
        Log(QStringLiteral("  Auto Theta\n"));
        double lo, hi;
        // A piece that contains -pi means the panorama reaches the seam, where its least and
        // greatest theta say nothing about its middle.
        if (GetThetaOverlap(-pi, m_imagePieces, lo, hi))
        {
            Log(QStringLiteral("  unsplit panorama\n"));
            const double thetaMaxOverlap = OverlapChainEnd(m_imagePieces, -pi, true);
            Log(QStringLiteral("  thetaMaxOverlap %1\n").arg(thetaMaxOverlap));
            const double thetaMinOverlap = OverlapChainEnd(m_imagePieces, pi, false);
            Log(QStringLiteral("  thetaMinOverlap %1\n").arg(thetaMinOverlap));
            // What is left between the two chains is the gap. If they meet or cross there is none,
            // and the panorama is not turned.
            if (thetaMinOverlap > thetaMaxOverlap)
            {
                // The content is centred opposite the gap, hence the + pi. With chains ending at
                // -2 and 2.4 the gap's middle is 0.2, and 3.34 is the middle of the content from
                // 2.4 over the seam to 4.28.
                const double thetaMiddle = (thetaMaxOverlap + thetaMinOverlap) * 0.5 + pi;
                Log(QStringLiteral("  thetaMiddle %1\n").arg(thetaMiddle));
                Rotate(MakeRotationX(float(-thetaMiddle)));
            }
        }
        else
        {
            lo = pi;
            hi = -pi;
            for (const ImagePieces& entry : m_imagePieces)
                for (const RenderPiece& p : entry.pieces)
                {
                    lo = std::min(lo, p.thetaMin);
                    hi = std::max(hi, p.thetaMax);
                }
            // Away from the seam the plain middle of the range will do. Without pieces it is (pi -
            // pi) / 2 = 0, so nothing is turned.
            const double thetaMiddle = (lo + hi) * 0.5;
            Log(QStringLiteral("  thetaMiddle %1\n").arg(thetaMiddle));
            Rotate(MakeRotationX(float(-thetaMiddle)));
        }
    }

    Q_EMIT ProgressStep();
    if (m_steps.Verticales)
    {
        UpdateCameras();
        ApplyVerticales(m_steps.vertVertexes, m_steps.horiVertexes);
        // The lock covers just the pending request, which is cleared so that the same lines are
        // not applied again in the next run.
        QMutexLocker lock(&pano.mutex);
        m_pendingSteps.Verticales = false;
    }

    // Projection.
    ComputeAllRenderRange();
    double thetaMin, thetaMax, phiMin, phiMax;
    GetThetaPhiRange(thetaMin, thetaMax, phiMin, phiMax);
    Log(QStringLiteral("  projection %1\n").arg(pano.projection));
    const int T0 = pano.projection;
    if (T0 == -1)
    {
        // Automatic choice: under 120 degrees wide and 90 high gives Planar, wider but still under
        // 90 high gives Cylindrical, the rest Equirect. A panorama within 0.1 radian of a pole
        // does not count as flat, however low it is.
        const bool narrow = thetaMax - thetaMin < 2.0943951023931953;
        bool flat = phiMax - phiMin < pi / 2;
        if (std::fabs(phiMax - pi / 2) < 0.10000000149011612 || std::fabs(phiMin + pi / 2) < 0.10000000149011612)
            flat = false;
        pano.projection = ProjectionType_Equirect;
        if (narrow && flat)
        {
            pano.projectionObject = ZProjection::Create(ProjectionType_Planar);
            pano.projection = ProjectionType_Planar;
        }
        else if (flat)
        {
            pano.projectionObject = ZProjection::Create(ProjectionType_Cylindrical);
            pano.projection = ProjectionType_Cylindrical;
        }
    }
    else if (pano.projectionObject->GetType() != pano.projection)
    {
        // Unknown numbers give an Equirect.
        pano.projectionObject = ZProjection::Create(pano.projection);
        ComputeAllRenderRange();
    }

    Log(QStringLiteral("  fitMode %1\n").arg(pano.geo_fitMode));
    if (pano.geo_fitMode == 1)
    {
        const int type = pano.projection;
        // For these three the crop follows from the angles measured above.
        if (type == ProjectionType_Equirect || type == ProjectionType_Cylindrical || type == ProjectionType_Mercator)
            pano.ThetaPhiCropToXYnCrop(thetaMin, thetaMax, phiMin, phiMax, pano.XnMin, pano.XnMax, pano.YnMin,
                                       pano.YnMax);
        else
        {
            // The projection was chosen just now, so the normalised ranges still belong to the
            // object used before and must be measured again. With a fixed projection they are
            // already current.
            if (type != T0)
                ComputeAllRenderRange();
            GetXYnRange(pano.XnMin, pano.XnMax, pano.YnMin, pano.YnMax);
        }
        pano.render_filenameTpl.remove(QStringLiteral("%e"));
    }
    else if (pano.geo_fitMode == 2)
    {
        pano.XnMin = 0.0;
        pano.XnMax = 1.0;
        pano.YnMin = 0.0;
        pano.YnMax = 1.0;
    }

    Q_EMIT ProgressStep();
    // Output size.
    int optimalW = pano.MaxWidth, optimalH = pano.MaxHeight;
    pano.ComputeOptimalSize(optimalW, optimalH);
    pano.MaxWidth = optimalW;
    pano.MaxHeight = optimalH;
    // A size already set in columns and rows takes precedence: clearing the requested width and
    // height leaves the percentage as it is.
    if (pano.NCols != 0 && pano.NRows != 0)
    {
        pano.render_width = 0;
        pano.render_height = 0;
    }
    int w = pano.render_width, h = pano.render_height;
    float p = pano.render_percent;
    if (w != 0)
    {
        // The request is capped at the optimal size and turned into a percentage that then sets
        // both sides: 2000 of 8000 gives 25, and 10000 gives 100. Width wins when both are given.
        w = std::min(w, optimalW);
        p = float(w) / float(optimalW) * 100.0f;
    }
    else if (h != 0)
    {
        h = std::min(h, optimalH);
        p = float(h) / float(optimalH) * 100.0f;
    }
    if (p == 0.0f)
        p = 10.0f;
    pano.render_percent = p;
    // Zero means no earlier run, so the first run does not count as a change and keeps the columns
    // and rows it was given.
    const bool sizeChanged =
        m_lastWidth != 0 && m_lastHeight != 0 && (m_lastWidth != optimalW || m_lastHeight != optimalH);
    if (pano.NCols == 0 || pano.NRows == 0 || sizeChanged)
    {
        pano.NCols = int(double(float(optimalW) * p) / 100.0);
        pano.NRows = int(double(float(optimalH) * p) / 100.0);
    }
    if (pano.IsFull360() && pano.IsFull180())
    {
        // The way through a percentage and a truncating cast can miss the requested width by a
        // column, so for a full sphere it is set directly, with half of it as height.
        if (w != 0 && w != pano.NCols)
        {
            pano.NCols = w;
            pano.NRows = w / 2;
        }
        if (h != 0 && h != pano.NCols)
        {
            pano.NCols = 2 * h;
            pano.NRows = h;
        }
    }
    m_lastWidth = optimalW;
    m_lastHeight = optimalH;

    std::vector<double> scales;
    pano.ComputeCoverageHistogram(pano.coverageHistogram, scales);
    for (size_t i = 0; i < scales.size() && i < pano.cameras.size(); ++i)
        pano.cameras[i].scale = float(scales[i]);

    if (pano.layer_groupMode != 0)
    {
        // The request is served once: the mode goes back to 0 so the next run leaves the layers
        // alone. The colour mode is set again after the regrouping because it takes the per-layer
        // option.
        pano.RegroupLayersBy(pano.layer_groupMode);
        pano.layer_groupMode = 0;
        pano.ColorCorrectionSetMode(pano.colorEqMode, pano.colorEqPerLayer);
    }
}
