#pragma once
// Synthetic rigs for end-to-end tests: a textured sphere seen by cameras of known
// lens, size, field of view, distortion and orientation.
//
// The sphere's texture is a deterministic function of direction: smooth
// multi-scale value noise tinted by a slowly varying hue, strewn with discs of
// many sizes and colours (corners and blobs that keypoints lock on). Nothing
// repeats; its finest detail is `featureDeg` wide, so pictures whose pixels are
// a few times smaller than that interpolate well.
//
// The pictures are computed with this file's own double-precision lens formulas
// (not with the camera class) so that tests check the camera model instead of
// restating it. Directions and rotations are the system's; pixels follow PanoTools:
//   - direction of (lon, lat) = (-sin lat, sin lon cos lat, cos lon cos lat),
//     component 0 down, 1 right, 2 forward; lat > 0 is up;
//   - world to camera p = Roll(roll) * Pitch(pitch) * Yaw(yaw) * d, rotations about
//     axis 2, 1 and 0; a camera of yaw a and pitch b looks at (lon a, lat b);
//   - picture pixel (i, j) shows the direction at coordinates x = i, y = j;
//     the optical centre (cx, cy) is ((width - 1) / 2 + d, (height - 1) / 2 + e)
//     with PanoTools' shifts d, e: 0 for a centred lens (`centredLens`), else the
//     shift that puts it on the system's own centre (width / 2, height / 2, rounded
//     down), the centre that the detector and the optimiser model;
//   - rectilinear: x = cx + s * F p1 / p2, y = cy + s * F p0 / p2 with
//     F = (width / 2) / tan(fov / 2), s = 1 + k1 r^2 + k2 r^4 + k3 r^6 and
//     r = |F p / p2| / (half the picture diagonal);
//   - fisheye (equidistant): w = 2 theta / fov, radius R w (1 + k1 w^2 + k2 w^4 +
//     k3 w^6) / (1 + k1 + k2 + k3) from the centre, theta the angle to the axis,
//     R the image-circle radius; nothing outside the circle (black there);
//   - equirectangular: x = (lon' + pi) width / (2 pi), y = (pi / 2 - lat') height / pi
//     in the camera's frame (the field is always 360 x 180): the system's model, which
//     has no centre offsets, so d and e are what puts the centre on (width / 2,
//     height / 2);
//   - the truth panorama is the full equirectangular frame: pixel (i, j) of W x H
//     shows lon = -pi + 2 pi (i + 1/2) / W, lat = pi / 2 - pi (j + 1/2) / H.
// The document states these cameras in the system's own terms through the same
// conversions a PanoTools script goes through.

