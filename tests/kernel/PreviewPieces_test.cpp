// Pieces, colour constraints, blending and layers of the preview on synthetic rigs
// whose pictures are written to disk, and on small hand-made pieces.
#include "support/PreviewRig.h"

#include "TestSupport.h"
#include "DAzido/ToolkitModule.h"
#include "DAzido/ZException.h"
#include "ZImage/ImageStore.h"
#include "kernel/document/PanoDef.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
using PreviewRig::Camera;
using PreviewRig::Fixture;

// A ring whose pictures are files on disk, every picture visible in one layer.
struct DiskRig
{
    // Declared before the fixture, so it is destroyed after it: members go in reverse order, and
    // the document that names the files is gone before the directory object is.
    ScratchDir dir;
    // Held by pointer because it can only be built in the constructor body, once the pictures have
    // been written.
    std::unique_ptr<Fixture> f;

    // The same specs go into the rig that draws the pictures and into the fixture that describes
    // them, so the document's geometry agrees with the files. The default feature size of 3
    // degrees is also the one used for the truth panorama below; changing one without the other
    // would ruin the PSNR comparison.
    explicit DiskRig(std::vector<SyntheticRig::CameraSpec> specs, double featureDeg = 3.0)
    {
        SyntheticRig::Rig rig(specs, SyntheticRig::Sphere(featureDeg));
        const QStringList paths = rig.WritePictures(dir.Path());
        f = std::make_unique<Fixture>(specs, 720, 360);
        // The fixture's rig uses the default texture: point it at the files written.
        for (int i = 0; i < int(paths.size()); ++i)
            f->doc->pictures[size_t(i)]->fullPath = paths[i];
        // Runs last because it loops over the document's pictures, which exist only once the
        // fixture does.
        Init();
    }
    // Sets projection, fit, grouping and colour modes explicitly, so the tests don't hang on the
    // document's defaults, and replaces the layers by a single one that lists each picture once.
    void Init()
    {
        PanoDef& pano = f->pano();
        pano.projection = ProjectionType_Equirect;
        pano.geo_fitMode = 0;
        pano.layer_groupMode = 0;
        pano.colorEqMode = 0;
        BlendedLayerDef layer;
        for (int i = 0; i < pano.ImageCount(); ++i)
            layer.entries.push_back(ImageLayerRecord(i, 1, 1, 1));
        pano.BlendedLayers = {layer};
    }
    // The steps have to be set before Render, which takes no arguments and works from them.
    void Pass(PanoUpdate steps)
    {
        f->preview.SetRenderSteps(steps);
        f->preview.Render();
    }
    // An empty index list stands for every picture: the first test below logs 0 1 2 3 for it.
    // Naming indexes limits the warp to those pictures.
    static PanoUpdate Pieces(QVector<int> indexes = {})
    {
        PanoUpdate u;
        u.RenderPieces = true;
        u.Indexes = indexes;
        return u;
    }
};

// Four cameras at yaw -135, -45, 45 and 135, each 110 degrees wide. Neighbours are 90 degrees
// apart, so they share 20 degrees at the horizon, and the last one overlaps the first across the
// panorama's seam. Those overlaps are what the constraint tests feed on.
std::vector<SyntheticRig::CameraSpec> Ring4()
{
    std::vector<SyntheticRig::CameraSpec> specs;
    for (int i = 0; i < 4; ++i)
        specs.push_back(Camera(-135.0 + 90.0 * i, 0.0, 0.0, 110.0, 320, 240));
    return specs;
}

// PSNR in dB of the covered pixels of a float RGBA image against an 8-bit RGB truth.
double CoveredPsnr(const ZImage& image, const ZImage& truth, int& covered)
{
    // Sums the squared error over three channels. The truth must be at least as large as the
    // image, since both are indexed with the same x and y.
    double se = 0.0;
    covered = 0;
    for (int y = 0; y < image.Height(); ++y)
    {
        const float* p = reinterpret_cast<const float*>(image.Line(y));
        const uint8_t* t = truth.Line(y);
        for (int x = 0; x < image.Width(); ++x)
        {
            // A weight of exactly 0 marks a pixel that no picture reached; counting it would
            // compare the background with the truth.
            if (p[4 * x + 3] == 0.0f)
                continue;
            ++covered;
            for (int k = 0; k < 3; ++k)
            {
                // The truth is scaled from 0..255 to 0..1 to match the float image, and stepped by
                // its own pixel size, which need not be 3 bytes.
                const double d = double(p[4 * x + k]) - t[truth.BytesPerPixel() * x + k] / 255.0;
                se += d * d;
            }
        }
    }
    // The mean runs over 3 values per covered pixel. A mean squared error of 0.001 gives 30 dB.
    // With nothing covered the division is 0/0 and the result NaN, which fails any greater-than
    // check instead of passing it.
    return 10.0 * std::log10(1.0 / (se / (3.0 * covered)));
}

