// Colour equalisation of rigs whose pictures differ by known exposure and white
// balance, and the pieces of the fit.
#include "support/PreviewRig.h"

#include "TestSupport.h"
#include "kernel/document/PanoDef.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
using PreviewRig::Camera;
using PreviewRig::Fixture;

struct Gains
{
    double exposure, red, blue;
};

// A ring of pictures written with gains applied in linear light.
struct GainRig
{
    ScratchDir dir;
    std::unique_ptr<Fixture> f;
    std::vector<Gains> gains;

    explicit GainRig(std::vector<Gains> g) : gains(std::move(g))
    {
        const int n = int(gains.size());
        std::vector<SyntheticRig::CameraSpec> specs;
        for (int i = 0; i < n; ++i)
            specs.push_back(Camera(-180.0 + 360.0 * (i + 0.5) / n, 0.0, 0.0, 100.0, 240, 180));
        SyntheticRig::Rig rig(specs, SyntheticRig::Sphere(3.0));
        f = std::make_unique<Fixture>(specs, 720, 360);
        for (int i = 0; i < n; ++i)
        {
            ZImage picture;
            rig.Picture(i, picture, 8);
            const double channel[3] = {gains[size_t(i)].exposure * gains[size_t(i)].red, gains[size_t(i)].exposure,
                                       gains[size_t(i)].exposure * gains[size_t(i)].blue};
            for (int y = 0; y < picture.Height(); ++y)
            {
                uint8_t* row = picture.Line(y);
                for (int x = 0; x < picture.Width(); ++x)
                    for (int k = 0; k < 3; ++k)
                    {
                        uint8_t& v = row[picture.BytesPerPixel() * x + k];
                        const double linear = std::pow(v / 255.0, 2.2) * 0.35 * channel[k];
                        v = uint8_t(std::lround(std::min(1.0, std::pow(linear, 1.0 / 2.2)) * 255.0));
                    }
            }
            const QString path = dir.File(QStringLiteral("g%1.tif").arg(i));
            picture.Save(path, QStringLiteral("tif"), -1, QString());
            f->doc->pictures[size_t(i)]->fullPath = path;
        }
        PanoDef& pano = f->pano();
        pano.projection = ProjectionType_Equirect;
        pano.geo_fitMode = 0;
        pano.layer_groupMode = 0;
        pano.colorEqMode = 1;
        pano.colorEqPerLayer = 0;
        BlendedLayerDef layer;
        for (int i = 0; i < n; ++i)
            layer.entries.push_back(ImageLayerRecord(i, 1, 1, 1));
        pano.BlendedLayers = {layer};
        pano.colorTrfs.assign(size_t(n), ColorTrf());
        pano.colorTrfs[0].SetModelType(4); // the anchor keeps its exposure and balance
        for (int i = 1; i < n; ++i)
            pano.colorTrfs[size_t(i)].SetModelType(5);
        pano.colorDirty = true;
    }
    void Pass()
    {
        PanoUpdate u;
        u.RenderPieces = true;
        u.ColorEq = true;
        f->preview.SetRenderSteps(u);
        f->preview.Render();
    }
};

const std::vector<Gains> Truth = {{1.0, 1.0, 1.0}, {0.5, 1.2, 0.8}, {2.0, 0.8, 1.25}, {1.4, 1.0, 0.7},
                                  {0.7, 1.3, 1.1}, {1.0, 0.9, 1.3}};

TEST(ColourEqualisation, RecoversExposureAndWhiteBalanceOfARing)
{
    GainRig r(Truth);
    r.Pass();
    PanoDef& pano = r.f->pano();
    EXPECT_TRUE(r.f->Log().contains("HISTOGRAM EQUALIZATION\n")) << r.f->Log().toStdString();
    EXPECT_FALSE(pano.colorDirty);
    EXPECT_EQ(pano.colorTrfs[0].dT, 1.0f);
    EXPECT_EQ(pano.colorTrfs[0].wbR, 1.0f);
    // The anchor's exposure offsets are free in the second pass and trade against
    // a common exposure scale: compare the exposures between the other pictures.
    double scale = 0.0;
    for (size_t i = 1; i < Truth.size(); ++i)
        scale += pano.colorTrfs[i].dT / Truth[i].exposure / double(Truth.size() - 1);
    EXPECT_NEAR(scale, 1.0, 0.1);
    for (size_t i = 1; i < Truth.size(); ++i)
    {
        const ColorTrf& t = pano.colorTrfs[i];
        // Within 3 per cent of the truth.
        EXPECT_NEAR(t.dT / Truth[i].exposure / scale, 1.0, 0.03) << i;
        EXPECT_NEAR(t.wbR * Truth[i].red, 1.0, 0.05) << i;
        EXPECT_NEAR(t.wbB * Truth[i].blue, 1.0, 0.05) << i;
    }
    EXPECT_TRUE(r.f->Log().contains(QStringLiteral("    Gain1 ")));
    EXPECT_TRUE(r.f->Log().contains(QStringLiteral("    Gain2 ")));
    EXPECT_TRUE(r.f->Log().contains(QStringLiteral("      5 :  5 | dT exif ")));
    EXPECT_LT(pano.colorEqError, 0.05);
}

