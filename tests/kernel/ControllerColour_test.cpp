// The controller's colour-correction, anchor, filter, level, exposure and blend
// slots: what they change, the request they queue and the signals they emit.

#include "support/ControllerFixture.h"

#include <gtest/gtest.h>

// Drives the colour slots of a controller built by ControllerRig and checks three results:
// document fields read through rig.Doc(), the last request queued on rig.preview, and signal
// counts. A lambda given to Start seeds the document with values that make a later change visible.
// Where signals are counted, the counters are attached after Start, so nothing emitted while
// starting is included. Slots ending in Validation commit a history step at once, whereas the mode
// and anchor slots leave a pending label.
TEST(ControllerColour, ModeLabelsAndRequests)
{
    struct Case
    {
        int mode;
        // -1 means the slot is called without its second argument.
        int layerMode;
        QString label;
        QString flags;
        int perLayerAfter;
    };
    // The seeded layer mode 7 is passed by no case, so it survives where the argument is left out
    // and becomes 0 only in the second row. Mode 5 sets no label of its own, so the label from
    // loading stays.
    const Case cases[] = {
        {0, -1, QStringLiteral("No color correction"), QStringLiteral(" Blend"), 7},
        {1, 0, QStringLiteral("LDR color correction"), QStringLiteral(" ColorEq Blend"), 0},
        {2, -1, QStringLiteral("HDR color correction"), QStringLiteral(" ColorEq Blend"), 7},
        {3, -1, QStringLiteral("GPU LDR color correction"), QStringLiteral(" ColorEq Blend"), 7},
        {5, -1, QStringLiteral("Loaded"), QStringLiteral(" ColorEq Blend"), 7},
    };
    for (const Case& c : cases)
    {
        ControllerRig rig;
        Pano& pano = rig.Start([](PanoDef& d) {
            d.colorEqPerLayer = 7;
            // Cleared so that the last check proves the slot raised it, even for mode 0, whose
            // request has no ColorEq.
            d.colorDirty = false;
        });
        SignalCount need(&pano, &Pano::NeedRenderingPreview);
        if (c.layerMode == -1)
            pano.ColorCorrectionSetMode(c.mode);
        else
            pano.ColorCorrectionSetMode(c.mode, c.layerMode);
        EXPECT_EQ(pano.ColorCorrectionGetMode(), c.mode);
        EXPECT_EQ(pano.ColorCorrectionGetLayerMode(), c.perLayerAfter);
        EXPECT_EQ(pano.PendingLabel(), c.label);
        EXPECT_EQ(rig.preview->Last().ToString(), c.flags) << c.mode;
        EXPECT_EQ(need.count(), 1);
        EXPECT_TRUE(rig.Doc().colorDirty);
    }
}

TEST(ControllerColour, AnchorTypes)
{
    ControllerRig rig;
    Pano& pano = rig.Start([](PanoDef& d) {
        // Picture 0 gets type 0 and the others type 2, because setting all anchors skips pictures
        // of type 0: {0, 2, 2, 2} becomes {0, 5, 5, 5}.
        for (int i = 0; i < 4; ++i)
            d.colorTrfs[size_t(i)].SetModelType(i == 0 ? 0 : 2);
        // Nonzero makes an anchor change queue a request and emit NeedRenderingPreview; with 0 it
        // emits Updated instead.
        d.color_autoCCUpdate = 1;
    });
    const auto types = [&rig] {
        std::vector<int> t;
        for (const ColorTrf& trf : rig.Doc().colorTrfs)
            t.push_back(trf.modelType);
        return t;
    };
    SignalCount need(&pano, &Pano::NeedRenderingPreview);
    SignalCount updated(&pano, &Pano::Updated);
    pano.ColorCorrectionSetAllAnchorsType(AnchorDTWb);
    EXPECT_EQ(types(), (std::vector<int>{0, 5, 5, 5}));
    EXPECT_EQ(pano.PendingLabel(), QStringLiteral("Change anchor type"));
    EXPECT_EQ(rig.preview->Last().ToString(), QStringLiteral(" ColorEq Blend"));
    EXPECT_EQ(need.count(), 1);
    EXPECT_EQ(updated.count(), 0);

    // Addressed by index, a picture of type 0 does change, here from 0 to 3.
    pano.ColorCorrectionSetAnchorType(0, AnchorDTOeG);
    EXPECT_EQ(types(), (std::vector<int>{3, 5, 5, 5}));
    EXPECT_EQ(pano.PendingLabel(), QStringLiteral("Change Anchor Type"));

    // Invalid indexes change nothing but still label, queue and signal.
    rig.Doc().dirty = false;
    for (int index : {-1, 4})
        pano.ColorCorrectionSetAnchorType(index, AnchorAll);
    EXPECT_EQ(types(), (std::vector<int>{3, 5, 5, 5}));
    EXPECT_FALSE(rig.Doc().dirty);
    // One signal each from the all-anchors call, the call for picture 0 and the two calls with an
    // invalid index.
    EXPECT_EQ(need.count(), 4);

    // The unknown index 7 is skipped while 1 and 2 are still changed. The whole list counts as one
    // signal, the fifth.
    pano.ColorCorrectionSetAnchorType(std::vector<int>{1, 7, 2}, AnchorOeG);
    EXPECT_EQ(types(), (std::vector<int>{3, 1, 1, 5}));
    EXPECT_TRUE(rig.Doc().dirty);

    // Without automatic update the change is only reported.
    pano.ColorCorrectionFlags(-1, 0);
    EXPECT_EQ(rig.Doc().color_autoCCUpdate, 0);
    pano.ColorCorrectionSetAllAnchorsType(AnchorDTOeG);
    EXPECT_EQ(need.count(), 5);
    EXPECT_EQ(updated.count(), 1);
    EXPECT_EQ(rig.preview->Last().ToString(), QStringLiteral(" ColorEq Blend"));
}

