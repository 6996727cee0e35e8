#pragma once
// The rigs people most often build, run through the application's road from
// pictures to a reference panorama: pictures added with a forced lens and focal,
// the application's group options (quality 2, 100 points per pair, the camera
// pair model, one panorama), detection, then the optimiser with the stages the
// lens type selects. The pictures are frames as a video decoder gives them: a few
// percent of vignetting and of exposure difference between cameras, and lossy
// coding: JPEG at a low quality, or H.264 at a video bitrate through ffmpeg.
// Header only, so that the detection benchmark can use it.

#include "SyntheticRig.h"

#include "DAzido/ToolkitModule.h"
#include "ZImage/ImageLoadSettings.h"
#include "ZImage/ZImage.h"
#include "ZMath/CMatrix.h"
#include "ZMath/Svd3x3.h"
#include "kernel/detect/FindPanorama.h"
#include "kernel/detect/Group.h"
#include "kernel/document/EngineGlobals.h"
#include "kernel/document/GroupDef.h"
#include "kernel/document/ImageDef.h"
#include "kernel/document/PanoDatas.h"
#include "kernel/document/PanoDef.h"
#include "kernel/optim/OptimizePanorama.h"
#include "kernel/project/Cmd.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace CommonRigs
{
using SyntheticRig::CameraSpec;
using SyntheticRig::Lens;
using SyntheticRig::Rig;

struct Shape
{
    std::string name;
    std::vector<CameraSpec> cameras;
    double focal35 = 0.0; // the focal the user gives "stitch as"
};

inline double Focal35ForRectilinear(double hfovDeg, int width, int height)
{
    // 35 mm focal of the full-frame diagonal (43.27 mm) for this picture diagonal.
    const double F = 0.5 * width / std::tan(hfovDeg * M_PI / 360.0);
    return F * 43.266615305567875 / std::hypot(double(width), double(height));
}

inline CameraSpec Camera(Lens lens, int w, int h, double fov, double yaw, double pitch, double roll = 0.0)
{
    CameraSpec c;
    c.lens = lens;
    c.width = w;
    c.height = h;
    c.fovDeg = fov;
    c.yawDeg = yaw;
    c.pitchDeg = pitch;
    c.rollDeg = roll;
    return c;
}

// n rectilinear cameras around the horizon plus ones looking straight up and down.
inline Shape RingWithPoles(const std::string& name, int n, int w, int h, double fov, bool up, bool down)
{
    Shape s;
    s.name = name;
    for (int i = 0; i < n; ++i)
        s.cameras.push_back(Camera(Lens::Rectilinear, w, h, fov, -180.0 + 360.0 * (i + 0.5) / n, 0.0));
    if (up)
        s.cameras.push_back(Camera(Lens::Rectilinear, w, h, fov, 0.0, 90.0));
    if (down)
        s.cameras.push_back(Camera(Lens::Rectilinear, w, h, fov, 0.0, -90.0));
    s.focal35 = Focal35ForRectilinear(fov, w, h);
    return s;
}

// n full-frame fisheyes around the horizon (image circle inscribed in the frame).
inline Shape FisheyeRing(const std::string& name, int n, int side, double fov)
{
    Shape s;
    s.name = name;
    for (int i = 0; i < n; ++i)
        s.cameras.push_back(Camera(Lens::Fisheye, side, side, fov, -180.0 + 360.0 * (i + 0.5) / n, 0.0));
    // The focal a user gives a circular fisheye: it only seeds the field of view.
    s.focal35 = 8.0;
    return s;
}

// The rigs of the common cases; `scale` shrinks every picture (sanitized runs).
inline std::vector<Shape> Shapes(double scale = 1.0)
{
    const auto px = [scale](int v) { return std::max(64, int(std::lround(v * scale)) & ~1); };
    std::vector<Shape> out;
    out.push_back(RingWithPoles("ring5+up 120", 5, px(1920), px(1080), 120.0, true, false));
    out.push_back(RingWithPoles("ring6+up+down 120", 6, px(1920), px(1080), 120.0, true, true));
    out.push_back(RingWithPoles("ring4 100", 4, px(960), px(720), 100.0, false, false));
    out.push_back(FisheyeRing("fisheye4 190", 4, px(1920), 190.0));
    out.push_back(FisheyeRing("fisheye6 190", 6, px(1440), 190.0));
    out.push_back(FisheyeRing("fisheye2 200", 2, px(1920), 200.0));
    out.push_back(RingWithPoles("ring4 110 small", 4, px(640), px(480), 110.0, false, false));
    return out;
}

// Camera i's picture as a camera delivers it: vignetting (4 % at the corners) and
// an exposure step of a few percent per camera.
inline void CameraLook(const Rig& rig, int i, ZImage& picture)
{
    rig.Picture(i, picture);
    const int w = picture.Width(), h = picture.Height();
    const double gain = 1.0 + 0.03 * double((i % 3) - 1);
    const double cx = 0.5 * (w - 1), cy = 0.5 * (h - 1);
    const double r2max = cx * cx + cy * cy;
    for (int y = 0; y < h; ++y)
    {
        uint8_t* line = picture.Line(y);
        for (int x = 0; x < w; ++x)
        {
            const double r2 = ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / r2max;
            const double f = gain * (1.0 - 0.04 * r2);
            for (int k = 0; k < 3; ++k)
            {
                uint8_t& v = line[3 * x + k];
                v = uint8_t(std::clamp(std::lround(v * f), 0L, 255L));
            }
        }
    }
}

// A decoded frame of camera i, written with lossy coding (JPEG at a low quality).
inline QString WriteFrame(const Rig& rig, int i, const QString& folder, int jpegLevel = 5)
{
    ZImage picture;
    CameraLook(rig, i, picture);
    const QString path = QStringLiteral("%1/cam%2.jpg").arg(folder).arg(i);
    picture.Save(path, QStringLiteral("jpeg"), jpegLevel, QString());
    return path;
}

inline bool HasVideoCoder()
{
    return !QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty();
}

// A frame of camera i passed through H.264 at a video bitrate and decoded again, as
// the video reader gives it: 4:2:0 chroma, 0.2 bits per pixel and frame at 30 frames
// a second, the key frame held to two frames' share of that rate. Empty when ffmpeg
// is missing or fails.
inline QString WriteVideoFrame(const Rig& rig, int i, const QString& folder)
{
    ZImage picture;
    CameraLook(rig, i, picture);
    const QString source = QStringLiteral("%1/source%2.png").arg(folder).arg(i);
    const QString stream = QStringLiteral("%1/cam%2.264").arg(folder).arg(i);
    const QString path = QStringLiteral("%1/cam%2.png").arg(folder).arg(i);
    picture.Save(source, QStringLiteral("png"), 1, QString());
    const qint64 rate = qint64(0.2 * 30.0 * picture.Width() * picture.Height());
    const auto run = [](const QStringList& args) {
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{"-y", "-loglevel", "error"} + args);
        return ffmpeg.waitForFinished(120000) && ffmpeg.exitStatus() == QProcess::NormalExit &&
               ffmpeg.exitCode() == 0;
    };
    const bool ok =
        run({"-i", source, "-c:v", "libx264", "-preset", "veryfast", "-b:v", QString::number(rate), "-maxrate",
             QString::number(rate), "-bufsize", QString::number(rate / 15), "-pix_fmt", "yuv420p", "-frames:v", "1",
             "-f", "h264", stream}) &&
        run({"-i", stream, "-frames:v", "1", "-pix_fmt", "rgb24", path});
    QFile::remove(source);
    QFile::remove(stream);
    return ok && QFileInfo::exists(path) ? path : QString();
}

