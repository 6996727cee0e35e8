// The placement operations of the editing controller: turning the panorama or some
// pictures, centring, reading and writing one picture's location, group moves with
// the mouse, whole-panorama moves and the guess of unlinked pictures' orientations.
#include "kernel/document/PanoDef.h"

#include <array>
#include <cmath>

namespace PanoDefEditingPlacementDetail
{
// Longitudes are in radians, so a real one stays well below 10. A value at or above this limit
// marks a position with no direction on the sphere.
constexpr double kNoDirection = 10.0;

// Placement needs only the camera, so the picture list is not consulted here, unlike in
// HasPicture.
inline bool ValidPicture(const PanoDef& pano, int i)
{
    return i >= 0 && i < static_cast<int>(pano.cameras.size());
}

inline double HalfWidth(const CCamera& camera)
{
    // The optical centre lies in the middle of the picture, so its x coordinate is also half the
    // width.
    return camera.cx;
}
} // namespace PanoDefEditingPlacementDetail

void PanoDef::CamerasRotate(const CMatrix& rotation, const QVector<int>& pictures)
{
    for (int i : pictures)
    {
        if (!PanoDefEditingPlacementDetail::ValidPicture(*this, i))
            continue;
        CCamera& camera = cameras[static_cast<size_t>(i)];
        // The common turn is multiplied on the right. For two pictures turned by the same D, (R1 *
        // D) * (R2 * D)^T is still R1 * R2^T, so their position relative to each other does not
        // change.
        camera.R = camera.R * rotation;
        camera.Update(0);
    }
    dirty = true;
}

void PanoDef::PanoramaCenter(double x, double y)
{
    double theta, phi;
    PanoXYtoThetaPhi(x, y, theta, phi);
    if (theta >= PanoDefEditingPlacementDetail::kNoDirection)
        return;
    // The order of the two turns matters. The first brings the chosen direction to longitude 0,
    // and from there a pure pitch of -phi takes it to the horizon; pitching first would also shift
    // its longitude.
    PanoramaRotate(CMatrix::RotationFromAngles(-theta, 0.0, 0.0));
    PanoramaRotate(CMatrix::RotationFromAngles(0.0, -phi, 0.0));
}

bool PanoDef::GetImageLocation(int index, double& yaw, double& pitch, double& roll, double& focal,
                               double& fov, double& k1, double& k2, double& k3, double& offx,
                               double& offy) const
{
    if (!PanoDefEditingPlacementDetail::ValidPicture(*this, index))
        return false;
    const CCamera& camera = cameras[static_cast<size_t>(index)];
    CMatrix::ToAngles(camera.R, yaw, pitch, roll);
    if (camera.Model == LensModel_fisheye)
    {
        fov = camera.F;
        // In a fisheye the distance from the centre grows evenly with the angle, so the focal
        // length in pixels is the radius divided by half the field of view. A radius of 1500 at
        // 100 pixels per mm with F = pi gives 3000 / 314.16, about 9.55 mm.
        focal = 2.0 * camera.fisheye_radius / (camera.pixelsPerMm * camera.F);
    }
    else
    {
        // For other lenses F is a length in pixels: half a width of 2000 with F = 2000 gives 2 *
        // atan(1), or 90 degrees.
        fov = 2.0 * std::atan(PanoDefEditingPlacementDetail::HalfWidth(camera) / camera.F);
        focal = camera.F / camera.pixelsPerMm;
    }
    k1 = camera.K1;
    k2 = camera.K2;
    k3 = camera.K3;
    offx = camera.OFFSET_X;
    offy = camera.OFFSET_Y;
    return true;
}

void PanoDef::SetImageLocation(int index, double yaw, double pitch, double roll, double fov)
{
    if (!PanoDefEditingPlacementDetail::ValidPicture(*this, index))
        return;
    CCamera& camera = cameras[static_cast<size_t>(index)];
    camera.R = CMatrix::RotationFromAngles(yaw, pitch, roll);
    if (camera.Model == LensModel_fisheye)
        camera.F = fov;
    else
        camera.F = PanoDefEditingPlacementDetail::HalfWidth(camera) / std::tan(fov / 2.0);
    dirty = true;
}

