// Projection, coordinate and geometry slots of the controller.
#include "kernel/controller/Pano.h"

#include "kernel/document/PanoDef.h"
#include "kernel/optim/OptimizePanorama.h"

#include <QtCore/QMutexLocker>

#include <cmath>

namespace PanoViewSlotsDetail
{
// Indexed directly by the projection type, so the order of the entries must follow the type
// numbers: type 0 gives the spherical label and type 4 the Panini one. QT_TRANSLATE_NOOP only
// marks the text for extraction under the "Pano" context; the translation itself happens in the
// tr() call of SetProjection.
const char* const kProjectionLabels[9] = {
    QT_TRANSLATE_NOOP("Pano", "Spherical projection"),
    QT_TRANSLATE_NOOP("Pano", "Cylindrical projection"),
    QT_TRANSLATE_NOOP("Pano", "Planar projection"),
    QT_TRANSLATE_NOOP("Pano", "Mercator projection"),
    QT_TRANSLATE_NOOP("Pano", "Panini projection"),
    QT_TRANSLATE_NOOP("Pano", "Hammer projection"),
    QT_TRANSLATE_NOOP("Pano", "Mirror Ball projection"),
    QT_TRANSLATE_NOOP("Pano", "Orthographic projection"),
    QT_TRANSLATE_NOOP("Pano", "Stereographic projection"),
};

constexpr double kPi = 3.141592653589793;

// Builds the plain "render the pieces" request shared by the slots that need no other render step
// or picture list.
PanoUpdate Pieces()
{
    PanoUpdate request;
    request.RenderPieces = true;
    return request;
}
} // namespace PanoViewSlotsDetail

// ---------------------------------------------------------------------------
// Projection

void Pano::SetProjection(int proj)
{
    // Choosing the current projection again leaves the label and the dirty marks alone and starts
    // no render.
    if (proj == document->GetProjectionType())
        return;
    {
        // The lock covers the label and the document change together and ends with the inner
        // scope, before the render is requested.
        QMutexLocker<QRecursiveMutex> lock(&document->mutex);
        if (ZProjection::IsValidType(proj))
            pendingLabel = tr(PanoViewSlotsDetail::kProjectionLabels[proj]);
        // Changing the projection affects where every picture lands, hence all pictures are marked
        // dirty below rather than a selection.
        document->SetProjection(proj);
    }
    MarkAllDirty();
    Request(PanoViewSlotsDetail::Pieces());
}

int Pano::GetProjection()
{
    // The mutex is recursive, so a thread that already holds it can call this getter, and the
    // similar ones below, without blocking on itself.
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    return document->GetProjectionType();
}

void Pano::GetMaxSize(int& width, int& height)
{
    // Both values are read under one lock, so a change made under the same mutex cannot come
    // between width and height.
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    width = document->MaxWidth;
    height = document->MaxHeight;
}

void Pano::GetProjectionExtend(int& x_min, int& x_max, int& y_min, int& y_max)
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    document->GetProjectionExtend(x_min, x_max, y_min, y_max);
}

void Pano::GetProjectionExtendThetaPhi(double& theta_min, double& theta_max, double& phi_min,
                                       double& phi_max)
{
    // The bounds come from the projection object itself. Holding the lock keeps the parameter
    // setters below, which modify that object under the same mutex, from running during the read.
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    document->projectionObject->GetBounds(theta_min, theta_max, phi_min, phi_max);
}

bool Pano::isThetaPhiRangeValid()
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    return document->projectionObject->SupportsAngularCrop();
}

void Pano::PanoXYtoThetaPhi(double x, double y, double& theta, double& phi)
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    document->PanoXYtoThetaPhi(x, y, theta, phi);
}

void Pano::PanoThetaPhitoXY(double theta, double phi, double& xp, double& yp)
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    document->PanoThetaPhitoXY(theta, phi, xp, yp);
}

void Pano::PanoXYToXYn(double x_p, double y_p, double& x_n, double& y_n)
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    document->PanoXYToXYn(x_p, y_p, x_n, y_n);
}