// Runs one complete pass and checks its products in the order they depend on each other: frame
// size, pieces, constraints, blended image, then thumbnail and layers. The later checks mean
// little if the frame size is off, hence the asserts at the top.
TEST(PreviewPieces, FullPassWarpsEveryPictureAndMatchesTheTruth)
{
    DiskRig r(Ring4());
    Fixture& f = *r.f;
    r.Pass(DiskRig::Pieces());
    ASSERT_EQ(f.pano().FrameWidth, 800);
    ASSERT_EQ(f.pano().FrameHeight, 400);
    EXPECT_TRUE(f.Log().contains("  Output size = 800 x 400, changed 1"));
    EXPECT_TRUE(f.Log().contains("  toUpdate : 0 1 2 3 \n"));
    std::vector<int> perPicture(4, 0);
    for (const RenderPiece& p : f.preview.Pieces())
    {
        // Asserted, not just expected, because the index is used as a subscript on the next line.
        ASSERT_GE(p.id_image, 0);
        ++perPicture[size_t(p.id_image)];
        ASSERT_FALSE(p.image.IsEmpty());
        // Piece bounds are inclusive, so the width is x1 - x0 + 1; a piece from 0 to 5 is 6 pixels
        // wide.
        EXPECT_EQ(p.image.Width(), p.x1 - p.x0 + 1);
        EXPECT_EQ(p.image.BitsPerComponent(), 32);
    }
    for (int n : perPicture)
        EXPECT_GT(n, 0);
    ASSERT_FALSE(f.preview.Constraints().empty());
    for (const ColorConstraint& c : f.preview.Constraints())
    {
        // The record's order is fixed, the higher picture index always first, so a pair is not
        // found under two orders.
        EXPECT_GT(c.imageA, c.imageB);
        // Cells covered by an eighth or less are dropped. In a 4 x 4 cell, 2 pixels give 0.125 and
        // are too few, while 3 give 0.1875.
        EXPECT_GT(c.coverage, 0.125f);
        EXPECT_NEAR(c.colorA[1], c.colorB[1], 0.1f); // same texture, same exposure
    }
    // A pass that has placed the pieces leaves the geometry marked as up to date.
    EXPECT_FALSE(f.pano().geometryDirty);

    ZImage truth;
    // Drawn at the frame size asserted above, so pixels can be compared one to one without
    // resampling.
    SyntheticRig::Sphere(3.0).TruthPanorama(800, 400, truth, 8);
    int covered = 0;
    const double psnr = CoveredPsnr(f.preview.BlendImage(), truth, covered);
    // Guards the PSNR: a good figure over a handful of pixels would prove nothing, so at least a
    // third of the 320000 pixels must be covered.
    EXPECT_GT(covered, 800 * 400 / 3);
    EXPECT_GT(psnr, 30.0);
    RecordProperty("psnr", std::to_string(psnr));
    EXPECT_FALSE(f.preview.PreviewQImage().isNull());
    // The 800 x 400 frame shrinks to 200 wide with its 2:1 shape kept; a 1600 x 400 frame gives
    // 200 x 50 further down.
    EXPECT_EQ(f.pano().Thumbnail.size(), QSize(200, 100));
    ASSERT_EQ(f.preview.Layers().size(), 4);
    for (const PreviewLayer& l : f.preview.Layers())
    {
        ASSERT_TRUE(l.image);
        EXPECT_EQ(l.image->Width(), l.width);
        EXPECT_EQ(l.image->Height(), l.height);
    }
}

// Warps everything, then asks for picture 2 alone. The other pictures' pieces must come through
// untouched and in their old order, with the new pieces of picture 2 behind them: pieces of 0, 1,
// 2, 3 end up as 0, 1, 3, 2.
TEST(PreviewPieces, OnlyTheNamedPicturesAreWarpedAgain)
{
    DiskRig r(Ring4());
    Fixture& f = *r.f;
    r.Pass(DiskRig::Pieces());
    // Serves only as a mask, null where a piece belongs to picture 2. The pointers must not be
    // followed after the second pass, which changes the vector they point into; the values are
    // compared through the copy taken next.
    std::vector<const RenderPiece*> before;
    for (const RenderPiece& p : f.preview.Pieces())
        before.push_back(p.id_image == 2 ? nullptr : &p);
    const std::vector<RenderPiece> kept = f.preview.Pieces();
    const size_t count = kept.size();

    // Drops the first pass's lines, which name all four pictures and would spoil the checks for
    // absent ones.
    f.lines.clear();
    r.Pass(DiskRig::Pieces({2}));
    EXPECT_TRUE(f.Log().contains("changed 0")) << f.Log().toStdString();
    EXPECT_TRUE(f.Log().contains("  toUpdate : 2 \n"));
    EXPECT_TRUE(f.Log().contains("    Image 2 - lock: "));
    for (int other : {0, 1, 3})
        EXPECT_FALSE(f.Log().contains(QStringLiteral("    Image %1 - lock: ").arg(other)));
    const std::vector<RenderPiece>& after = f.preview.Pieces();
    // The geometry has not changed, so picture 2 yields as many pieces as before. The assert also
    // keeps the subscripts below in range.
    ASSERT_EQ(after.size(), count);
    // Two positions run side by side: j over the old list, k over the new one. k moves on only for
    // kept pieces, so when the loop ends it stands at the first re-warped one.
    size_t k = 0;
    for (size_t j = 0; j < before.size(); ++j)
        if (before[j])
        {
            // Kept in order, pixels unchanged.
            const RenderPiece& p = kept[j];
            EXPECT_EQ(after[k].id_image, p.id_image);
            EXPECT_EQ(after[k].x0, p.x0);
            EXPECT_EQ(after[k].y1, p.y1);
            // Compares the first row only: 4 channels of 4 bytes for each pixel of the width.
            EXPECT_EQ(std::memcmp(after[k].image.Line(0), p.image.Line(0), size_t(4 * 4 * p.image.Width())), 0);
            ++k;
        }
    for (; k < after.size(); ++k)
        EXPECT_EQ(after[k].id_image, 2);

    // A request without pieces leaves them and the constraints alone.
    const size_t constraints = f.preview.Constraints().size();
    f.progress.clear();
    r.Pass(PanoUpdate());
    EXPECT_EQ(f.preview.Pieces().size(), count);
    EXPECT_EQ(f.preview.Constraints().size(), constraints);
    EXPECT_TRUE(f.progress.contains("stage 0 1"));
}