// Which rig camera a path shows ("cam<i>.jpg").
inline int CameraOfPath(const QString& path)
{
    return QFileInfo(path).completeBaseName().mid(3).toInt();
}

struct Outcome
{
    int overlapping = 0;    // pairs of cameras that see a common part of the sphere
    int linked = 0;         // of those, pairs the detection linked
    int wrongLinks = 0;     // links between cameras that do not overlap
    int unlinked = 0;       // cameras without any link
    int panoramas = 0;
    double worstDeg = 1e9;  // worst camera rotation error after the best common turn
    double fovErrDeg = 1e9; // worst field-of-view error
    double rms = -1.0;
    double detectSeconds = 0.0;
    double optimSeconds = 0.0;
    std::vector<std::pair<int, int>> missing; // overlapping pairs left unlinked (rig cameras)
};

// Field of view of a camera across its centre row: twice the angle between the rays
// through the centre (x, y) and through (x + half, y).
inline double Field(const CCamera& c, double x, double y, double half)
{
    double a[3], b[3];
    c.PixelToDirection(x, y, a[0], a[1], a[2]);
    c.PixelToDirection(x + half, y, b[0], b[1], b[2]);
    const double d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    const double na = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    const double nb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
    return 2.0 * std::acos(std::clamp(d / (na * nb), -1.0, 1.0)) * 180.0 / M_PI;
}

