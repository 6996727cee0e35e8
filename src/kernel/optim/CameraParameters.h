#pragma once
// Flat, conditioned parameter vector of a list of cameras: rotation vector (or the
// 3x3 H), focal, radial coefficients and centre offsets, per camera or shared.
// Packing completes the layout members of the OptimUnknowns record; unpacking clamps
// values into the lens model's range and updates the cameras.

#include "ZMath/CCamera.h"
#include "kernel/optim/OptimTypes.h"

#include <vector>

namespace CameraConditioning
{
// Scale factors that bring the unknowns to comparable magnitudes.
inline constexpr double Focal = static_cast<double>(0.0002f);
inline constexpr double Distortion = 1.0;
inline constexpr double FisheyeFocal = 10.0;
inline constexpr double Offset = static_cast<double>(0.1f);
inline constexpr double MatrixH = 1.0;

// Factor of the focal for a lens model.
inline double FocalFactor(int lensModel)
{
    if (lensModel == LensModel_standard)
        return Focal;
    if (lensModel == LensModel_fisheye)
        return FisheyeFocal;
    return 1.0;
}
// Range of a focal (pixels or field of view) and of a radial coefficient.
double ClampFocal(int lensModel, double v);
double ClampDistortion(int lensModel, double v);
} // namespace CameraConditioning

// Fills fixFirst / perCamera / sharedCount of `u`, sizes and fills `x` (count = its
// length), and resets the coefficients and H that are not unknowns. `pictures` must
// not be empty; fixedPictures is only tested for being empty.
void PackCameraParameters(std::vector<CCamera>& cameras, const std::vector<int>& pictures,
                          const std::vector<int>& fixedPictures, int& count,
                          std::vector<double>& x, OptimUnknowns& u);

// Writes every block and the shared block back into the listed cameras and updates them.
void UnpackCameraParameters(std::vector<CCamera>& cameras, const std::vector<int>& pictures,
                            const OptimUnknowns& u, const double* x);

// Writes the block of list position `position` alone (no shared block) and updates that camera.
void UnpackOneCameraParameters(std::vector<CCamera>& cameras, int position,
                               const std::vector<int>& pictures, const OptimUnknowns& u,
                               const double* x);