void Pano::XYnToPanoXY(double x_n, double y_n, double& x_p, double& y_p)
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    document->XYnToPanoXY(x_n, y_n, x_p, y_p);
}

void Pano::XYnCropToThetaPhiCrop(double x_nMin, double x_nMax, double y_nMin, double y_nMax,
                                 double& thetaMin, double& thetaMax, double& phiMin,
                                 double& phiMax)
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    document->XYnCropToThetaPhiCrop(x_nMin, x_nMax, y_nMin, y_nMax, thetaMin, thetaMax, phiMin,
                                    phiMax);
}

void Pano::ThetaPhiCropToXYnCrop(double thetaMin, double thetaMax, double phiMin, double phiMax,
                                 double& x_nMin, double& x_nMax, double& y_nMin, double& y_nMax)
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    document->ThetaPhiCropToXYnCrop(thetaMin, thetaMax, phiMin, phiMax, x_nMin, x_nMax, y_nMin,
                                    y_nMax);
}

bool Pano::GetThetaLine(double theta, double& X)
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    return document->GetThetaLine(theta, X);
}

bool Pano::GetPhiLine(double phi, double& Y)
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    return document->GetPhiLine(phi, Y);
}

QVector<int> Pano::GetPictureIndexesAtCoordinates(int x, int y)
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    return document->GetPictureIndexesAtCoordinates(x, y);
}

// Changes one parameter of the current projection and asks for a new render. No history label is
// set here; ProjectionSettingsValidation supplies one for the edit as a whole.
void Pano::SetProjectionParameter(int idx, double value)
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    // The valid range depends on the current projection: with a ParameterCount of 2, index 0 or 1
    // is stored and index 2 is ignored.
    if (idx >= 0 && idx < document->projectionObject->ParameterCount())
        document->projectionObject->SetParameter(idx, value);
    MarkAllDirty();
    Request(PanoViewSlotsDetail::Pieces());
}

void Pano::SetProjectionParameters(QVector<double> values)
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    // Values are matched to parameters by position. With two parameters, a list of three sets the
    // first two and drops the third, while a list of one leaves the second parameter as it was.
    for (int i = 0; i < values.size(); ++i)
        if (i < document->projectionObject->ParameterCount())
            document->projectionObject->SetParameter(i, values[i]);
    MarkAllDirty();
    Request(PanoViewSlotsDetail::Pieces());
}

QVector<double> Pano::GetProjectionParameters()
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    return document->projectionObject->GetParameters();
}

void Pano::ProjectionSettingsValidation()
{
    // QT_TRANSLATE_NOOP yields the source text unchanged, so ValidationStep receives the
    // untranslated string.
    ValidationStep(QT_TRANSLATE_NOOP("Pano", "Projection settings edition"));
}

// ---------------------------------------------------------------------------
// Geometry

void Pano::PanoramaFitOn()
{
    // Turning autofit on has to redraw everything, so all pictures are marked dirty and a render
    // is requested. PanoramaFitOff differs: it records the step itself and requests no render.
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    pendingLabel = tr("Autofit on");
    document->geo_fitMode = 1;
    document->dirty = true;
    MarkAllDirty();
    Request(PanoViewSlotsDetail::Pieces());
}

void Pano::PanoramaFitOff()
{
    {
        QMutexLocker<QRecursiveMutex> lock(&document->mutex);
        pendingLabel = tr("Autofit off");
        document->geo_fitMode = 0;
        document->dirty = true;
        // The history step is committed here, under the lock and after the label and fit mode are
        // set, because this slot issues no render request.
        CommitHistory();
    }
    // Emitted once this method's lock is released, so a directly connected slot does not run under
    // it.
    Q_EMIT Updated();
}

int Pano::PanoramaFit()
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    return document->geo_fitMode;
}

