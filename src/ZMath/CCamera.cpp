/*
 * Maps between directions on the sphere and picture pixels, both ways, for a standard lens, a
 * fisheye and an equirectangular picture. Update turns the rotation, H and F into the flat
 * matrices, the visibility cone and the level factor; the const mappings read these, so Update or
 * Refresh has to run after a parameter changes. Public mappings pick the model through ByModel and
 * run its ForwardT or InverseT, and forward ones write a marker for an invisible direction. For
 * the standard lens, one direction of the radial distortion is a formula and the other a table
 * filled by the root finders at the top.
 */
#include "ZMath/CCamera.h"

#include "ZMath/Rotation.h"
#include "ZMath/WM4/Wm4Polynomial1.h"
#include "ZMath/WM4/Wm4PolynomialRoots.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

namespace CCameraDetail
{
constexpr double HalfPi = std::numbers::pi / 2.0;

// Zero counts as positive, so the result is never 0; the bracketing and the angle formulas rely on
// that.
inline double Sgn(double t) { return t < 0.0 ? -1.0 : 1.0; }

// The direction at a longitude on a latitude whose sine and cosine are given.
inline void DirectionOnLatitude(double lon, double sl, double cl, double& d0, double& d1, double& d2)
{
    // Component 0 points down, 1 to the right and 2 ahead: latitude +90 degrees is (-1, 0, 0), and
    // longitude and latitude 0 give (0, 0, 1). Component 0 therefore goes with pixel y and
    // component 1 with pixel x throughout.
    d0 = -sl;
    d1 = std::sin(lon) * cl;
    d2 = std::cos(lon) * cl;
}

inline void Direction(double lon, double lat, double& d0, double& d1, double& d2)
{
    DirectionOnLatitude(lon, std::sin(lat), std::cos(lat), d0, d1, d2);
}

inline void Mul(const double* m, double a, double b, double c, double& r0, double& r1,
                double& r2)
{
    // The matrix is stored row by row, as Update fills m_P and m_Pinv.
    r0 = m[0] * a + m[1] * b + m[2] * c;
    r1 = m[3] * a + m[4] * b + m[5] * c;
    r2 = m[6] * a + m[7] * b + m[8] * c;
}

// Longitude and latitude of a vector; at the poles the longitude is 0.
inline void Angles(double p0, double p1, double p2, double& lon, double& lat)
{
    const double n = std::sqrt(p0 * p0 + p1 * p1 + p2 * p2);
    const double u0 = p0 / n, u1 = p1 / n, u2 = p2 / n;
    // Rounding may lift the length just above 1, where acos would give NaN.
    const double h = std::min(1.0, std::sqrt(u1 * u1 + u2 * u2));
    // Undoes d0 = -sin(lat), hence the minus: (-0.5, 0, 0.866) has h = 0.866 and comes out as +30
    // degrees.
    lat = -Sgn(u0) * std::acos(h);
    lon = h > 0.0 ? Sgn(u1) * std::acos(u2 / h) : 0.0;
}

// Model groups of the mappings: the flat lens and unknown values map as standard.
inline int MappingModel(int model)
{
    return model == LensModel_fisheye || model == LensModel_equirectangular ? model
                                                                             : LensModel_standard;
}

// Stops of the bracketing search: at most this many widening steps (the bracket
// then spans about ±100 |rd|) and this many halvings.
constexpr int MaxBracketSteps = 1000;
constexpr int MaxBisections = 4096;
// Both constants are floats widened to double, so they are not the doubles 1e-7 and 0.1. Changing
// them moves the brackets and the last digits of the roots.
const double BisectTolerance = static_cast<double>(1e-7f);
const double BracketStep = static_cast<double>(0.1f);
} // namespace CCameraDetail

// ---------------------------------------------------------------------------
// Root finders