TEST(ColourEqualisation, FramesWithoutExposureDataStayFinite)
{
    // Mode 2 takes the starting exposure from EXIF; video frames have none.
    GainRig r({{1.0, 1.0, 1.0}, {0.6, 1.0, 1.0}, {1.5, 1.0, 1.0}, {1.0, 1.0, 1.0}});
    PanoDef& pano = r.f->pano();
    pano.colorEqMode = 2;
    for (ColorTrf& t : pano.colorTrfs)
        t.SetModelType(1);
    r.Pass();
    for (const ColorTrf& t : pano.colorTrfs)
    {
        EXPECT_TRUE(std::isfinite(t.dT));
        EXPECT_GT(t.dT, 0.0f);
        EXPECT_TRUE(std::isfinite(t.oeG));
        EXPECT_EQ(t.modelType, 3);
    }
    EXPECT_TRUE(std::isfinite(pano.colorEqError));
}

// Mode 2 fits one exposure offset shared by all pictures beside their exposures.
// The pictures differ by known exposures: the fitted exposures follow them, every
// picture holds the same offset, and the stored transforms match the overlaps as
// well as the fit did.
TEST(ColourEqualisation, SharedExposureOffsetOfARing)
{
    const std::vector<Gains> truth = {{1.0, 1.0, 1.0}, {0.6, 1.0, 1.0}, {1.5, 1.0, 1.0}, {1.0, 1.0, 1.0}, {0.8, 1.0, 1.0}};
    GainRig r(truth);
    PanoDef& pano = r.f->pano();
    pano.colorEqMode = 2;
    for (ColorTrf& t : pano.colorTrfs)
        t.SetModelType(1);
    r.Pass();
    ASSERT_TRUE(r.f->Log().contains(QStringLiteral("    Gain2 "))) << r.f->Log().toStdString();
    const float offset = pano.colorTrfs[0].oeG;
    for (size_t i = 0; i < truth.size(); ++i)
    {
        EXPECT_EQ(pano.colorTrfs[i].oeG, offset) << i;
        EXPECT_NEAR(pano.colorTrfs[i].dT / pano.colorTrfs[0].dT * truth[0].exposure / truth[i].exposure, 1.0, 0.05)
            << i;
    }
    double se = 0.0;
    int n = 0;
    for (const ColorConstraint& c : r.f->preview.Constraints())
    {
        if (!c.active)
            continue;
        float res[3];
        ConstraintResidual(pano.colorTrfs[size_t(c.imageA)], pano.colorTrfs[size_t(c.imageB)], c, res);
        for (float v : res)
            se += double(v) * v;
        n += 3;
    }
    ASSERT_GT(n, 0);
    EXPECT_LT(std::sqrt(se / n), 1.1 * pano.colorEqError + 1e-3);
}

TEST(ColourEqualisation, NothingToDoLeavesTheTransforms)
{
    // A single picture has no constraint; a request without ColorEq does nothing.
    Fixture f({Camera(0.0)});
    f.pano().colorTrfs.assign(1, ColorTrf());
    f.pano().colorTrfs[0].dT = 3.0f;
    f.preview.m_steps.ColorEq = true;
    f.preview.ColorEqualization();
    EXPECT_EQ(f.pano().colorTrfs[0].dT, 3.0f);
    f.preview.m_constraints.push_back(ColorConstraint());
    f.preview.m_steps.ColorEq = false;
    f.preview.ColorEqualization();
    EXPECT_EQ(f.pano().colorTrfs[0].dT, 3.0f);
    EXPECT_TRUE(f.lines.isEmpty());
}

ColorConstraint Link(int a, int b, float va, float vb)
{
    ColorConstraint c;
    c.imageA = a;
    c.imageB = b;
    for (int k = 0; k < 3; ++k)
    {
        c.colorA[k] = va;
        c.colorB[k] = vb;
    }
    c.coverage = 1.0f;
    c.weight = 1.0f;
    return c;
}