void PanoDef::SetImageLocation(int index, double yaw, double pitch, double roll, double fov,
                               double k1, double k2, double k3, double offx, double offy)
{
    if (!PanoDefEditingPlacementDetail::ValidPicture(*this, index))
        return;
    // The shorter overload sets the orientation and the focal value and marks the document dirty,
    // so only the lens terms remain to be written.
    SetImageLocation(index, yaw, pitch, roll, fov);
    CCamera& camera = cameras[static_cast<size_t>(index)];
    camera.K1 = k1;
    camera.K2 = k2;
    camera.K3 = k3;
    camera.OFFSET_X = offx;
    camera.OFFSET_Y = offy;
}

void PanoDef::MoveImages(const QVector<int>& indexes, int mode, double x, double y, double dRoll,
                         const QVector<double>& fovs)
{
    using PanoDefEditingPlacementDetail::ValidPicture;
    if (indexes.isEmpty())
        return;
    // The first picture leads the group: the new position or roll is worked out for it, and the
    // others follow with the same turn.
    const int reference = indexes.first();
    if (!ValidPicture(*this, reference))
        return;
    double theta, phi;
    PanoXYtoThetaPhi(x, y, theta, phi);

    CCamera& ref = cameras[static_cast<size_t>(reference)];
    // The old orientation must be saved before ref.R is overwritten below. For a rotation the
    // transpose is the inverse, which is what D needs.
    const CMatrix T = ref.R.Transpose();
    double yaw, pitch, roll;
    CMatrix::ToAngles(ref.R, yaw, pitch, roll);
    switch (mode)
    {
    // Mode 0 points the reference picture at the given panorama position and keeps its roll.
    case 0:
        if (theta == ZProjection::NoSpherePoint || phi == ZProjection::NoSpherePoint)
            return;
        yaw = theta;
        pitch = phi;
        break;
    case 1:
        roll += dRoll;
        break;
    // Mode 2 changes fields of view. The list runs parallel to indexes, and a different length is
    // refused before any camera has been changed.
    case 2:
        if (fovs.size() != indexes.size())
            return;
        break;
    default:
        return;
    }
    ref.R = CMatrix::RotationFromAngles(yaw, pitch, roll);
    // D is the turn that takes the old reference orientation to the new one, since R * R^T * Rnew
    // = Rnew.
    const CMatrix D = T * ref.R;
    for (int k = 0; k < indexes.size(); ++k)
    {
        const int i = indexes[k];
        if (!ValidPicture(*this, i))
            continue;
        CCamera& camera = cameras[static_cast<size_t>(i)];
        // The reference already has its new orientation, so applying D would turn it twice.
        if (i != reference)
            camera.R = camera.R * D;
        // A field of view of 0 means that this picture keeps its own. The angles are read back so
        // that the setter changes only the focal value.
        if (mode == 2 && fovs[k] != 0.0)
        {
            double a, b, c;
            CMatrix::ToAngles(camera.R, a, b, c);
            SetImageLocation(i, a, b, c, fovs[k], camera.K1, camera.K2, camera.K3,
                             camera.OFFSET_X, camera.OFFSET_Y);
        }
    }
    dirty = true;
}

void PanoDef::RTPPanoMove(double xs, double ys, double current_x, double current_y)
{
    double theta0, phi0, theta1, phi1;
    PanoXYtoThetaPhi(xs, ys, theta0, phi0);
    // Written as a negated test so that a NaN longitude is refused as well.
    if (!(theta0 < PanoDefEditingPlacementDetail::kNoDirection))
        return;
    PanoXYtoThetaPhi(current_x, current_y, theta1, phi1);
    if (theta1 == ZProjection::NoSpherePoint || phi1 == ZProjection::NoSpherePoint)
        return;
    // The first factor undoes the orientation looking at the start point and the second applies
    // the one looking at the current point, so what was under the mouse at the start follows it.
    const CMatrix D = CMatrix::RotationFromAngles(theta0, phi0, 0.0).Transpose() *
                      CMatrix::RotationFromAngles(theta1, phi1, 0.0);
    PanoramaRotate(D);
}

