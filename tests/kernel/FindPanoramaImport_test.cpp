// A group made from a PanoTools script becomes one document with the script's
// lenses, cameras and control points, through the detection job too.
#include "kernel/PanoDef.h"
#include "kernel/detect/FindPanorama.h"
#include "kernel/detect/Group.h"
#include "kernel/GroupDef.h"
#include "kernel/ImageDef.h"
#include "kernel/StackDef.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>

#include <cmath>
#include <memory>

namespace
{
struct ScriptGroup
{
    ScriptGroup(const QString& script, std::vector<std::pair<int, int>> sizes)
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
        script += ImageLine(0, 4000, 3000, 90, 90 * i, 0.01 * i, QString(), i);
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
        EXPECT_NEAR(pano->cameras[size_t(i)].K1, 0.01 * i, 1e-6);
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
    const Expect expect[] = {{1500, 0, 0, -1}, {half, 0, 0, 15}, {half, 0, 0, 8}};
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
    EXPECT_NEAR(pano->cameras[0].F, M_PI, 1e-6);
    EXPECT_NEAR(pano->cameras[2].F, 150 * M_PI / 180, 1e-6);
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
} // namespace
