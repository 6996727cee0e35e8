/*
 * Paints a procedural texture on the unit sphere and views it through simulated lenses, which
 * gives pictures, exact point matches and a document that all agree on the same cameras. The Rig
 * constructor turns each spec into a frame of derived numbers at the same index, and the
 * projection code reads both. A picture pixel goes through Unproject to a direction and from there
 * to the sphere's colour; a control point goes through Unproject in one camera and Project in
 * another. Colours depend only on direction, feature size and seed. The per-thread caches of noise
 * corners and discs only save work, since their keys hold all the inputs of what they store.
 */
#include "SyntheticRig.h"

#include "ZMath/CCamera.h"
#include "ZMath/CMatrix.h"
#include "ZMath/PixelGrid.h"
#include "ZMath/ZProjection.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace SyntheticRig
{
constexpr double Pi = 3.141592653589793;
constexpr double DegToRad = Pi / 180.0;

// Each step can be undone (shifted xor, multiplication by an odd number), so two different inputs
// never give the same output. Zero maps to zero, which is why HashSalt adds a constant before
// mixing.
inline uint32_t Mix(uint32_t h)
{
    h ^= h >> 16;
    h *= 0x7feb352dU;
    h ^= h >> 15;
    h *= 0x846ca68bU;
    h ^= h >> 16;
    return h;
}

// Hash(x, y, z, salt) = HashZ(HashY(HashX(HashSalt(salt), x), y), z): the texture
// hashes whole rows and slabs of lattice points, which share the leading steps.
inline uint32_t HashSalt(uint32_t salt) { return Mix(salt * 0x9e3779b9U + 0x632be5abU); }
// The cast keeps the low 32 bits, so negative lattice indices wrap to distinct values: -1 becomes
// 0xffffffff. Y and z are multiplied by different odd constants before the xor, and the product is
// taken first.
inline uint32_t HashX(uint32_t h, int64_t x) { return Mix(h ^ static_cast<uint32_t>(x)); }
inline uint32_t HashY(uint32_t h, int64_t y) { return Mix(h ^ static_cast<uint32_t>(y) * 0x85ebca6bU); }
inline uint32_t HashZ(uint32_t h, int64_t z) { return Mix(h ^ static_cast<uint32_t>(z) * 0xc2b2ae35U); }

// Scales by 2^-32, so the result lies in [0, 1) and never reaches 1.
inline double Unit(uint32_t h) { return h * (1.0 / 4294967296.0); }

// Maps 0, 0.5 and 1 to themselves, with first and second derivatives of zero at both ends.
// Neighbouring lattice cells therefore join without a visible crease.
inline double Fade(double t) { return t * t * t * (t * (t * 6.0 - 15.0) + 10.0); }

// The clamp lets callers pass values far outside 0..1, which then give exactly 0 or 1; 0.25 gives
// 0.15625.
inline double Smooth(double t)
{
    t = std::clamp(t, 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

inline void Direction(double lon, double lat, double d[3])
{
    d[0] = -std::sin(lat);
    d[1] = std::sin(lon) * std::cos(lat);
    d[2] = std::cos(lon) * std::cos(lat);
}

// Accepts a vector of any length except zero. The clamp keeps rounding from pushing the ratio just
// past 1, where asin would return NaN.
inline void Angles(const double d[3], double& lon, double& lat)
{
    const double n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    lat = std::asin(std::clamp(-d[0] / n, -1.0, 1.0));
    lon = std::atan2(d[1], d[2]);
}

// r (1 + k1 r^2 + k2 r^4 + k3 r^6) and its derivative.
inline double Radial(double r, double k1, double k2, double k3, double& slope)
{
    const double r2 = r * r;
    slope = 1.0 + 3.0 * k1 * r2 + 5.0 * k2 * r2 * r2 + 7.0 * k3 * r2 * r2 * r2;
    return r * (1.0 + k1 * r2 + k2 * r2 * r2 + k3 * r2 * r2 * r2);
}

// r >= 0 with Radial(r) = target on the rising branch, or -1.
inline double InvertRadial(double target, double k1, double k2, double k3)
{
    // Newton's method, started at the undistorted guess. With k1 = -0.1 and target 0.5, the first
    // pass has v = 0.4875 and slope 0.925, so r moves from 0.5 to about 0.5135.
    double r = target;
    for (int i = 0; i < 60; ++i)
    {
        double slope;
        const double v = Radial(r, k1, k2, k3, slope);
        // A slope that is not positive means the polynomial has folded back, and a root found
        // there would belong to another branch. The negated test also catches NaN.
        if (!(slope > 0.0))
            return -1.0;
        const double step = (v - target) / slope;
        r -= step;
        if (r < 0.0)
            r = 0.0;
        if (std::fabs(step) < 1e-14 * (1.0 + r))
            break;
    }
    double slope;
    // The loop can also end by running out of its 60 passes, so the root is checked again, with
    // the slope taken at the final r.
    if (std::fabs(Radial(r, k1, k2, k3, slope) - target) > 1e-9 * (1.0 + target) || slope <= 0.0)
        return -1.0;
    return r;
}

// Declared without a general body: only the three specialisations below exist. The integer ones
// round to nearest, so 0.5 becomes 128 in 8 bits.
template <class T>
inline T Store(double v);
template <>
inline uint8_t Store<uint8_t>(double v)
{
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}
template <>
inline uint16_t Store<uint16_t>(double v)
{
    return static_cast<uint16_t>(std::lround(std::clamp(v, 0.0, 1.0) * 65535.0));
}
template <>
inline float Store<float>(double v)
{
    return static_cast<float>(std::clamp(v, 0.0, 1.0));
}

// Fills an RGB image row by row from colour(x, y, Colour&) -> bool (false = black).
template <class Fn>
void FillRgb(ZImage& out, int width, int height, int bits, const Fn& colour)
{
    out.Create(width, height, ZImage::RGB, bits, true);
#pragma omp parallel for schedule(dynamic, 4)
    // Rows are computed in parallel and each iteration writes only its own row. The colour
    // callback thus runs on several threads at once and must not change shared state. Rows are
    // handed out dynamically because their cost differs, for instance where a fisheye row lies
    // mostly outside the circle.
    for (int y = 0; y < height; ++y)
    {
        uint8_t* line = out.Line(y);
        for (int x = 0; x < width; ++x)
        {
            Colour c;
            // The callback may have written to c before it returned false, so c is reset to black.
            if (!colour(x, y, c))
                c = Colour{};
            const double v[3] = {c.r, c.g, c.b};
            for (int k = 0; k < 3; ++k)
            {
                // A depth other than 8 or 16 takes the float branch. The row pointer is a byte
                // pointer, so it has to be recast before it is indexed by component.
                if (bits == 8)
                    line[3 * x + k] = Store<uint8_t>(v[k]);
                else if (bits == 16)
                    reinterpret_cast<uint16_t*>(line)[3 * x + k] = Store<uint16_t>(v[k]);
                else
                    reinterpret_cast<float*>(line)[3 * x + k] = Store<float>(v[k]);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Sphere

Sphere::Sphere(double featureDeg, uint32_t seed) : m_featureDeg(featureDeg), m_seed(seed)
{
    const double feature = featureDeg * DegToRad;
    // One cell of the finest octave is one feature wide on the unit sphere. For 0.4 degrees this
    // is about 143.2; log2(71.6) is about 6.16, which rounds up to 7, plus 1 gives 8 octaves with
    // frequencies from 143.2 down to about 1.1. The upper limit of 14 is the size of m_octaveSalt
    // and must stay in step with the cache slots used in At.
    m_finest = 1.0 / feature;
    // Octaves double the lattice frequency from about 30 degrees down to the finest detail.
    m_octaves = std::clamp(int(std::ceil(std::log2(m_finest / 2.0))) + 1, 1, 14);
    m_spotCell = 6.0 * feature;
    // Octaves use salts from 11 up, tints from 101 and disc layers from 200. The ranges do not
    // meet, so no two patterns are copies of each other.
    for (int o = 0; o < m_octaves; ++o)
        m_octaveSalt[size_t(o)] = NoiseSalt(11u + uint32_t(o));
    for (int k = 0; k < 3; ++k)
        m_tintSalt[size_t(k)] = NoiseSalt(101u + uint32_t(k));
    for (int layer = 0; layer < 2; ++layer)
        m_discSalt[size_t(layer)] = HashSalt(200u + uint32_t(layer) + m_seed * 0x165667b1U);
}

uint32_t Sphere::NoiseSalt(uint32_t salt) const
{
    return HashSalt(salt ^ m_seed * 0x27d4eb2dU);
}

// Floor, not truncation, keeps the fraction in 0..1 on the negative side: -0.3 falls in cell -1 at
// position 0.7.
void Sphere::Lattice::Set(double x, double y, double z)
{
    const double fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
    ix = int64_t(fx);
    iy = int64_t(fy);
    iz = int64_t(fz);
    tx = Fade(x - fx);
    ty = Fade(y - fy);
    tz = Fade(z - fz);
}

namespace
{
// The corner values of the lattice cell last used by each octave (and tint) on this
// thread: neighbouring pixels nearly always fall in the same cell.
struct CornerCache
{
    // The cell and the salt hash form the key. The hash also tells spheres of different seeds
    // apart when they are drawn on the same thread. The valid flag is needed because cell (0, 0,
    // 0) is a real cell, so an unused entry could otherwise look filled. In c, the indices are the
    // corner offsets along x, y and z.
    int64_t ix = 0, iy = 0, iz = 0;
    uint32_t saltHash = 0;
    bool valid = false;
    double c[2][2][2] = {};
};
// One thread-local lookup per colour: each is a call into the runtime here.
thread_local std::array<CornerCache, 17> t_corners;
} // namespace

// Blends the hashed values of the cell's eight corners, so the result stays within their range.
// The cache is passed as void* because its type is local to this source, and it must point to a
// CornerCache.
double Sphere::Noise(const Lattice& l, uint32_t saltHash, void* cache)
{
    CornerCache& k = *static_cast<CornerCache*>(cache);
    if (!(k.valid && k.ix == l.ix && k.iy == l.iy && k.iz == l.iz && k.saltHash == saltHash))
    {
        for (int a = 0; a < 2; ++a)
        {
            // The x hash is shared by four corners and the y hash by two, so a new cell costs 2 +
            // 4 + 8 = 14 mixes instead of 24.
            const uint32_t hx = HashX(saltHash, l.ix + a);
            for (int b = 0; b < 2; ++b)
            {
                const uint32_t hy = HashY(hx, l.iy + b);
                for (int e = 0; e < 2; ++e)
                    k.c[a][b][e] = Unit(HashZ(hy, l.iz + e));
            }
        }
        k.ix = l.ix;
        k.iy = l.iy;
        k.iz = l.iz;
        k.saltHash = saltHash;
        k.valid = true;
    }
    const auto& c = k.c;
    auto lerp = [](double u, double v, double t) { return u + (v - u) * t; };
    // Collapses x first, then y, then z. The two digits in the names are the y and z offsets of
    // the edge.
    const double x00 = lerp(c[0][0][0], c[1][0][0], l.tx), x10 = lerp(c[0][1][0], c[1][1][0], l.tx);
    const double x01 = lerp(c[0][0][1], c[1][0][1], l.tx), x11 = lerp(c[0][1][1], c[1][1][1], l.tx);
    return lerp(lerp(x00, x10, l.ty), lerp(x01, x11, l.ty), l.tz);
}

namespace
{
// Really a ball in space: p need not lie on the unit sphere. What shows is the circle where the
// sphere cuts the ball, which is smaller than the radius suggests when p is off the surface, and
// may be nothing at all.
struct Disc
{
    double p[3];
    double radius;
    uint32_t hc;
};

// The discs that can reach the cell last drawn by each layer on this thread, in the
// order the cells are visited.
struct DiscCache
{
    // The key covers everything the disc list is computed from. The array has room for 27 because
    // 3 x 3 x 3 cells are visited and each holds at most one disc.
    int64_t cx = 0, cy = 0, cz = 0;
    uint32_t salt = 0;
    double cell = 0.0, feature = 0.0;
    bool valid = false;
    int count = 0;
    Disc discs[27];
};
thread_local std::array<DiscCache, 2> t_discs;

// Distance from v to [lo, hi] (0 inside).
inline double Gap(double v, double lo, double hi)
{
    return std::max({0.0, lo - v, v - hi});
}

// The returned reference is the cache entry itself, so the next call on the same entry may
// overwrite it. Looking one cell to each side is enough: the largest radius is 0.42 cell and the
// feature at most 1/6 cell (the small layer's cell is 6 features), so with the margin a disc
// reaches about 0.6 cell.
const DiscCache& DiscsNear(DiscCache& k, uint32_t salt, double cell, double feature, int64_t cx, int64_t cy, int64_t cz)
{
    if (k.valid && k.cx == cx && k.cy == cy && k.cz == cz && k.salt == salt && k.cell == cell && k.feature == feature)
        return k;
    k.count = 0;
    for (int64_t a = cx - 1; a <= cx + 1; ++a)
        for (int64_t b = cy - 1; b <= cy + 1; ++b)
            for (int64_t e = cz - 1; e <= cz + 1; ++e)
            {
                const uint32_t h = HashZ(HashY(HashX(salt, a), b), e);
                // One hash value in four leaves its cell empty, which breaks up the regular grid.
                if ((h & 3u) == 0u)
                    continue;
                // Each mix feeds the next, so position, radius and colour bits come from separate
                // values. The radius ranges from 0.12 to 0.42 of a cell.
                const uint32_t h1 = Mix(h ^ 0x1234567U), h2 = Mix(h1), h3 = Mix(h2), h4 = Mix(h3);
                Disc d;
                d.p[0] = (double(a) + Unit(h1)) * cell;
                d.p[1] = (double(b) + Unit(h2)) * cell;
                d.p[2] = (double(e) + Unit(h3)) * cell;
                d.radius = cell * (0.12 + 0.3 * Unit(h4));
                d.hc = Mix(h4);
                // Discs that cannot reach the cell (a margin for the rounding of the
                // cell a point falls in) are left out.
                const double gx = Gap(d.p[0], double(cx) * cell, double(cx + 1) * cell);
                const double gy = Gap(d.p[1], double(cy) * cell, double(cy + 1) * cell);
                const double gz = Gap(d.p[2], double(cz) * cell, double(cz + 1) * cell);
                const double reach = d.radius + feature + 0.01 * cell;
                if (gx * gx + gy * gy + gz * gz > reach * reach)
                    continue;
                // At paints discs in this order, later ones over earlier ones, so changing the
                // order of the loops would change the colours wherever discs overlap.
                k.discs[k.count++] = d;
            }
    k.cx = cx;
    k.cy = cy;
    k.cz = cz;
    k.salt = salt;
    k.cell = cell;
    k.feature = feature;
    k.valid = true;
    return k;
}
} // namespace

// Builds the colour in layers: noise sets the brightness, slow noise tints it, then discs are
// blended over the result. The direction is normalised first, so its length has no effect.
Colour Sphere::At(double d0, double d1, double d2) const
{
    const double n = std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
    const double u[3] = {d0 / n, d1 / n, d2 / n};

    // Luminance: octaves from fine to coarse, the finest weakest.
    double lum = 0.0, total = 0.0, freq = m_finest, amp = 1.0;
    Lattice l;
    // Slots 0 to 13 belong to the octaves and 14 to 16 to the three tints. Sharing a slot would
    // not change the colours, but the two users would keep evicting each other.
    std::array<CornerCache, 17>& corners = t_corners;
    for (int o = 0; o < m_octaves; ++o)
    {
        // Weights run 0.6, 1.4, 1.96 and so on, growing by 1.4 per octave after the second.
        // Dividing by their sum below makes the brightness independent of the number of octaves.
        const double w = o == 0 ? 0.6 * amp : amp;
        l.Set(u[0] * freq, u[1] * freq, u[2] * freq);
        lum += w * Noise(l, m_octaveSalt[size_t(o)], &corners[size_t(o)]);
        total += w;
        freq *= 0.5;
        amp *= 1.4;
    }
    // Averaging octaves pulls the value towards 0.5, so the contrast is stretched around that
    // point: 0.6 becomes 0.72.
    lum = std::clamp(0.5 + 2.2 * (lum / total - 0.5), 0.04, 0.96);
    Colour c;
    // Cells half a radius wide, so the hue drifts over roughly 30 degrees. Each channel keeps
    // between 0.3 and 1 times the brightness.
    l.Set(u[0] * 2.0, u[1] * 2.0, u[2] * 2.0);
    const double tint[3] = {Noise(l, m_tintSalt[0], &corners[14]), Noise(l, m_tintSalt[1], &corners[15]),
                            Noise(l, m_tintSalt[2], &corners[16])};
    c.r = lum * (0.3 + 0.7 * tint[0]);
    c.g = lum * (0.3 + 0.7 * tint[1]);
    c.b = lum * (0.3 + 0.7 * tint[2]);

    // Discs of two scales: one seeded point (or none) per cubic cell.
    const double feature = 1.0 / m_finest;
    std::array<DiscCache, 2>& discs = t_discs;
    for (int layer = 0; layer < 2; ++layer)
    {
        // The large discs are painted first, so that the small ones end up on top of them. For a
        // feature of 0.4 degrees the cells are about 0.168 and 0.042 wide.
        const double cell = layer == 0 ? 4.0 * m_spotCell : m_spotCell;
        const uint32_t salt = m_discSalt[size_t(layer)];
        const int64_t cx = int64_t(std::floor(u[0] / cell));
        const int64_t cy = int64_t(std::floor(u[1] / cell));
        const int64_t cz = int64_t(std::floor(u[2] / cell));
        const DiscCache& near = DiscsNear(discs[size_t(layer)], salt, cell, feature, cx, cy, cz);
        for (int i = 0; i < near.count; ++i)
        {
            const Disc& d = near.discs[i];
            const double radius = d.radius;
            const double dx = u[0] - d.p[0], dy = u[1] - d.p[1], dz = u[2] - d.p[2];
            const double dist = std::sqrt(dx * dx + dy * dy + dz * dz);
            // Beyond this distance the blend weight is already zero, so skipping the disc changes
            // nothing.
            if (dist > radius + feature)
                continue;
            // Bits 0 to 2 switch red, green and blue between 0.08 and 0.92, and bit 3 adds the
            // core. The value 13 gives (0.92, 0.08, 0.92) with a core of (0.08, 0.92, 0.08).
            const uint32_t hc = d.hc;
            // Saturated colours; some discs carry a core of another colour.
            Colour s{0.08 + 0.84 * double((hc >> 0) & 1u), 0.08 + 0.84 * double((hc >> 1) & 1u),
                     0.08 + 0.84 * double((hc >> 2) & 1u)};
            if (((hc >> 3) & 1u) && dist < 0.5 * radius + feature)
            {
                const double w = Smooth((0.5 * radius - dist) / feature + 0.5);
                const Colour core{1.0 - s.r, 1.0 - s.g, 1.0 - s.b};
                s = Colour{s.r + (core.r - s.r) * w, s.g + (core.g - s.g) * w,
                           s.b + (core.b - s.b) * w};
            }
            // The edge is a ramp one feature wide: the weight is 0.5 at the radius, 1 half a
            // feature inside and 0 half a feature outside. A hard edge would be finer than the
            // texture's promised detail and would alias in the pictures.
            const double w = Smooth((radius - dist) / feature + 0.5);
            c.r += (s.r - c.r) * w;
            c.g += (s.g - c.g) * w;
            c.b += (s.b - c.b) * w;
        }
    }
    return c;
}

Colour Sphere::AtAngles(double lon, double lat) const
{
    double d[3];
    Direction(lon, lat, d);
    return At(d[0], d[1], d[2]);
}

void Sphere::TruthPanorama(int width, int height, ZImage& out, int bits) const
{
    // Samples at pixel centres: with a width of 720, column 0 shows longitude -179.75 degrees.
    FillRgb(out, width, height, bits, [&](int x, int y, Colour& c) {
        const double lon = -Pi + 2.0 * Pi * (x + 0.5) / double(width);
        const double lat = Pi / 2.0 - Pi * (y + 0.5) / double(height);
        c = AtAngles(lon, lat);
        return true;
    });
}

// ---------------------------------------------------------------------------
// Rig

Rig::Rig(std::vector<CameraSpec> cameras, Sphere sphere) : m_specs(std::move(cameras)), m_sphere(sphere)
{
    // Reads m_specs, because the parameter has been moved from by now.
    for (const CameraSpec& s : m_specs)
    {
        Frame f{};
        const double y = s.yawDeg * DegToRad, p = s.pitchDeg * DegToRad, r = s.rollDeg * DegToRad;
        // Yaw turns about axis 0, pitch about axis 1 and roll about axis 2. A direction at
        // longitude y and latitude 0 comes out of the yaw matrix as (0, 0, 1), which is straight
        // ahead.
        const double yaw[9] = {1, 0, 0, 0, std::cos(y), -std::sin(y), 0, std::sin(y), std::cos(y)};
        const double pitch[9] = {std::cos(p), 0, std::sin(p), 0, 1, 0, -std::sin(p), 0, std::cos(p)};
        const double roll[9] = {std::cos(r), -std::sin(r), 0, std::sin(r), std::cos(r), 0, 0, 0, 1};
        // Rotations do not commute: pitch times yaw is formed first, then roll is applied from the
        // left, so yaw acts on the world direction first.
        double py[9];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
            {
                py[i * 3 + j] = 0.0;
                for (int k = 0; k < 3; ++k)
                    py[i * 3 + j] += pitch[i * 3 + k] * yaw[k * 3 + j];
            }
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
            {
                f.R[i * 3 + j] = 0.0;
                for (int k = 0; k < 3; ++k)
                    f.R[i * 3 + j] += roll[i * 3 + k] * py[k * 3 + j];
            }
        f.fov = s.fovDeg * DegToRad;
        // PanoTools' centre shift (d, e): none for a centred lens; otherwise the one that
        // puts the centre on the system's own (the equirectangular model has no offsets).
        const bool centred = s.centredLens && s.lens != Lens::Equirectangular;
        // Using the centre given in the header, a width of 640 shifts by 320 - 319.5 = 0.5 pixel,
        // while 641 needs no shift.
        f.shiftX = centred ? 0.0 : PixelGrid::CameraCentre(s.width) - (s.width - 1) / 2.0;
        f.shiftY = centred ? 0.0 : PixelGrid::CameraCentre(s.height) - (s.height - 1) / 2.0;
        f.cx = (s.width - 1) / 2.0 + f.shiftX;
        f.cy = (s.height - 1) / 2.0 + f.shiftY;
        // Only the rectilinear code reads F. A picture 640 wide with a 90 degree field gives 320.
        f.F = (s.width / 2.0) / std::tan(f.fov / 2.0);
        // Half the diagonal is the unit in which the rectilinear distortion measures r: 400 pixels
        // for 640 x 480. The default fisheye circle for that size is 240.
        f.radius = std::sqrt(double(s.width) * s.width + double(s.height) * s.height) / 2.0;
        f.circle = s.circleRadius > 0.0 ? s.circleRadius : std::min(s.width, s.height) / 2.0;
        m_frames.push_back(f);
    }
}

// Four cameras get yaws of -135, -45, 45 and 135 degrees. A count of zero gives an empty list.
std::vector<CameraSpec> Rig::Ring(int n, Lens lens, int width, int height, double fovDeg,
                                  double pitchDeg)
{
    std::vector<CameraSpec> specs;
    for (int i = 0; i < n; ++i)
    {
        CameraSpec s;
        s.lens = lens;
        s.width = width;
        s.height = height;
        s.fovDeg = fovDeg;
        s.yawDeg = -180.0 + 360.0 * (i + 0.5) / n;
        s.pitchDeg = pitchDeg;
        specs.push_back(s);
    }
    return specs;
}

void Rig::ToCamera(const Frame& f, double lon, double lat, double p[3]) const
{
    double d[3];
    Direction(lon, lat, d);
    for (int i = 0; i < 3; ++i)
        p[i] = f.R[i * 3] * d[0] + f.R[i * 3 + 1] * d[1] + f.R[i * 3 + 2] * d[2];
}

// When the result is false, x and y may be untouched or may hold a position outside the picture,
// so callers must test the result before using them.
bool Rig::Project(int i, double lon, double lat, double& x, double& y) const
{
    const CameraSpec& s = m_specs[size_t(i)];
    const Frame& f = m_frames[size_t(i)];
    double p[3];
    ToCamera(f, lon, lat, p);
    switch (s.lens)
    {
    case Lens::Rectilinear:
    {
        // Directions behind the camera have to go before the division by p[2], which would mirror
        // them into the picture.
        if (!(p[2] > 0.0))
            return false;
        const double xu = f.F * p[1] / p[2], yu = f.F * p[0] / p[2];
        const double r = std::sqrt(xu * xu + yu * yu) / f.radius;
        double slope;
        const double rd = Radial(r, s.k1, s.k2, s.k3, slope);
        // Past the fold of the distortion curve, a wider direction would land on the pixel of a
        // nearer one. Rejecting it keeps Project consistent with Unproject, which inverts the
        // rising branch only.
        if (!(slope > 0.0))
            return false;
        const double scale = r > 0.0 ? rd / r : 1.0;
        x = f.cx + scale * xu;
        y = f.cy + scale * yu;
        break;
    }
    case Lens::Fisheye:
    {
        const double n = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        const double theta = std::acos(std::clamp(p[2] / n, -1.0, 1.0));
        const double w = 2.0 * theta / f.fov;
        double slope;
        // Dividing by the sum of the coefficients gives g = 1 at w = 1, so the edge of the field
        // stays on the image circle whatever the distortion. Without distortion, 45 degrees off
        // axis in a 180 degree lens has w = 0.5 and lands 120 pixels out on a circle of 240.
        const double g = Radial(w, s.k1, s.k2, s.k3, slope) / (1.0 + s.k1 + s.k2 + s.k3);
        const double rf = f.circle * g;
        if (!(slope > 0.0) || rf > f.circle)
            return false;
        // On the axis q is zero and has no direction, so the point is put at the centre instead of
        // dividing 0 by 0.
        const double q = std::sqrt(p[0] * p[0] + p[1] * p[1]);
        x = f.cx + (q > 0.0 ? p[1] / q * rf : 0.0);
        y = f.cy + (q > 0.0 ? p[0] / q * rf : 0.0);
        break;
    }
    case Lens::Equirectangular:
    {
        double lonC, latC;
        Angles(p, lonC, latC);
        x = (lonC + Pi) * s.width / (2.0 * Pi);
        y = (Pi / 2.0 - latC) * s.height / Pi;
        // The full sphere has a place for each direction, so this case skips the frame test below.
        return true;
    }
    }
    // Pixel centres sit on whole coordinates, so the last one is at width - 1, not width.
    return x >= 0.0 && y >= 0.0 && x <= s.width - 1.0 && y <= s.height - 1.0;
}

bool Rig::Unproject(int i, double x, double y, double& lon, double& lat) const
{
    const CameraSpec& s = m_specs[size_t(i)];
    const Frame& f = m_frames[size_t(i)];
    double p[3] = {0.0, 0.0, 1.0};
    switch (s.lens)
    {
    case Lens::Rectilinear:
    {
        const double xd = x - f.cx, yd = y - f.cy;
        const double rd = std::sqrt(xd * xd + yd * yd) / f.radius;
        double scale = 1.0;
        if (rd > 0.0)
        {
            const double r = InvertRadial(rd, s.k1, s.k2, s.k3);
            if (r < 0.0)
                return false;
            scale = r / rd;
        }
        // p is left unnormalised here, since Angles divides by the length. Component 0 points down
        // and takes the picture's y.
        p[0] = yd * scale;
        p[1] = xd * scale;
        p[2] = f.F;
        break;
    }
    case Lens::Fisheye:
    {
        const double xd = x - f.cx, yd = y - f.cy;
        const double r = std::sqrt(xd * xd + yd * yd);
        if (r > f.circle)
            return false;
        // Multiplies by the coefficient sum that Project divides by, so the polynomial is inverted
        // on its own scale.
        const double w = InvertRadial(r / f.circle * (1.0 + s.k1 + s.k2 + s.k3), s.k1, s.k2, s.k3);
        if (w < 0.0)
            return false;
        const double theta = w * f.fov / 2.0;
        const double st = std::sin(theta);
        p[0] = r > 0.0 ? st * yd / r : 0.0;
        p[1] = r > 0.0 ? st * xd / r : 0.0;
        p[2] = std::cos(theta);
        break;
    }
    case Lens::Equirectangular:
        Direction(x * 2.0 * Pi / s.width - Pi, Pi / 2.0 - y * Pi / s.height, p);
        break;
    }
    // World direction: the transpose of the rotation.
    double d[3];
    // The transpose of a rotation is its inverse, so column k of R gives world component k.
    for (int k = 0; k < 3; ++k)
        d[k] = f.R[k] * p[0] + f.R[3 + k] * p[1] + f.R[6 + k] * p[2];
    Angles(d, lon, lat);
    return true;
}

void Rig::Picture(int i, ZImage& out, int bits) const
{
    const CameraSpec& s = m_specs[size_t(i)];
    // Takes one sample per pixel, at whole coordinates and without the half-pixel step of the
    // truth panorama. There is no area averaging, so clean pictures need pixels smaller than the
    // texture's features.
    FillRgb(out, s.width, s.height, bits, [&](int x, int y, Colour& c) {
        double lon, lat;
        if (!Unproject(i, x, y, lon, lat))
            return false;
        c = m_sphere.AtAngles(lon, lat);
        return true;
    });
}

// Paths come back in camera order, the order in which Document matches them to its images.
QStringList Rig::WritePictures(const QString& folder, const QString& format, int bits) const
{
    QStringList paths;
    for (int i = 0; i < Count(); ++i)
    {
        ZImage picture;
        Picture(i, picture, bits);
        const QString path = QStringLiteral("%1/cam%2.%3").arg(folder).arg(i).arg(format);
        picture.Save(path, format, -1, QString());
        paths << path;
    }
    return paths;
}

CMatch2D Rig::ControlPoints(int a, int b, int count, double noisePx, uint32_t seed) const
{
    // The seed takes in both camera indices, so each pair draws its own points and a repeated call
    // returns the same ones. Swapping a and b gives a different set.
    std::mt19937 rng(Mix(seed * 7919u + uint32_t(a) * 131u + uint32_t(b)));
    std::uniform_real_distribution<double> ux(0.0, Spec(a).width - 1.0), uy(0.0, Spec(a).height - 1.0);
    // A normal distribution needs a positive deviation, so 1 is passed when there is no noise;
    // jitter then never draws from it.
    std::normal_distribution<double> noise(0.0, noisePx > 0.0 ? noisePx : 1.0);
    std::vector<double> pts;
    // Draws pixels of a at random and keeps those that b also sees. Each match takes four numbers,
    // so a count of 10 stops at 40 numbers or after 2000 tries. Cameras with little overlap can
    // return fewer matches than asked for.
    for (int tries = 0; tries < 200 * count && int(pts.size()) < 4 * count; ++tries)
    {
        const double xa = ux(rng), ya = uy(rng);
        double lon, lat, xb, yb;
        if (!Unproject(a, xa, ya, lon, lat) || !Project(b, lon, lat, xb, yb))
            continue;
        pts.insert(pts.end(), {ya, xa, yb, xb});
    }
    CMatch2D m;
    const int n = int(pts.size() / 4);
    if (n == 0)
        return m;
    m.Allocate(n);
    for (int k = 0; k < n; ++k)
    {
        const double* q = &pts[size_t(4 * k)];
        // Noise is drawn only after all positions are chosen, so changing noisePx moves the same
        // underlying points instead of picking others. A moved point may fall slightly outside the
        // picture.
        auto jitter = [&] { return noisePx > 0.0 ? noise(rng) : 0.0; };
        m.points1.ElementPtr(2 * k) = q[0] + jitter();
        m.points1.ElementPtr(2 * k + 1) = q[1] + jitter();
        m.points2.ElementPtr(2 * k) = q[2] + jitter();
        m.points2.ElementPtr(2 * k + 1) = q[3] + jitter();
    }
    m.initialNbPoints = n;
    return m;
}

std::unique_ptr<RigDocument> Rig::Document(int panoWidth, int panoHeight, const QStringList& paths,
                                           int pointsPerPair, double noisePx, uint32_t seed) const
{
    auto doc = std::make_unique<RigDocument>();
    PanoDef& pano = doc->pano;
    pano.projection = ProjectionType_Equirect;
    pano.projectionObject = ZProjection::Create(ProjectionType_Equirect);
    const int n = Count();
    for (int i = 0; i < n; ++i)
    {
        const CameraSpec& s = Spec(i);
        auto def = std::make_unique<ImageDef>();
        def->width = s.width;
        def->height = s.height;
        // The list of paths may be shorter than the number of cameras; the remaining images get a
        // made-up path.
        def->fullPath = i < paths.size() ? paths[i] : QStringLiteral("/rig/cam%1.tif").arg(i);
        def->lensModel = s.lens == Lens::Rectilinear ? LensModel_standard
                         : s.lens == Lens::Fisheye   ? LensModel_fisheye
                                                     : LensModel_equirectangular;
        def->bitsPerComponent = 8;
        def->components = 3;
        if (s.lens == Lens::Fisheye)
            def->fisheyeRadius = m_frames[size_t(i)].circle;
        // The panorama keeps a raw pointer, taken before def gives up ownership. Moving the
        // unique_ptr does not move the image, so the pointer holds for as long as doc->pictures
        // does.
        pano.images.emplace_back(def.get());
        doc->pictures.push_back(std::move(def));
    }
    pano.AllocatePairTables(n);
    pano.cameras.clear();
    // The images must be attached by now: the loop below indexes pano.cameras without growing it,
    // so it relies on this call for one entry per image.
    pano.ResizeImageGeometry();
    pano.colorTrfs.resize(size_t(n));
    pano.FrameWidth = panoWidth;
    pano.FrameHeight = panoHeight;
    pano.XnMin = pano.YnMin = 0.0;
    pano.XnMax = pano.YnMax = 1.0;

    for (int i = 0; i < n; ++i)
    {
        const CameraSpec& s = Spec(i);
        const Frame& f = m_frames[size_t(i)];
        CCamera& cam = pano.cameras[size_t(i)];
        cam.Model = pano.images[size_t(i)]->lensModel;
        // Built from the angles by the library's own function, not copied from f.R, so the
        // pictures remain an independent check of its convention.
        cam.R = CMatrix::RotationFromAngles(s.yawDeg * DegToRad, s.pitchDeg * DegToRad,
                                            s.rollDeg * DegToRad);
        cam.H.Resize(3, 3);
        cam.H.SetIdentity();
        // The pictures follow PanoTools' centre; the document states it as a script
        // import does.
        cam.cx = PixelGrid::CameraCentre(s.width);
        cam.cy = PixelGrid::CameraCentre(s.height);
        cam.OFFSET_X = PixelGrid::OffsetFromPanoTools(f.shiftX, s.width);
        cam.OFFSET_Y = PixelGrid::OffsetFromPanoTools(f.shiftY, s.height);
        // The same unit of radius that this code applies k1 to k3 in; another value would change
        // what the coefficients mean.
        cam.radius = f.radius;
        cam.doKX = true;
        cam.polynomialForm = false;
        cam.K1 = s.k1;
        cam.K2 = s.k2;
        cam.K3 = s.k3;
        cam.fisheye_radius = f.circle;
        // F depends on the lens: focal length in pixels for rectilinear, field in radians for
        // fisheye, and a fixed full turn for equirectangular. A 180 degree fisheye stores about
        // 3.1416.
        cam.F = s.lens == Lens::Rectilinear ? f.F : s.lens == Lens::Fisheye ? f.fov : 2.0 * Pi;
        // Comes last, after the fields above have been set.
        cam.Update(0);
    }

    if (pointsPerPair > 0)
        for (int a = 0; a < n; ++a)
            for (int b = a + 1; b < n; ++b)
            {
                // Each unordered pair is computed once, with a < b, and then entered in both
                // directions: four cameras make six pairs. A pair without common points is skipped
                // and leaves its table entries as they were.
                CMatch2D m = ControlPoints(a, b, pointsPerPair, noisePx, seed);
                if (m.Count() == 0)
                    continue;
                pano.matches[size_t(a)][size_t(b)] = m;
                pano.matches[size_t(b)][size_t(a)].Clear();
                pano.matches[size_t(b)][size_t(a)].Append(m, true);
                pano.NbPoints[size_t(a)][size_t(b)] = m.Count();
                pano.NbPoints[size_t(b)][size_t(a)] = m.Count();
            }
    return doc;
}

} // namespace SyntheticRig
