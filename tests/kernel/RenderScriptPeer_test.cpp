// A PanoTools script written as Hugin's pto_gen and autooptimiser write it (lens
// types f0, f2 and f3, distortion b, centre shifts d and e, "=N" back references,
// rotated pictures), imported and rendered by us, and remapped by nona from the very
// same script and pictures: each picture must land where nona puts it. Skipped when
// nona (Debian's hugin-tools) is not installed.
#include "support/PlacedPicture.h"
#include "support/SyntheticRig.h"

#include "DAzido/TempFileManager.h"
#include "DAzido/ToolkitModule.h"
#include "DAzido/ZPoolMemManager.h"
#include "kernel/document/GroupDef.h"
#include "kernel/document/ImageDef.h"
#include "kernel/document/StackDef.h"
#include "kernel/detect/FindPanorama.h"
#include "kernel/render/InterpolationKernels.h"
#include "kernel/render/RenderFinalZic.h"
#include "TestSupport.h"
#include "ZImage/ImageModule.h"
#include "ZImage/cache/ZImageCached.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>

#include <array>
#include <cmath>
#include <cstring>
#include <iostream>

namespace RenderScriptPeerTest
{
// The frame is 360 x 180 degrees, so one pixel spans 360 / 512 = 0.703 degrees both ways. Both
// sizes are multiples of kTile, which gives 8 x 4 tiles; a remainder would be dropped by the
// integer divisions in Shifts and never compared.
constexpr int kW = 512;
constexpr int kH = 256;
constexpr int kTile = 64;

// The pictures are views of a smooth textured sphere; which lens drew them does not
// matter here, both renderers read them through the script's lenses.
std::vector<SyntheticRig::CameraSpec> Pictures()
{
    std::vector<SyntheticRig::CameraSpec> specs;
    // Sizes and order must match the w and h fields of the i lines in Script, since picture i is
    // saved under the name its line gives.
    const std::array<std::pair<int, int>, 4> sizes{{{320, 240}, {320, 240}, {256, 256}, {300, 224}}};
    for (const auto& [w, h] : sizes)
    {
        SyntheticRig::CameraSpec c;
        c.width = w;
        c.height = h;
        c.fovDeg = 100.0;
        c.centredLens = true;
        specs.push_back(c);
    }
    return specs;
}

// As the peers write it: every lens field on the line, the second picture taking the
// first one's lens through back references, a circular (f2) and a full-frame (f3)
// fisheye with their own distortion and shifts.
QString Script()
{
    const char* rest = "Ra0 Rb0 Rc0 Rd0 Re0 Eev0 Er1 Eb1 TrX0 TrY0 TrZ0 Tpy0 Tpp0 j0 Va1 Vb0 Vc0 Vd0 Vx0 Vy0 Vm5";
    // The p line gets the same kW and kH that the test sets on the imported panorama, so a pixel
    // means the same direction in both frames. TIFF_m makes nona write each picture to its own
    // file, unblended.
    QString s = QStringLiteral("# hugin project file\n#hugin_ptoversion 2\n"
                               "p f2 w%1 h%2 v360 E0 R0 n\"TIFF_m c:NONE\"\nm i0\n")
                    .arg(kW)
                    .arg(kH);
    s += QStringLiteral("i w320 h240 f0 v100.5 r2.5 p-5 y-60 a0 b-0.031 c0 d1.75 e-0.8 g0 t0 %1 n\"p0.tif\"\n").arg(rest);
    // "=0" points at picture 0 and is not a value: this picture has v 100.5, b -0.031, d 1.75 and
    // e -0.8. An importer that took it for a plain zero would lose the field of view and the
    // shifts.
    s += QStringLiteral("i w320 h240 f0 v=0 r-7 p8 y35 a=0 b=0 c=0 d=0 e=0 g=0 t=0 %1 n\"p1.tif\"\n").arg(rest);
    s += QStringLiteral("i w256 h256 f2 v185 r30 p80 y10 a0 b0.012 c0 d-1.5 e2 g0 t0 %1 n\"p2.tif\"\n").arg(rest);
    s += QStringLiteral("i w300 h224 f3 v150 r-12 p-30 y150 a0 b-0.02 c0 d0.5 e0.25 g0 t0 %1 n\"p3.tif\"\n").arg(rest);
    return s;
}

// An RGBA float image of the frame; alpha 1 where fully covered.
using Frame = std::vector<std::array<float, 4>>;

Frame FromCached(ZImageCached& image)
{
    Frame f(size_t(kW) * kH);
    for (int y = 0; y < kH; ++y)
    {
        ZCachedLine row(image, y, false);
        const uint16_t* p = reinterpret_cast<const uint16_t*>(row.Data());
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 4; ++c)
                f[size_t(y) * kW + size_t(x)][size_t(c)] = float(p[4 * x + c]) / 65535.0f;
    }
    return f;
}