double InvertRadialCubic(double p, double q)
{
    // Solves r^3 + p r + q = 0. With p = 1 / K1 and q = -rd / K1 this is r (1 + K1 r^2) = rd, the
    // one-coefficient distortion. The sign of delta tells one real root from three.
    const double c = -q / 2.0;
    const double k = p / 3.0;
    const double delta = k * k * k + c * c;
    double re[3], im[3] = {0.0, 0.0, 0.0};
    if (q != 0.0 && delta > 0.0)
    {
        // Cardano's formula: u and v are tied by u * v = -k, so one cube root is enough. The other
        // two roots are a complex pair, marked by im so that the choice below skips them.
        const double s = std::sqrt(delta) + c;
        const double u = std::cbrt(s);
        const double v = -k / u;
        re[0] = u + v;
        re[1] = re[2] = -(u + v) / 2.0;
        im[1] = (u - v) * 0.8660254037844386;
        im[2] = -im[1];
    }
    else if (q != 0.0)
    {
        // Three real roots in trigonometric form. c * c - delta equals -k^3, so m is sqrt(-k) and
        // re[0] comes to 2 m cos(theta / 3); the three roots add up to 0.
        const double theta = std::atan2(std::sqrt(-delta), c);
        const double m = std::pow(c * c - delta, 1.0 / 6.0);
        const double ct = std::cos(theta / 3.0), st = std::sin(theta / 3.0);
        re[0] = m * ct - k * ct / m;
        re[1] = -(re[0] + 1.7320508075688772 * (m * st - k * st / m)) / 2.0;
        re[2] = -re[0] - re[1];
    }
    else
    {
        // Without a constant term r = 0 is a root, and the others are the square roots of -p, real
        // or imaginary.
        re[0] = 0.0;
        if (p <= 0.0)
        {
            re[1] = std::sqrt(-p);
            re[2] = -re[1];
        }
        else
        {
            re[1] = re[2] = 0.0;
            im[1] = std::sqrt(p);
            im[2] = -im[1];
        }
    }
    // The real root nearest to -1/p.
    const double target = -1.0 / p;
    // For K1 = -0.1 and rd = 0.5 the roots are about 0.513, 2.874 and -3.388, and the target is
    // 0.1, so 0.513 is taken. With no real root within a million of the target, or with NaN, the
    // result is 0.
    double best = 0.0, bestDist = 1000000.0;
    if (std::fabs(re[0] - target) < 1000000.0)
    {
        best = re[0];
        bestDist = std::fabs(re[0] - target);
    }
    for (int i = 1; i < 3; ++i)
        if (im[i] == 0.0 && std::fabs(re[i] - target) < bestDist)
        {
            best = re[i];
            bestDist = std::fabs(re[i] - target);
        }
    return best;
}

// Finds r with r (1 + K1 r^2 + K2 r^4 + K3 r^6) = rd by widening a bracket around rd and halving
// it. The result is NaN for input that is not finite and when no sign change is found; a NaN rd
// gives 0.
double InvertRadialK1K2K3(double rd, double K1, double K2, double K3)
{
    // The root of r (1 + ...) = 0 is 0; the bracket below cannot widen around it.
    if (rd == 0.0 || std::isnan(rd))
        return 0.0;
    if (!std::isfinite(rd) || !std::isfinite(K1) || !std::isfinite(K2) || !std::isfinite(K3))
        return std::numeric_limits<double>::quiet_NaN();

    auto G = [=](double r) {
        const double r2 = r * r;
        return r * (1.0 + K1 * r2 + K2 * r2 * r2 + K3 * r2 * r2 * r2) - rd;
    };
    // The bracket grows on both sides by a tenth of |rd| per step. For rd = 1 and K1 = 0.1 the
    // first one, 0.9 to 1.1, already encloses the root near 0.9217.
    const double ard = std::fabs(rd);
    double t = 0.0, lo = rd, hi = rd;
    bool bracketed = false;
    for (int i = 0; i < CCameraDetail::MaxBracketSteps && !bracketed; ++i)
    {
        t += CCameraDetail::BracketStep;
        lo = rd - t * ard;
        hi = rd + t * ard;
        bracketed = CCameraDetail::Sgn(G(hi)) != CCameraDetail::Sgn(G(lo));
    }
    if (!bracketed)
        return std::numeric_limits<double>::quiet_NaN();

    const double mid = (hi + lo) / 2.0;
    if (std::fabs(hi - lo) < CCameraDetail::BisectTolerance)
        return mid;
    double a, b;
    // From here on a keeps the sign G has at hi, and b the sign at lo. The halving below replaces
    // whichever end shares the midpoint's sign, so the root stays between them.
    if (CCameraDetail::Sgn(G(mid)) == CCameraDetail::Sgn(G(hi)))
    {
        a = mid;
        b = lo;
    }
    else
    {
        a = hi;
        b = mid;
    }
    double m = (a + b) / 2.0;
    for (int i = 0; i < CCameraDetail::MaxBisections; ++i)
    {
        m = (a + b) / 2.0;
        // Large roots cannot reach the absolute tolerance: stop when the two ends
        // are neighbouring doubles.
        if (std::fabs(a - b) < CCameraDetail::BisectTolerance || m == a || m == b)
            return m;
        if (CCameraDetail::Sgn(G(m)) == CCameraDetail::Sgn(G(a)))
            a = m;
        else
            b = m;
    }
    return m;
}

// Takes the cheapest solver that fits. The test for K1 = 0 has to come before the cubic, whose
// coefficients divide by K1.
double InvertRadialK1K2(double rd, double K1, double K2)
{
    if (K2 != 0.0)
        return InvertRadialK1K2K3(rd, K1, K2, 0.0);
    if (K1 == 0.0)
        return rd;
    return InvertRadialCubic(1.0 / K1, -rd / K1);
}