// The pictures are decoded a few at a time side by side before their warps: whatever
// the threads and the store's memory limit, the same preview, every picture decoded
// once per pass, and nothing left in use in the store afterwards.
TEST(PreviewPieces, PicturesReadAheadGiveTheSamePreviewAndAreAllReleased)
{
    DiskRig r(Ring4());
    Fixture& f = *r.f;
    ImageStore& store = *ImageStore::instance();
    // The thread count and the store's limit are shared by the whole process, so they are saved
    // here and put back at the end for the tests that follow.
    const int threads = ToolkitModule::threadCount;
    const int limit = store.MemoryLimitMiB();
    const struct
    {
        int threads;
        int limitMiB; // 0: one picture at a time
    } cases[] = {{1, 256}, {2, 256}, {8, 256}, {8, 0}, {3, 1}};
    // The bytes of the first case, one thread with 256 MiB, become the reference for the other
    // four.
    QByteArray first;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.limitMiB << " MiB");
        ToolkitModule::threadCount = c.threads;
        store.SetMemoryLimitMiB(c.limitMiB);
        // Empties the store of the earlier case's pictures. If they stayed cached, the next pass
        // could do without decoding and the count below would fall short of 4.
        for (int i = 0; i < f.pano().ImageCount(); ++i)
            store.FreeUnused(f.pano().Image(i));
        // The counter runs on across passes, so only its difference tells what this pass decoded.
        const int decodes = store.DecodeCount();
        r.Pass(DiskRig::Pieces());
        EXPECT_EQ(store.DecodeCount() - decodes, 4);
        const ZImage& blended = f.preview.BlendImage();
        ASSERT_FALSE(blended.IsEmpty());
        // A deep copy, needed because the next pass renders into the same preview. It takes whole
        // lines, so the comparison is bit for bit.
        const QByteArray bytes(reinterpret_cast<const char*>(blended.Data()), qsizetype(blended.BytesPerLine()) * blended.Height());
        if (first.isEmpty())
            first = bytes;
        EXPECT_EQ(bytes, first);
        for (int i = 0; i < f.pano().ImageCount(); ++i)
        {
            // The picture has to be still known to the store after the pass, with no version of it
            // held by a reader.
            const ImageDefCacheItem* item = store.FindItem(f.pano().Image(i));
            ASSERT_NE(item, nullptr);
            for (const CachedVersionInfo& v : item->Versions())
                EXPECT_EQ(v.useCount, 0) << "picture " << i;
        }
    }
    ToolkitModule::threadCount = threads;
    store.SetMemoryLimitMiB(limit);
}

// A real-time request still warps its pieces but skips the constraints, which exist for colour
// work and not for display.
TEST(PreviewPieces, RealTimeRequestComputesNoConstraints)
{
    DiskRig r(Ring4());
    PanoUpdate u = DiskRig::Pieces();
    u.RTP = true;
    r.Pass(u);
    EXPECT_FALSE(r.f->preview.Pieces().empty());
    EXPECT_TRUE(r.f->preview.Constraints().empty());
}

// Cropping needs a first run to learn the extent, then a second to render with it. The test counts
// both runs in the log, in the progress weights and in the stage report.
TEST(PreviewPieces, AutomaticCropRunsTheStagesTwice)
{
    DiskRig r(Ring4());
    Fixture& f = *r.f;
    // Crop and colour are used up by the pass, while save is left standing; the check on the flags
    // further down relies on all three being set here.
    f.pano().autoFlags = PanoDatas::auto_Crop | PanoDatas::auto_Color | PanoDatas::auto_Save;
    f.pano().colorDirty = false;
    r.Pass(DiskRig::Pieces());
    EXPECT_EQ(f.Log().count("POSITION CALCULUS\n"), 2);
    EXPECT_EQ(f.Log().count("PIECES RENDERING\n"), 2);
    // The same four weights, 10 100 100 100, appear twice, once for each run of the stages, so the
    // progress range is opened for both at the start.
    EXPECT_EQ(f.progress.first(), QStringLiteral("open 10 100 100 100 10 100 100 100"));
    for (const char* line : {"    B2_Filter       : ", "    B2_Histo        : ", "    B2_Layers       : "})
    {
        const int at = f.preview.Report().indexOf(QLatin1String(line));
        ASSERT_GE(at, 0) << line;
        // Cuts the report from the label to the end of its line, so the count is read from the
        // right stage.
        const QString text = f.preview.Report().mid(at, f.preview.Report().indexOf('\n', at) - at);
        EXPECT_TRUE(text.endsWith(" / 2")) << text.toStdString();
    }
    EXPECT_EQ(f.pano().autoFlags, qint32(PanoDatas::auto_Save));
    // A whole-sphere window keeps its full extent through the crop.
    EXPECT_EQ(f.pano().XnMin, 0.0);
    EXPECT_EQ(f.pano().XnMax, 1.0);
    EXPECT_EQ(f.pano().YnMin, 0.0);
    EXPECT_EQ(f.pano().YnMax, 1.0);
    EXPECT_FALSE(f.preview.PreviewImage().IsEmpty());
}

// With the real-time flag set the stages run once instead of twice and the window keeps its
// bounds, yet the crop flag still reads 0 afterwards.
TEST(PreviewPieces, AutomaticCropWaitsForANonRealTimeRequest)
{
    DiskRig r(Ring4());
    Fixture& f = *r.f;
    f.pano().autoFlags = PanoDatas::auto_Crop;
    PanoUpdate u = DiskRig::Pieces();
    u.RTP = true;
    r.Pass(u);
    EXPECT_EQ(f.Log().count("POSITION CALCULUS\n"), 1);
    EXPECT_EQ(f.pano().autoFlags, 0);
    EXPECT_EQ(f.pano().YnMin, 0.0);
}