// A failed load returns false and leaves f as it was.
bool FromFile(const QString& path, Frame& f)
{
    std::vector<uint8_t> rgba;
    if (!PlacedPicture::LoadRgba8(path, kW, kH, rgba))
        return false;
    f.resize(size_t(kW) * kH);
    for (size_t i = 0; i < f.size(); ++i)
        for (size_t c = 0; c < 4; ++c)
            f[i][c] = float(rgba[4 * i + c]) / 255.0f;
    return true;
}

// The least-squares shift d of ours against the peer's picture, ours read as
// peer(p + d), per 64 x 64 tile over the pixels that both cover with their whole
// 3 x 3 neighbourhood; tiles with too few pixels give nothing.
struct TileShift
{
    int tx, ty;
    long pixels;
    double dx, dy;
};

std::vector<TileShift> Shifts(const Frame& ours, const Frame& peer)
{
    // Columns wrap, so at x = 0 the left neighbour is column 511. Rows do not, so callers must
    // keep y within 1 to kH - 2. The peer's limit is looser because its alpha has 8 bits: 253 /
    // 255 = 0.992 passes, 252 / 255 = 0.988 does not.
    auto full = [&](int x, int y) {
        for (int j = -1; j <= 1; ++j)
            for (int i = -1; i <= 1; ++i)
            {
                const size_t k = size_t(y + j) * kW + size_t((x + i + kW) % kW);
                if (ours[k][3] < 0.999f || peer[k][3] < 0.99f)
                    return false;
            }
        return true;
    };
    std::vector<TileShift> out;
    for (int ty = 0; ty < kH / kTile; ++ty)
        for (int tx = 0; tx < kW / kTile; ++tx)
        {
            // Normal equations of the fit, summed over pixels and colours: gx gx, gx gy, gy gy,
            // then the right-hand sides gx e and gy e.
            double m[5] = {};
            long n = 0;
            // The first and last rows of the frame are left out, as they have no neighbour above
            // or below; a full tile at a pole thus has 63 x 64 = 4032 pixels instead of 4096.
            for (int y = std::max(1, ty * kTile); y < std::min(kH - 1, (ty + 1) * kTile); ++y)
                for (int x = tx * kTile; x < (tx + 1) * kTile; ++x)
                {
                    if (!full(x, y))
                        continue;
                    ++n;
                    const size_t k = size_t(y) * kW + size_t(x);
                    const size_t l = size_t(y) * kW + size_t((x + kW - 1) % kW), r = size_t(y) * kW + size_t((x + 1) % kW);
                    const size_t u = k - kW, d = k + kW;
                    for (int c = 0; c < 3; ++c)
                    {
                        // Central differences span two pixels, hence the half. To first order ours
                        // - peer = dx * gx + dy * gy, so with gx = 0.02, gy = 0 and a difference
                        // of 0.001 the picture reads as shifted by 0.05 px.
                        const double gx = 0.5 * (peer[r][size_t(c)] - peer[l][size_t(c)]);
                        const double gy = 0.5 * (peer[d][size_t(c)] - peer[u][size_t(c)]);
                        const double e = ours[k][size_t(c)] - peer[k][size_t(c)];
                        m[0] += gx * gx;
                        m[1] += gx * gy;
                        m[2] += gy * gy;
                        m[3] += gx * e;
                        m[4] += gy * e;
                    }
                }
            // The determinant vanishes where the tile is flat or its gradients all run one way,
            // which leaves the shift undetermined. The floor of 400 counts pixels, about a tenth
            // of a full tile, each giving three equations.
            const double det = m[0] * m[2] - m[1] * m[1];
            if (n < 400 || det <= 0.0)
                continue;
            // Cramer's rule for the 2 x 2 system.
            out.push_back({tx, ty, n, (m[2] * m[3] - m[1] * m[4]) / det, (m[0] * m[4] - m[1] * m[3]) / det});
        }
    return out;
}

class RenderScriptPeer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_nona = QStandardPaths::findExecutable(QStringLiteral("nona"));
        if (m_nona.isEmpty())
            GTEST_SKIP() << "nona (hugin-tools) is not installed";
        ImageModule::Init(nullptr);
        ZPoolMemManager::instance()->Init(192, 1, 4);
        m_folders = TempFileManager::instance()->Folders();
        TempFileManager::instance()->SetFolders({m_spill.Path()});
        m_threads = ToolkitModule::threadCount;
        ToolkitModule::threadCount = 4;
        m_active = true;
    }
    void TearDown() override
    {
        // TearDown also runs after a skip in SetUp. By then no folders or thread count were saved
        // and ImageModule was not started, so there is nothing to put back.
        if (!m_active)
            return;
        TempFileManager::instance()->SetFolders(m_folders);
        ToolkitModule::threadCount = m_threads;
        ImageModule::Shutdown();
    }

    QString m_nona;
    bool m_active = false;
    ScratchDir m_spill;
    ScratchDir m_dir;
    QStringList m_folders;
    int m_threads = 1;
};

