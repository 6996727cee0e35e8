/*
 * Checks the colour and layer side of a PanoDef: which pictures become colour references, which
 * relative exposures follow from EXIF, how the colour mode switches the transforms, and how
 * records are regrouped into BlendedLayers. Model type 0 in colorTrfs marks a reference, so most
 * anchor checks compare the whole list of types at once. The parts build on each other:
 * UpdateExifExposures creates missing transforms and assigns their anchors, and
 * ColorCorrectionSetMode can assign them again per layer. Pictures and stacks come from
 * PanoFixture, mostly through Bracket.
 */
#include "support/PanoDefFixture.h"

#include <gtest/gtest.h>

#include <QtCore/QStringList>

namespace
{
// Returns the model types in picture order, so V{4, 0, 4} reads as picture 1 being the reference.
std::vector<int> Types(const PanoDef& p)
{
    std::vector<int> t;
    for (const ColorTrf& c : p.colorTrfs)
        t.push_back(c.modelType);
    return t;
}

// Bracketed pictures: `stacksCount` stacks of the given exposure times.
void Bracket(PanoFixture& f, int stacksCount, const std::vector<double>& times)
{
    // Pictures are numbered stack by stack: with five times per stack, picture 8 is position 3 of
    // stack 1. Aperture and ISO stay constant, so only the exposure time tells the pictures of a
    // stack apart.
    for (int s = 0; s < stacksCount; ++s)
    {
        std::vector<qint32> stack;
        for (double t : times)
        {
            ImageDef* d = f.Add(100, 100, QStringLiteral("/b/%1_%2.jpg").arg(s).arg(t));
            d->hasExif = true;
            d->exif.exposureTime = t;
            d->exif.fNumber = 8.0;
            d->exif.iso = 100;
            stack.push_back(f.pano.ImageCount() - 1);
        }
        f.pano.stacks.push_back(stack);
    }
    f.Finish();
}

using V = std::vector<int>;
} // namespace

// ---------------------------------------------------------------------------
// Anchors

TEST(PanoDefAnchors, ReferenceByTypeOrScore)
{
    PanoFixture f;
    for (int i = 0; i < 3; ++i)
        f.Add(10, 10);
    f.Finish();
    f.pano.color_initialAnchors = 4;
    // Scores 120, 300, 300: the first of the best wins.
    auto link = [&f](int i, int j, int n) {
        // A link needs both values: NbPoints marks the pair as linked, and initialNbPoints is what
        // counts for the score.
        f.pano.NbPoints[i][j] = n;
        f.pano.matches[i][j].initialNbPoints = n;
    };
    link(0, 1, 120);
    link(1, 0, 200);
    link(1, 2, 100);
    link(2, 0, 300);
    // If this were counted, picture 2 would reach 1299 and win over picture 1.
    f.pano.matches[2][1].initialNbPoints = 999; // not linked: not counted
    f.pano.AssignColorAnchors(false);
    // Picture 1 scores 200 + 100 and picture 2 scores 300, so the tie goes to the lower index. The
    // others take the type from color_initialAnchors, here 4.
    EXPECT_EQ(Types(f.pano), (V{4, 0, 4}));

    // An existing reference stays; the last one of type 0 wins.
    PanoFixture g;
    for (int i = 0; i < 6; ++i)
        g.Add(10, 10);
    g.Finish();
    g.pano.colorTrfs[2].SetModelType(0);
    g.pano.colorTrfs[5].SetModelType(0);
    g.pano.AssignColorAnchors(false);
    // Picture 2 loses its 0, as only one reference may remain when anchors aren't assigned per
    // layer.
    EXPECT_EQ(Types(g.pano), (V{1, 1, 1, 1, 1, 0}));

    // No links: picture 0. No pictures: nothing.
    PanoFixture h;
    h.Add(10, 10);
    h.Add(10, 10);
    h.Finish();
    h.pano.AssignColorAnchors(true);
    EXPECT_EQ(Types(h.pano), (V{0, 1}));
    PanoDef empty(0);
    empty.AssignColorAnchors(true);
}