// Coefficients run from the constant term upwards. Only roots from 0 to 1 are looked for, and -1
// reports that there is none.
double FindQuarticRoot(double c0, double c1, double c2, double c3, double c4)
{
    Polynomial1 poly(4);
    poly[0] = c0;
    poly[1] = c1;
    poly[2] = c2;
    poly[3] = c3;
    poly[4] = c4;
    PolynomialRoots roots(1e-6);
    if (roots.FindInInterval(poly, 0.0, 1.0, 5))
        return roots.GetRoot(0);
    return -1.0;
}

// ---------------------------------------------------------------------------
// Record

CCamera::CCamera() { SetDefaults(); }

CCamera::CCamera(const CCamera& other)
{
    SetDefaults();
    CopyParameters(other);
}

CCamera& CCamera::operator=(const CCamera& other)
{
    if (this != &other)
        CopyParameters(other);
    return *this;
}

CCamera::~CCamera() = default;

// Leaves the matrices at identity and does not call Update. F starts at 0 and Update divides by
// it, so F must be set first.
void CCamera::SetDefaults()
{
    Model = LensModel_standard;
    R.Resize(3, 3);
    R.SetIdentity();
    F = 0.0;
    radius = 1.0;
    cx = cy = 0.0;
    doKX = true;
    K1 = K2 = K3 = 0.0;
    OFFSET_X = OFFSET_Y = 0.0;
    polynomialForm = false;
    fisheye_radius = 1000.0;
    useH = true;
    H.Resize(3, 3);
    H.SetIdentity();
    cP.Resize(3, 3);
    cP.SetIdentity();
    cPInverse.Resize(3, 3);
    cPInverse.SetIdentity();
    scale = 1.0f;
    level = 0;
    vx = vy = 0.0;
    vz = 1.0;
    maxcos = -1.0;
    pixelsPerMm = 0.0;
    for (int i = 0; i < 9; ++i)
        m_P[i] = m_Pinv[i] = (i % 4 == 0) ? 1.0 : 0.0;
    m_levelFactor = 1.0;
    tableKey = 1.0;
    FillTable();
}

// Copies the parameters and recomputes what follows from them. The copy ends at level 0, whatever
// level the source was at.
void CCamera::CopyParameters(const CCamera& o)
{
    Model = o.Model;
    R = o.R;
    F = o.F;
    radius = o.radius;
    cx = o.cx;
    cy = o.cy;
    doKX = o.doKX;
    K1 = o.K1;
    K2 = o.K2;
    K3 = o.K3;
    OFFSET_X = o.OFFSET_X;
    OFFSET_Y = o.OFFSET_Y;
    polynomialForm = o.polynomialForm;
    fisheye_radius = o.fisheye_radius;
    useH = o.useH;
    H = o.H;
    pixelsPerMm = o.pixelsPerMm;
    scale = o.scale;
    // The table is rebuilt rather than copied.
    FillTable();
    Update(0);
}

// Entry i holds the solution r for a radius of i / 1000, in units of the field radius. In the
// normal form it leads from the distorted radius back to the undistorted one; in the polynomial
// form the formula itself undistorts, so the table serves the opposite way, in ForwardT and
// DistortPoints.
void CCamera::FillTable()
{
    double* t = invRadialTable.data();
    t[0] = 0.0;
    const double a = K1, b = K2, c = K3;
    for (int i = 1; i < TableSize; ++i)
    {
        const double rd = i / 1000.0;
        if (polynomialForm)
        {
            if (a == 0.0 && b == 0.0 && c == 0.0)
                t[i] = rd;
            else
                t[i] = FindQuarticRoot(-rd, 1.0 - a - b - c, c, b, a);
        }
        else if (K1 != 0.0 && K2 == 0.0 && K3 == 0.0)
            t[i] = InvertRadialCubic(1.0 / K1, -rd / K1);
        else if (K1 == 0.0 && K2 == 0.0 && K3 == 0.0)
            t[i] = rd;
        else
            t[i] = InvertRadialK1K2K3(rd, K1, K2, K3);
    }
    tableKey = K1 + K2 + K3;
    m_tableK1 = K1;
    m_tableK2 = K2;
    m_tableK3 = K3;
    m_tablePolynomial = polynomialForm;
}

void CCamera::UpdateDistortionTable()
{
    // Keyed on every coefficient and the form: two coefficient sets with the same
    // sum need different tables.
    if (m_tableK1 != K1 || m_tableK2 != K2 || m_tableK3 != K3
        || m_tablePolynomial != polynomialForm || tableKey != K1 + K2 + K3)
        FillTable();
}

