#pragma once
// Camera and lens model of one picture: lens kind, rotation, focal length or
// field of view, radial distortion, optical-centre shift, an optional extra
// matrix H, and the derived values (matrices, optical axis, visibility cosine,
// inverse radial table) that keep the per-pixel mappings cheap.
//
// Directions: component 0 points down, 1 right, 2 forward; the direction of
// longitude lon and latitude lat is (-sin lat, sin lon cos lat, cos lon cos lat).
// Pixels: x right, y down, origin at the top-left corner.
//
// After any change of the parameters call Update() before the next mapping.
// The mappings only read the record and may run from many threads at once;
// Update, Refresh, assignment, UpdateDistortionTable and the two point-set
// conversions write it and need the camera to themselves.

#include "ZMath/CMatrix.h"

#include <array>
#include <type_traits>

enum CameraLensModel
{
    LensModel_standard = 0,
    LensModel_fisheye = 1,
    LensModel_equirectangular = 2,
    // Picture definitions also know a flat lens; the camera maps it as a
    // standard (rectilinear) lens.
    LensModel_flat = 3
};

// What InitFromImage reads of a picture, filled by the caller from its picture
// definition: size in pixels, focal length in 35 mm terms (0 when unknown) and
// the fisheye circle in pixels (0 for a new definition).
struct CCameraLensData
{
    int Width = 0;
    int Height = 0;
    double Focal35mm = 0.0;
    double FisheyeRadius = 0.0; // radius of the fisheye image circle
    double FisheyeCoffX = 0.0;  // shift of the circle's centre from the picture centre
    double FisheyeCoffY = 0.0;
};

class CCamera
{
public:
    // Pixel given by SphereToPixel for a direction outside the picture.
    static constexpr double InvisibleMarker = -10000.0;
    // Pixel given by SphereToPixelFast for a direction outside the picture.
    static constexpr double InvisibleFast = -1.0;
    static constexpr int TableSize = 1001;
    // Diagonal of a 36 x 24 mm frame, the reference of 35 mm focal lengths.
    static constexpr double FrameDiagonalMm = 43.266615305567875;

    CCamera();
    CCamera(const CCamera& other);
    CCamera& operator=(const CCamera& other);
    ~CCamera();

    // Rebuilds the derived values; level is the pyramid level of the fast mapping.
    void Update(int level);
    // Update(0), then the fast mapping scales its output by `scale`.
    void Refresh();
    // Refills the inverse radial table when the coefficients or the form changed.
    void UpdateDistortionTable();
    // Bytes charged for one camera in the panorama's memory estimate.
    static int MemorySize() { return 8564; }

    // Sets up a camera for a picture: centre from its size, focal length from its
    // 35 mm focal (50 mm, or π for a fisheye, when unknown). Update is not called.
    void InitFromImage(const CCameraLensData& lens, int lensModel);
    // The same, reading a definition that has the picture's size and focal length
    // and carries the lens values as plain members (the engine's picture definition).
    template <class Def>
        requires requires(const Def& d) {
            d.GetWidth();
            d.GetHeight();
            d.GetFocal35mm();
            d.fisheyeRadius;
            d.fisheyeCoffX;
            d.fisheyeCoffY;
        }
    void InitFromImage(const Def& def, int lensModel)
    {
        CCameraLensData lens;
        lens.Width = def.GetWidth();
        lens.Height = def.GetHeight();
        lens.Focal35mm = def.GetFocal35mm();
        lens.FisheyeRadius = def.fisheyeRadius;
        lens.FisheyeCoffX = def.fisheyeCoffX;
        lens.FisheyeCoffY = def.fisheyeCoffY;
        InitFromImage(lens, lensModel);
    }

    // Direction (lon, lat) to pixel. With test, directions behind the visibility
    // cosine (and, for a fisheye, outside the circle) give the invisible marker.
    void SphereToPixel(double lon, double lat, double& x, double& y, bool test) const;
    // The renderer's variant: always tests, gives (-1, -1) for an invisible
    // direction, and returns coordinates at the pyramid level (or times `scale`
    // after Refresh).
    void SphereToPixelFast(double lon, double lat, double& x, double& y) const;
    // SphereToPixelFast over n directions; one model dispatch for the whole run.
    void SphereToPixelFastBatch(const double* lon, const double* lat, int n, double* x,
                                double* y) const;
    // Standard-model forward mapping of a world direction of any length, without
    // the visibility-cosine test.
    void DirectionToPixel(double d0, double d1, double d2, double& x, double& y) const;