TEST(ControllerColour, FlagsChangeOnlyWhatIsGiven)
{
    ControllerRig rig;
    Pano& pano = rig.Start([](PanoDef& d) {
        d.color_autoCCAutoLevel = 4;
        d.color_autoCCUpdate = 5;
    });
    pano.ColorCorrectionFlags();
    EXPECT_EQ(rig.Doc().color_autoCCAutoLevel, 4);
    EXPECT_EQ(rig.Doc().color_autoCCUpdate, 5);
    // Zero is a real value here, not a sign for "leave as it is"; the second field keeps its 5
    // because its argument is omitted.
    pano.ColorCorrectionFlags(0);
    EXPECT_EQ(rig.Doc().color_autoCCAutoLevel, 0);
    EXPECT_EQ(rig.Doc().color_autoCCUpdate, 5);
}

TEST(ControllerColour, FiltersAndUpdatesWithoutBlending)
{
    ControllerRig rig;
    Pano& pano = rig.Start();
    SignalCount need(&pano, &Pano::NeedRenderingPreview);
    EXPECT_TRUE(pano.IsFilterEnabled(0));
    // The argument is a bit mask: 3 switches on bits 1 and 2 together. A query is true only if all
    // its bits are set, so after clearing bit 1 the query for 3 fails although bit 2 remains, and
    // the query for 0 holds with nothing set.
    pano.FilterSetEnable(3, true);
    EXPECT_EQ(rig.Doc().filters, 3);
    EXPECT_TRUE(pano.IsFilterEnabled(1));
    EXPECT_TRUE(pano.IsFilterEnabled(3));
    pano.FilterSetEnable(1, false);
    EXPECT_FALSE(pano.IsFilterEnabled(1));
    EXPECT_FALSE(pano.IsFilterEnabled(3));
    EXPECT_EQ(need.count(), 2);

    pano.FilterUpdate();
    EXPECT_EQ(rig.preview->Last().ToString(), QString());
    pano.ColorLevelUpdate();
    EXPECT_EQ(rig.preview->Last().ToString(), QString());
    pano.ColorCorrectionUpdate();
    EXPECT_EQ(pano.PendingLabel(), QStringLiteral("Color optimize"));
    EXPECT_EQ(rig.preview->Last().ToString(), QStringLiteral(" ColorEq Blend"));

    pano.ColorLevelAuto(1);
    const PanoUpdate r = rig.preview->Last();
    EXPECT_TRUE(r.LevelAuto);
    EXPECT_EQ(r.LevelAutoType, 1);
    EXPECT_EQ(r.ClipW, 0.0005f);
    EXPECT_EQ(r.ClipB, 0.0005f);
    EXPECT_TRUE(r.Blend);
}