// n pictures in a chain, each overlapping the next, with exposures 1, 1.1, 0.9, ...
// measured as consistent constraint colours.
void ChainOfExposures(Fixture& f, int n)
{
    PanoDef& pano = f.pano();
    pano.colorEqMode = 1;
    pano.colorEqPerLayer = 0;
    pano.colorTrfs.assign(size_t(n), ColorTrf());
    pano.colorTrfs[0].SetModelType(4);
    for (int i = 1; i < n; ++i)
        pano.colorTrfs[size_t(i)].SetModelType(2);
    const auto gain = [](int i) { return i % 2 ? 1.1 : 0.9; };
    for (int i = 0; i + 1 < n; ++i)
        for (double L : {0.1, 0.2, 0.3})
        {
            ColorConstraint c;
            c.imageA = i + 1;
            c.imageB = i;
            for (int k = 0; k < 3; ++k)
            {
                c.colorA[k] = float(std::pow(gain(i + 1) * L, 1.0 / 2.2));
                c.colorB[k] = float(std::pow(gain(i) * L, 1.0 / 2.2));
            }
            c.coverage = 1.0f;
            c.weight = 1.0f;
            f.preview.m_constraints.push_back(c);
        }
    f.preview.m_steps.ColorEq = true;
}

TEST(ColourEqualisation, GlobalFitUpToAHundredPicturesRelaxationBeyond)
{
    for (int n : {100, 101})
    {
        std::vector<SyntheticRig::CameraSpec> specs;
        for (int i = 0; i < n; ++i)
            specs.push_back(Camera(3.0 * i));
        Fixture f(specs, 360, 180);
        ChainOfExposures(f, n);
        f.preview.ColorEqualization();
        const bool relax = n > 100;
        EXPECT_EQ(f.Log().contains("HISTOGRAM EQUALIZATION - RELAX\n"), relax) << n;
        EXPECT_EQ(f.Log().contains("HISTOGRAM EQUALIZATION\n"), !relax) << n;
        EXPECT_FALSE(f.pano().colorDirty);
        // Neighbours end up with exposures in the ratio of the truth.
        for (int i = 1; i + 1 < n; i += 17)
        {
            const double ratio = f.pano().colorTrfs[size_t(i + 1)].dT / f.pano().colorTrfs[size_t(i)].dT;
            const double truth = (i + 1) % 2 ? 1.1 / 0.9 : 0.9 / 1.1;
            EXPECT_NEAR(ratio / truth, 1.0, relax ? 0.1 : 0.02) << n << " " << i;
        }
    }
}

// A fit's context over every picture of the fixture's document and its constraints.
GainFitContext WholeContext(Fixture& f, int pictures)
{
    GainFitContext context;
    context.imageCount = pictures;
    context.pano = &f.pano();
    context.renderer = &f.preview;
    context.mask.assign(size_t(pictures), 1);
    context.constraints = &f.preview.m_constraints;
    return context;
}

// Two pictures one stop apart whose tone curves share an offset of 0.5, linked by
// colours seen in both, fitted with the shared offset from given exposures.
struct KnownPair
{
    Fixture f{{Camera(0.0), Camera(40.0)}};

    KnownPair()
    {
        f.pano().colorEqMode = 2;
        ColorTrf truth[2];
        for (int i = 0; i < 2; ++i)
        {
            truth[i].SetModelType(3);
            truth[i].oeG = 0.5f;
        }
        truth[1].dT = 2.0f;
        f.preview.m_constraints.clear();
        for (int k = 1; k < 10; ++k)
        {
            ColorConstraint c = Link(1, 0, 0.0f, 0.0f);
            const float v = 0.1f * float(k);
            float rgb[3] = {v, 0.8f * v, 0.6f * v};
            std::copy(rgb, rgb + 3, c.colorA);
            truth[1].PixelToRadiance(rgb[0], rgb[1], rgb[2]);
            truth[0].RadianceToPixel(rgb[0], rgb[1], rgb[2]);
            std::copy(rgb, rgb + 3, c.colorB);
            c.active = true;
            f.preview.m_constraints.push_back(c);
        }
    }

    float Fit(float dT0, float dT1)
    {
        PanoDef& pano = f.pano();
        pano.colorTrfs.assign(2, ColorTrf());
        for (ColorTrf& t : pano.colorTrfs)
            t.SetModelType(3);
        pano.colorTrfs[0].dT = dT0;
        pano.colorTrfs[1].dT = dT1;
        GainFitContext context = WholeContext(f, 2);
        return f.preview.GainFit(context, 2, 100, false);
    }
};