// The order matters: the standard model's cone is found by sending the picture corners through
// InverseT, which needs the new m_Pinv and an up-to-date table.
void CCamera::Update(int lvl)
{
    CMatrix Kinv(3, 3);
    MatrixElementAt(Kinv, 0, 0) = 1.0 / F;
    MatrixElementAt(Kinv, 1, 1) = 1.0 / F;
    MatrixElementAt(Kinv, 2, 2) = 1.0;
    // R is a rotation, so its transpose is its inverse. Each cPInverse below is the product for cP
    // with the factors inverted and in reverse order.
    const CMatrix Rt = R.Transpose();
    const CMatrix Hinv = CMatrix::Inverse3x3(H);

    const int mm = CCameraDetail::MappingModel(Model);
    // Only the standard lens puts F into the matrix, as a scale from tangents to pixels. For the
    // fisheye F is the angle of the whole field, and ForwardT applies it.
    if (mm == LensModel_fisheye)
    {
        if (useH)
        {
            cP = H * R;
            cPInverse = Rt * Hinv;
        }
        else
        {
            cP = R;
            cPInverse = Rt;
        }
    }
    else if (mm == LensModel_equirectangular)
    {
        cP = R;
        cPInverse = Rt;
    }
    else
    {
        CMatrix K(3, 3);
        MatrixElementAt(K, 0, 0) = F;
        MatrixElementAt(K, 1, 1) = F;
        MatrixElementAt(K, 2, 2) = 1.0;
        if (useH)
        {
            cP = K * H * R;
            cPInverse = Rt * Hinv * Kinv;
        }
        else
        {
            cP = K * R;
            cPInverse = Rt * Kinv;
        }
    }
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
        {
            m_P[r * 3 + c] = cP.Get(r, c);
            m_Pinv[r * 3 + c] = cPInverse.Get(r, c);
        }

    level = lvl;
    // Each level halves the picture: level 3 gives 0.125. A negative level means full size.
    m_levelFactor = lvl >= 0 ? std::ldexp(1.0, -lvl) : 1.0;

    if (mm == LensModel_standard)
        UpdateDistortionTable();

    double yaw, pitch, roll;
    CMatrix::ToAngles(R, yaw, pitch, roll);
    // The direction on the sphere at longitude yaw and latitude pitch. With useH the inverse of H
    // is applied, and (vx, vy, vz) becomes the axis of the visibility test.
    const double a0 = -std::sin(pitch);
    const double a1 = std::sin(yaw) * std::cos(pitch);
    const double a2 = std::cos(yaw) * std::cos(pitch);
    if (useH)
    {
        vx = Hinv.Get(0, 0) * a0 + Hinv.Get(0, 1) * a1 + Hinv.Get(0, 2) * a2;
        vy = Hinv.Get(1, 0) * a0 + Hinv.Get(1, 1) * a1 + Hinv.Get(1, 2) * a2;
        vz = Hinv.Get(2, 0) * a0 + Hinv.Get(2, 1) * a1 + Hinv.Get(2, 2) * a2;
    }
    else
    {
        vx = a0;
        vy = a1;
        vz = a2;
    }

    if (mm == LensModel_fisheye)
    {
        // Nothing up to 95.7 degrees off the axis is cut; a wider lens (up to 360
        // degrees) sees to the edge of its circle, half its field, where the circle
        // test takes over.
        maxcos = static_cast<double>(-0.1f);
        // A field of 220 degrees has half = 110 degrees, past the default cut, so maxcos becomes
        // about -0.342. The 1e-9 keeps rounding from losing the edge itself, and -1.1 lies below
        // any cosine, so a full 360 degrees is not cut at all.
        const double half = F / 2.0;
        if (half > std::acos(maxcos) && half <= std::numbers::pi)
            maxcos = half < std::numbers::pi ? std::cos(half) - 1e-9 : static_cast<double>(-1.1f);
    }
    else if (mm == LensModel_equirectangular)
        maxcos = static_cast<double>(-1.1f);
    else
    {
        // Ends at the smallest cosine of the four corners, which makes the cone reach the corner
        // farthest from the axis.
        maxcos = 1.0;
        const double corners[4][2] = {{0.0, 0.0}, {2 * cx, 0.0}, {2 * cx, 2 * cy}, {0.0, 2 * cy}};
        for (const auto& c : corners)
        {
            double u0, u1, u2;
            InverseT<LensModel_standard>(c[0], c[1], u0, u1, u2);
            const double cosang = (vx * u0 + vy * u1 + vz * u2)
                                  / std::sqrt(u0 * u0 + u1 * u1 + u2 * u2);
            // A corner without a direction (F = nan) leaves a threshold that no
            // direction passes.
            if (!(cosang >= maxcos))
                maxcos = cosang;
        }
    }
}

void CCamera::Refresh()
{
    // Update(0) leaves the level factor at 1, the value a negative level has as well, so setting
    // level alone keeps the two consistent.
    Update(0);
    level = -1;
}