TEST(ControllerColour, ValidationsCommitAtOnce)
{
    struct Case
    {
        void (Pano::*slot)();
        QString label;
    };
    const Case cases[] = {
        {&Pano::FilterValidation, QStringLiteral("Filter")},
        {&Pano::ColorlevelValidation, QStringLiteral("Colour levels")},
        {&Pano::ExposureWeightsValidation, QStringLiteral("Exposure fusion")},
        {&Pano::BlendSettingsValidation, QStringLiteral("Blend settings")},
    };
    for (const Case& c : cases)
    {
        // A new rig for each slot, since the history is compared as a whole and steps of earlier
        // cases would add up.
        ControllerRig rig;
        Pano& pano = rig.Start();
        rig.Doc().dirty = false;
        (pano.*c.slot)();
        EXPECT_TRUE(rig.Doc().dirty);
        // The marker >>> stands before the current step. run() has not been called, so there is no
        // "Loaded" step in front of it.
        EXPECT_EQ(pano.GetHistoryList(), (QVector<QString>{QStringLiteral(">>>") + c.label}));
        EXPECT_TRUE(pano.PendingLabel().isEmpty());
    }
    ControllerRig rig;
    Pano& pano = rig.Start();
    SignalCount updated(&pano, &Pano::Updated);
    pano.BlendSettingsUpdate();
    EXPECT_EQ(updated.count(), 1);
}

TEST(ControllerColour, PickedPointsAndColourProbeFollowThePreviewScale)
{
    ControllerRig rig;
    // With the 1000 pixel wide bitmap below, this gives a scale of 4 panorama pixels to one
    // preview pixel.
    Pano& pano = rig.Start([](PanoDef& d) { d.FrameWidth = 4000; });
    pano.Optimizer()->runFct = &NoOptimisation;
    ZImage& bitmap = rig.preview->bitmap;
    bitmap.Create(1000, 500, ZImage::RGBA, 32, true);
    // Pixel (250, 125) and its neighbours: opaque except one, colours by column.
    for (int y = 124; y <= 126; ++y)
    {
        float* row = reinterpret_cast<float*>(bitmap.Line(y));
        for (int x = 249; x <= 251; ++x)
        {
            row[4 * x + 0] = 0.1f * float(x - 248);
            row[4 * x + 1] = 0.5f;
            row[4 * x + 2] = 0.25f;
            row[4 * x + 3] = (x == 251 && y == 126) ? 0.0f : 1.0f;
        }
    }
    // Outside real-time preview the points are preview pixels.
    pano.run();
    pano.SetDarkPointColor(1000, 500);
    EXPECT_EQ(rig.preview->Last().PointX, 1000);
    EXPECT_TRUE(rig.preview->Last().HistoDarkPoint);
    float R = -1, G = -1, B = -1;
    EXPECT_TRUE(pano.GetColorAtPoint(250, 125, R, G, B));
    // Nine pixels summed, eight opaque.
    EXPECT_FLOAT_EQ(R, (0.1f + 0.2f + 0.3f) * 3.0f / 8.0f);
    EXPECT_FLOAT_EQ(G, 0.5f * 9.0f / 8.0f);

    // Real-time preview: panorama pixels, 4000 wide over a 1000 wide preview.
    rig.preview->rtpMode = 1;
    pano.run();
    pano.SetWhitePointColor(1000, 500);
    EXPECT_EQ(rig.preview->Last().PointX, 250);
    EXPECT_EQ(rig.preview->Last().PointY, 125);
    EXPECT_TRUE(rig.preview->Last().HistoWhitePoint);
    float R2 = -1, G2, B2;
    // 1003 / 4 = 250.75 and 501 / 4 = 125.25 must be cut down to (250, 125); rounding would centre
    // on column 251 and give another red.
    EXPECT_TRUE(pano.GetColorAtPoint(1003, 501, R2, G2, B2));
    EXPECT_FLOAT_EQ(R2, R);

    // Border, outside and transparent centre: false and untouched.
    rig.preview->rtpMode = 0;
    pano.run();
    struct Probe
    {
        int x, y;
    };
    // The probe averages 3 x 3 pixels, so columns 0 and 999 and row 499 lack neighbours. (5000,
    // 10) lies outside and (10, 10) was never painted.
    for (const Probe& p : {Probe{0, 10}, Probe{999, 10}, Probe{10, 499}, Probe{5000, 10},
                           Probe{10, 10}})
    {
        float r = 7.0f, g = 7.0f, b = 7.0f;
        EXPECT_FALSE(pano.GetColorAtPoint(p.x, p.y, r, g, b)) << p.x << "," << p.y;
        EXPECT_EQ(r, 7.0f);
    }
}

TEST(ControllerColour, HdrAvailability)
{
    ControllerRig rig;
    Pano& pano = rig.Start([](PanoDef& d) { d.hdriAvailable = true; });
    EXPECT_TRUE(pano.IsHDRIAvailable());
}