// Pairs of rig cameras that see enough of each other to be linked.
inline bool Overlaps(const Rig& rig, int a, int b)
{
    return rig.ControlPoints(a, b, 60).Count() >= 60;
}

// Sets the process-wide settings the application installs, restores them on leaving.
class ApplicationSettings
{
public:
    explicit ApplicationSettings(const Shape& shape)
    {
        if (!EngineGlobals::DefaultGroupOptions())
            EngineGlobals::Init(QStringLiteral("QuillisTest"));
        ImageLoadSettings* load = ImageLoadSettings::Global();
        GroupDatas* group = EngineGlobals::DefaultGroupOptions();
        PanoDatas* preset = EngineGlobals::DefaultPreset();
        m_load = *load;
        m_group = *group;
        m_preset = *preset;
        const bool fisheye = shape.cameras.front().lens == Lens::Fisheye;
        load->focalMode = 2;
        load->forcedFocal = shape.focal35;
        load->forcedLens = fisheye ? 1 : 0;
        group->siftQuality = 2;
        group->siftCpNumber = 100;
        group->ransacModel = 2;
        // Another pair model, to compare them on the same rigs.
        if (const char* m = std::getenv("QUILLIS_RIG_MODEL"))
            group->ransacModel = std::atoi(m);
        group->singlePanorama = 1;
        *preset = PanoDatas::ApplicationDefaults();
        preset->optimOptions.Reset(fisheye ? 3 : 1);
    }
    ~ApplicationSettings()
    {
        *ImageLoadSettings::Global() = m_load;
        *EngineGlobals::DefaultGroupOptions() = m_group;
        *EngineGlobals::DefaultPreset() = m_preset;
    }

private:
    ImageLoadSettings m_load;
    GroupDatas m_group;
    PanoDatas m_preset;
};