#include "kernel/document/CMatch2D.h"
#include "kernel/document/ImageDef.h"
#include "kernel/document/PanoDef.h"
#include "ZImage/ZImage.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace SyntheticRig
{

// Linear colour, components 0..1.
struct Colour
{
    double r = 0.0;
    double g = 0.0;
    double b = 0.0;
};

class Sphere
{
public:
    explicit Sphere(double featureDeg = 0.4, uint32_t seed = 1);

    // Colour of a direction (any non-zero length).
    Colour At(double d0, double d1, double d2) const;
    Colour AtAngles(double lon, double lat) const;
    // The full equirectangular truth (RGB, bits 8, 16 or 32 = float).
    void TruthPanorama(int width, int height, ZImage& out, int bits = 8) const;

    double FeatureDeg() const { return m_featureDeg; }

private:
    // A point's lattice cell and its smoothed position inside it.
    struct Lattice
    {
        int64_t ix = 0, iy = 0, iz = 0;
        double tx = 0.0, ty = 0.0, tz = 0.0;
        void Set(double x, double y, double z);
    };
    uint32_t NoiseSalt(uint32_t salt) const;
    // cache: the thread's remembered cell of this octave or tint.
    static double Noise(const Lattice& l, uint32_t saltHash, void* cache);
    double m_featureDeg;
    double m_finest; // lattice frequency of the finest octave
    double m_spotCell;
    int m_octaves;
    uint32_t m_seed;
    // Leading hash steps of each octave, tint and disc layer.
    std::array<uint32_t, 14> m_octaveSalt{};
    std::array<uint32_t, 3> m_tintSalt{};
    std::array<uint32_t, 2> m_discSalt{};
};

enum class Lens
{
    Rectilinear,
    Fisheye,
    Equirectangular
};

struct CameraSpec
{
    Lens lens = Lens::Rectilinear;
    int width = 640;
    int height = 480;
    // Rectilinear: horizontal field; fisheye: field across the image circle's
    // diameter; equirectangular: not used.
    double fovDeg = 90.0;
    double yawDeg = 0.0;
    double pitchDeg = 0.0;
    double rollDeg = 0.0;
    double k1 = 0.0;
    double k2 = 0.0;
    double k3 = 0.0;
    // Fisheye image-circle radius in pixels; 0 = half the shorter side.
    double circleRadius = 0.0;
    // The optical centre in the middle of the pixel grid, as PanoTools takes a lens
    // (not for the equirectangular lens, whose model has no offsets).
    bool centredLens = false;
};

// Pictures, cameras and control points of a document; the document does not own
// its pictures, so they live beside it.
struct RigDocument
{
    std::vector<std::unique_ptr<ImageDef>> pictures;
    PanoDef pano{0};
};

class Rig
{
public:
    explicit Rig(std::vector<CameraSpec> cameras, Sphere sphere = Sphere());

    // n cameras of one lens around the horizon, yaws -180 + 360 (i + 0.5) / n.
    static std::vector<CameraSpec> Ring(int n, Lens lens, int width, int height, double fovDeg,
                                        double pitchDeg = 0.0);

    int Count() const { return static_cast<int>(m_specs.size()); }
    const CameraSpec& Spec(int i) const { return m_specs[size_t(i)]; }
    const Sphere& Texture() const { return m_sphere; }

    // Pixel of a direction in camera i; false when the camera does not see it
    // (behind it, outside the image circle or outside [0, w-1] x [0, h-1]).
    bool Project(int i, double lon, double lat, double& x, double& y) const;
    // Direction (lon, lat) shown at pixel (x, y) of camera i; false where the
    // picture shows nothing (outside a fisheye circle, no inverse).
    bool Unproject(int i, double x, double y, double& lon, double& lat) const;

    // Picture i (RGB, bits 8, 16 or 32 = float); black where it shows nothing.
    void Picture(int i, ZImage& out, int bits = 8) const;
    void TruthPanorama(int width, int height, ZImage& out, int bits = 8) const
    {
        m_sphere.TruthPanorama(width, height, out, bits);
    }
    // Writes every picture as <folder>/cam<i>.<format>; returns the paths.
    QStringList WritePictures(const QString& folder, const QString& format = QStringLiteral("tif"),
                              int bits = 8) const;

    // Up to `count` exact matches between cameras a and b (points1 in a, points2
    // in b; row 0 = y, row 1 = x), each point moved by seeded Gaussian noise of
    // `noisePx` pixels; empty when the two do not overlap.
    CMatch2D ControlPoints(int a, int b, int count, double noisePx = 0.0, uint32_t seed = 1) const;

    // The matching document: equirectangular output of the given frame size, one
    // picture per camera (paths as given or "/rig/cam<i>.tif"), the truth cameras,
    // and, when pointsPerPair > 0, control points for every overlapping pair.
    std::unique_ptr<RigDocument> Document(int panoWidth, int panoHeight,
                                          const QStringList& paths = {}, int pointsPerPair = 0,
                                          double noisePx = 0.0, uint32_t seed = 1) const;

private:
    struct Frame
    {
        double R[9]; // world to camera, row-major
        double F;    // rectilinear focal in pixels
        double fov;  // radians
        double cx, cy, radius, circle;
        double shiftX, shiftY; // PanoTools' d and e
    };
    void ToCamera(const Frame& f, double lon, double lat, double p[3]) const;
    std::vector<CameraSpec> m_specs;
    std::vector<Frame> m_frames;
    Sphere m_sphere;
};

} // namespace SyntheticRig