// The shared offset where the overlaps fix it. The fit finds the exposure ratio and
// the offset, and both pictures keep that offset: stored at a tenth of it, the same
// transforms would miss the overlaps by about 0.08 instead of matching them.
TEST(ColourEqualisation, SharedOffsetOfAKnownPairIsKept)
{
    KnownPair k;
    PanoDef& pano = k.f.pano();
    const float fit = k.Fit(1.0f, 1.0f);
    ASSERT_GE(fit, 0.0f);
    EXPECT_LT(fit, 1e-3f);
    EXPECT_NEAR(pano.colorTrfs[1].dT / pano.colorTrfs[0].dT, 2.0, 0.01);
    for (const ColorTrf& t : pano.colorTrfs)
        EXPECT_NEAR(t.oeG, 0.5f, 0.01f);
    double se = 0.0;
    for (const ColorConstraint& c : k.f.preview.m_constraints)
    {
        float res[3];
        ConstraintResidual(pano.colorTrfs[1], pano.colorTrfs[0], c, res);
        for (float v : res)
            se += double(v) * v;
    }
    EXPECT_LT(std::sqrt(se / 27.0), 1e-3);
}

// Exposures that already hold the right ratio (as the pictures' exposure data give
// them) stay where they are while the shared offset fits to its value.
TEST(ColourEqualisation, SharedOffsetLeavesExposuresThatAgreeWhereTheyAre)
{
    for (const float dT0 : {1.0f, 0.25f, 3.0f})
    {
        SCOPED_TRACE(dT0);
        KnownPair k;
        PanoDef& pano = k.f.pano();
        const float fit = k.Fit(dT0, 2.0f * dT0);
        ASSERT_GE(fit, 0.0f);
        EXPECT_LT(fit, 1e-3f);
        // The overlaps see ratios only: the finite differences of the fit may move both
        // exposures together by a few percent, a lost start by a factor.
        EXPECT_NEAR(pano.colorTrfs[0].dT / dT0, 1.0, 0.05);
        EXPECT_NEAR(pano.colorTrfs[1].dT / pano.colorTrfs[0].dT, 2.0, 0.01);
        for (const ColorTrf& t : pano.colorTrfs)
            EXPECT_NEAR(t.oeG, 0.5f, 0.01f);
    }
}

TEST(ColourEqualisation, RegionsActivationAndResiduals)
{
    Fixture f({Camera(0.0), Camera(40.0), Camera(80.0), Camera(120.0)});
    PanoDef& pano = f.pano();
    pano.colorTrfs.assign(4, ColorTrf());
    f.preview.m_constraints = {Link(1, 0, 0.5f, 0.5f), Link(2, 1, 0.5f, 0.5f), Link(3, 2, 0.5f, 0.5f)};
    std::vector<int> mask;
    const struct
    {
        int seed, steps, count;
    } grow[] = {{0, 0, 1}, {0, 1, 2}, {0, 2, 3}, {1, 1, 3}, {1, 2, 4}};
    for (const auto& g : grow)
        EXPECT_EQ(f.preview.GrowImageRegion(g.seed, g.steps, mask), g.count) << g.seed << " " << g.steps;

    // Equal colours through equal transforms: no residual.
    float r[3];
    ConstraintResidual(pano.colorTrfs[0], pano.colorTrfs[1], Link(1, 0, 0.4f, 0.4f), r);
    EXPECT_FLOAT_EQ(r[0], 0.0f);
    ConstraintResidual(pano.colorTrfs[0], pano.colorTrfs[1], Link(1, 0, 0.4f, 0.6f), r);
    EXPECT_GT(r[1], 0.0f);

    // Per-layer activation: pictures 2 and 3 in a second layer, picture 0 in none.
    BlendedLayerDef first, second;
    first.entries = {ImageLayerRecord(1, 1, 1, 1)};
    second.entries = {ImageLayerRecord(2, 1, 1, 1), ImageLayerRecord(3, 1, 1, 1)};
    pano.BlendedLayers = {first, second};
    GainFitContext context = WholeContext(f, 4);
    f.preview.ActivateConstraints(context, -1.0f);
    for (const ColorConstraint& c : f.preview.m_constraints)
        EXPECT_TRUE(c.active);
    f.preview.ActivateByLayer(context);
    EXPECT_TRUE(f.preview.m_constraints[0].active); // layers 0 and 0
    EXPECT_FALSE(f.preview.m_constraints[1].active);
    EXPECT_TRUE(f.preview.m_constraints[2].active);
    EXPECT_TRUE(f.Log().contains("    Activate Color constraints : 3 input => 3 remaining \n"));

    // Too few measurements: no fit.
    pano.colorTrfs[1].SetModelType(6);
    for (ColorConstraint& c : f.preview.m_constraints)
        c.active = false;
    f.preview.m_constraints[0].active = true;
    EXPECT_EQ(f.preview.GainFit(context, 2, 10, false), -1.0f);
}
} // namespace