// Turns the whole panorama by angles given in degrees. The angles become one rotation matrix that
// the document applies, after which every picture is marked dirty.
void Pano::PanoramaRotate(float yaw_degre, float pitch_degre, float roll_degre)
{
    using PanoViewSlotsDetail::kPi;
    bool rtp;
    {
        QMutexLocker<QRecursiveMutex> lock(&document->mutex);
        // Format 'g' with six significant digits keeps the label short: 12.5, 0 and -3 give
        // "Rotate 12.5, 0, -3".
        pendingLabel = tr("Rotate %1, %2, %3")
                           .arg(double(yaw_degre), 0, 'g', 6)
                           .arg(double(pitch_degre), 0, 'g', 6)
                           .arg(double(roll_degre), 0, 'g', 6);
        // RotationFromAngles is given radians, so 90 degrees becomes 90 * kPi / 180, about 1.5708.
        // Widening to double first keeps the conversion out of float precision.
        const CMatrix M = CMatrix::RotationFromAngles(
            double(yaw_degre) * kPi / 180.0, double(pitch_degre) * kPi / 180.0,
            double(roll_degre) * kPi / 180.0);
        document->PanoramaRotate(M);
        // The mode is copied while the lock is held, so the dirty flag set here and the signal
        // emitted after unlocking follow the same decision.
        rtp = rtpMode == 1;
        if (rtp)
            document->dirty = true;
        MarkAllDirty();
    }
    if (rtp)
        Q_EMIT Updated();
    Request(PanoViewSlotsDetail::Pieces());
}

// Same rotation as PanoramaRotate, but applied to the listed pictures only, and only those are
// marked dirty.
void Pano::CamerasRotate(float yaw_degre, float pitch_degre, float roll_degre,
                         QVector<int> cameras)
{
    using PanoViewSlotsDetail::kPi;
    if (cameras.isEmpty())
        return;
    bool rtp;
    {
        QMutexLocker<QRecursiveMutex> lock(&document->mutex);
        QVector<int> valid;
        // Indexes refused by CheckIndex are dropped and the rest still rotate. If none remains,
        // the return below comes before the label is touched, so an ineffective call leaves no
        // trace in pendingLabel.
        for (int i : cameras)
            if (CheckIndex(i, "CamerasRotate"))
                valid.append(i);
        if (valid.isEmpty())
            return;
        pendingLabel = tr("Rotate %1, %2, %3")
                           .arg(double(yaw_degre), 0, 'g', 6)
                           .arg(double(pitch_degre), 0, 'g', 6)
                           .arg(double(roll_degre), 0, 'g', 6);
        const CMatrix M = CMatrix::RotationFromAngles(
            double(yaw_degre) * kPi / 180.0, double(pitch_degre) * kPi / 180.0,
            double(roll_degre) * kPi / 180.0);
        document->CamerasRotate(M, valid);
        rtp = rtpMode == 1;
        if (rtp)
            document->dirty = true;
        for (int i : valid)
            MarkDirty(i);
    }
    if (rtp)
        Q_EMIT Updated();
    Request(PanoViewSlotsDetail::Pieces());
}

void Pano::PanoramaCenter(float x, float y)
{
    {
        QMutexLocker<QRecursiveMutex> lock(&document->mutex);
        pendingLabel = tr("Center");
        document->PanoramaCenter(x, y);
        MarkAllDirty();
    }
    Request(PanoViewSlotsDetail::Pieces());
}

// Does no levelling itself: it hands the preview a request with AutoLevel set, and the renderer
// carries the step out during a pass.
void Pano::PanoramaLeveling()
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    pendingLabel = tr("Automatic horizon");
    PanoUpdate request;
    request.AutoLevel = true;
    request.RenderPieces = true;
    // SetRenderSteps replaces the pending request, so levelling and piece rendering must travel in
    // the same object; a second call for RenderPieces would lose AutoLevel.
    preview->SetRenderSteps(request);
    MarkAllDirty();
    Edited();
}

void Pano::PanoramaSetVertical(std::vector<float> vertVertexes, std::vector<float> horiVertexes)
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    pendingLabel = tr("Vertical lines");
    PanoUpdate request;
    request.Verticales = true;
    request.RenderPieces = true;
    // The request holds its own copies of both line lists, so it stays usable after this slot's
    // parameters are gone.
    request.vertVertexes = vertVertexes;
    request.horiVertexes = horiVertexes;
    preview->SetRenderSteps(request);
    MarkAllDirty();
    Edited();
}