// Replaces all earlier settings through SetDefaults and does not call Update; the matrices stay at
// identity until the caller does.
void CCamera::InitFromImage(const CCameraLensData& lens, int lensModel)
{
    SetDefaults();
    Model = lensModel;
    const int width = lens.Width;
    const int height = lens.Height;
    // Integer division: a width of 4001 gives cx = 2000.
    cx = width / 2;
    cy = height / 2;
    doKX = true;
    const double w = width, h = height;
    const double diagonal = std::sqrt(w * w + h * h);
    const double f = lens.Focal35mm;
    if (lensModel == LensModel_fisheye)
    {
        pixelsPerMm = diagonal / FrameDiagonalMm;
        OFFSET_X = lens.FisheyeCoffX;
        OFFSET_Y = lens.FisheyeCoffY;
        fisheye_radius = lens.FisheyeRadius;
        // Circle diameter in millimetres over focal length is the field angle in radians: 24 mm at
        // f = 8 mm gives 3, about 172 degrees. Without a focal length a half sphere is assumed.
        F = f != 0.0 ? 2.0 * lens.FisheyeRadius / pixelsPerMm / f : std::numbers::pi;
    }
    else
    {
        // Half the diagonal, so the picture corners lie at about rho = 1.
        radius = diagonal / 2.0;
        F = f != 0.0 ? f : 50.0;
    }
}

// ---------------------------------------------------------------------------
// Per-model mappings

// Direction to pixel relative to the picture origin. Returns false for an
// invisible direction (standard: radius or factor rejection; fisheye: circle,
// when circleTest).
template <int M>
inline bool CCamera::ForwardT(double d0, double d1, double d2, bool circleTest, double& x,
                              double& y) const
{
    double p0, p1, p2;
    CCameraDetail::Mul(m_P, d0, d1, d2, p0, p1, p2);
    if constexpr (M == LensModel_standard)
    {
        // The sign of p2 is not examined, so opposite directions give the same pixel. Callers that
        // need the rear cut off test the cone first; DirectionToPixel does not.
        double xu = p1 / p2, yu = p0 / p2;
        if (doKX)
        {
            const double rho = std::sqrt(xu * xu + yu * yu) / radius;
            // Written so that a value that is not a number (a camera read with F = nan,
            // say) is rejected too instead of reaching the renderer as a pixel.
            if (!(rho <= 2.0))
                return false;
            // In the centre the factor would be 0 / 0, and the point stays where it is anyway.
            if (rho != 0.0)
            {
                double s;
                if (polynomialForm)
                    s = TableLookup(rho) / rho;
                else
                {
                    // A negative factor would throw the point to the other side of the centre: K1
                    // = -0.3 at rho = 2 gives 1 - 1.2 = -0.2, which is rejected.
                    const double r2 = rho * rho;
                    s = (K2 == 0.0 && K3 == 0.0) ? 1.0 + K1 * r2
                                                 : 1.0 + K1 * r2 + K2 * r2 * r2 + K3 * r2 * r2 * r2;
                    if (!(s >= 0.0))
                        return false;
                }
                xu *= s;
                yu *= s;
            }
        }
        x = xu + cx + OFFSET_X;
        y = yu + cy + OFFSET_Y;
        return true;
    }
    else if constexpr (M == LensModel_fisheye)
    {
        const double n = std::sqrt(p0 * p0 + p1 * p1 + p2 * p2);
        const double theta = std::acos(std::clamp(p2 / n, -1.0, 1.0));
        // w is 1 at the edge of the field. Dividing by the sum of the coefficients keeps that edge
        // on the circle whatever they are. With F = pi, K1 = 0.2 and theta = 45 degrees, w = 0.5
        // and rf = 0.5 * 1.05 / 1.2 = 0.4375 of the circle's radius.
        const double w = 2.0 * theta / F;
        double rf = fisheye_radius * w;
        if (doKX)
        {
            const double w2 = w * w;
            rf *= (1.0 + K1 * w2 + K2 * w2 * w2 + K3 * w2 * w2 * w2) / (1.0 + K1 + K2 + K3);
        }
        // On the axis there is no sideways direction to divide out, so the point stays at the
        // centre.
        const double q = std::sqrt(p0 * p0 + p1 * p1);
        double dx = 0.0, dy = 0.0;
        if (q > 0.0)
        {
            dx = p1 / q * rf;
            dy = p0 / q * rf;
        }
        x = cx + OFFSET_X + dx;
        y = cy + OFFSET_Y + dy;
        if (circleTest)
        {
            const double ex = x - cx - OFFSET_X, ey = y - cy - OFFSET_Y;
            if (!(ex * ex + ey * ey <= fisheye_radius * fisheye_radius))
                return false;
        }
        return true;
    }
    else
    {
        const double n = std::sqrt(p0 * p0 + p1 * p1 + p2 * p2);
        const double u0 = p0 / n, u1 = p1 / n, u2 = p2 / n;
        const double h = std::min(1.0, std::sqrt(u1 * u1 + u2 * u2));
        const double lon = h > 0.0 ? CCameraDetail::Sgn(u1) * std::acos(u2 / h) : 0.0;
        // Longitude 0 falls on cx, and -pi to pi spans 0 to 2 * cx. Latitude +90 degrees is row 0
        // and the equator is cy. The offsets play no part in this model.
        x = (lon + std::numbers::pi) * cx / std::numbers::pi;
        y = (CCameraDetail::HalfPi + CCameraDetail::Sgn(u0) * std::acos(h)) * 2.0 * cy / std::numbers::pi;
        return true;
    }
}

