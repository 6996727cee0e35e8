// A group made from a PanoTools script becomes one document with the script's
// lenses, cameras and control points, through the detection job too.
#include "kernel/document/PanoDef.h"
#include "kernel/detect/FindPanorama.h"
#include "kernel/detect/Group.h"
#include "kernel/document/GroupDef.h"
#include "kernel/document/ImageDef.h"
#include "kernel/document/StackDef.h"
#include "ZImage/ImageLoadSettings.h"
#include "DAzido/ZException.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>

#include <array>
#include <algorithm>
#include <cmath>
#include <memory>

namespace
{
struct ScriptGroup
{
    // asLoaded: the pictures keep the lens the picture-loading settings give them.
    ScriptGroup(const QString& script, std::vector<std::pair<int, int>> sizes, bool asLoaded = false)
    {
        EXPECT_TRUE(dir.IsValid());
        const QString path = dir.File(QStringLiteral("rig.pto"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(script.toUtf8());
        f.close();
        group = std::make_unique<GroupDef>(3);
        group->groupType = 2;
        group->projectPath = path;
        for (size_t i = 0; i < sizes.size(); ++i) {
            auto p = std::make_unique<ImageDef>();
            p->fullPath = dir.File(QStringLiteral("p%1.tif").arg(i));
            p->width = sizes[i].first;
            p->height = sizes[i].second;
            if (!asLoaded)
                p->lensModel = 0;
            group->stacks.push_back(new StackDef(p.get()));
            pictures.push_back(std::move(p));
        }
    }
    ScratchDir dir;
    std::vector<std::unique_ptr<ImageDef>> pictures;
    std::unique_ptr<GroupDef> group;
};

QString ImageLine(int f, int w, int h, double v, double yaw, double b, const QString& extra, int i)
{
    return QStringLiteral("i w%1 h%2 f%3 v%4 y%5 p0 r0 a0 b%6 c0 d0 e0 g0 t0 %7 n\"p%8.tif\"\n")
        .arg(w)
        .arg(h)
        .arg(f)
        .arg(v)
        .arg(yaw)
        .arg(b)
        .arg(extra)
        .arg(i);
}

TEST(PanoToolsImport, RectilinearCamerasAndMirroredPoints)
{
    QString script = QStringLiteral("p f2 w8000 h4000 v360 n\"TIFF\"\nm i0\n");
    for (int i = 0; i < 4; ++i)
        script += ImageLine(0, 4000, 3000, 90, 90 * i, 0, QString(), i);
    script += QStringLiteral("c n2 N0 x10 y20 X30 Y40 t0\nc n2 N0 x11 y21 X31 Y41 t0\n");
    ScriptGroup g(script, {{4000, 3000}, {4000, 3000}, {4000, 3000}, {4000, 3000}});
    FindPanorama detector(g.group.get());
    int announced = 0;
    QObject::connect(&detector, &FindPanorama::PanoramaDetected, &detector, [&](PanoDef*) { ++announced; });
    QVector<PanoDef*> list = detector.ImportPanoToolsProject();
    ASSERT_EQ(list.size(), 1);
    std::unique_ptr<PanoDef> pano(list[0]);
    EXPECT_EQ(announced, 1);
    ASSERT_EQ(pano->ImageCount(), 4);
    EXPECT_EQ(pano->GroupID, -2);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(pano->cameras[size_t(i)].F, 2000.0, 1e-6);
        EXPECT_EQ(pano->cameras[size_t(i)].K1, 0.0);
    }
    const CMatrix expected = CMatrix::RotationFromAngles(M_PI / 2, 0, 0);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(pano->cameras[1].R.Get(r, c), expected.Get(r, c), 1e-6);

    // Points of pictures 2 and 0: as given in [2][0], exchanged in [0][2].
    EXPECT_EQ(pano->NbPoints[2][0], 2);
    EXPECT_EQ(pano->NbPoints[0][2], 2);
    ASSERT_EQ(pano->matches[2][0].Count(), 2);
    EXPECT_EQ(pano->matches[2][0].points1.Get(1, 0), 10);
    EXPECT_EQ(pano->matches[2][0].points1.Get(0, 0), 20);
    EXPECT_EQ(pano->matches[0][2].points1.Get(1, 1), 31);
    EXPECT_EQ(pano->matches[0][2].points2.Get(0, 1), 21);
    EXPECT_EQ(pano->NbPoints[0][1], 0);
}

TEST(PanoToolsImport, FisheyeLensesFromTheScript)
{
    QString script = QStringLiteral("p f2 w8000 h4000 v360 n\"TIFF\"\nm i0\n");
    script += ImageLine(2, 3200, 3000, 180, 0, 0, QStringLiteral("S100,3100,0,3000"), 0);
    script += ImageLine(2, 3200, 3000, 180, 90, 0, QString(), 1);
    script += ImageLine(3, 3200, 3000, 150, 180, 0, QString(), 2);
    ScriptGroup g(script, {{3200, 3000}, {3200, 3000}, {3200, 3000}});
    FindPanorama detector(g.group.get());
    QVector<PanoDef*> list = detector.ImportPanoToolsProject();
    ASSERT_EQ(list.size(), 1);
    std::unique_ptr<PanoDef> pano(list[0]);
    const double half = std::sqrt(3200.0 * 3200 + 3000.0 * 3000) / 2;
    struct Expect
    {
        double radius, x, y, focal;
    };
    // PanoTools centres a picture at (W - 1) / 2: half a pixel before ours.
    const Expect expect[] = {{1500, -0.5, -0.5, -1}, {half, -0.5, -0.5, 15}, {half, -0.5, -0.5, 8}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const ImageDef& p = *g.pictures[size_t(i)];
        EXPECT_EQ(p.lensModel, 1);
        EXPECT_NEAR(p.fisheyeRadius, expect[i].radius, 1e-3);
        EXPECT_EQ(p.fisheyeCoffX, expect[i].x);
        EXPECT_EQ(p.fisheyeCoffY, expect[i].y);
        if (expect[i].focal > 0) {
            EXPECT_EQ(p.GetFocal35mm(), expect[i].focal);
        }
    }
    // v spans the picture's width, so the circle's angle is its radius over the
    // pixels per radian: 180 degrees over 3200 pixels, a circle of 1500.
    EXPECT_NEAR(pano->cameras[0].F, 2 * 1500 * M_PI / 3200, 1e-6);
    EXPECT_NEAR(pano->cameras[2].F, 2 * half * (150 * M_PI / 180) / 3200, 1e-6);
    EXPECT_EQ(pano->cameras[2].fisheye_radius, half);
}

TEST(PanoToolsImport, ScriptThatNoLongerFitsTheGroupStops)
{
    QString script = QStringLiteral("p f2 w8000 h4000 v360 n\"TIFF\"\nm i0\n");
    for (int i = 0; i < 2; ++i)
        script += ImageLine(0, 400, 300, 90, 90 * i, 0, QString(), i);
    script += QStringLiteral("c n0 N1 x10 y20 X30 Y40 t0\n");
    ScriptGroup g(script, {{400, 300}, {400, 300}, {400, 300}});
    Group job(g.group.get());
    QStringList errors;
    QObject::connect(job.Connector(), &ZMessageConnector::errorMessage, job.Connector(),
                     [&](QString t) { errors << t; }, Qt::DirectConnection);
    QVector<PanoDef*> list;
    job.Detect(list);
    EXPECT_TRUE(list.isEmpty());
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Exception Error reading file in"))) << errors[0].toStdString();
}

TEST(PanoToolsImport, TheJobImportsAGroupMadeFromAScript)
{
    QString script = QStringLiteral("p f2 w8000 h4000 v360 n\"TIFF\"\nm i0\n");
    for (int i = 0; i < 2; ++i)
        script += ImageLine(0, 400, 300, 90, 60 * i, 0, QString(), i);
    ScriptGroup g(script, {{400, 300}, {400, 300}});
    Group job(g.group.get());
    QVector<PanoDef*> list;
    job.Detect(list);
    ASSERT_EQ(list.size(), 1);
    std::unique_ptr<PanoDef> pano(list[0]);
    EXPECT_EQ(pano->ImageCount(), 2);
    EXPECT_NEAR(pano->cameras[1].F, 200.0, 1e-6);
}

// One picture's lens as a script gives it.
struct ScriptLens
{
    int f;
    float v, b, d, e;
    int W, H;
    std::array<int, 4> crop; // circular crop L, R, T, B of a circular fisheye; R = 0 for none
};

// Where PanoTools puts a direction (down, right, forward in the camera's frame):
// written from the script format's published lens model, apart from the camera
// code. The ideal radius is f tan w (rectilinear) or f w (fisheye) with f from v
// across the width; the picture radius is that times a r^3 + b r^2 + c r + d over
// r = ideal radius / half the smaller side; the centre is ((W - 1) / 2 + d,
// (H - 1) / 2 + e). Here a = c = 0.
bool PanoToolsPixel(const ScriptLens& L, double d0, double d1, double d2, double& x, double& y)
{
    const double v = double(L.v) * M_PI / 180, b = L.b;
    double ux = 0, uy = 0;
    if (L.f == 0) {
        if (d2 <= 0)
            return false;
        const double f = L.W / 2.0 / std::tan(v / 2);
        ux = f * d1 / d2;
        uy = f * d0 / d2;
    } else {
        const double f = L.W / v, q = std::hypot(d0, d1), theta = std::atan2(q, d2);
        if (q > 0) {
            ux = f * theta * d1 / q;
            uy = f * theta * d0 / q;
        }
    }
    const double r = std::hypot(ux, uy) / (std::min(L.W, L.H) / 2.0);
    const double s = b * r * r + (1 - b);
    x = (L.W - 1) / 2.0 + L.d + ux * s;
    y = (L.H - 1) / 2.0 + L.e + uy * s;
    return true;
}

QString LensScript(const std::vector<ScriptLens>& lenses, const std::vector<std::array<float, 3>>& angles)
{
    QString script = QStringLiteral("p f2 w36000 h18000 v360 n\"TIFF\"\nm i0\n");
    for (size_t i = 0; i < lenses.size(); ++i) {
        const ScriptLens& L = lenses[i];
        script += QStringLiteral("i w%1 h%2 f%3 v%4 Ra0 Rb0 Eev0 r%5 p%6 y%7 TrX0 TrY0 TrZ0 Tpy0 Tpp0 j0 a0 b%8 c0 "
                                 "d%9 e%10 g0 t0 Va1 Vb0 %11 n\"p%12.tif\"\n")
                      .arg(L.W)
                      .arg(L.H)
                      .arg(L.f)
                      .arg(double(L.v))
                      .arg(double(angles[i][2]))
                      .arg(double(angles[i][1]))
                      .arg(double(angles[i][0]))
                      .arg(double(L.b))
                      .arg(double(L.d))
                      .arg(double(L.e))
                      .arg(L.crop[1] == 0 ? QString()
                                          : QStringLiteral("S%1,%2,%3,%4")
                                                .arg(L.crop[0])
                                                .arg(L.crop[1])
                                                .arg(L.crop[2])
                                                .arg(L.crop[3]))
                      .arg(i);
    }
    return script;
}

// Directions over a lens's field (world longitude, latitude in radians) that land
// inside its picture, in front of the fisheye's visibility limit.
std::vector<std::pair<double, double>> DirectionsSeen(const ScriptLens& L)
{
    std::vector<std::pair<double, double>> out;
    const double half = std::min(double(L.v), 180.0) * M_PI / 360;
    for (int i = -8; i <= 8; ++i)
        for (int j = -8; j <= 8; ++j) {
            const double lon = half * i / 8.5, lat = half * j / 8.5;
            const double d0 = -std::sin(lat), d1 = std::sin(lon) * std::cos(lat), d2 = std::cos(lon) * std::cos(lat);
            double x, y;
            if (std::acos(std::clamp(d2, -1.0, 1.0)) > 1.6 || !PanoToolsPixel(L, d0, d1, d2, x, y))
                continue;
            // Inside the crop circle too, with a margin for the camera's circle,
            // which is centred on the optical centre instead.
            const double cropX = (L.crop[0] + L.crop[1] - 1) / 2.0, cropY = (L.crop[2] + L.crop[3] - 1) / 2.0;
            const double cropRadius = std::min(L.crop[1] - L.crop[0], L.crop[3] - L.crop[2]) / 2.0;
            if (L.crop[1] != 0 && std::hypot(x - cropX, y - cropY) > cropRadius - 4)
                continue;
            if (x >= 0 && y >= 0 && x <= L.W - 1 && y <= L.H - 1)
                out.emplace_back(lon, lat);
        }
    return out;
}

const std::vector<ScriptLens> kLenses = {
    {0, 90, 0, 0, 0, 4000, 3000, {}},
    {0, 100, -0.05f, 12.5f, -7, 960, 720, {}},
    {0, 120, 0.03f, -3, 4.25f, 1920, 1080, {}},
    {0, 75, 0.01f, 0.5f, 0.25f, 1001, 751, {}},
    {3, 190, 0, 0, 0, 1920, 1920, {}},
    {3, 150, -0.02f, 3, -2, 1600, 1200, {}},
    {2, 185, 0.01f, 1.5f, -1, 3200, 3000, {100, 3100, 0, 3000}},
    // Width and height of different parity: each centre follows its own side.
    {0, 70, 0.02f, 2, -3, 641, 480, {}},
    {0, 80, 0, -1.5f, 2.5f, 640, 481, {}},
    {3, 160, 0, 1, -2, 1281, 960, {}},
};

std::vector<std::pair<int, int>> LensSizes()
{
    std::vector<std::pair<int, int>> sizes;
    for (const ScriptLens& L : kLenses)
        sizes.emplace_back(L.W, L.H);
    return sizes;
}

// The document the detection side makes of a script of kLenses turned by `angles`
// (yaw, pitch, roll in degrees), its cameras ready for mapping.
struct LensImport
{
    explicit LensImport(const std::vector<std::array<float, 3>>& angles) : g(LensScript(kLenses, angles), LensSizes())
    {
        FindPanorama detector(g.group.get());
        const QVector<PanoDef*> list = detector.ImportPanoToolsProject();
        EXPECT_EQ(list.size(), 1);
        pano.reset(list.value(0));
        if (pano)
            for (CCamera& cam : pano->cameras)
                cam.Update(0);
    }
    ScriptGroup g;
    std::unique_ptr<PanoDef> pano;
};

TEST(PanoToolsImport, CamerasPlaceEveryDirectionWherePanoToolsDoes)
{
    // Unrotated cameras: the script's lens model alone, against the formulas above.
    LensImport in(std::vector<std::array<float, 3>>(kLenses.size(), {0, 0, 0}));
    ASSERT_TRUE(in.pano);
    for (size_t i = 0; i < kLenses.size(); ++i) {
        SCOPED_TRACE(i);
        const ScriptLens& L = kLenses[i];
        const CCamera& cam = in.pano->cameras[i];
        const auto directions = DirectionsSeen(L);
        ASSERT_GT(directions.size(), 100u);
        double worst = 0;
        for (const auto& [lon, lat] : directions) {
            double x, y, px, py;
            cam.SphereToPixel(lon, lat, x, y, true);
            PanoToolsPixel(L, -std::sin(lat), std::sin(lon) * std::cos(lat), std::cos(lon) * std::cos(lat), px, py);
            worst = std::max(worst, std::hypot(x - px, y - py));
        }
        EXPECT_LT(worst, 1e-3);
    }
}

TEST(PanoToolsImport, CamerasAgreeWithThePeersTransform)
{
    // The peer's own transform of the same script, rotations included.
    const QString peer = QStandardPaths::findExecutable(QStringLiteral("pano_trafo"));
    if (peer.isEmpty())
        GTEST_SKIP() << "pano_trafo (hugin-tools) is not installed";
    std::vector<std::array<float, 3>> angles;
    for (size_t i = 0; i < kLenses.size(); ++i)
        angles.push_back({float(60.0 * double(i) - 150.0), float(i % 3) * 12.5f - 10.0f, float(i) * 7.0f - 12.0f});
    LensImport in(angles);
    ASSERT_TRUE(in.pano);
    for (size_t i = 0; i < kLenses.size(); ++i) {
        SCOPED_TRACE(i);
        const CCamera& cam = in.pano->cameras[i];
        // The lens's own field seen through our rotation; the peer maps each
        // direction as a pixel of its 36000 x 18000 equirectangular frame.
        std::vector<std::pair<double, double>> world;
        QByteArray input;
        for (const auto& [lon, lat] : DirectionsSeen(kLenses[i])) {
            double x, y, wlon, wlat;
            CCamera flat(cam);
            flat.R.SetIdentity();
            flat.Update(0);
            flat.SphereToPixel(lon, lat, x, y, true);
            cam.PixelToSphere(x, y, wlon, wlat);
            world.emplace_back(wlon, wlat);
            input += QByteArray::number((wlon * 180 / M_PI + 180) * 100 - 0.5, 'f', 6) + ' ' +
                     QByteArray::number((90 - wlat * 180 / M_PI) * 100 - 0.5, 'f', 6) + '\n';
        }
        QProcess trafo;
        trafo.start(peer, {QStringLiteral("-r"), in.g.dir.File(QStringLiteral("rig.pto")), QString::number(i)});
        ASSERT_TRUE(trafo.waitForStarted());
        trafo.write(input);
        trafo.closeWriteChannel();
        ASSERT_TRUE(trafo.waitForFinished(60000));
        const QList<QByteArray> lines = trafo.readAllStandardOutput().trimmed().split('\n');
        ASSERT_EQ(size_t(lines.size()), world.size());
        double worst = 0;
        for (size_t k = 0; k < world.size(); ++k) {
            const QList<QByteArray> xy = lines[qsizetype(k)].simplified().split(' ');
            ASSERT_EQ(xy.size(), 2);
            double x, y;
            cam.SphereToPixel(world[k].first, world[k].second, x, y, true);
            worst = std::max(worst, std::hypot(x - xy[0].toDouble(), y - xy[1].toDouble()));
        }
        EXPECT_LT(worst, 0.01);
    }
}

TEST(PanoToolsImport, TheScriptsLensHoldsOverTheForcedLens)
{
    // The application forces a 15 mm fisheye on every picture it loads; the script's
    // lenses, written with back references as the peers write them, win.
    ImageLoadSettings forced;
    forced.focalMode = 2;
    forced.forcedFocal = 15.0;
    forced.forcedLens = 1;
    ImageLoadSettings* before = ImageLoadSettings::Global();
    ImageLoadSettings::SetGlobal(&forced);
    const QString script = QStringLiteral("p f2 w4096 h2048 v360 n\"TIFF\"\nm i0\n"
                                          "i w960 h720 f0 v100 y0 p0 r0 a0 b-0.04 c0 d2 e-1 g0 t0 n\"p0.tif\"\n"
                                          "i w960 h720 f=0 v=0 y90 p0 r0 a=0 b=0 c=0 d=0 e=0 g=0 t=0 n\"p1.tif\"\n"
                                          "i w2048 h1024 f4 v360 y0 p0 r0 n\"p2.tif\"\n");
    ScriptGroup g(script, {{960, 720}, {960, 720}, {2048, 1024}}, true);
    ImageLoadSettings::SetGlobal(before);
    ASSERT_EQ(g.pictures[0]->lensModel, 1);
    ASSERT_EQ(g.pictures[0]->fisheyeRadius, 0.0);

    FindPanorama detector(g.group.get());
    QVector<PanoDef*> list = detector.ImportPanoToolsProject();
    ASSERT_EQ(list.size(), 1);
    std::unique_ptr<PanoDef> pano(list[0]);
    const int models[] = {LensModel_standard, LensModel_standard, LensModel_equirectangular};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(g.pictures[size_t(i)]->lensModel, models[i]);
        EXPECT_EQ(pano->cameras[size_t(i)].Model, models[i]);
    }
    // The second picture takes the first one's lens through its back references.
    for (const auto field : {&CCamera::F, &CCamera::K1, &CCamera::OFFSET_X, &CCamera::OFFSET_Y})
        EXPECT_EQ(pano->cameras[1].*field, pano->cameras[0].*field);
    EXPECT_NE(pano->cameras[0].K1, 0.0);
    // The picture's 35 mm focal follows the script's lens, not the forced 15 mm.
    const double focal35 = pano->cameras[0].F * CCamera::FrameDiagonalMm / std::hypot(960.0, 720.0);
    EXPECT_NEAR(g.pictures[0]->GetFocal35mm(), focal35, 1e-3);
}

TEST(PanoToolsImport, ALensTheCameraCannotTakeStopsTheImport)
{
    // Refused in the script itself, or only against the pictures' real sizes (the
    // equirectangular line states none); the pictures stay as they were.
    struct Case
    {
        const char* lines;
        const char* named;
    };
    const Case cases[] = {
        {"i w400 h300 f0 v90 n\"p0.tif\"\ni w400 h300 f0 v90 a0.002 n\"p1.tif\"\n", "a0.002"},
        {"i w400 h300 f0 v90 n\"p0.tif\"\n#-imgfile 0 0 \"p1.tif\"\no f4 v360\n", "v360"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        ScriptGroup g(QLatin1String(c.lines), {{400, 300}, {400, 300}});
        g.pictures[0]->lensModel = 1;
        FindPanorama detector(g.group.get());
        try {
            detector.ImportPanoToolsProject();
            ADD_FAILURE() << "imported";
        } catch (const ZException& e) {
            EXPECT_TRUE(e.Message().contains(QLatin1String(c.named))) << e.Message().toStdString();
        }
        EXPECT_EQ(g.pictures[0]->lensModel, 1);
    }
}
} // namespace