// Crop given by two points and a rotation, which the document turns into a crop. The four-argument
// overload below instead passes minimum and maximum limits straight to SetCropWindow.
void Pano::PanoramaCrop(float xc, float yc, float vx, float vy, float rotation)
{
    {
        QMutexLocker<QRecursiveMutex> lock(&document->mutex);
        pendingLabel = tr("Crop");
        document->ComputeCrop(xc, yc, vx, vy, rotation);
        MarkAllDirty();
    }
    Request(PanoViewSlotsDetail::Pieces());
}

void Pano::PanoramaCrop(double x_nMin, double x_nMax, double y_nMin, double y_nMax)
{
    {
        QMutexLocker<QRecursiveMutex> lock(&document->mutex);
        pendingLabel = tr("Crop");
        document->SetCropWindow(x_nMin, x_nMax, y_nMin, y_nMax);
        MarkAllDirty();
    }
    Request(PanoViewSlotsDetail::Pieces());
}

void Pano::GetAutoCrop(float& xmin, float& xmax, float& ymin, float& ymax)
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    // The document works from the controller's preview bitmap and is told whether real-time mode
    // is active, since that state belongs to the controller.
    document->GetAutoCrop(previewBitmap, rtpMode == 1, xmin, xmax, ymin, ymax);
}

// ---------------------------------------------------------------------------
// Placement and real-time preview

void Pano::TouchImage(int index)
{
    if (index < 0 || index >= static_cast<int>(document->cameras.size()))
        return;
    document->cameras[static_cast<size_t>(index)].Update(0);
    MarkDirty(index);
}

void Pano::RefreshCenter(int index)
{
    // The camera list and the preview states are separate containers and may differ in length, so
    // the index must fit both before either is accessed.
    if (index < 0 || index >= static_cast<int>(document->cameras.size()) ||
        index >= imageStates.size())
        return;
    double lon, lat, x, y;
    // The centre is found in two steps: the camera gives its direction on the sphere, then the
    // current projection maps that to panorama coordinates. A changed camera or projection
    // therefore makes the stored centre stale.
    document->cameras[static_cast<size_t>(index)].CenterToSphere(lon, lat);
    document->PanoThetaPhitoXY(lon, lat, x, y);
    imageStates[index].centerX = static_cast<float>(x);
    imageStates[index].centerY = static_cast<float>(y);
}

void Pano::GetImageLocation(int index, double& yaw, double& pitch, double& roll, double& focal,
                            double& fov, double& k1, double& k2, double& k3, double& offx,
                            double& offy)
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    document->GetImageLocation(index, yaw, pitch, roll, focal, fov, k1, k2, k3, offx, offy);
}

void Pano::SetImageLocation(int index, double yaw, double pitch, double roll, double fov)
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    // The check must come first, because the index is used unchecked on the camera list a few
    // lines below.
    if (!CheckIndex(index, "SetImageLocation"))
        return;
    document->SetImageLocation(index, yaw, pitch, roll, fov);
    MarkDirty(index);
    document->cameras[static_cast<size_t>(index)].Update(0);
    NoteEdit();
    // Outside real-time mode the stored centre is brought in line with the new position here; in
    // real-time mode this slot leaves it alone.
    if (rtpMode != 1)
        RefreshCenter(index);
}

void Pano::SetImageLocation(int index, double yaw, double pitch, double roll, double fov,
                            double k1, double k2, double k3, double offx, double offy)
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    if (!CheckIndex(index, "SetImageLocation"))
        return;
    document->SetImageLocation(index, yaw, pitch, roll, fov, k1, k2, k3, offx, offy);
    MarkDirty(index);
    document->cameras[static_cast<size_t>(index)].Update(0);
    NoteEdit();
    if (rtpMode != 1)
        RefreshCenter(index);
}