TEST(PanoDefAnchors, PerLayerOnBracketedStacks)
{
    PanoFixture f;
    Bracket(f, 2, {1 / 100.0, 1 / 25.0, 1 / 400.0, 1 / 1600.0, 1 / 6.0});
    // Two layers listing the five positions in the same order; reference picture 8
    // (position 3 of layer 1).
    f.pano.BlendedLayers.resize(2);
    for (int l = 0; l < 2; ++l)
        for (int k = 0; k < 5; ++k)
            f.pano.BlendedLayers[size_t(l)].entries.append(ImageLayerRecord(5 * l + k, 1, 1, 1));
    // Layer 0 has to get a matching reference as well: picture 3, at the same position and with
    // the same 1/1600 exposure as picture 8.
    f.pano.colorTrfs[8].SetModelType(0);
    f.pano.AssignColorAnchors(true);
    EXPECT_EQ(Types(f.pano), (V{1, 1, 1, 0, 1, 1, 1, 1, 0, 1}));

    // A single layer: one reference for the whole panorama.
    f.pano.BlendedLayers.resize(1);
    f.pano.AssignColorAnchors(true);
    // Pictures 3 and 8 both enter this call with type 0; the last one wins and picture 3 goes back
    // to 1.
    EXPECT_EQ(Types(f.pano), (V{1, 1, 1, 1, 1, 1, 1, 1, 0, 1}));

    // The reference listed in no layer: no picture becomes the reference.
    f.pano.BlendedLayers.resize(2);
    f.pano.BlendedLayers[0].entries = {ImageLayerRecord(0, 1, 1, 1)};
    f.pano.BlendedLayers[1].entries = {ImageLayerRecord(1, 1, 1, 1)};
    f.pano.AssignColorAnchors(true);
    EXPECT_EQ(Types(f.pano), (V{1, 1, 1, 1, 1, 1, 1, 1, 0, 1}));
    f.pano.colorTrfs[8].SetModelType(1);
    // Moving the reference to picture 9, also outside the layers, shows that the result follows
    // the current reference and isn't left over from the call before.
    f.pano.colorTrfs[9].SetModelType(0);
    f.pano.AssignColorAnchors(true);
    EXPECT_EQ(Types(f.pano), (V{1, 1, 1, 1, 1, 1, 1, 1, 1, 0}));
}

// ---------------------------------------------------------------------------
// Colour state

TEST(PanoDefColour, ExifExposures)
{
    PanoFixture f;
    Bracket(f, 1, {1 / 100.0, 1 / 25.0, 1 / 400.0});
    f.pano.UpdateExifExposures();
    EXPECT_TRUE(f.pano.hdriAvailable);
    ASSERT_EQ(f.pano.exifExposures.size(), 3u);
    // Values are relative to the 1/100 s picture: 1/25 is four times as long, 1/400 a quarter.
    EXPECT_FLOAT_EQ(f.pano.exifExposures[0], 1.0f);
    EXPECT_FLOAT_EQ(f.pano.exifExposures[1], 4.0f);
    EXPECT_FLOAT_EQ(f.pano.exifExposures[2], 0.25f);

    // ISO 0 counts as factor 1; ISO 200 doubles.
    f.pictures[0]->exif.iso = 0;
    f.pictures[1]->exif.iso = 200;
    f.pano.UpdateExifExposures();
    // The exposure times differ by a factor of 4 and ISO 200 adds a factor of 2, so the ratio is
    // 8. Only the ratio is checked, not the scale of the values.
    EXPECT_FLOAT_EQ(f.pano.exifExposures[1] / f.pano.exifExposures[0], 8.0f);

    // One picture without exposure time: every value 1.
    f.pictures[2]->exif.exposureTime = 0;
    f.pano.UpdateExifExposures();
    EXPECT_FALSE(f.pano.hdriAvailable);
    EXPECT_EQ(f.pano.exifExposures, std::vector<float>(3, 1.0f));

    // A picture that is gone has no exposure either.
    f.pictures[2]->exif.exposureTime = 0.01;
    f.pictures[1].reset();
    f.pano.UpdateExifExposures();
    EXPECT_FALSE(f.pano.hdriAvailable);
    EXPECT_EQ(f.pano.exifExposures.size(), 3u);

    PanoDef empty(0);
    empty.UpdateExifExposures();
    // No picture lacks an exposure, so the flag is on even without pictures.
    EXPECT_TRUE(empty.hdriAvailable);
    EXPECT_TRUE(empty.exifExposures.empty());
}

