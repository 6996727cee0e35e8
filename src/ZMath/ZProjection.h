#pragma once
// Base of the panorama projections: maps a viewing direction (longitude,
// latitude in radians) to normalised panorama coordinates (0..1 across the full
// projection image, y downwards) and back.
//
// The mapping operations only read the object, so one projection may be shared
// by any number of render threads. Besides the single-point calls, every kind
// offers row-wise batch calls that cost one virtual dispatch per row: renderers
// should prefer them in their per-pixel loops.

#include <QtCore/QVector>

#include <memory>
#include <numbers>

// Type numbers as stored in project files.
enum ZProjectionType
{
    ProjectionType_Equirect = 0,
    ProjectionType_Cylindrical = 1,
    ProjectionType_Planar = 2,
    ProjectionType_Mercator = 3,
    ProjectionType_Panini = 4,
    ProjectionType_Hammer = 5,
    ProjectionType_MirrorBall = 6,
    ProjectionType_Orthographic = 7,
    ProjectionType_Stereographic = 8,
    ProjectionType_Count = 9
};

class ZProjection
{
public:
    // Longitude and latitude reported for an image point that shows no direction.
    static constexpr double NoSpherePoint = 100000.0;

    virtual ~ZProjection();

    virtual void SphereToImage(double lon, double lat, double& x, double& y) const = 0;
    virtual void ImageToSphere(double x, double y, double& lon, double& lat) const = 0;
    virtual int GetType() const = 0;
    virtual void SetParameter(int idx, double value);
    virtual void GetExtent(double& width, double& height) const = 0;
    virtual bool CanCover360() const { return false; }
    virtual bool CanCover180() const { return false; }
    virtual bool SupportsAngularCrop() const { return false; }

    // Batch forms: element i gives the same result as the single call on element i.
    // ImageToSphereRow maps the points (x[i], y) of one image row.
    virtual void SphereToImageBatch(const double* lon, const double* lat, int n, double* x,
                                    double* y) const = 0;
    virtual void ImageToSphereBatch(const double* x, const double* y, int n, double* lon,
                                    double* lat) const = 0;
    virtual void ImageToSphereRow(const double* x, double y, int n, double* lon,
                                  double* lat) const = 0;

    // A copy of the same kind with its own parameters, window and cached values.
    virtual std::unique_ptr<ZProjection> Clone() const = 0;

    int ParameterCount() const { return m_paramCount; }
    QVector<double> GetParameters() const { return m_params; }
    void GetBounds(double& lonMin, double& lonMax, double& latMin, double& latMax) const;
    void ClampBounds(double& lonMin, double& lonMax, double& latMin, double& latMax) const;

    // The registry: the kind of a type number; any number outside 0..8 gives an Equirect.
    static std::unique_ptr<ZProjection> Create(int type);
    static bool IsValidType(int type) { return type >= 0 && type < ProjectionType_Count; }

protected:
    ZProjection(int paramCount, double latMin, double latMax, double lonMin, double lonMax);
    ZProjection(const ZProjection&) = default;
    ZProjection& operator=(const ZProjection&) = default;

    double Param(int idx) const { return m_params[idx]; }

    // One turn at most each way; both tests are strict, so the window's ends stay.
    double WrapLongitude(double lon) const
    {
        if (lon < m_lonMin)
            lon += 6.283185307179586;
        if (lon > m_lonMax)
            lon -= 6.283185307179586;
        return lon;
    }

    int m_paramCount;
    QVector<double> m_params;
    double m_latMin;
    double m_latMax;
    double m_lonMin;
    double m_lonMax;
};

// Implements the batch and copy operations of a kind on top of its non-virtual
// ToImage / ToSphere, so that the per-element loop has no virtual call.
template <class Derived>
class ZProjectionKind : public ZProjection
{
public:
    void SphereToImage(double lon, double lat, double& x, double& y) const final
    {
        self().ToImage(lon, lat, x, y);
    }
    void ImageToSphere(double x, double y, double& lon, double& lat) const final
    {
        self().ToSphere(x, y, lon, lat);
    }
    void SphereToImageBatch(const double* lon, const double* lat, int n, double* x,
                            double* y) const final
    {
        const Derived& d = self();
        for (int i = 0; i < n; ++i)
            d.ToImage(lon[i], lat[i], x[i], y[i]);
    }
    void ImageToSphereBatch(const double* x, const double* y, int n, double* lon,
                            double* lat) const final
    {
        const Derived& d = self();
        for (int i = 0; i < n; ++i)
            d.ToSphere(x[i], y[i], lon[i], lat[i]);
    }
    void ImageToSphereRow(const double* x, double y, int n, double* lon,
                          double* lat) const final
    {
        const Derived& d = self();
        for (int i = 0; i < n; ++i)
            d.ToSphere(x[i], y, lon[i], lat[i]);
    }
    std::unique_ptr<ZProjection> Clone() const final
    {
        return std::make_unique<Derived>(self());
    }

protected:
    using ZProjection::ZProjection;

private:
    const Derived& self() const { return static_cast<const Derived&>(*this); }
};

// Constants of the projections, as these exact doubles.
namespace ZProjectionConst
{
constexpr double Pi = std::numbers::pi;
constexpr double HalfPi = std::numbers::pi / 2.0;
constexpr double QuarterPi = std::numbers::pi / 4.0;
constexpr double TwoPi = 2.0 * std::numbers::pi;
constexpr double InvPi = std::numbers::inv_pi;
constexpr double Deg81 = 1.413716694115407;
constexpr double Tan81 = 6.313751514675043;
constexpr double HalfInvTan81 = 0.07919222016226815; // 1 / (2 tan 81°)
constexpr double TwoTan81 = 12.627503029350086;
constexpr double MercatorL = 2.5420904360605565; // ln tan(45° + 81°/2)
constexpr double MercatorScale = 0.1966885178069602; // 1 / (2L)
constexpr double MercatorHeight = 5.084180872121113; // 2L
} // namespace ZProjectionConst

namespace ZProjectionDetail
{
// min(hi, max(lo, v)) with std::min/std::max semantics.
inline double Clamp(double v, double lo, double hi)
{
    const double m = lo < v ? v : lo;
    return m < hi ? m : hi;
}
inline void NoDirection(double& lon, double& lat)
{
    lon = ZProjection::NoSpherePoint;
    lat = ZProjection::NoSpherePoint;
}
} // namespace ZProjectionDetail