// Calls the piece stage directly with a size of 0. The order inside it matters: constraints are
// dropped before the throw, pieces are not, so a caller that catches the exception finds its old
// pieces but no constraints.
TEST(PreviewPieces, EmptyPreviewSizeIsRefusedBeforeAnyPieceChanges)
{
    Fixture f({Camera(0.0)});
    f.pano().preview_panoSize = 0;
    // One dummy of each kind is planted so the test can tell what was cleared before the throw.
    f.preview.m_pieces.push_back(RenderPiece());
    f.preview.m_constraints.push_back(ColorConstraint());
    f.preview.m_steps.RenderPieces = true;
    EXPECT_THROW(f.preview.RenderPieces(), ZException);
    EXPECT_EQ(f.preview.Pieces().size(), 1u);
    EXPECT_TRUE(f.preview.Constraints().empty());
}

// The log prints the x range and then the y range, not two corners. Numbers are padded to two
// places, as in " 0, 5", and wider ones simply take more room, as in "12,130".
TEST(PreviewPieces, PieceLogLines)
{
    Fixture f({});
    RenderPiece p;
    p.id_image = 3;
    p.valid = true;
    p.x0 = 0;
    p.x1 = 5;
    p.y0 = 12;
    p.y1 = 130;
    f.preview.LogPiece(p);
    EXPECT_EQ(f.Log(), QStringLiteral("     id_image 3 - valid 1\n     XY ( 0, 5)-(12,130)\n"));
}

// In these cases d is 2 to the power of minus the level, and the level is one finer than the bare
// size ratio. For a width of 1000 out of 4000 the ratio is 1/4, but level 1 with d = 0.5 is
// chosen, leaving twice the needed pixels. At scale 4 the ratio reaches 1 and the full picture is
// read.
TEST(PreviewPieces, ReadLevel)
{
    const struct
    {
        int W, optimal;
        float scale;
        int level;
        float d;
    } cases[] = {{1000, 4000, 1.0f, 1, 0.5f}, {1000, 4000, 4.0f, 0, 1.0f}, {500, 8000, 1.0f, 3, 0.125f},
                 {800, 800, 1.0f, 0, 1.0f}};
    for (const auto& c : cases)
    {
        float d = 0.0f;
        EXPECT_EQ(CRenderPreview::ReadLevel(c.W, c.optimal, c.scale, d), c.level) << c.W << " " << c.scale;
        // Exact comparison is fine here because powers of two have no rounding in a float.
        EXPECT_EQ(d, c.d);
    }
}

// How a warped piece's weights fall off along one direction: the largest weight per
// row (or column) over the covered span.
struct WeightProfile
{
    // The caller must size this to the image's rows or columns before the first Add, which indexes
    // it without a check.
    std::vector<float> peak;
    // -1 means nothing has been added yet.
    int first = -1, last = -1;

    // Since peaks start at 0, a negative weight leaves no trace here; the test counts those
    // separately.
    void Add(int at, float weight)
    {
        if (first < 0 || at < first)
            first = at;
        last = std::max(last, at);
        peak[size_t(at)] = std::max(peak[size_t(at)], weight);
    }
    // Largest difference between a row and its mirror about the span's middle.
    float Asymmetry() const
    {
        float worst = 0.0f;
        // Walks inwards from both ends until they meet. For a span of 10 to 14 it compares 10 with
        // 14 and 11 with 13, and leaves the middle out.
        for (int k = 0; first + k < last - k; ++k)
            worst = std::max(worst, std::fabs(peak[size_t(first + k)] - peak[size_t(last - k)]));
        return worst;
    }
    // Gives the first position if several share the maximum. It needs at least one Add, as the
    // search would otherwise start before the vector.
    int Highest() const
    {
        return int(std::max_element(peak.begin() + first, peak.begin() + last + 1) - peak.begin());
    }
};