TEST(PanoDefColour, TransformsCreatedOnceWithAnchorsAndAutoMode)
{
    PanoFixture f;
    Bracket(f, 1, {0.01, 0.02});
    // Finish has already made transforms; they are dropped here because anchors and automatic mode
    // are applied only when UpdateExifExposures has to create them.
    f.pano.colorTrfs.clear();
    f.pano.autoFlags = PanoDatas::auto_Color;
    f.pano.colorEqMode = 0;
    f.pano.UpdateExifExposures();
    ASSERT_EQ(f.pano.colorTrfs.size(), 2u);
    EXPECT_EQ(Types(f.pano), (V{0, 1}));
    EXPECT_EQ(f.pano.colorEqMode, 1);

    // Later runs keep the user's mode and the anchors.
    f.pano.colorEqMode = 0;
    // With no reference left, another anchor assignment would be visible as a new 0.
    f.pano.colorTrfs[0].SetModelType(3);
    f.pano.UpdateExifExposures();
    EXPECT_EQ(f.pano.colorEqMode, 0);
    EXPECT_EQ(Types(f.pano), (V{3, 1}));

    PanoFixture g;
    Bracket(g, 1, {0.01});
    g.pano.colorTrfs.clear();
    g.pano.autoFlags = 0;
    g.pano.UpdateExifExposures();
    // The transforms are created here as well, but without auto_Color the mode isn't raised to 1.
    EXPECT_EQ(g.pano.colorEqMode, 0);
}

TEST(PanoDefColour, ModesDriveTheTransforms)
{
    PanoFixture f;
    f.Add(10, 10);
    f.Add(10, 10, QStringLiteral("/x.exr"))->isHdr = true;
    f.Finish();
    struct Case
    {
        int colour, depth, mode;
        float gammaOut;
    };
    // Transforms are enabled by a colour mode other than 0, and by depth 32 even when the mode is
    // 0. Only the case with mode 2 and depth 16 gives a linear output gamma of 1.
    for (const Case c : {Case{0, 8, 0, 2.2f}, Case{0, 32, 1, 2.2f}, Case{1, 8, 1, 2.2f},
                         Case{2, 16, 1, 1.0f}, Case{3, 8, 1, 2.2f}})
    {
        f.pano.colorEqMode = c.colour;
        f.pano.render_fileDepth = c.depth;
        f.pano.UpdateColorTransforms();
        for (const ColorTrf& t : f.pano.colorTrfs)
        {
            EXPECT_EQ(t.enabled, c.mode) << c.colour << " " << c.depth;
            EXPECT_EQ(t.gammaOut, c.gammaOut);
        }
        // The input gamma depends on the picture, not on the case: 2.2 normally and 1 for the one
        // marked isHdr.
        EXPECT_EQ(f.pano.colorTrfs[0].gammaIn, 2.2f);
        EXPECT_EQ(f.pano.colorTrfs[1].gammaIn, 1.0f);
    }
    // Identity tables when off.
    f.pano.colorEqMode = 0;
    f.pano.render_fileDepth = 8;
    f.pano.UpdateColorTransforms();
    // The table index is divided by 256: 128 / 256 is 0.5, whereas 128 / 255 would give 0.502.
    EXPECT_FLOAT_EQ(f.pano.colorTrfs[0].table[0][128], 0.5f);
}

