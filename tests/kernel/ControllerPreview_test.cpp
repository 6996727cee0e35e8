// The controller with the production preview renderer on a synthetic rig whose
// pictures are on disk: levelling and straightening requested by the slots are done
// by the next pass, written back and undone like any other step.

#include "kernel/controller/Pano.h"
#include "kernel/controller/RenderPreviewSeam.h"
#include "kernel/optim/OptimizePanorama.h"

#include "support/ControllerFixture.h"
#include "support/OptimRig.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ControllerPreviewTestDetail
{
constexpr double Deg = M_PI / 180.0;

struct DiskRig
{
    ScratchDir dir;
    SyntheticRig::Rig rig;
    std::unique_ptr<SyntheticRig::RigDocument> source;
    std::vector<CMatrix> truth;
    std::unique_ptr<Pano> pano;

    DiskRig() : rig(SyntheticRig::Rig::Ring(6, SyntheticRig::Lens::Rectilinear, 160, 120, 90.0))
    {
        const QStringList paths = rig.WritePictures(dir.Path());
        source = rig.Document(720, 360, paths, 30);
        PanoDef& d = source->pano;
        BlendedLayerDef layer;
        for (int i = 0; i < d.ImageCount(); ++i)
            layer.entries.append(ImageLayerRecord(i, 1, 1, 1));
        d.BlendedLayers = {layer};
        d.projectPath = dir.File(QStringLiteral("rig.pano"));
        d.autoFlags = 0;
        d.geo_fitMode = 2;
        for (const CCamera& c : d.cameras)
            truth.push_back(c.R);
        pano = std::make_unique<Pano>(d.Clone().release(), 0);
        pano->Optimizer()->runFct = &NoOptimisation;
    }
    PanoDef& Doc() { return *pano->Document(); }
    // Angle between the truth's vertical and the document's, on camera i.
    double TiltDeg(int i) const
    {
        const CMatrix turn = truth[size_t(i)].Transpose() * pano->Document()->cameras[size_t(i)].R;
        return std::acos(std::clamp(turn.Get(0, 0), -1.0, 1.0)) / Deg;
    }
    // Panorama pixel where the document shows the truth's direction (lon, lat).
    void PixelOf(double lon, double lat, float& x, float& y)
    {
        // Whole-panorama turns: R = Rtruth M, so the truth direction d shows at M^T d.
        const CMatrix M = truth[0].Transpose() * Doc().cameras[0].R;
        const double d[3] = {-std::sin(lat), std::sin(lon) * std::cos(lat),
                             std::cos(lon) * std::cos(lat)};
        double e[3];
        for (int r = 0; r < 3; ++r)
            e[r] = M.Get(0, r) * d[0] + M.Get(1, r) * d[1] + M.Get(2, r) * d[2];
        double px, py;
        Doc().PanoThetaPhitoXY(std::atan2(e[1], e[2]), std::asin(-e[0]), px, py);
        x = float(px);
        y = float(py);
    }
};
} // namespace ControllerPreviewTestDetail

TEST(ControllerPreview, LevellingByTheNextPassReachesTheTruthAndUndoes)
{
    ControllerPreviewTestDetail::DiskRig r;
    Pano& pano = *r.pano;
    ASSERT_NE(dynamic_cast<RenderPreviewSeam*>(pano.Preview()), nullptr);
    QStringList errors;
    QObject::connect(pano.Connector(), &ZMessageConnector::errorMessage,
                     [&errors](const QString& t) { errors << t; });
    pano.run();
    ASSERT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_FALSE(pano.PreviewBitmap().IsEmpty());
    EXPECT_EQ(pano.ImageStates().size(), 6);

    pano.PanoramaRotate(0.0f, 3.0f, 5.0f);
    pano.run();
    const double tilted = r.TiltDeg(0);
    ASSERT_GT(tilted, 4.0);
    const std::vector<CCamera> before = r.Doc().cameras;

    pano.PanoramaLeveling();
    EXPECT_LT(OptimRig::AngleBetween(r.Doc().cameras[0].R, before[0].R), 1e-12);
    pano.run();
    ASSERT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    for (int i = 0; i < 6; ++i)
        EXPECT_LT(r.TiltDeg(i), 0.1) << i;
    EXPECT_EQ(pano.GetHistoryList().last(), QStringLiteral(">>>Automatic horizon"));

    pano.HistoryUndo();
    EXPECT_NEAR(r.TiltDeg(0), tilted, 1e-9);
}

TEST(ControllerPreview, VerticalLinesStraightenThePanorama)
{
    ControllerPreviewTestDetail::DiskRig r;
    Pano& pano = *r.pano;
    pano.run();
    pano.PanoramaRotate(0.0f, 0.0f, 6.0f);
    pano.run();
    ASSERT_GT(r.TiltDeg(0), 5.0);
    // Truth verticals drawn from top to bottom on the tilted panorama.
    std::vector<float> lines;
    for (double lonDeg : {-60.0, 0.0, 60.0})
    {
        float x1, y1, x2, y2;
        r.PixelOf(lonDeg * ControllerPreviewTestDetail::Deg, 15.0 * ControllerPreviewTestDetail::Deg, x1, y1);
        r.PixelOf(lonDeg * ControllerPreviewTestDetail::Deg, -15.0 * ControllerPreviewTestDetail::Deg, x2, y2);
        lines.insert(lines.end(), {x1, y1, x2, y2});
    }
    pano.PanoramaSetVertical(lines, {});
    pano.run();
    // The renderer's fit works in single precision on pixel end points: about 0.13
    // degrees remain of the 6.
    EXPECT_LT(r.TiltDeg(0), 0.2);
    EXPECT_EQ(pano.GetHistoryList().last(), QStringLiteral(">>>Vertical lines"));
}