template <int M>
inline void CCamera::InverseT(double x, double y, double& p0, double& p1, double& p2) const
{
    if constexpr (M == LensModel_standard)
    {
        // Runs ForwardT backwards: centre off, distortion undone, then the inverse matrix. The
        // vector is not of unit length.
        double xp = x - cx - OFFSET_X, yp = y - cy - OFFSET_Y;
        if (doKX)
        {
            const double rho = std::sqrt(xp * xp + yp * yp) / radius;
            if (rho != 0.0)
            {
                // The mirror of ForwardT: here the polynomial form has the direct formula and the
                // normal form reads the table. The table cannot be refreshed in a const method, so
                // Update must have done it.
                double s;
                if (polynomialForm)
                {
                    const double d = 1.0 - K1 - K2 - K3;
                    s = ((K1 * rho + K2) * rho + K3) * rho + d;
                }
                else
                    s = TableLookup(rho) / rho;
                xp *= s;
                yp *= s;
            }
        }
        // y goes in before x, because component 0 is the vertical one.
        CCameraDetail::Mul(m_Pinv, yp, xp, 1.0, p0, p1, p2);
    }
    else if constexpr (M == LensModel_fisheye)
    {
        const double xp = x - cx - OFFSET_X, yp = y - cy - OFFSET_Y;
        const double r = std::sqrt(xp * xp + yp * yp);
        double z = 1.0;
        if (r != 0.0)
        {
            const double linear = F * r / (2.0 * fisheye_radius);
            double theta = linear;
            if (doKX)
            {
                // The sum of the coefficients undoes the division in ForwardT. For the pixel at
                // 0.4375 of the radius with K1 = 0.2, it solves w (1 + 0.2 w^2) = 0.525 and gets
                // back w = 0.5. Without K3 the shorter solvers are used.
                double w;
                if (K3 != 0.0)
                    w = InvertRadialK1K2K3((1.0 + K1 + K2 + K3) * r / fisheye_radius, K1, K2, K3);
                else
                    w = InvertRadialK1K2((1.0 + K1 + K2) * r / fisheye_radius, K1, K2);
                theta = F * w / 2.0;
                // A negative angle, or none at all, falls back to the undistorted one.
                if (!(theta >= 0.0))
                    theta = linear;
            }
            // Chooses the depth that puts (yp, xp, z) at the angle theta from the axis. Beyond 90
            // degrees tan is negative and the vector points backwards, as a wide fisheye needs.
            z = theta == 0.0 ? 1.0 : r / std::tan(theta);
        }
        CCameraDetail::Mul(m_Pinv, yp, xp, z, p0, p1, p2);
    }
    else
    {
        const double lat = CCameraDetail::HalfPi - y * CCameraDetail::HalfPi / cy;
        const double lon = x * std::numbers::pi / cx - std::numbers::pi;
        double d0, d1, d2;
        CCameraDetail::Direction(lon, lat, d0, d1, d2);
        CCameraDetail::Mul(m_Pinv, d0, d1, d2, p0, p1, p2);
    }
}

template <int M>
inline void CCamera::FastT(double lon, double lat, double& x, double& y) const
{
    double d0, d1, d2;
    CCameraDetail::Direction(lon, lat, d0, d1, d2);
    FastDirectionT<M>(d0, d1, d2, x, y);
}

// The cone test comes first because it costs one dot product and spares the full mapping. The
// marker is written unscaled; only visible pixels are brought to the level's size.
template <int M>
inline void CCamera::FastDirectionT(double d0, double d1, double d2, double& x, double& y) const
{
    // Also rejects a direction that is not a number.
    if (!(vx * d0 + vy * d1 + vz * d2 >= maxcos) || !ForwardT<M>(d0, d1, d2, true, x, y))
    {
        x = y = InvisibleFast;
        return;
    }
    const double f = LevelFactor();
    x *= f;
    y *= f;
}

template <int M>
inline void CCamera::ToSphereT(double x, double y, double& lon, double& lat) const
{
    double p0, p1, p2;
    InverseT<M>(x, y, p0, p1, p2);
    CCameraDetail::Angles(p0, p1, p2, lon, lat);
}

// ---------------------------------------------------------------------------
// Public mappings

