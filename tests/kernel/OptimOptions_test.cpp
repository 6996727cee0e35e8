/*
 * Checks the record of optimiser settings: the presets that Reset applies, the stage count and
 * consistency test, the text form, and the binary blob in several versions. Presets are compared
 * through a flat copy of the fields, so that a whole preset fits on one table row. Blobs to be
 * read are put together value by value with a small stream writer, which keeps the expected layout
 * independent of the code that writes it; a separate round trip covers the record's own output.
 * Many tests call Reset before reading a blob, because what the reader refuses or does not find in
 * the format keeps its earlier value.
 */
#include "kernel/document/OptimOptions.h"

#include <gtest/gtest.h>

#include <QtCore/QDataStream>
#include <QtCore/QIODevice>

#include <limits>

namespace
{
// A blob as older releases wrote it: big-endian, floats as 8-byte doubles.
class BlobWriter
{
public:
    BlobWriter() : m_stream(&m_bytes, QIODevice::WriteOnly)
    {
        // Set explicitly because a stream otherwise takes the version of the Qt library in use,
        // and the bytes could then change with it.
        m_stream.setVersion(QDataStream::Qt_4_8);
        m_stream.setFloatingPointPrecision(QDataStream::DoublePrecision);
    }
    // The parameter type decides the width in the blob: 4 bytes for an integer, 1 for a bool, 8
    // for a float. Returning the writer lets calls be chained, and their order is the byte order.
    BlobWriter& I(qint32 v) { m_stream << v; return *this; }
    BlobWriter& B(bool v) { m_stream << v; return *this; }
    BlobWriter& F(float v) { m_stream << v; return *this; }
    // Returns the array by value, so a chain can start from a temporary writer and the result
    // outlives it.
    QByteArray Bytes() const { return m_bytes; }

private:
    // Has to stay declared before the stream: members are built in declaration order, and the
    // stream is given the address of this array.
    QByteArray m_bytes;
    QDataStream m_stream;
};

// Filled by position, both in the preset table and in Of. The order of the members is therefore
// part of the tests: swapping two bools would still compile but compare the wrong fields.
struct Flags
{
    bool LG, lgOpt, MLG, Grid, F1, L1, CBP, F2, L2, resetCameras;
    qint32 modelType, focalHandling, distortionHandling, cbpMode;
    float cbpThreshold, cbpLinkThreshold;
};

Flags Of(const OptimOptions& o)
{
    return {o.stageLG, o.lgOption, o.stageMLG, o.stageGrid, o.stageF1, o.stageL1, o.stageCBP, o.stageF2,
            o.stageL2, o.resetCameras, o.modelType, o.focalHandling, o.distortionHandling, o.cbpMode,
            o.cbpThreshold, o.cbpLinkThreshold};
}

// One check per field, so a failure names the field that differs; t serves only to put the preset
// number in the message.
void ExpectEq(const Flags& a, const Flags& b, int t)
{
    SCOPED_TRACE(t);
    EXPECT_EQ(a.LG, b.LG);
    EXPECT_EQ(a.lgOpt, b.lgOpt);
    EXPECT_EQ(a.MLG, b.MLG);
    EXPECT_EQ(a.Grid, b.Grid);
    EXPECT_EQ(a.F1, b.F1);
    EXPECT_EQ(a.L1, b.L1);
    EXPECT_EQ(a.CBP, b.CBP);
    EXPECT_EQ(a.F2, b.F2);
    EXPECT_EQ(a.L2, b.L2);
    EXPECT_EQ(a.resetCameras, b.resetCameras);
    EXPECT_EQ(a.modelType, b.modelType);
    EXPECT_EQ(a.focalHandling, b.focalHandling);
    EXPECT_EQ(a.distortionHandling, b.distortionHandling);
    EXPECT_EQ(a.cbpMode, b.cbpMode);
    EXPECT_FLOAT_EQ(a.cbpThreshold, b.cbpThreshold);
    EXPECT_FLOAT_EQ(a.cbpLinkThreshold, b.cbpLinkThreshold);
}
} // namespace