// A picture without alpha is weighted by its distance from its own centre, across and
// down: whatever its shape, positive inside, even top to bottom, highest mid-picture.
TEST(PreviewPieces, WeightOfAPictureWithoutAlphaFallsOffEvenlyFromItsCentre)
{
    const struct
    {
        const char* name;
        int width, height;
        double fovDeg;
    } cases[] = {{"landscape", 96, 64, 60.0}, {"portrait", 64, 96, 40.0}, {"square", 64, 64, 40.0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Fixture f({Camera(0.0, 0.0, 0.0, c.fovDeg, c.width, c.height)}, 360, 180);
        // Three components and no alpha, so the weights in the result can only come from the
        // renderer itself.
        ZImage picture(c.width, c.height, ZImage::RGB, 8, true);
        ASSERT_EQ(picture.Components(), 3);
        // A constant non-zero grey, which lets the covered test below tell picture from background
        // by colour alone.
        for (int y = 0; y < c.height; ++y)
            std::memset(picture.Line(y), 128, size_t(picture.BytesPerPixel() * c.width));
        RenderPiece piece;
        piece.valid = true;
        piece.id_image = 0;
        // Asks for the whole frame, so the picture's full outline lands in the piece and both of
        // its edges can be measured.
        piece.x1 = f.pano().FrameWidth - 1;
        piece.y1 = f.pano().FrameHeight - 1;
        ASSERT_TRUE(RenderBloc(f.pano(), picture, piece));

        const ZImage& out = piece.image;
        const auto px = [&](int x, int y) { return reinterpret_cast<const float*>(out.Line(y)) + 4 * x; };
        // Looks at red and not at the weight, because pixels on the picture's rim belong to it but
        // weigh 0. Positions off the image count as uncovered, so neighbours can be asked for
        // without care.
        const auto covered = [&](int x, int y) {
            return x >= 0 && y >= 0 && x < out.Width() && y < out.Height() && px(x, y)[0] > 0.0f;
        };
        WeightProfile rows{std::vector<float>(size_t(out.Height()), 0.0f)};
        WeightProfile columns{std::vector<float>(size_t(out.Width()), 0.0f)};
        int negative = 0, zeroInside = 0, aboveOne = 0;
        for (int y = 0; y < out.Height(); ++y)
            for (int x = 0; x < out.Width(); ++x)
            {
                if (!covered(x, y))
                    continue;
                const float w = px(x, y)[3];
                // The comparison adds 0 or 1, so each counter holds the number of offending
                // pixels. The upper limit allows for float rounding.
                negative += w < 0.0f;
                aboveOne += w > 1.0f + 1e-5f;
                // The picture's outermost pixels weigh 0: only the ones inside must count.
                const bool inside = covered(x - 1, y) && covered(x + 1, y) && covered(x, y - 1) && covered(x, y + 1);
                // Written as a negated greater-than so that a NaN weight is counted too.
                zeroInside += inside && !(w > 0.0f);
                rows.Add(y, w);
                columns.Add(x, w);
            }
        EXPECT_EQ(negative, 0);
        EXPECT_EQ(zeroInside, 0);
        EXPECT_EQ(aboveOne, 0);
        // A span this long makes the symmetry checks meaningful, and it stops the test before
        // Highest is called on an empty profile.
        ASSERT_GT(rows.last - rows.first, 30);
        ASSERT_GT(columns.last - columns.first, 30);
        EXPECT_LT(rows.Asymmetry(), 0.02f);
        EXPECT_LT(columns.Asymmetry(), 0.02f);
        // The peak may lie one row off the middle, since the middle of an even span falls between
        // two rows.
        EXPECT_NEAR(rows.Highest(), 0.5 * (rows.first + rows.last), 1.0);
        EXPECT_NEAR(columns.Highest(), 0.5 * (columns.first + columns.last), 1.0);
    }
}

// A float RGBA piece of one colour and weight at [x0, x1] x [y0, y1].
RenderPiece Solid(int picture, int x0, int x1, int y0, int y1, float v, float a = 1.0f)
{
    RenderPiece p;
    p.valid = true;
    p.id_image = picture;
    p.x0 = x0;
    p.x1 = x1;
    p.y0 = y0;
    p.y1 = y1;
    // Both bounds are inclusive, hence the added 1. Only the main image is filled; a test that
    // needs imageCopy has to make it itself.
    p.image.Create(x1 - x0 + 1, y1 - y0 + 1, ZImage::RGBA, 32, true);
    for (int y = 0; y <= y1 - y0; ++y)
    {
        float* row = reinterpret_cast<float*>(p.image.Line(y));
        for (int x = 0; x <= x1 - x0; ++x)
        {
            row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = v;
            row[4 * x + 3] = a;
        }
    }
    return p;
}

// Checks how an overlap is cut into cells. The last two arguments match those of the budget
// function tested further down: 10 pictures in mode 0 give 20 cells, in mode 2 they give 80, and
// more cells mean a smaller side.
TEST(ColorConstraints, PairsCellsAndWeights)
{
    std::vector<ColorConstraint> list;
    // Same picture: never paired by the caller; the higher picture comes first.
    const RenderPiece a = Solid(1, 0, 10, 0, 10, 0.5f), b = Solid(0, 0, 10, 0, 10, 0.4f);
    CRenderPreview::PairConstraints(64, 64, a, b, list, 10, 0);
    // Stops here on an empty list, because front() on one is undefined.
    ASSERT_FALSE(list.empty());
    // 10 x 10 overlap with 20 cells: side 4.
    EXPECT_EQ(list.front().imageA, 1);
    EXPECT_EQ(list.front().imageB, 0);
    EXPECT_FLOAT_EQ(list.front().coverage, 1.0f);
    EXPECT_FLOAT_EQ(list.front().colorA[0], 0.5f);
    EXPECT_FLOAT_EQ(list.front().colorB[0], 0.4f);
    // Eleven pixels at side 4 make 3 cells per axis, the last only 3 pixels wide, so 3 x 3 = 9.
    // Cut-off cells still pass the coverage limit.
    EXPECT_EQ(list.size(), 9u); // cells of side 4 over 11 x 11 pixels
    list.clear();
    CRenderPreview::PairConstraints(64, 64, a, b, list, 10, 2); // 80 cells: side 2
    // At side 2 the 11 pixels make 6 cells per axis, so 36. The corner cell has a single pixel, a
    // quarter of its area, and is still kept.
    EXPECT_EQ(list.size(), 36u);

    // Pieces touching in one column: every shared pixel is its own cell.
    list.clear();
    // Column 5 is the only one in both pieces, and rows 0 to 3 make 4 shared pixels.
    CRenderPreview::PairConstraints(64, 64, Solid(1, 0, 5, 0, 3, 0.5f), Solid(0, 5, 9, 0, 3, 0.5f), list, 2, 0);
    EXPECT_EQ(list.size(), 4u);
    // Disjoint pieces.
    list.clear();
    CRenderPreview::PairConstraints(64, 64, Solid(1, 0, 4, 0, 3, 0.5f), Solid(0, 6, 9, 0, 3, 0.5f), list, 2, 0);
    EXPECT_TRUE(list.empty());
    // Pixels past the preview's width are visited like all others.
    list.clear();
    CRenderPreview::PairConstraints(200, 20, Solid(1, 150, 152, 0, 2, 0.5f), Solid(0, 150, 152, 0, 2, 0.5f), list,
                                    2, 0);
    EXPECT_FALSE(list.empty());
}

TEST(ColorConstraints, SparseCellsGiveNoRecord)
{
    // A 10 x 10 overlap has cells of side 4: a cell needs 3 of its 16 pixels with both
    // weights non-zero.
    RenderPiece a = Solid(1, 0, 10, 0, 10, 0.5f), b = Solid(0, 0, 10, 0, 10, 0.5f, 0.0f);
    // Index 3 is the weight of the row's first pixel. Together with the next line this gives two
    // pixels in the first cell, 2/16 = 0.125, which is not enough.
    reinterpret_cast<float*>(b.image.Line(0))[3] = 1.0f;
    reinterpret_cast<float*>(b.image.Line(1))[3] = 1.0f;
    std::vector<ColorConstraint> list;
    CRenderPreview::PairConstraints(64, 64, a, b, list, 10, 0);
    EXPECT_TRUE(list.empty());
    // The third pixel lifts the cell to 3/16. The list is still empty from the first call, so the
    // single record comes from the second.
    reinterpret_cast<float*>(b.image.Line(2))[3] = 1.0f;
    CRenderPreview::PairConstraints(64, 64, a, b, list, 10, 0);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_FLOAT_EQ(list[0].coverage, 3.0f / 16.0f);
}

// The budget stays at 20 up to 50 pictures, falls in a straight line to 5 at 200 and stays there:
// at 125, halfway, it is 20 - 15 / 2 = 12.5. The luminance weights are symmetric about 0.5, where
// they reach 1, and drop to almost nothing near black and white.
TEST(ColorConstraints, BudgetAndLuminanceWeightTables)
{
    const struct
    {
        int n, mode;
        float budget;
    } budgets[] = {{10, 0, 20.0f}, {50, 0, 20.0f}, {125, 0, 12.5f}, {200, 0, 5.0f}, {201, 0, 5.0f}, {10, 2, 80.0f}};
    for (const auto& b : budgets)
        EXPECT_FLOAT_EQ(ConstraintCellBudget(b.n, b.mode), b.budget) << b.n;
    const struct
    {
        float L, w;
    } weights[] = {{0.1f, 0.5f}, {0.9f, 0.5f}, {0.03f, 0.001f}, {0.97f, 0.001f}, {0.5f, 1.0f}};
    for (const auto& w : weights)
        EXPECT_NEAR(ConstraintLuminanceWeight(w.L), w.w, 1e-5f) << w.L;
}

TEST(PreviewBlend, LinearBlendAndIntegerLayers)
{
    RenderPiece a = Solid(0, 0, 3, 0, 1, 0.2f, 0.25f), b = Solid(1, 2, 5, 0, 1, 0.6f, 0.75f);
    // The blend is called directly here, so the test fills the copies that Solid leaves empty.
    a.imageCopy.Copy(a.image);
    b.imageCopy.Copy(b.image);
    // Wider than the two pieces together, which end at column 5, so column 7 shows what happens to
    // uncovered pixels.
    ZImage dest(8, 2, ZImage::RGBA, 32, true);
    Blend_LinearBlend({&a, &b}, dest);
    const float* row = reinterpret_cast<const float*>(dest.Line(0));
    // Only the first piece covers column 0. Its weight of 0.25 is divided out again, so the colour
    // is the full 0.2 and the alpha 1.
    EXPECT_FLOAT_EQ(row[4 * 0], 0.2f);
    EXPECT_FLOAT_EQ(row[4 * 0 + 3], 1.0f);
    // In the overlap the weights add up to 1, and the result is 0.05 + 0.45 = 0.5.
    EXPECT_NEAR(row[4 * 2], 0.2f * 0.25f + 0.6f * 0.75f, 1e-6f);
    EXPECT_FLOAT_EQ(row[4 * 2 + 3], 1.0f);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(row[4 * 7 + k], 0.0f); // covered by nothing

    // Out-of-range values clamp instead of wrapping; alpha 0 leaves the target alone.
    ZImage src(3, 1, ZImage::RGBA, 32, true);
    float* s = reinterpret_cast<float*>(src.Line(0));
    // Three pixels: one with values above 1 and below 0, one with alpha 0, and one that is half
    // transparent.
    const float values[12] = {1.5f, -0.2f, 0.5f, 1.0f, 0.1f, 0.1f, 0.1f, 0.0f, 1.0f, 0.0f, 0.25f, 0.5f};
    std::copy(values, values + 12, s);
    for (int bits : {8, 16})
    {
        // One column and one row larger than the source, so the offset (1, 1) puts the pixels at
        // columns 1 to 3 of row 1 and leaves row 0 to show stray writes.
        ZImage target(4, 2, ZImage::RGBA, bits, true);
        BlendConvertTo(src, target, 1, 1);
        const int full = bits == 8 ? 255 : 65535;
        const auto at = [&](int x, int k) {
            return bits == 8 ? int(target.Line(1)[4 * x + k])
                             : int(reinterpret_cast<const uint16_t*>(target.Line(1))[4 * x + k]);
        };
        EXPECT_EQ(at(1, 0), full) << bits;
        EXPECT_EQ(at(1, 1), 0) << bits;
        // The conversion cuts off and does not round: 0.5 x 255 = 127.5 becomes 127.
        EXPECT_EQ(at(1, 2), int(0.5f * float(full))) << bits;
        EXPECT_EQ(at(1, 3), full) << bits;
        EXPECT_EQ(at(2, 3), 0) << bits;
        // The source alpha is 0.5 here, yet the colour is not multiplied by it: 0.25 x 255 = 63.75
        // becomes 63.
        EXPECT_EQ(at(3, 2), int(0.25f * float(full))) << bits;
        EXPECT_EQ(target.Line(0)[4], 0);
    }
}

// A renderer over a two-picture document whose pieces the test makes itself.
struct HandMade : Fixture
{
    // Sets the frame size by hand, as no render pass runs to do it. Picture 0 gets two separate
    // pieces and picture 1 one. The first two pieces overlap at x 15 to 19 and y 5 to 9, where
    // their weights 0.25 and 0.75 add up to 1.
    HandMade() : Fixture({Camera(0.0), Camera(60.0)})
    {
        pano().FrameWidth = 1600;
        pano().FrameHeight = 400;
        BlendedLayerDef layer;
        layer.entries = {ImageLayerRecord(0, 1, 1, 1), ImageLayerRecord(1, 1, 1, 1)};
        pano().BlendedLayers = {layer};
        preview.m_pieces.push_back(Solid(0, 10, 19, 5, 9, 0.2f, 0.25f));
        preview.m_pieces.push_back(Solid(1, 15, 29, 5, 14, 0.6f, 0.75f));
        preview.m_pieces.push_back(Solid(0, 40, 44, 20, 24, 0.4f, 1.0f));
        preview.m_steps = PanoUpdate();
    }
};

TEST(PreviewBlend, BlendingBuildsPreviewLayersAndThumbnail)
{
    HandMade f;
    f.preview.Blending();
    const ZImage& blend = f.preview.BlendImage();
    ASSERT_EQ(blend.Width(), 1600);
    // Row 7 crosses the overlap: column 16 blends both pictures to 0.5, while column 100 lies
    // outside the three pieces.
    const float* row = reinterpret_cast<const float*>(blend.Line(7));
    EXPECT_NEAR(row[4 * 16], 0.2f * 0.25f + 0.6f * 0.75f, 1e-6f);
    EXPECT_EQ(row[4 * 100 + 3], 0.0f);
    EXPECT_EQ(f.pano().Thumbnail.size(), QSize(200, 50));
    ASSERT_EQ(f.preview.Layers().size(), 2);
    const PreviewLayer& l0 = f.preview.Layers()[0];
    EXPECT_EQ(l0.x, 10);
    EXPECT_EQ(l0.y, 5);
    // The layer's box encloses both pieces of picture 0: x 10 to 44 makes 35 and y 5 to 24 makes
    // 20.
    EXPECT_EQ(l0.width, 35);
    EXPECT_EQ(l0.height, 20);
    // Four numbers for each of the picture's two pieces.
    EXPECT_EQ(l0.rects.size(), 8);
    ASSERT_TRUE(l0.image);
    EXPECT_EQ(l0.image->Width(), 35);
    // Layer pixels: the picture's own colour; pixels outside its pieces stay clear.
    EXPECT_EQ(l0.image->Line(0)[3], 255);
    // Column 12 of the layer is x = 22 in the frame, past the first piece's end at 19 and above
    // the second, which starts at y = 20.
    EXPECT_EQ(l0.image->Line(0)[4 * 12 + 3], 0);
    const QStringList cells = f.lines.filter("   Cell ");
    EXPECT_EQ(cells.size(), 3);
    EXPECT_EQ(cells[1], QStringLiteral("   Cell 1, image 1 \n"));
}

// Hiding a picture takes it out of the blend and leaves its layer's pixels clear, but the layer
// keeps its box and its image.
TEST(PreviewBlend, HiddenPictureIsNotBlendedButKeepsItsLayer)
{
    HandMade f;
    f.pano().BlendedLayers[0].entries[1].visible = 0;
    f.preview.Blending();
    // Row 12, column 25 is covered by picture 1 alone, so any alpha there would have to come from
    // the hidden picture.
    const float* row = reinterpret_cast<const float*>(f.preview.BlendImage().Line(12));
    EXPECT_EQ(row[4 * 25 + 3], 0.0f);
    const PreviewLayer& l1 = f.preview.Layers()[1];
    EXPECT_EQ(l1.width, 15);
    ASSERT_TRUE(l1.image);
    EXPECT_EQ(l1.image->Line(0)[3], 0);
}

TEST(PreviewBlend, NoVisiblePictureGivesATransparentPreview)
{
    HandMade f;
    f.pano().BlendedLayers.clear();
    f.preview.Blending();
    // With nothing to blend the preview is 800 x 400 although the frame was set to 1600 x 400, so
    // its size must not be taken from the frame.
    EXPECT_EQ(f.preview.BlendImage().Width(), 800);
    EXPECT_EQ(f.preview.BlendImage().Height(), 400);
    EXPECT_EQ(f.preview.Layers().size(), 2);
}

// Copies of the layers outlive the renderer's own: neither a second blend nor the release may
// touch the images already handed out. After the release the float preview is empty, but the
// QImage can still be shown.
TEST(PreviewBlend, LayersHandedOutSurviveTheNextPassAndRelease)
{
    HandMade f;
    f.preview.Blending();
    const QVector<PreviewLayer> shown = f.preview.Layers(); // the controller's copy
    f.preview.Blending();
    f.preview.ReleasePieces();
    EXPECT_TRUE(f.preview.Layers().isEmpty());
    EXPECT_TRUE(f.preview.Pieces().empty());
    EXPECT_TRUE(f.preview.PreviewImage().IsEmpty());
    ASSERT_TRUE(shown[0].image);
    ASSERT_FALSE(shown[0].image->IsEmpty());
    EXPECT_EQ(shown[0].image->Line(0)[3], 255);
    EXPECT_FALSE(f.preview.PreviewQImage().isNull());
}

// Layers stay one per picture, so that a layer's index is the picture's index. A picture without
// pieces gets a null image and a zero size, and whoever reads the layers has to check the image
// before using it.
TEST(PreviewBlend, PictureWithoutPiecesGetsAnEmptyLayer)
{
    Fixture f({Camera(0.0), Camera(60.0), Camera(120.0)});
    f.pano().FrameWidth = 100;
    f.pano().FrameHeight = 50;
    BlendedLayerDef layer;
    layer.entries = {ImageLayerRecord(0, 1, 1, 1), ImageLayerRecord(1, 1, 1, 1), ImageLayerRecord(2, 1, 1, 1)};
    f.pano().BlendedLayers = {layer};
    f.preview.m_pieces.push_back(Solid(0, 10, 19, 5, 9, 0.2f));
    f.preview.m_pieces.push_back(Solid(1, 15, 29, 5, 14, 0.6f));
    f.preview.Blending();
    ASSERT_EQ(f.preview.Layers().size(), 3);
    const PreviewLayer& empty = f.preview.Layers()[2];
    EXPECT_FALSE(empty.image);
    EXPECT_EQ(empty.width, 0);
    EXPECT_EQ(empty.height, 0);
    EXPECT_TRUE(f.preview.Layers()[1].image);
}

// Without an earlier blend there is nothing to keep, so the request to skip blending is overruled,
// and the step flag itself is changed to say so.
TEST(PreviewBlend, BlendFalseOnAFirstPassIsForced)
{
    HandMade f;
    f.preview.m_steps.Blend = false;
    f.preview.Blending();
    EXPECT_TRUE(f.preview.m_steps.Blend);
    EXPECT_FALSE(f.preview.BlendImage().IsEmpty());
}

TEST(PreviewBlend, HistogramPointPickers)
{
    ZImage image(20, 10, ZImage::RGBA, 32, true);
    for (int y = 0; y < 10; ++y)
    {
        float* row = reinterpret_cast<float*>(image.Line(y));
        // Every column has its own grey, x / 100, so the position decides the picked value.
        for (int x = 0; x < 20; ++x)
            row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = float(x) / 100.0f;
    }
    HandMade f;
    const struct
    {
        float x, y;
        bool picked;
        // 10.9 falls into pixel 10, not 11. Column 0, the last column 19 and the last row 9 are
        // refused, so a point on those borders leaves the histogram as it was.
        float value;
    } cases[] = {{10.9f, 5.2f, true, 0.10f}, {0.0f, 5.0f, false, 0.0f}, {19.0f, 5.0f, false, 0.0f},
                 {5.0f, 9.0f, false, 0.0f}};
    for (const auto& c : cases)
    {
        // Starts each case from defaults, so an earlier pick can't pass for a change made by this
        // one.
        f.pano().ColorHisto = ColorHistogram();
        const ColorHistogram before = f.pano().ColorHisto;
        PickHistogramBlackPoint(&f.pano(), image, c.x, c.y);
        if (c.picked)
            EXPECT_NE(f.pano().ColorHisto.RUserMin, before.RUserMin) << c.x;
        else
            EXPECT_EQ(f.pano().ColorHisto.RUserMin, before.RUserMin) << c.x;
    }
}

// The level is half the reduction: 8000 pixels shown in 1000 is a reduction of 8, giving level 4,
// and 2000 in 1000 gives 1. Zooming in stays at 1. The coarsest level, 32, also stands for a layer
// that can't be seen, so it does not by itself mean a tiny zoom.
TEST(PreviewViewport, LevelsForTheVisibleWindow)
{
    PreviewLayer l;
    // The box runs from 100 to 150, and both edges count as inside. A window starting at 150 still
    // touches it; one starting at 151 or ending at 99 does not.
    l.x = 100;
    l.y = 100;
    l.width = 50;
    l.height = 50;
    l.scale = 1.0f;
    const struct
    {
        int W, x0, x1, y0, y1, level;
    } cases[] = {
        {1000, 0, 8000, 0, 4000, 4}, // zoom 1/8
        {1000, 0, 2000, 0, 1000, 1}, // zoom 1/2
        {1000, 0, 500, 0, 500, 1},   // zoomed in
        {1000, 0, 0, 0, 500, 32},    // empty window
        {0, 0, 8000, 0, 4000, 32},   // no window
        {1000, 150, 400, 0, 500, 1}, // box ends at the window's left edge: inside
        {1000, 151, 400, 0, 500, 32},
        {1000, 0, 99, 0, 500, 32},
        {1000, 0, 64000, 0, 500, 32}, // beyond the coarsest level
    };
    for (const auto& c : cases)
        EXPECT_EQ(l.ViewportLevel(c.W, c.x0, c.x1, c.y0, c.y1), c.level) << c.x0 << ".." << c.x1 << " " << c.W;
}

TEST(PreviewViewport, LayerPlacementAndForcedLevel)
{
    // A picture looking straight at the middle and one looking away from any piece
    // it might have kept.
    Fixture f({Camera(0.0, 0.0, 0.0, 60.0), Camera(90.0, 0.0, 0.0, 60.0)});
    f.preview.SetViewportRect(1000, 0, 720, 0, 360);
    EXPECT_EQ(f.preview.m_viewWidth, 1000);
    EXPECT_EQ(f.preview.m_viewXMax, 720.0f);
    QVector<PreviewLayer> layers;
    // The whole canvas fits the 1000-pixel window enlarged, so both layers get the finest level
    // when -1 leaves the choice to the function.
    const float scale = CRenderPreview::RTPSetViewport(&f.pano(), layers, 1000, 0.0f, 720.0f, 0.0f, 360.0f, -1, -1,
                                                       -1, false);
    EXPECT_EQ(scale, 1.0f);
    ASSERT_EQ(layers.size(), 2);
    for (const PreviewLayer& l : layers)
    {
        EXPECT_FALSE(l.dirty);
        EXPECT_GT(l.width, 0);
        EXPECT_GT(l.height, 0);
        EXPECT_EQ(l.level, 1.0f);
        EXPECT_FALSE(l.rects.isEmpty());
    }
    EXPECT_NEAR(layers[0].centerX, 360.0f, 1.0f);
    // A yaw of 90 degrees is a quarter of the 720-pixel canvas, 180 pixels to the right of the
    // middle at 360.
    EXPECT_NEAR(layers[1].centerX, 540.0f, 1.0f);
    // Same window and same layers, but the 8 in place of the first -1 overrides the computed level
    // for both.
    CRenderPreview::RTPSetViewport(&f.pano(), layers, 1000, 0.0f, 720.0f, 0.0f, 360.0f, 8, -1, -1, false);
    for (const PreviewLayer& l : layers)
        EXPECT_EQ(l.level, 8.0f);
}
} // namespace