// Common tail of the interactive moves: after the document has changed, it refreshes the affected
// pictures and then, outside real-time mode only, requests a render limited to them.
void Pano::RtpPreviewUpdate(PanoDef* pPanoDef, QVector<int>& indexes)
{
    if (!pPanoDef)
        return;
    // With autofit on, the whole set is marked dirty, not just the pictures that were moved.
    if (pPanoDef->geo_fitMode == 1)
        MarkAllDirty();
    // Indexes outside the document are left out of the refresh and the request.
    QVector<int> valid;
    // With three pictures, the list 0, 5, 2 becomes 0, 2 and the 5 is logged.
    for (int i : indexes)
        if (i >= 0 && i < static_cast<int>(pPanoDef->cameras.size()))
            valid.append(i);
        else
            _Log(QStringLiteral("RtpPreviewUpdate: no picture %1").arg(i), QVariant());
    // Real-time mode stops here: pictures are marked and the edit is noted, but no centre is
    // refreshed and no render request is issued.
    if (rtpMode == 1)
    {
        for (int i : valid)
            TouchImage(i);
        NoteEdit();
        return;
    }
    for (int i : valid)
    {
        TouchImage(i);
        RefreshCenter(i);
    }
    PanoUpdate request;
    request.RenderPieces = true;
    request.Indexes = valid;
    Request(request);
}

void Pano::SetMouseTranslation(QVector<int> indexes, float xc, float yc)
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    // The second argument selects the kind of move: 0 for translation, 1 for rotation, 2 for zoom.
    // Values that belong to the other kinds are passed as zero or an empty list.
    document->MoveImages(indexes, 0, xc, yc, 0.0, {});
    RtpPreviewUpdate(document, indexes);
}

void Pano::SetMouseRotation(QVector<int> indexes, float dRoll)
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    document->MoveImages(indexes, 1, 0.0, 0.0, dRoll, {});
    RtpPreviewUpdate(document, indexes);
}

void Pano::SetMouseZoom(QVector<int> indexes, QVector<double> fov)
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    document->MoveImages(indexes, 2, 0.0, 0.0, 0.0, fov);
    RtpPreviewUpdate(document, indexes);
}

void Pano::RTPPanoMove(float xs, float ys, float current_x, float current_y)
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    document->RTPPanoMove(xs, ys, current_x, current_y);
    // A move of the whole panorama affects every picture, so the full index list is built: three
    // pictures give 0, 1, 2.
    QVector<int> all(document->ImageCount());
    for (int i = 0; i < all.size(); ++i)
        all[i] = i;
    RtpPreviewUpdate(document, all);
}

void Pano::RTPPanoRotate(float xs, float ys, float dangle)
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    document->RTPPanoRotate(xs, ys, dangle);
    QVector<int> all(document->ImageCount());
    for (int i = 0; i < all.size(); ++i)
        all[i] = i;
    RtpPreviewUpdate(document, all);
}

void Pano::RTPSetViewport(int windows_width, int w_xmin, int w_xmax, int w_ymin, int w_ymax)
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    // The rectangle is stored in the preview first, then the same limits are used to update the
    // controller's own imageStates, which are passed by pointer and changed in place.
    preview->SetViewportRect(windows_width, w_xmin, w_xmax, w_ymin, w_ymax);
    preview->RTPSetViewport(document, &imageStates, windows_width, w_xmin, w_xmax, w_ymin,
                            w_ymax, -1, -1, -1, false);
}

void Pano::SetImageLocationValidate()
{
    {
        QMutexLocker<QRecursiveMutex> lock(&document->mutex);
        pendingLabel = tr("Set image location");
        // stageSO is switched on in a local copy, so the options stored in the document keep their
        // own setting.
        OptimOptions options = document->optimOptions;
        options.stageSO = true;
        HandOver(options);
    }
    Q_EMIT Updated();
    Request(PanoViewSlotsDetail::Pieces());
}

void Pano::GuessUnlinkedPictureCamera()
{
    bool rtp;
    {
        QMutexLocker<QRecursiveMutex> lock(&document->mutex);
        pendingLabel = tr("Guess unlinked picture position");
        document->GuessUnlinkedPictureCamera();
        // As in PanoramaRotate, the mode is read under the lock and decides both the dirty flag
        // and the later signal.
        rtp = rtpMode == 1;
        if (rtp)
            document->dirty = true;
    }
    if (rtp)
        Q_EMIT Updated();
    Request(PanoViewSlotsDetail::Pieces());
}