TEST(OptimOptions, PresetsByModelType)
{
    //                 LG     lgO    MLG    Grid   F1     L1     CBP    F2     L2     cam   type fH  dH cbpM thr  link
    const Flags expected[] = {
        /*0*/ {false, false, false, false, true, true, false, false, false, true, 0, -1, -1, 2, 5.0f, 40.0f},
        /*1*/ {true, true, false, false, true, true, false, false, true, true, 1, -1, -1, 2, 5.0f, 40.0f},
        /*2*/ {true, false, false, false, false, false, true, true, false, true, 2, -1, -1, 2, 5.0f, 40.0f},
        /*3*/ {true, false, false, false, true, true, true, false, true, true, 3, -1, -1, 0, 8.0f, 40.0f},
        /*4*/ {false, false, true, false, false, false, false, true, true, true, 2, 0, 1, 2, 5.0f, 50.0f},
        /*5*/ {false, false, false, true, true, true, true, false, true, true, 2, 0, 1, 2, 8.0f, 50.0f},
        /*6*/ {false, false, false, false, false, false, false, false, false, false, 6, -1, -1, 2, 5.0f, 40.0f},
        /*7*/ {false, false, false, false, true, true, false, false, false, true, 7, -1, -1, 2, 5.0f, 40.0f},
    };
    // The number passed in is not always the type stored: presets 4 and 5 both end up with
    // modelType 2, and differ in their stages and thresholds.
    for (int t = 0; t < 8; ++t)
    {
        OptimOptions o;
        o.Reset(t);
        ExpectEq(Of(o), expected[t], t);
        EXPECT_TRUE(o.optimiseFocal);
        EXPECT_TRUE(o.optimisePositions);
    }
    OptimOptions neg;
    neg.Reset(-1);
    // A negative number gives the same stages as preset 0 for the three looked at here, F1 and L1
    // without LG.
    EXPECT_TRUE(neg.stageF1 && neg.stageL1 && !neg.stageLG);
}

TEST(OptimOptions, ResetKeepsWhatItDoesNotOwn)
{
    OptimOptions o;
    o.modelHandling = 7;
    o.optimPos = {0.1f, 0.2f, 0.3f};
    o.matLGLinks = {MatLGLink(4, {1, 2})};
    o.rectA = QRectF(1, 2, 3, 4);
    o.rectB = QRectF(5, 6, 7, 8);
    o.stackHardLinks = {{0, 1}, {2, 3}};
    o.pictureIndexes = {3, 4};
    // 11 lies beyond the table of presets and must follow the same rule. The picture indexes are
    // the exception among these fields: the first Reset empties them, and the later ones must
    // leave them empty.
    for (int t : {1, 4, 6, 11})
    {
        o.Reset(t);
        EXPECT_EQ(o.modelHandling, 7);
        EXPECT_EQ(o.optimPos.size(), 3);
        EXPECT_EQ(o.matLGLinks.size(), 1);
        EXPECT_EQ(o.rectA, QRectF(1, 2, 3, 4));
        EXPECT_EQ(o.rectB, QRectF(5, 6, 7, 8));
        EXPECT_EQ(o.stackHardLinks.size(), 2);
        EXPECT_TRUE(o.pictureIndexes.isEmpty());
    }
}

TEST(OptimOptions, ResetRestoresTheCommonValues)
{
    // Each field starts at a value other than the one expected below, so a field that Reset
    // skipped would show up.
    OptimOptions o;
    o.neighbourhood = 5;
    o.fixFocal = true;
    o.focal = 12.0f;
    o.fixDistortion = true;
    o.distortion1 = 0.1f;
    o.distortion2 = 0.2f;
    o.resetLocations = true;
    o.stageSO = true;
    o.stageSOH = true;
    o.multipleVPHandling = 3;
    o.lgOption = true;
    o.mlgParam = 4;
    o.mlgRows = 5;
    o.mlgBrackets = 6;
    o.mlgWrap360 = true;
    o.reservedFloat = 1.0f;
    o.stageGA = true;
    o.gaParam = 8;
    o.stageDP = true;
    o.pictA = 2;
    o.pictB = 3;
    o.cbpLimit = 9;
    o.stageHardlinks = true;
    // Preset 6 switches on none of the stages, so what is left afterwards comes from the values
    // common to the presets.
    o.Reset(6);
    EXPECT_EQ(o.neighbourhood, 2);
    EXPECT_FALSE(o.fixFocal || o.fixDistortion || o.resetLocations);
    EXPECT_EQ(o.focal, 0.0f);
    EXPECT_EQ(o.distortion1, 0.0f);
    EXPECT_EQ(o.distortion2, 0.0f);
    EXPECT_FALSE(o.stageSO || o.stageSOH || o.stageGA || o.stageDP || o.stageHardlinks);
    EXPECT_EQ(o.multipleVPHandling, 0);
    EXPECT_FALSE(o.lgOption || o.mlgWrap360);
    EXPECT_EQ(o.mlgParam, 1);
    EXPECT_EQ(o.mlgRows, 1);
    EXPECT_EQ(o.mlgBrackets, 1);
    EXPECT_EQ(o.reservedFloat, 25.0f);
    EXPECT_EQ(o.gaParam, 0);
    EXPECT_EQ(o.pictA, -1);
    EXPECT_EQ(o.pictB, -1);
    EXPECT_EQ(o.cbpLimit, 50);
    EXPECT_TRUE(o.optimiseFocal && o.optimisePositions);
    EXPECT_EQ(o.CountEnabled(), 0);
    EXPECT_FALSE(o.IsConsistent());
}