TEST(PanoDefColour, SetMode)
{
    PanoFixture f;
    Bracket(f, 2, {0.01, 0.04});
    f.pano.BlendedLayers.resize(2);
    f.pano.BlendedLayers[0].entries = {ImageLayerRecord(0, 1, 1, 1), ImageLayerRecord(1, 1, 1, 1)};
    f.pano.BlendedLayers[1].entries = {ImageLayerRecord(2, 1, 1, 1), ImageLayerRecord(3, 1, 1, 1)};
    // No picture is a reference and all have type 2, so any new anchor assignment shows in the
    // types.
    for (ColorTrf& t : f.pano.colorTrfs)
        t.SetModelType(2);
    f.pano.colorEqPerLayer = 5;
    f.pano.dirty = f.pano.colorDirty = false;

    // A second argument of -1 changes the mode alone and keeps the odd value 5 in colorEqPerLayer.
    f.pano.ColorCorrectionSetMode(2, -1);
    EXPECT_EQ(f.pano.colorEqMode, 2);
    EXPECT_EQ(f.pano.colorEqPerLayer, 5);
    EXPECT_EQ(Types(f.pano), (V{2, 2, 2, 2}));
    EXPECT_TRUE(f.pano.dirty);
    EXPECT_TRUE(f.pano.colorDirty);

    f.pano.ColorCorrectionSetMode(1, 0);
    EXPECT_EQ(f.pano.colorEqPerLayer, 0);
    EXPECT_EQ(Types(f.pano), (V{2, 2, 2, 2}));

    f.pano.ColorCorrectionSetMode(1, 1);
    EXPECT_EQ(f.pano.colorEqPerLayer, 1);
    // Only switching per-layer on assigns anchors. Without links picture 0 becomes the reference,
    // and picture 2 follows as the one at the same position in layer 1.
    EXPECT_EQ(Types(f.pano), (V{0, 1, 0, 1}));
}

// ---------------------------------------------------------------------------
// Layers

TEST(PanoDefLayers, ExposureTimeLabels)
{
    EXPECT_EQ(ExposureTimeLabel(0.004), QStringLiteral("1/250"));
    EXPECT_EQ(ExposureTimeLabel(2.5), QStringLiteral("2.5"));
    EXPECT_EQ(ExposureTimeLabel(1.0 / 3.0), QStringLiteral("1/3"));
    // Zero has no reciprocal and is printed as it is; other values between -1 and 1 here become a
    // fraction with a rounded denominator.
    EXPECT_EQ(ExposureTimeLabel(0.0), QStringLiteral("0"));
    EXPECT_EQ(ExposureTimeLabel(-0.25), QStringLiteral("-1/4"));
    EXPECT_EQ(ExposureTimeLabel(30), QStringLiteral("30"));
}