    // Pixel to world direction (not normalised).
    void PixelToDirection(double x, double y, double& p0, double& p1, double& p2) const;
    // Pixel to (lon, lat).
    void PixelToSphere(double x, double y, double& lon, double& lat) const;
    // PixelToSphere over n pixels; one model dispatch for the whole run.
    void PixelToSphereBatch(const double* x, const double* y, int n, double* lon,
                            double* lat) const;
    // PixelToSphere over the pixels (x[i], y) of one row.
    void PixelToSphereRow(const double* x, double y, int n, double* lon, double* lat) const;
    void CenterToSphere(double& lon, double& lat) const;
    // Unit optical axis from the yaw and pitch of R (H not applied).
    void ViewDirection(double& v0, double& v1, double& v2) const;
    // Unit ray in the camera's own frame, ordered (x, y, forward); for the
    // standard model F is read as the full horizontal field of view here.
    void PixelToCameraRay(double x, double y, double& r0, double& r1, double& r2) const;

    bool IsVisible(double lon, double lat) const;
    void ContainsPoles(bool& north, bool& south) const;

    // Point sets are 2 x N: row 0 = y, row 1 = x. Both conversions apply the
    // distortion whether doKX is set or not, and may refill the table.
    void UndistortPoints(CMatrix& points);
    void DistortPoints(CMatrix& points);
    void SubtractCenter(CMatrix& points) const;
    void AddCenter(CMatrix& points) const;

    // Inverse radial table lookup T(rho) for a normalised radius rho >= 0;
    // beyond 1 the last entry is scaled linearly.
    double TableLookup(double rho) const
    {
        const double* t = invRadialTable.data();
        if (!(rho <= 1.0))
            return t[TableSize - 1] * rho;
        const double s = 1000.0 * rho;
        const int j = static_cast<int>(s);
        if (j >= TableSize - 1)
            return t[TableSize - 1];
        const double f = s - j;
        return (1.0 - f) * t[j] + f * t[j + 1];
    }

    int Model;
    CMatrix R;
    double F;
    double radius;
    double cx, cy;
    bool doKX;
    double K1, K2, K3;
    double OFFSET_X, OFFSET_Y;
    bool polynomialForm;
    double fisheye_radius;
    bool useH;
    CMatrix H;
    CMatrix cP;
    CMatrix cPInverse;
    float scale;
    int level;
    double vx, vy, vz;
    double maxcos;
    double pixelsPerMm;
    double tableKey;
    std::array<double, TableSize> invRadialTable;

private:
    void SetDefaults();
    void CopyParameters(const CCamera& other);
    void FillTable();

    // Calls f with std::integral_constant<int, M> of the model group the mappings use
    // (the flat lens and unknown values map as standard): one switch per call or per
    // run of pixels, never per pixel.
    template <typename F>
    decltype(auto) ByModel(F&& f) const
    {
        switch (Model)
        {
        case LensModel_fisheye: return f(std::integral_constant<int, LensModel_fisheye>{});
        case LensModel_equirectangular:
            return f(std::integral_constant<int, LensModel_equirectangular>{});
        default: return f(std::integral_constant<int, LensModel_standard>{});
        }
    }

    template <int M>
    bool ForwardT(double d0, double d1, double d2, bool circleTest, double& x, double& y) const;
    template <int M>
    void InverseT(double x, double y, double& p0, double& p1, double& p2) const;
    template <int M>
    void FastT(double lon, double lat, double& x, double& y) const;
    template <int M>
    void FastDirectionT(double d0, double d1, double d2, double& x, double& y) const;
    template <int M>
    void ToSphereT(double x, double y, double& lon, double& lat) const;
    double LevelFactor() const { return level < 0 ? static_cast<double>(scale) : m_levelFactor; }

    // Row-major copies of cP and cPInverse, read by the per-pixel mappings.
    double m_P[9];
    double m_Pinv[9];
    double m_levelFactor;
    // Coefficients and form the table was built for.
    double m_tableK1, m_tableK2, m_tableK3;
    bool m_tablePolynomial;
};

// Real root of r^3 + p r + q = 0 nearest to -1/p (Cardano with a root choice).
double InvertRadialCubic(double p, double q);
// r with r (1 + K1 r^2 + K2 r^4) = rd.
double InvertRadialK1K2(double rd, double K1, double K2);
// r with r (1 + K1 r^2 + K2 r^4 + K3 r^6) = rd, by bracketing and bisection.
// rd = 0 or NaN gives 0; no root found (non-finite coefficients) gives NaN.
double InvertRadialK1K2K3(double rd, double K1, double K2, double K3);
// A root in [0, 1] of c0 + c1 r + c2 r^2 + c3 r^3 + c4 r^4, or -1.
double FindQuarticRoot(double c0, double c1, double c2, double c3, double c4);