void CCamera::SphereToPixel(double lon, double lat, double& x, double& y, bool test) const
{
    double d0, d1, d2;
    CCameraDetail::Direction(lon, lat, d0, d1, d2);
    // Without test neither the cone nor the fisheye circle is applied, but the standard lens can
    // still reject a point by its radius or factor.
    if (test && !(vx * d0 + vy * d1 + vz * d2 >= maxcos))
    {
        x = y = InvisibleMarker;
        return;
    }
    const bool visible = ByModel([&](auto m) {
        return ForwardT<decltype(m)::value>(d0, d1, d2, test, x, y);
    });
    if (!visible)
        x = y = InvisibleMarker;
}

void CCamera::SphereToPixelFast(double lon, double lat, double& x, double& y) const
{
    ByModel([&](auto m) { FastT<decltype(m)::value>(lon, lat, x, y); });
}

void CCamera::SphereToPixelFastBatch(const double* lon, const double* lat, int n, double* x,
                                     double* y) const
{
    // A row of a panorama keeps its latitude: its sine and cosine are taken once per run
    // of the same value (compared bit for bit, so the results are those of FastT).
    ByModel([&](auto m) {
        std::uint64_t last = 0;
        double sl = 0.0, cl = 0.0;
        for (int i = 0; i < n; ++i)
        {
            // The test for i == 0 is needed because last starts as the bits of 0.0: a row on the
            // equator would otherwise match and keep cl = 0 instead of 1.
            const std::uint64_t bits = std::bit_cast<std::uint64_t>(lat[i]);
            if (i == 0 || bits != last)
            {
                sl = std::sin(lat[i]);
                cl = std::cos(lat[i]);
                last = bits;
            }
            double d0, d1, d2;
            CCameraDetail::DirectionOnLatitude(lon[i], sl, cl, d0, d1, d2);
            FastDirectionT<decltype(m)::value>(d0, d1, d2, x[i], y[i]);
        }
    });
}

// Uses the standard formula whatever Model says, with the matrix of the last Update. No cone test
// and no level scaling take place.
void CCamera::DirectionToPixel(double d0, double d1, double d2, double& x, double& y) const
{
    if (!ForwardT<LensModel_standard>(d0, d1, d2, false, x, y))
        x = y = InvisibleMarker;
}

void CCamera::PixelToDirection(double x, double y, double& p0, double& p1, double& p2) const
{
    ByModel([&](auto m) { InverseT<decltype(m)::value>(x, y, p0, p1, p2); });
}

void CCamera::PixelToSphere(double x, double y, double& lon, double& lat) const
{
    ByModel([&](auto m) { ToSphereT<decltype(m)::value>(x, y, lon, lat); });
}

void CCamera::PixelToSphereBatch(const double* x, const double* y, int n, double* lon,
                                 double* lat) const
{
    // The model is chosen outside the loop, once for the whole batch.
    ByModel([&](auto m) {
        for (int i = 0; i < n; ++i)
            ToSphereT<decltype(m)::value>(x[i], y[i], lon[i], lat[i]);
    });
}

void CCamera::PixelToSphereRow(const double* x, double y, int n, double* lon, double* lat) const
{
    ByModel([&](auto m) {
        for (int i = 0; i < n; ++i)
            ToSphereT<decltype(m)::value>(x[i], y, lon[i], lat[i]);
    });
}

void CCamera::CenterToSphere(double& lon, double& lat) const
{
    // At this point the standard and fisheye mappings have radius 0, so their distortion has no
    // effect.
    PixelToSphere(cx + OFFSET_X, cy + OFFSET_Y, lon, lat);
}

void CCamera::ViewDirection(double& v0, double& v1, double& v2) const
{
    // Taken from R alone, so with useH it can differ from the axis (vx, vy, vz), which has H taken
    // out.
    double yaw, pitch, roll;
    CMatrix::ToAngles(R, yaw, pitch, roll);
    CCameraDetail::Direction(yaw, pitch, v0, v1, v2);
}

// The ray is relative to the camera: rotation, H and distortion are left out. For the standard
// lens and the fisheye, r0 is horizontal, r1 vertical and r2 ahead, another order than
// PixelToDirection uses.
void CCamera::PixelToCameraRay(double x, double y, double& r0, double& r1, double& r2) const
{
    const double xp = x - cx - OFFSET_X, yp = y - cy - OFFSET_Y;
    const int mm = CCameraDetail::MappingModel(Model);
    if (mm == LensModel_fisheye)
    {
        const double r = std::sqrt(xp * xp + yp * yp);
        if (r == 0.0)
        {
            r0 = 0.0;
            r1 = 0.0;
            r2 = 1.0;
            return;
        }
        // The angle grows in proportion to the distance from the centre and reaches F / 2 on the
        // circle.
        const double theta = r / fisheye_radius * F / 2.0;
        const double st = std::sin(theta);
        r0 = xp / r * st;
        r1 = yp / r * st;
        r2 = std::cos(theta);
    }
    else if (mm == LensModel_equirectangular)
    {
        // The axes differ here: the picture centre gives (1, 0, 0), and r2 runs from -1 at the top
        // row to 1 at the bottom.
        const double a = xp * std::numbers::pi / cx;
        const double b = CCameraDetail::HalfPi - yp * CCameraDetail::HalfPi / cy;
        r0 = std::cos(a) * std::sin(b);
        r1 = std::sin(a) * std::sin(b);
        r2 = std::cos(b);
    }
    else
    {
        const double t = std::tan(F / 2.0);
        // Both axes are divided by cx, so a pixel counts the same in x and in y.
        const double a = xp / cx * t, b = yp / cx * t;
        const double n = std::sqrt(a * a + b * b + 1.0);
        r0 = a / n;
        r1 = b / n;
        r2 = 1.0 / n;
    }
}