TEST(PanoDefLayers, RegroupByMetadata)
{
    PanoFixture f;
    // Pictures 0 and 1 differ slightly in focal length and aperture but agree after rounding to
    // the label's digits, so they must share a layer.
    const double focals[] = {24.001, 24.004, 35.0, 24.0};
    const double fnumbers[] = {2.8, 2.84, 8.0, 2.8};
    const float biases[] = {0.0f, -2.0f, 0.0f, 1.0f};
    for (int i = 0; i < 4; ++i)
    {
        ImageDef* d = f.Add(10, 10);
        d->exif.focal35 = focals[i];
        d->exif.fNumber = fnumbers[i];
        d->exif.exposureBias = biases[i];
        d->exif.exposureTime = i == 2 ? 0.004 : 0.5;
    }
    f.Finish();
    // Regrouping replaces the layers, so each mode needs a fresh start. spareValue and fileOutput
    // get unusual values in B to show that new layers don't inherit them.
    auto reset = [&f] {
        f.pano.BlendedLayers.resize(2);
        f.pano.BlendedLayers[0].name = QStringLiteral("A");
        f.pano.BlendedLayers[0].entries = {ImageLayerRecord(0, 1, 0, 1), ImageLayerRecord(1, 0, 1, 7)};
        f.pano.BlendedLayers[1].name = QStringLiteral("B");
        f.pano.BlendedLayers[1].entries = {ImageLayerRecord(2, 1, 1, 1), ImageLayerRecord(0, 1, 1, 1)};
        f.pano.BlendedLayers[1].spareValue = 3;
        f.pano.BlendedLayers[1].fileOutput = 0;
    };
    auto names = [&f] {
        QStringList n;
        for (const BlendedLayerDef& l : f.pano.BlendedLayers)
            n << QStringLiteral("%1:%2").arg(l.name).arg(l.entries.size());
        return n.join(QLatin1Char(','));
    };

    reset();
    f.pano.RegroupLayersBy(0);
    ASSERT_EQ(f.pano.BlendedLayers.size(), 1u);
    EXPECT_EQ(f.pano.BlendedLayers[0].name, QStringLiteral("Blended layer"));
    ASSERT_EQ(f.pano.BlendedLayers[0].entries.size(), 4);
    // Records move over unchanged, including their other three values, and keep their order across
    // the old layers.
    EXPECT_EQ(f.pano.BlendedLayers[0].entries[1], ImageLayerRecord(1, 0, 1, 7));
    EXPECT_EQ(f.pano.BlendedLayers[0].entries[3].imageIndex, 0);

    // Picture 3 stands in no layer and stays out; picture 0 stands twice.
    reset();
    f.pano.RegroupLayersBy(1);
    // The counts are records, not pictures: 0, 1 and again 0 make three.
    EXPECT_EQ(names(), QStringLiteral("24.00mm:3,35.00mm:1"));
    EXPECT_EQ(f.pano.BlendedLayers[0].fileOutput, 1);
    EXPECT_EQ(f.pano.BlendedLayers[0].spareValue, 0);
    reset();
    f.pano.RegroupLayersBy(2);
    EXPECT_EQ(names(), QStringLiteral("1/2:3,1/250:1"));
    reset();
    f.pano.RegroupLayersBy(3);
    EXPECT_EQ(names(), QStringLiteral("F2.8:3,F8.0:1"));
    reset();
    f.pano.RegroupLayersBy(4);
    // The leading space stands where a negative bias has its minus sign. The -2.0 group holds
    // picture 1 alone.
    EXPECT_EQ(names(), QStringLiteral(" 0.0:3,-2.0:1"));

    reset();
    f.pano.dirty = false;
    // An unknown mode puts no record in a group, so all layers disappear and the change still
    // marks the panorama as dirty.
    f.pano.RegroupLayersBy(9);
    EXPECT_TRUE(f.pano.BlendedLayers.empty());
    EXPECT_TRUE(f.pano.dirty);

    // Records come from the existing layers and not from the pictures, so a valid mode can't bring
    // them back once the layers are empty.
    f.pano.RegroupLayersBy(1);
    EXPECT_TRUE(f.pano.BlendedLayers.empty());
}

TEST(PanoDefLayers, RegroupByStackPosition)
{
    PanoFixture f;
    Bracket(f, 2, {0.01, 0.04, 0.0025});
    f.pano.BlendedLayers.resize(1);
    f.pano.BlendedLayers[0].entries = {ImageLayerRecord(0, 0, 0, 0)};
    // Mode 5 builds from the stacks instead: layer k takes the picture at position k of each
    // stack, so N_1 holds pictures 1 and 4. The old layer with its zeroed record is discarded.
    f.pano.RegroupLayersBy(5);
    ASSERT_EQ(f.pano.BlendedLayers.size(), 3u);
    for (int k = 0; k < 3; ++k)
    {
        const BlendedLayerDef& l = f.pano.BlendedLayers[size_t(k)];
        EXPECT_EQ(l.name, QStringLiteral("N_%1").arg(k));
        ASSERT_EQ(l.entries.size(), 2);
        EXPECT_EQ(l.entries[0], ImageLayerRecord(k, 1, 1, 1));
        EXPECT_EQ(l.entries[1], ImageLayerRecord(3 + k, 1, 1, 1));
    }
}