TEST_F(RenderScriptPeer, EveryPictureLandsWhereNonaPutsIt)
{
    // The pictures and the script, side by side.
    const SyntheticRig::Rig rig(Pictures(), SyntheticRig::Sphere(2.5, 7));
    const QStringList written = rig.WritePictures(m_dir.Path(), QStringLiteral("tif"), 8);
    const QString scriptPath = m_dir.File(QStringLiteral("rig.pto"));
    {
        // The inner scope closes the file, so the whole script is on disk before the importer and
        // nona read it.
        QFile f(scriptPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(Script().toUtf8());
    }
    GroupDef group(3);
    group.groupType = 2;
    group.projectPath = scriptPath;
    std::vector<std::unique_ptr<ImageDef>> pictures;
    for (int i = 0; i < rig.Count(); ++i)
    {
        const QString path = m_dir.File(QStringLiteral("p%1.tif").arg(i));
        // The script names its pictures p0.tif to p3.tif without a folder, so they take those
        // names beside it.
        ASSERT_TRUE(QFile::rename(written[i], path));
        auto p = std::make_unique<ImageDef>();
        p->fullPath = path;
        p->width = rig.Spec(i).width;
        p->height = rig.Spec(i).height;
        p->bitsPerComponent = 8;
        p->components = 3;
        p->lensModel = 0;
        // The stack is given the raw pointer before the move; moving the unique_ptr into the
        // vector leaves the ImageDef at the same address.
        group.stacks.push_back(new StackDef(p.get()));
        pictures.push_back(std::move(p));
    }

    FindPanorama detector(&group);
    const QVector<PanoDef*> list = detector.ImportPanoToolsProject();
    ASSERT_EQ(list.size(), 1);
    std::unique_ptr<PanoDef> pano(list[0]);
    // Full frame with no crop, at the size on the script's p line.
    pano->FrameWidth = kW;
    pano->FrameHeight = kH;
    pano->XnMin = pano->YnMin = 0.0;
    pano->XnMax = pano->YnMax = 1.0;
    pano->render_fileDepth = 16;
    pano->render_graphcut = false;
    pano->render_blendAlgo = 1;
    pano->render_interpolation = Interpolation_Bicubic;

    for (int i = 0; i < rig.Count(); ++i)
    {
        SCOPED_TRACE(testing::Message() << "picture " << i);
        BlendedLayerDef layer;
        layer.entries.append(ImageLayerRecord(i, 1, 1, 1));
        // Replacing the layers leaves picture i alone in the frame, so neither blending nor an
        // overlap can hide a misplaced picture.
        pano->BlendedLayers = {layer};
        ZImageCached target(kW, kH, 32, 16);
        RenderFinalZic renderer;
        ASSERT_EQ(renderer.Render(*pano, &target), 0);
        const Frame ours = FromCached(target);

        QProcess nona;
        nona.setWorkingDirectory(m_dir.Path());
        // Merged channels put nona's error output into the failure messages below.
        nona.setProcessChannelMode(QProcess::MergedChannels);
        const QString prefix = m_dir.File(QStringLiteral("peer%1_").arg(i));
        // -i limits nona to this one picture, numbered from 0 as in the script.
        nona.start(m_nona, {QStringLiteral("-i"), QString::number(i), QStringLiteral("-o"), prefix, scriptPath});
        ASSERT_TRUE(nona.waitForStarted(30000));
        ASSERT_TRUE(nona.waitForFinished(120000)) << nona.readAll().toStdString();
        ASSERT_EQ(nona.exitCode(), 0) << nona.readAll().toStdString();
        Frame peer;
        // nona appends the picture number in four digits to the prefix: for picture 2 the file is
        // peer2_0002.tif.
        ASSERT_TRUE(FromFile(prefix + QStringLiteral("%1.tif").arg(i, 4, 10, QLatin1Char('0')), peer));

        const std::vector<TileShift> shifts = Shifts(ours, peer);
        long pixels = 0;
        double worst = 0.0;
        for (const TileShift& t : shifts)
        {
            pixels += t.pixels;
            worst = std::max(worst, std::hypot(t.dx, t.dy));
            // EXPECT rather than ASSERT, so a misplaced picture reports each tile that is off,
            // which shows whether it is moved, turned or distorted.
            EXPECT_LE(std::hypot(t.dx, t.dy), 0.1) << "tile (" << t.tx << ", " << t.ty << ") is off nona's by (" << t.dx
                                                   << ", " << t.dy << ") px";
        }
        std::cout << "picture " << i << ": " << shifts.size() << " tiles, " << pixels << " pixels, worst shift "
                  << worst << " px\n";
        // Without this floor a picture with no comparable tile would pass, since the loop above
        // would have checked nothing.
        EXPECT_GT(pixels, 3000);
    }
}

} // namespace RenderScriptPeerTest