bool CCamera::IsVisible(double lon, double lat) const
{
    // Only the three mapped models: a flat lens or an unknown value is never visible here.
    if (Model != LensModel_standard && Model != LensModel_fisheye
        && Model != LensModel_equirectangular)
        return false;
    double d0, d1, d2;
    CCameraDetail::Direction(lon, lat, d0, d1, d2);
    if (!(vx * d0 + vy * d1 + vz * d2 >= maxcos))
        return false;
    double x, y;
    // Only the fisheye tests its circle here; the frame test below does the rest.
    const bool visible = ByModel([&](auto m) {
        constexpr int M = decltype(m)::value;
        return ForwardT<M>(d0, d1, d2, M == LensModel_fisheye, x, y);
    });
    // The frame is half open: x = 0 is inside, x = 2 * cx is not. A NaN fails these comparisons
    // too.
    return visible && x >= 0.0 && x < 2.0 * cx && y >= 0.0 && y < 2.0 * cy;
}

void CCamera::ContainsPoles(bool& north, bool& south) const
{
    // At a pole the cosine of the latitude vanishes, so any longitude would do.
    north = IsVisible(0.0, CCameraDetail::HalfPi);
    south = IsVisible(0.0, -CCameraDetail::HalfPi);
}

// Points are columns, with y in row 0 and x in row 1. The results stay relative to the centre,
// which is the form DistortPoints takes.
void CCamera::UndistortPoints(CMatrix& points)
{
    // Only the normal form reads the table here, and it may be stale if coefficients changed since
    // the last Update. DistortPoints has the opposite condition, since there the polynomial form
    // does the lookup.
    if (!polynomialForm)
        UpdateDistortionTable();
    const double d = 1.0 - K1 - K2 - K3;
    for (int i = 0; i < points.cols; ++i)
    {
        double xp = points.Get(1, i) - cx - OFFSET_X;
        double yp = points.Get(0, i) - cy - OFFSET_Y;
        const double rho = std::sqrt(xp * xp + yp * yp) / radius;
        if (rho != 0.0)
        {
            const double s = polynomialForm ? ((K1 * rho + K2) * rho + K3) * rho + d
                                            : TableLookup(rho) / rho;
            xp *= s;
            yp *= s;
        }
        MatrixElementAt(points, 1, i) = xp;
        MatrixElementAt(points, 0, i) = yp;
    }
}

// The inverse of UndistortPoints: takes points relative to the centre and returns pixels, with
// centre and offsets added after the distortion. Unlike ForwardT it rejects no point.
void CCamera::DistortPoints(CMatrix& points)
{
    if (polynomialForm)
        UpdateDistortionTable();
    for (int i = 0; i < points.cols; ++i)
    {
        double x = points.Get(1, i);
        double y = points.Get(0, i);
        const double rho = std::sqrt(x * x + y * y) / radius;
        if (rho != 0.0)
        {
            const double r2 = rho * rho;
            const double s = polynomialForm ? TableLookup(rho) / rho
                                            : 1.0 + K1 * r2 + K2 * r2 * r2 + K3 * r2 * r2 * r2;
            x *= s;
            y *= s;
        }
        MatrixElementAt(points, 1, i) = x + cx + OFFSET_X;
        MatrixElementAt(points, 0, i) = y + cy + OFFSET_Y;
    }
}

// Moves points by cx and cy only. The offsets stay in, unlike in UndistortPoints, so the two are
// not interchangeable.
void CCamera::SubtractCenter(CMatrix& points) const
{
    for (int i = 0; i < points.cols; ++i)
    {
        MatrixElementAt(points, 1, i) -= cx;
        MatrixElementAt(points, 0, i) -= cy;
    }
}

// Undoes SubtractCenter; like it, it leaves the offsets alone.
void CCamera::AddCenter(CMatrix& points) const
{
    for (int i = 0; i < points.cols; ++i)
    {
        MatrixElementAt(points, 1, i) += cx;
        MatrixElementAt(points, 0, i) += cy;
    }
}
