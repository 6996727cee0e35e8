#include "kernel/optim/CameraParameters.h"

namespace CameraConditioning
{
double ClampFocal(int lensModel, double v)
{
    // Strict tests: a NaN passes through and shows up in the caller's finiteness test.
    if (lensModel == LensModel_standard)
        return v < 100.0 ? 100.0 : v;
    if (lensModel == LensModel_fisheye)
    {
        const double lo = 2.0943951023931953; // 120 degrees
        const double hi = 3.839724354387525;  // 220 degrees
        if (v < lo)
            return lo;
        if (v > hi)
            return hi;
    }
    return v;
}

double ClampDistortion(int lensModel, double v)
{
    double limit;
    if (lensModel == LensModel_standard)
        limit = static_cast<double>(0.3f);
    else if (lensModel == LensModel_fisheye)
        limit = static_cast<double>(0.9f);
    else
        return v;
    if (v < -limit)
        return -limit;
    if (v > limit)
        return limit;
    return v;
}
} // namespace CameraConditioning

namespace CameraParametersDetail
{
int DistortionEntries(int model)
{
    return ((model & OptimUnknowns::K1) ? 1 : 0) + ((model & OptimUnknowns::K2) ? 1 : 0)
           + ((model & OptimUnknowns::K3) ? 1 : 0) + ((model & OptimUnknowns::Offsets) ? 2 : 0);
}

// Distortion entries of one camera, in vector order.
int PackDistortion(const CCamera& c, int model, double* out)
{
    int i = 0;
    if (model & OptimUnknowns::K1)
        out[i++] = c.K1 * CameraConditioning::Distortion;
    if (model & OptimUnknowns::K2)
        out[i++] = c.K2 * CameraConditioning::Distortion;
    if (model & OptimUnknowns::K3)
        out[i++] = c.K3 * CameraConditioning::Distortion;
    if (model & OptimUnknowns::Offsets)
    {
        out[i++] = c.OFFSET_X * CameraConditioning::Offset;
        out[i++] = c.OFFSET_Y * CameraConditioning::Offset;
    }
    return i;
}

int UnpackDistortion(CCamera& c, int model, const double* in)
{
    int i = 0;
    if (model & OptimUnknowns::K1)
        c.K1 = CameraConditioning::ClampDistortion(c.Model, in[i++] / CameraConditioning::Distortion);
    if (model & OptimUnknowns::K2)
        c.K2 = CameraConditioning::ClampDistortion(c.Model, in[i++] / CameraConditioning::Distortion);
    if (model & OptimUnknowns::K3)
        c.K3 = CameraConditioning::ClampDistortion(c.Model, in[i++] / CameraConditioning::Distortion);
    if (model & OptimUnknowns::Offsets)
    {
        c.OFFSET_X = in[i++] / CameraConditioning::Offset;
        c.OFFSET_Y = in[i++] / CameraConditioning::Offset;
    }
    return i;
}

// Block of one camera (steps shared by the whole and the one-camera unpacking).
void UnpackBlock(CCamera& c, bool keepOrientation, const OptimUnknowns& u, const double* block)
{
    const bool withH = (u.model & OptimUnknowns::MatrixH) != 0;
    int i = 0;
    if (!withH)
    {
        if (!keepOrientation)
            c.R = CMatrix::RotationFromComponents(block[0], block[1], block[2]);
        i = 3;
        if (!u.sharedFocal)
        {
            c.F = CameraConditioning::ClampFocal(c.Model, block[3] / CameraConditioning::FocalFactor(c.Model));
            i = 4;
        }
    }
    if (!u.sharedDistortion)
        i += UnpackDistortion(c, u.model, block + i);
    if (withH)
    {
        if (!keepOrientation)
        {
            c.H.Resize(3, 3);
            for (int r = 0; r < 3; ++r)
                for (int col = 0; col < 3; ++col)
                    MatrixElementAt(c.H, r, col) = block[i + r * 3 + col] / CameraConditioning::MatrixH;
        }
        i += 9;
    }
}
} // namespace CameraParametersDetail