// Detection and optimisation of the written pictures; `paths[i]` shows rig camera
// CameraOfPath(paths[i]). The panorama comes back in `pano` when asked for.
inline Outcome Run(const Rig& rig, const Shape& shape, const QStringList& paths,
                   std::unique_ptr<PanoDef>* keep = nullptr, QStringList* errors = nullptr)
{
    Outcome o;
    ApplicationSettings settings(shape);
    std::vector<GroupDef*> groups;
    std::vector<PanoDef*> panos;
    CmdDef command;
    command.AddPictures(paths);
    Cmd importer(&command);
    importer.Execute(groups, panos);
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<PanoDef> pano;
    for (GroupDef* group : groups)
    {
        Group detection(group);
        if (errors)
            QObject::connect(detection.Connector(), &ZMessageConnector::errorMessage,
                             [errors](const QString& e) { errors->append(e); });
        if (std::getenv("QUILLIS_RIG_LOG"))
            QObject::connect(detection.Detector()->Connector(), &ZMessageConnector::logMessage,
                             detection.Detector()->Connector(),
                             [](const QString& l, const QVariant&) { std::fputs(qPrintable(l), stdout); },
                             Qt::DirectConnection);
        QVector<PanoDef*> found;
        detection.Detect(found);
        o.panoramas += int(found.size());
        for (PanoDef* p : found)
        {
            if (!pano)
                pano.reset(p);
            else
                delete p;
        }
    }
    for (GroupDef* g : groups)
        delete g;
    for (PanoDef* p : panos)
        delete p;
    o.detectSeconds = timer.elapsed() / 1000.0;
    if (!pano)
        return o;

    const int n = pano->ImageCount();
    std::vector<int> camera(static_cast<size_t>(n), 0);
    for (int k = 0; k < n; ++k)
        camera[size_t(k)] = CameraOfPath(pano->images[size_t(k)]->fullPath);
    for (int a = 0; a < rig.Count(); ++a)
        for (int b = a + 1; b < rig.Count(); ++b)
            o.overlapping += Overlaps(rig, a, b);
    for (int a = 0; a < n; ++a)
    {
        bool any = false;
        for (int b = 0; b < n; ++b)
        {
            const bool linked = pano->NbPoints[size_t(a)][size_t(b)] > 0 || pano->NbPoints[size_t(b)][size_t(a)] > 0;
            any = any || linked;
            if (b <= a)
                continue;
            const bool overlap = Overlaps(rig, camera[size_t(a)], camera[size_t(b)]);
            if (linked && overlap)
                ++o.linked;
            else if (linked)
                ++o.wrongLinks;
            else if (overlap)
                o.missing.push_back({camera[size_t(a)], camera[size_t(b)]});
        }
        o.unlinked += !any;
    }

    timer.restart();
    {
        OptimizePanorama optimiser(pano.get());
        if (errors)
            QObject::connect(optimiser.Connector(), &ZMessageConnector::errorMessage,
                             [errors](const QString& e) { errors->append(e); });
        if (std::getenv("QUILLIS_RIG_LOG"))
            QObject::connect(optimiser.Connector(), &ZMessageConnector::logMessage,
                             [](const QString& l, const QVariant&) { std::fputs(qPrintable(l), stdout); });
        optimiser.SetSettings(pano->optimOptions);
        o.rms = optimiser.Optimize();
    }
    o.optimSeconds = timer.elapsed() / 1000.0;

    // Truth cameras in the document's conventions, in the panorama's picture order.
    auto truthDoc = rig.Document(2000, 1000);
    std::vector<CCamera> truth;
    for (int k = 0; k < n; ++k)
        truth.push_back(truthDoc->pano.cameras[size_t(camera[size_t(k)])]);
    // The best common turn Q (R_k ~ T_k Q): fitted on the basis vectors.
    std::vector<double> ax, ay, az, bx, by, bz;
    for (int k = 0; k < n; ++k)
    {
        const CMatrix M = truth[size_t(k)].R.Transpose() * pano->cameras[size_t(k)].R;
        for (int e = 0; e < 3; ++e)
        {
            ax.push_back(e == 0);
            ay.push_back(e == 1);
            az.push_back(e == 2);
            bx.push_back(M.Get(0, e));
            by.push_back(M.Get(1, e));
            bz.push_back(M.Get(2, e));
        }
    }
    CMatrix Q(3, 3);
    FitRotation3d(int(ax.size()), ax.data(), ay.data(), az.data(), bx.data(), by.data(), bz.data(), Q);
    o.worstDeg = 0.0;
    o.fovErrDeg = 0.0;
    for (int k = 0; k < n; ++k)
    {
        const CMatrix D = pano->cameras[size_t(k)].R * (truth[size_t(k)].R * Q).Transpose();
        double x, y, z;
        o.worstDeg = std::max(o.worstDeg, CMatrix::ToRotationVector(D, x, y, z) * 180.0 / M_PI);
        const CCamera& t = truth[size_t(k)];
        const CameraSpec& spec = rig.Spec(camera[size_t(k)]);
        const double half = spec.lens == Lens::Fisheye ? 0.5 * std::min(spec.width, spec.height) : 0.5 * spec.width;
        const double cx = 0.5 * (spec.width - 1), cy = 0.5 * (spec.height - 1);
        const double truthFov = Field(t, cx, cy, half);
        const double fov = Field(pano->cameras[size_t(k)], cx, cy, half);
        o.fovErrDeg = std::max(o.fovErrDeg, std::abs(fov - truthFov));
        if (std::getenv("QUILLIS_RIG_LOG"))
            std::printf("camera %d: field %.4f (truth %.4f), F %.4f (truth %.4f) K1 %.4f K2 %.4f circle %.1f %.1f %.1f\n",
                        camera[size_t(k)], fov, truthFov, pano->cameras[size_t(k)].F, t.F, pano->cameras[size_t(k)].K1,
                        pano->cameras[size_t(k)].K2, pano->cameras[size_t(k)].fisheye_radius,
                        pano->cameras[size_t(k)].OFFSET_X, pano->cameras[size_t(k)].OFFSET_Y);
    }
    if (keep)
        *keep = std::move(pano);
    return o;
}

inline std::string Describe(const Outcome& o)
{
    char text[256];
    std::snprintf(text, sizeof text,
                  "linked %d of %d (wrong %d, unlinked cameras %d), worst %.4f deg, fov %.4f deg, rms %.2f, "
                  "detect %.2f s, optimise %.2f s",
                  o.linked, o.overlapping, o.wrongLinks, o.unlinked, o.worstDeg, o.fovErrDeg, o.rms, o.detectSeconds,
                  o.optimSeconds);
    std::string s = text;
    for (const auto& [a, b] : o.missing)
        s += " missing " + std::to_string(a) + "-" + std::to_string(b);
    return s;
}
} // namespace CommonRigs