TEST(OptimOptions, ResetTenOnlySetsTheModelType)
{
    OptimOptions o;
    o.Reset(2);
    // Reset(6) above clears stageGA, and the other resets tested empty the picture list. Type 10
    // does neither, so the stages of preset 2 stay in force under the new type.
    o.pictureIndexes = {1};
    o.stageGA = true;
    o.Reset(10);
    EXPECT_EQ(o.modelType, 10);
    EXPECT_TRUE(o.stageLG && o.stageCBP && o.stageF2 && o.stageGA);
    EXPECT_EQ(o.pictureIndexes.size(), 1);
}

TEST(OptimOptions, CountAndConsistency)
{
    OptimOptions o;
    o.Reset(1);
    // LG, F1, L1 and L2. The extra option of LG is also on in this preset but does not count as a
    // stage.
    EXPECT_EQ(o.CountEnabled(), 4);
    EXPECT_TRUE(o.IsConsistent());
    o.Reset(6);
    EXPECT_EQ(o.CountEnabled(), 0);
    EXPECT_FALSE(o.IsConsistent());
    o.stageSOH = true;
    o.stageHardlinks = true;
    // SOH and the hard links are not part of the count, even when they are on.
    EXPECT_EQ(o.CountEnabled(), 0);
    o.stageSO = o.stageGA = o.stageDP = true;
    EXPECT_EQ(o.CountEnabled(), 3);
    // Three counted stages are still not enough: consistency depends on which stages are on, not
    // just on there being some.
    EXPECT_FALSE(o.IsConsistent());
}

TEST(OptimOptions, InitValues)
{
    OptimOptions o;
    // A new record has model type 0 but is not the same as one after Reset(0), which turns on F1,
    // L1 and the focal. A caller that wants a preset has to ask for it.
    EXPECT_EQ(o.modelType, 0);
    EXPECT_FALSE(o.optimiseFocal);
    EXPECT_TRUE(o.resetCameras);
    EXPECT_EQ(o.CountEnabled(), 0);
    EXPECT_FLOAT_EQ(o.reservedFloat, 25.0f);
    EXPECT_EQ(o.pictA, -1);
    EXPECT_EQ(o.rectA, QRectF());
}

TEST(OptimOptions, OptionText)
{
    OptimOptions o;
    o.Reset(1);
    // Flags that are off leave no text, whereas the handling values are printed even at -1. The
    // number after LG is its option flag, here 1.
    EXPECT_EQ(o.ToString(), QStringLiteral(" Focal Pos Cam FocalHandling(-1) DistortionHandling(-1) ModelHandling(-1)"
                                           " MultipleVPHandling(0) LG(1) F1 L1 L2"));
    OptimOptions p;
    p.Reset(6);
    // With both flags off and preset 6 clearing the camera reset, the words Focal, Pos and Cam
    // must all vanish. The fixed focal prints under the different word Focale.
    p.optimiseFocal = p.optimisePositions = false;
    p.fixFocal = true;
    p.focal = 5.0f;
    p.fixDistortion = true;
    p.distortion1 = 0.5f;
    p.distortion2 = -0.125f;
    p.resetLocations = true;
    p.stageSO = p.stageSOH = true;
    p.stageMLG = true;
    p.mlgParam = 2;
    p.mlgRows = 3;
    p.mlgBrackets = 5;
    p.mlgWrap360 = true;
    p.stageGrid = true;
    p.stageGA = true;
    p.gaParam = 9;
    p.stageDP = true;
    p.pictA = 1;
    p.pictB = 4;
    p.stageCBP = true;
    // A fraction that a float holds exactly, so the text shows no rounding digits. CBP prints
    // mode, threshold and limit; the link threshold of 40 does not appear.
    p.cbpThreshold = 8.25f;
    p.stageF2 = true;
    p.stageHardlinks = true;
    EXPECT_EQ(p.ToString(), QStringLiteral(" Focale(5) Distor(0.5,-0.125) Locations FocalHandling(-1)"
                                           " DistortionHandling(-1) ModelHandling(-1) MultipleVPHandling(0)"
                                           " SO SOH MLG(2,3,5,1) Grid GA(9) DP(1,4) CBP(2,8.25,50) F2 Hardlinks"));
}