void PanoDef::RTPPanoRotate(double xs, double ys, double dangle)
{
    double theta, phi;
    PanoXYtoThetaPhi(xs, ys, theta, phi);
    if (!(theta < PanoDefEditingPlacementDetail::kNoDirection))
        return;
    const CMatrix A = CMatrix::RotationFromAngles(theta, phi, 0.0);
    // The roll is placed between A^T and A, which makes it a turn about the clicked direction
    // instead of the panorama's centre. That direction itself stays in place.
    PanoramaRotate(A.Transpose() * CMatrix::RotationFromAngles(0.0, 0.0, dangle) * A);
}

int PanoDef::GuessUnlinkedPictureCamera()
{
    const int n = static_cast<int>(cameras.size());
    const auto linked = [this](int i) {
        for (size_t j = 0; j < NbPoints.size(); ++j)
        {
            // Both orders of the pair are looked at, with the sizes tested first, because the
            // table may be smaller than the camera list. A picture beyond the table counts as
            // unlinked.
            if (static_cast<size_t>(i) < NbPoints.size() && j < NbPoints[size_t(i)].size() &&
                NbPoints[size_t(i)][j] > 0)
                return true;
            if (static_cast<size_t>(i) < NbPoints[j].size() && NbPoints[j][size_t(i)] > 0)
                return true;
        }
        return false;
    };
    const auto angles = [this](int k) {
        std::array<double, 3> a{};
        CMatrix::ToAngles(cameras[size_t(k)].R, a[0], a[1], a[2]);
        return a;
    };
    // Continues the angular step of the two given neighbours (no wrapping).
    const auto extrapolate = [&](int target, int near, int far) {
        const std::array<double, 3> a = angles(near), b = angles(far);
        CCamera& camera = cameras[size_t(target)];
        // With yaws of 0.2 for the far and 0.4 for the near neighbour, the target gets 2 * 0.4 -
        // 0.2 = 0.6.
        camera.R = CMatrix::RotationFromAngles(2 * a[0] - b[0], 2 * a[1] - b[1], 2 * a[2] - b[2]);
        camera.Update(0);
    };

    int placed = 0;
    int i = 0;
    while (i < n)
    {
        if (linked(i))
        {
            ++i;
            continue;
        }
        // Pictures i to j - 1 form one run without links, and j is the next linked picture or n.
        int j = i + 1;
        while (j < n && !linked(j))
            ++j;
        // No picture is linked at all, so there is no placement to continue from.
        if (j == n && i == 0)
            break;
        // The run is filled from both ends towards the middle, so that guesses build on guesses as
        // little as possible. With six pictures and a run of 2 and 3, picture 2 follows from 1 and
        // 0, and picture 3 from 4 and 5.
        int front = i, back = j;
        for (;;)
        {
            bool stepped = false;
            if (front >= 2)
            {
                extrapolate(front, front - 1, front - 2);
                ++placed;
                ++front;
                stepped = true;
                if (front >= back)
                    break;
                // Fewer than two pictures follow the gap, so the back end cannot step and the
                // front fills the rest alone.
                if (back >= n - 1)
                    continue;
            }
            // The back step reads the pictures at back and back + 1, so both must exist.
            if (back <= n - 2)
            {
                extrapolate(back - 1, back, back + 1);
                ++placed;
                --back;
                stepped = true;
                if (front >= back)
                    break;
            }
            // Neither side has two neighbours, as with two pictures where only the first is
            // linked. The run keeps its orientations, and leaving here prevents an endless loop.
            if (!stepped)
                break;
        }
        i = j + 1;
    }
    return placed;
}