void PackCameraParameters(std::vector<CCamera>& cameras, const std::vector<int>& pictures,
                          const std::vector<int>& fixedPictures, int& count,
                          std::vector<double>& x, OptimUnknowns& u)
{
    const int n = static_cast<int>(pictures.size());
    const bool withH = (u.model & OptimUnknowns::MatrixH) != 0;
    const int s = CameraParametersDetail::DistortionEntries(u.model);
    if (withH)
    {
        u.perCamera = 9;
        u.sharedCount = 0;
    }
    else if (u.sharedFocal)
    {
        u.perCamera = 3;
        u.sharedCount = 1;
    }
    else
    {
        u.perCamera = 4;
        u.sharedCount = 0;
    }
    if (u.sharedDistortion)
        u.sharedCount += s;
    else
        u.perCamera += s;
    u.fixFirst = fixedPictures.empty() ? 1 : 0;
    count = u.perCamera * n + u.sharedCount;
    x.assign(static_cast<size_t>(count), 0.0);

    for (int k = 0; k < n; ++k)
    {
        const CCamera& c = cameras[static_cast<size_t>(pictures[static_cast<size_t>(k)])];
        double* b = x.data() + static_cast<size_t>(k) * static_cast<size_t>(u.perCamera);
        int i = 0;
        if (!withH)
        {
            CMatrix::ToRotationVector(c.R, b[0], b[1], b[2]);
            i = 3;
            if (!u.sharedFocal)
                b[i++] = c.F * CameraConditioning::FocalFactor(c.Model);
        }
        if (!u.sharedDistortion)
            i += CameraParametersDetail::PackDistortion(c, u.model, b + i);
        if (withH)
            for (int r = 0; r < 3; ++r)
                for (int col = 0; col < 3; ++col)
                    b[i++] = c.H.Get(r, col) * CameraConditioning::MatrixH;
    }
    if (n > 0)
    {
        const CCamera& c0 = cameras[static_cast<size_t>(pictures[0])];
        double* b = x.data() + static_cast<size_t>(n) * static_cast<size_t>(u.perCamera);
        int j = 0;
        if (u.sharedFocal && !withH)
            b[j++] = c0.F * CameraConditioning::FocalFactor(c0.Model);
        if (u.sharedDistortion)
            CameraParametersDetail::PackDistortion(c0, u.model, b + j);
    }
    for (int k = 0; k < n; ++k)
    {
        CCamera& c = cameras[static_cast<size_t>(pictures[static_cast<size_t>(k)])];
        if (!(u.model & OptimUnknowns::K1))
            c.K1 = 0.0;
        if (!(u.model & OptimUnknowns::K2))
            c.K2 = 0.0;
        if (!(u.model & OptimUnknowns::K3))
            c.K3 = 0.0;
        if (!withH)
        {
            c.H.Resize(3, 3);
            c.H.SetIdentity();
        }
    }
}

void UnpackCameraParameters(std::vector<CCamera>& cameras, const std::vector<int>& pictures,
                            const OptimUnknowns& u, const double* x)
{
    const int n = static_cast<int>(pictures.size());
    for (int k = 0; k < n; ++k)
    {
        CCamera& c = cameras[static_cast<size_t>(pictures[static_cast<size_t>(k)])];
        CameraParametersDetail::UnpackBlock(c, k == 0 && u.fixFirst != 0, u,
                                            x + static_cast<size_t>(k) * static_cast<size_t>(u.perCamera));
    }
    const double* shared = x + static_cast<size_t>(n) * static_cast<size_t>(u.perCamera);
    const bool withH = (u.model & OptimUnknowns::MatrixH) != 0;
    for (int k = 0; k < n; ++k)
    {
        CCamera& c = cameras[static_cast<size_t>(pictures[static_cast<size_t>(k)])];
        int j = 0;
        if (u.sharedFocal && !withH)
        {
            c.F = CameraConditioning::ClampFocal(c.Model, shared[0] / CameraConditioning::FocalFactor(c.Model));
            j = 1;
        }
        if (u.sharedDistortion)
            CameraParametersDetail::UnpackDistortion(c, u.model, shared + j);
    }
    for (int k = 0; k < n; ++k)
        cameras[static_cast<size_t>(pictures[static_cast<size_t>(k)])].Update(0);
}

void UnpackOneCameraParameters(std::vector<CCamera>& cameras, int position,
                               const std::vector<int>& pictures, const OptimUnknowns& u,
                               const double* x)
{
    CCamera& c = cameras[static_cast<size_t>(pictures[static_cast<size_t>(position)])];
    CameraParametersDetail::UnpackBlock(c, position == 0 && u.fixFirst != 0, u,
                                        x + static_cast<size_t>(position) * static_cast<size_t>(u.perCamera));
    c.Update(0);
}