TEST(OptimOptions, BlobRoundTripKeepsLayout)
{
    OptimOptions a;
    a.Reset(3);
    // Type 5 over the stages of preset 3 is a mix that no preset gives. The reader must take the
    // stored flags as they are and not apply a preset for the type.
    a.modelType = 5;
    a.optimiseFocal = false;
    a.focalHandling = 3;
    a.distortionHandling = 4;
    a.modelHandling = 2;
    a.multipleVPHandling = 1;
    a.stageMLG = true;
    a.mlgParam = 7;
    a.mlgRows = 2;
    a.mlgBrackets = 3;
    a.mlgWrap360 = true;
    a.reservedFloat = 33.3f;
    a.stageGrid = true;
    a.cbpMode = 1;
    a.cbpThreshold = 2.7f;
    a.cbpLimit = 99;
    a.cbpLinkThreshold = 12.1f;
    a.stageF2 = true;
    const QByteArray blob = a.ToByteArray();
    // Eleven integers of 4 bytes, twelve bools of 1 byte and three floats of 8 bytes: 44 + 12 + 24
    // = 80. A new or dropped field changes this length.
    ASSERT_EQ(blob.size(), 80);
    // The version number 17 as a big-endian integer comes first, since the reader needs it to
    // choose the layout.
    EXPECT_EQ(blob.left(4), QByteArray("\x00\x00\x00\x11", 4));

    OptimOptions b;
    b.neighbourhood = 9;
    b.stageGA = true;
    b.optimPos = {1.0f};
    b.FromByteArray(blob);
    EXPECT_EQ(b.modelType, 5);
    EXPECT_FALSE(b.optimiseFocal);
    EXPECT_TRUE(b.optimisePositions);
    EXPECT_EQ(b.focalHandling, 3);
    EXPECT_EQ(b.distortionHandling, 4);
    EXPECT_EQ(b.modelHandling, 2);
    EXPECT_EQ(b.multipleVPHandling, 1);
    EXPECT_TRUE(b.stageLG);
    EXPECT_FALSE(b.lgOption);
    EXPECT_TRUE(b.stageMLG);
    EXPECT_EQ(b.mlgParam, 7);
    EXPECT_EQ(b.mlgRows, 2);
    EXPECT_EQ(b.mlgBrackets, 3);
    EXPECT_TRUE(b.mlgWrap360);
    EXPECT_EQ(b.reservedFloat, 33.3f);
    EXPECT_TRUE(b.stageGrid);
    EXPECT_TRUE(b.stageF1);
    EXPECT_TRUE(b.stageL1);
    EXPECT_TRUE(b.stageCBP);
    EXPECT_EQ(b.cbpMode, 1);
    // An exact comparison is right even for 2.7f: a float widened to a double and narrowed again
    // returns unchanged.
    EXPECT_EQ(b.cbpThreshold, 2.7f);
    EXPECT_EQ(b.cbpLimit, 99);
    EXPECT_EQ(b.cbpLinkThreshold, 12.1f);
    EXPECT_TRUE(b.stageF2);
    EXPECT_TRUE(b.stageL2);
    // Fields outside the blob are left alone.
    EXPECT_EQ(b.neighbourhood, 9);
    EXPECT_TRUE(b.stageGA);
    EXPECT_EQ(b.optimPos.size(), 1);
}

TEST(OptimOptions, ReadsHandBuiltVersions)
{
    // Version 17 in the documented order.
    const QByteArray v17 = BlobWriter()
                               .I(17).I(4).B(true).B(false).I(1).I(2).I(3).I(4)
                               .B(true).B(true).B(false).I(5).I(6).I(7).B(true).F(1.5f)
                               .B(true).B(false).B(true).B(true).I(0).F(8.0f).I(20).F(30.0f).B(false).B(true)
                               .Bytes();
    // Checks the hand-written chain itself: a value left out would shift all that follow it.
    ASSERT_EQ(v17.size(), 80);
    OptimOptions a;
    a.FromByteArray(v17);
    EXPECT_EQ(a.modelType, 4);
    EXPECT_TRUE(a.optimiseFocal);
    EXPECT_EQ(a.modelHandling, 3);
    EXPECT_EQ(a.mlgBrackets, 7);
    EXPECT_EQ(a.reservedFloat, 1.5f);
    EXPECT_TRUE(a.stageGrid);
    // Grid, F1, L1 and CBP are stored as true, false, true, true, so the single false would move
    // if the reader were one byte off.
    EXPECT_FALSE(a.stageF1);
    EXPECT_EQ(a.cbpLimit, 20);
    EXPECT_EQ(a.cbpLinkThreshold, 30.0f);
    EXPECT_FALSE(a.stageF2);
    EXPECT_TRUE(a.stageL2);

    // Version 16: stageGrid comes right after optimisePositions.
    const QByteArray v16 = BlobWriter()
                               .I(16).I(2).B(false).B(true).B(true).I(0).I(1).I(-1).I(0)
                               .B(true).B(false).B(true).I(3).I(2).I(1).B(false).F(25.0f)
                               .B(true).B(false).B(false).I(2).F(5.0f).I(50).F(40.0f).B(true).B(false)
                               .Bytes();
    OptimOptions b;
    b.FromByteArray(v16);
    EXPECT_EQ(b.modelType, 2);
    EXPECT_TRUE(b.optimisePositions);
    // Moving this flag leaves the blob at 80 bytes, so only the version number tells the two
    // layouts apart. Read in the order of version 17, this byte would be taken for the start of
    // focalHandling.
    EXPECT_TRUE(b.stageGrid);
    EXPECT_EQ(b.focalHandling, 0);
    EXPECT_EQ(b.distortionHandling, 1);
    EXPECT_TRUE(b.stageLG);
    EXPECT_TRUE(b.stageMLG);
    EXPECT_EQ(b.mlgParam, 3);
    EXPECT_EQ(b.reservedFloat, 25.0f);
    EXPECT_TRUE(b.stageF1);
    EXPECT_FALSE(b.stageL1);
    EXPECT_EQ(b.cbpLimit, 50);
    EXPECT_TRUE(b.stageF2);
    EXPECT_FALSE(b.stageL2);

    // Version 12 holds only the model type: the preset of that type applies.
    OptimOptions c;
    c.FromByteArray(BlobWriter().I(12).I(3).Bytes());
    EXPECT_EQ(c.modelType, 3);
    EXPECT_TRUE(c.stageLG && c.stageF1 && c.stageL1 && c.stageCBP && c.stageL2);
    // Mode 0 with threshold 8 occurs in preset 3 alone, which shows that this preset and no other
    // was applied.
    EXPECT_EQ(c.cbpMode, 0);
    EXPECT_EQ(c.cbpThreshold, 8.0f);

    // Newer versions are not understood: nothing changes.
    OptimOptions d;
    d.Reset(2);
    // The type in the blob is 1 and the record has 2, so reading any further than the version
    // would be noticed.
    d.FromByteArray(BlobWriter().I(18).I(1).B(true).Bytes());
    EXPECT_EQ(d.modelType, 2);
    EXPECT_TRUE(d.stageCBP);
}

TEST(OptimOptions, ShortAndEmptyBlobs)
{
    // A truncated version-17 blob: fields past the end read as 0 / false.
    const QByteArray v17 = BlobWriter().I(17).I(4).B(true).B(true).I(1).Bytes();
    OptimOptions a;
    // Preset 1 turns LG and L2 on and sets the reserved float to 25, so the false and 0 found
    // below can only come from the blob.
    a.Reset(1);
    a.FromByteArray(v17);
    EXPECT_EQ(a.modelType, 4);
    EXPECT_TRUE(a.optimisePositions);
    EXPECT_EQ(a.focalHandling, 1);
    // Fields missing at the end overwrite the record: this was -1 after Reset and is now 0. They
    // are not treated like refused values, which leave the record as it was.
    EXPECT_EQ(a.distortionHandling, 0);
    EXPECT_FALSE(a.stageLG);
    EXPECT_EQ(a.reservedFloat, 0.0f);
    EXPECT_FALSE(a.stageL2);

    // Empty: version 0, model type 0, the default preset.
    OptimOptions b;
    b.Reset(1);
    // An empty array is not ignored: LG and L2, on after Reset(1), are off again afterwards.
    b.FromByteArray(QByteArray());
    EXPECT_EQ(b.modelType, 0);
    EXPECT_TRUE(b.stageF1 && b.stageL1);
    EXPECT_FALSE(b.stageLG || b.stageL2);
}

TEST(OptimOptions, AssignmentCopiesEverything)
{
    OptimOptions a;
    a.Reset(5);
    a.pictureIndexes = {1, 2};
    a.optimPos = {0.5f, 0.25f, 0.125f};
    a.matLGLinks = {MatLGLink(1, {2, 3})};
    a.stackHardLinks = {{4}};
    a.rectB = QRectF(0, 0, 2, 2);
    a.gaParam = 3;
    OptimOptions b;
    b = a;
    // The lists, the rectangle and gaParam are compared one by one because the blob compared
    // further down does not hold them.
    EXPECT_EQ(b.pictureIndexes, a.pictureIndexes);
    EXPECT_EQ(b.optimPos, a.optimPos);
    EXPECT_EQ(b.matLGLinks, a.matLGLinks);
    EXPECT_EQ(b.stackHardLinks, a.stackHardLinks);
    EXPECT_EQ(b.rectB, a.rectB);
    EXPECT_EQ(b.gaParam, 3);
    EXPECT_EQ(b.ToString(), a.ToString());
    EXPECT_EQ(b.ToByteArray(), a.ToByteArray());
    // Assigning a record to itself must leave it intact; a was not touched and serves as the
    // reference.
    b = b;
    EXPECT_EQ(b.ToByteArray(), a.ToByteArray());
}

// A blob from a damaged or hostile file: values outside their ranges are refused
// one by one (the record keeps its own), the others are taken.
TEST(OptimOptions, OutOfRangeBlobValuesAreRefused)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const QByteArray v17 = BlobWriter()
                               .I(17).I(99).B(true).B(true).I(-7).I(-2).I(1).I(-3)
                               .B(true).B(false).B(true).I(-1).I(-5).I(2).B(false).F(nan)
                               .B(false).B(true).B(true).B(true).I(-2).F(inf).I(-50).F(-inf).B(true).B(false)
                               .Bytes();
    OptimOptions a;
    // Gives the record values to fall back on that differ from the blob: type 3 against 99, mode 0
    // against -2, threshold 8 against infinity.
    a.Reset(3);
    a.FromByteArray(v17);
    EXPECT_EQ(a.modelType, 3);
    EXPECT_TRUE(a.optimiseFocal);
    EXPECT_EQ(a.focalHandling, -1);
    EXPECT_EQ(a.distortionHandling, -1);
    // A refused value still uses up its bytes. This 1 lies between the refused -2 and -3 and must
    // arrive intact, as must F2 after four refused values in a row.
    EXPECT_EQ(a.modelHandling, 1);
    EXPECT_EQ(a.multipleVPHandling, 0);
    EXPECT_TRUE(a.stageMLG);
    EXPECT_EQ(a.mlgParam, 1);
    EXPECT_EQ(a.mlgRows, 1);
    EXPECT_EQ(a.mlgBrackets, 2);
    EXPECT_EQ(a.reservedFloat, 25.0f);
    EXPECT_EQ(a.cbpMode, 0);
    EXPECT_EQ(a.cbpThreshold, 8.0f);
    EXPECT_EQ(a.cbpLimit, 50);
    EXPECT_EQ(a.cbpLinkThreshold, 40.0f);
    EXPECT_TRUE(a.stageF2);

    // A negative version is no version, an unknown type in an old one no preset.
    for (const QByteArray& blob : {BlobWriter().I(-1).I(1).Bytes(), BlobWriter().I(12).I(-4).Bytes(),
                                   BlobWriter().I(12).I(77).Bytes()}) {
        OptimOptions b;
        // In the first blob type 1 follows the version -1; applying it would replace the stages of
        // preset 2 and change the bytes compared below.
        b.Reset(2);
        const QByteArray before = b.ToByteArray();
        b.FromByteArray(blob);
        EXPECT_EQ(b.ToByteArray(), before);
    }
}
