// Which pictures a document holds: visibility, adding, removing with renumbering,
// merging another document in and copying a selection out.

#include "support/OptimRig.h"
#include "support/PanoDefFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace PanoDefPicturesTestDetail
{
// Layers given as lists of (picture, visible).
using LayerSpec = std::vector<std::vector<std::pair<int, int>>>;

// Replaces whatever layers the document had. An empty inner list makes a layer without entries.
// The record's two other numbers are fixed at 1, which the tests that compare whole records rely
// on.
void SetLayers(PanoDef& pano, const LayerSpec& spec)
{
    pano.BlendedLayers.clear();
    for (const auto& entries : spec)
    {
        BlendedLayerDef layer;
        for (const auto& [picture, visible] : entries)
            layer.entries.append(ImageLayerRecord(picture, 1, visible, 1));
        pano.BlendedLayers.push_back(layer);
    }
}

// The inverse of SetLayers: order and repeated entries are kept, but the other record values are
// dropped, so comparing two results says nothing about them.
LayerSpec Layers(const PanoDef& pano)
{
    LayerSpec out;
    for (const BlendedLayerDef& layer : pano.BlendedLayers)
    {
        out.emplace_back();
        for (const ImageLayerRecord& e : layer.entries)
            out.back().emplace_back(e.imageIndex, e.visible);
    }
    return out;
}

// A link of `count` points between a and b, marked by the first point's x = tag.
void Link(PanoDef& pano, int a, int b, int count, double tag)
{
    CMatch2D m(count);
    for (int k = 0; k < count; ++k)
    {
        // The second side gets the negated values, so a test can tell from the sign in which
        // direction a link was stored.
        MatrixElementAt(m.points1, 1, k) = tag + k;
        MatrixElementAt(m.points2, 1, k) = -tag - k;
    }
    pano.matches[size_t(a)][size_t(b)] = m;
    // Clearing first makes a second Link on the same pair replace the old points; Append alone
    // would add to them.
    pano.matches[size_t(b)][size_t(a)] = CMatch2D();
    // The true swaps the two sides, so matches[b][a] starts with -tag where matches[a][b] starts
    // with tag.
    pano.matches[size_t(b)][size_t(a)].Append(m, true);
    // The counts are stored apart from the points and must be set in both directions, or
    // ExpectAligned fails.
    pano.NbPoints[size_t(a)][size_t(b)] = count;
    pano.NbPoints[size_t(b)][size_t(a)] = count;
}

// Gives 0 for a pair without points, so links need a tag other than 0 to be told from no link.
// Asking for the pair in reverse order gives the negated tag.
double Tag(const PanoDef& pano, int a, int b)
{
    const CMatch2D& m = pano.matches[size_t(a)][size_t(b)];
    return m.Count() > 0 ? m.points1.Get(1, 0) : 0.0;
}

// Every per-picture structure has one entry per picture, and every stored index
// names a picture.
void ExpectAligned(const PanoDef& pano)
{
    const size_t n = size_t(pano.ImageCount());
    EXPECT_EQ(pano.cameras.size(), n);
    EXPECT_EQ(pano.colorTrfs.size(), n);
    EXPECT_EQ(pano.NbPoints.size(), n);
    EXPECT_EQ(pano.matches.size(), n);
    for (size_t i = 0; i < pano.NbPoints.size(); ++i)
    {
        EXPECT_EQ(pano.NbPoints[i].size(), n);
        EXPECT_EQ(pano.matches[i].size(), n);
        for (size_t j = 0; j < n; ++j)
            EXPECT_EQ(pano.NbPoints[i][j], pano.matches[i][j].Count()) << i << "," << j;
    }
    // The cast turns a negative index into a huge number, so this one comparison rejects -1 as
    // well as indexes past the end. The stacks and masks below are checked the same way.
    for (const BlendedLayerDef& layer : pano.BlendedLayers)
        for (const ImageLayerRecord& e : layer.entries)
            EXPECT_LT(size_t(e.imageIndex), n);
    for (const auto& stack : pano.stacks)
        for (int member : stack)
            EXPECT_LT(size_t(member), n);
    for (const MaskData& m : pano.Mask)
        EXPECT_LT(size_t(m.picture), n);
}
} // namespace PanoDefPicturesTestDetail

using namespace PanoDefPicturesTestDetail;

// ---------------------------------------------------------------------------
// Visibility

TEST(PanoDefPictures, SetImagesVisibleChangesEveryEntryOfTheListedPictures)
{
    struct Case
    {
        const char* name;
        LayerSpec before;
        std::vector<int> indexes;
        bool visible;
        bool changed;
        LayerSpec after;
    };
    // The result tells whether an entry really changed, not whether a listed picture was found:
    // hiding picture 1 where it is hidden already gives false. Indexes outside the document are
    // skipped, and a stored entry for picture 5, which does not exist, is left alone.
    const std::vector<Case> cases = {
        {"empty list", {{{0, 1}, {1, 0}}}, {}, false, false, {{{0, 1}, {1, 0}}}},
        {"hidden everywhere already", {{{0, 1}, {1, 0}}, {{1, 0}}}, {1}, false, false, {{{0, 1}, {1, 0}}, {{1, 0}}}},
        {"shown in one of two layers", {{{0, 1}, {1, 1}}, {{1, 0}}}, {1}, false, true, {{{0, 1}, {1, 0}}, {{1, 0}}}},
        {"listed twice", {{{0, 0}, {1, 0}}}, {0, 0}, true, true, {{{0, 1}, {1, 0}}}},
        {"indexes naming no picture", {{{0, 1}, {1, 1}}}, {-1, 2, 7}, false, false, {{{0, 1}, {1, 1}}}},
        {"stored entry naming no picture", {{{5, 1}, {1, 1}}}, {1}, false, true, {{{5, 1}, {1, 0}}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PanoFixture f;
        f.Add(100, 80, "/a/p0.jpg");
        f.Add(100, 80, "/a/p1.jpg");
        f.Finish();
        SetLayers(f.pano, c.before);
        EXPECT_EQ(f.pano.SetImagesVisible(c.indexes, c.visible), c.changed);
        EXPECT_EQ(Layers(f.pano), c.after);
    }
}

TEST(PanoDefPictures, VisibilityOfAPictureIsItsFirstEntry)
{
    struct Case
    {
        const char* name;
        LayerSpec layers;
        bool visible1;
        bool ensureShowsAll;
    };
    // Layers are searched in order and the first entry for the picture decides; a picture without
    // an entry counts as hidden. In the second row picture 1 is shown in the second layer, yet
    // both pictures count as hidden, so EnsureSomeImageVisible has to act.
    const std::vector<Case> cases = {
        {"shown in the first layer, hidden in the second", {{{1, 1}, {0, 0}}, {{1, 0}}}, true, false},
        {"hidden in the first layer, shown in the second", {{{1, 0}, {0, 0}}, {{1, 1}}}, false, true},
        {"named by no layer", {{{0, 0}}}, false, true},
        {"every picture hidden", {{{0, 0}, {1, 0}}, {{0, 0}}}, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PanoFixture f;
        f.Add(100, 80, "/a/p0.jpg");
        f.Add(100, 80, "/a/p1.jpg");
        f.Finish();
        SetLayers(f.pano, c.layers);
        EXPECT_EQ(f.pano.IsImageVisible(1), c.visible1);
        f.pano.EnsureSomeImageVisible();
        // One visible picture is enough to leave the layers untouched, including their hidden
        // entries. Otherwise all entries are shown, not just one.
        if (!c.ensureShowsAll)
        {
            EXPECT_EQ(Layers(f.pano), c.layers);
            continue;
        }
        for (const auto& layer : Layers(f.pano))
            for (const auto& [picture, visible] : layer)
                EXPECT_EQ(visible, 1) << picture;
    }
}

// ---------------------------------------------------------------------------
// Adding

TEST(PanoDefPictures, AddedPicturesGoToTheChosenLayerWithEmptyLinks)
{
    struct Case
    {
        int layer;
        int expectedLayer;
    };
    // Layer numbers outside the list, 5 and -1 here, fall back to layer 0.
    for (const Case c : {Case{5, 0}, Case{-1, 0}, Case{1, 1}, Case{0, 0}})
    {
        SCOPED_TRACE(c.layer);
        PanoFixture f;
        f.Add(200, 100, "/a/p0.jpg");
        f.Add(200, 100, "/a/p1.jpg");
        f.Finish();
        Link(f.pano, 0, 1, 3, 10.0);
        // Layer 0 starts with two entries and layer 1 with none, which is why the check below
        // skips two entries for layer 0 and none for layer 1.
        SetLayers(f.pano, {{{0, 1}, {1, 1}}, {}});
        ImageDef a, b, d;
        // The sizes are chosen for a diagonal of 500 pixels (300, 400, 500), which makes the
        // expected focal length 35 * 500 / 43.27, about 404.47 pixels.
        for (ImageDef* p : {&a, &b, &d})
        {
            p->width = 300;
            p->height = 400;
        }
        for (ImageDef* p : {&a, &b, &d})
            f.pano.AddPicture(p, c.layer);
        ASSERT_EQ(f.pano.ImageCount(), 5);
        ExpectAligned(f.pano);
        const QVector<ImageLayerRecord> added = f.pano.BlendedLayers[size_t(c.expectedLayer)].entries.mid(
            c.expectedLayer == 0 ? 2 : 0);
        EXPECT_EQ(added, (QVector<ImageLayerRecord>{{2, 1, 1, 1}, {3, 1, 1, 1}, {4, 1, 1, 1}}));
        EXPECT_EQ(f.pano.NbPoints[0][1], 3);
        EXPECT_EQ(Tag(f.pano, 0, 1), 10.0);
        for (int i = 0; i < 5; ++i)
            for (int j = 2; j < 5; ++j)
            {
                // The new rows and columns must both be empty, while the link between the two old
                // pictures keeps its 3 points.
                EXPECT_EQ(f.pano.NbPoints[size_t(i)][size_t(j)], 0);
                EXPECT_EQ(f.pano.NbPoints[size_t(j)][size_t(i)], 0);
            }
        // An added picture starts in a stack of its own.
        EXPECT_EQ(f.pano.stacks.back(), std::vector<qint32>{4});
        // A standard picture without metadata: 35 mm on the 35 mm frame's diagonal.
        EXPECT_NEAR(f.pano.cameras[4].F, 35.0 * 500.0 / 43.266615305567875, 1e-9);
        // The centre starts at half the picture's width, 300 / 2.
        EXPECT_DOUBLE_EQ(f.pano.cameras[4].cx, 150.0);
        // Shared with the caller, not copied.
        EXPECT_EQ(f.pano.Image(2), &a);
    }
}

TEST(PanoDefPictures, APictureWithoutMetadataInAFisheyePanoramaTakesTheFirstCircle)
{
    struct Case
    {
        const char* name;
        int lens;
        bool exif;
        double circle;
        int expectedLens;
        double expectedRadius;
    };
    // The radius shows whose circle was used: 480 belongs to the first picture, 11 to the added
    // one. Missing metadata turns the picture into a fisheye, whereas a standard lens known from
    // metadata is kept. A fisheye keeps its own radius when its circle state is set and takes the
    // first picture's otherwise.
    const std::vector<Case> cases = {
        {"no metadata", 0, false, 0.0, 1, 480.0},
        {"standard with metadata", 0, true, 0.0, 0, 11.0},
        {"fisheye without a circle", 1, true, 0.0, 1, 480.0},
        {"fisheye with its own circle", 1, true, 1.0, 1, 11.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PanoFixture f;
        ImageDef* first = f.Add(1000, 1000, "/a/f0.jpg", 1);
        first->fisheyeRadius = 480.0;
        first->fisheyeCoffX = 3.0;
        first->fisheyeCoffY = -2.0;
        first->fisheyeCircleState = 1.0;
        f.Finish();
        ImageDef added;
        added.width = 1000;
        added.height = 1000;
        added.lensModel = c.lens;
        added.hasExif = c.exif;
        added.fisheyeRadius = 11.0;
        added.fisheyeCircleState = c.circle;
        f.pano.AddPicture(&added, 0);
        // AddPicture writes the lens and circle into the caller's picture, and the camera has to
        // agree with it.
        EXPECT_EQ(added.lensModel, c.expectedLens);
        EXPECT_EQ(added.fisheyeRadius, c.expectedRadius);
        EXPECT_EQ(f.pano.cameras[1].Model, c.expectedLens);
        if (c.expectedLens == 1)
        {
            EXPECT_EQ(f.pano.cameras[1].fisheye_radius, c.expectedRadius);
            EXPECT_DOUBLE_EQ(f.pano.cameras[1].F, M_PI);
        }
    }
}

// ---------------------------------------------------------------------------
// Removing

TEST(PanoDefPictures, RemovalRenumbersEveryPerPictureStructure)
{
    PanoFixture f;
    for (int i = 0; i < 5; ++i)
        f.Add(100, 80, QStringLiteral("/a/p%1.jpg").arg(i));
    f.Finish();
    // A different value for each picture shows below which entry survived and where it moved.
    for (int i = 0; i < 5; ++i)
        f.pano.colorTrfs[size_t(i)].modelType = 10 + i;
    Link(f.pano, 0, 4, 2, 4.0);
    Link(f.pano, 1, 2, 3, 12.0);
    Link(f.pano, 2, 4, 5, 24.0);
    f.pano.stacks = {{1, 3}, {0, 1, 4}, {2}};
    SetLayers(f.pano, {{{4, 1}, {1, 0}, {2, 0}}, {{3, 1}}});
    f.pano.Mask = {MaskData(3, 1.0, 1.0, 0), MaskData(4, 2.0, 2.0, 1), MaskData(0, 3.0, 3.0, 0)};
    f.pano.optimOptions.stackHardLinks = {{1, 3}, {0, 4}};
    f.pano.optimOptions.matLGLinks = {MatLGLink(7, {1, 2}), MatLGLink(8, {0, 2, 4})};
    f.pano.dirty = false;

    // The repeated 3 counts once, and 9 and -2 name no picture, so just 1 and 3 go.
    const std::vector<int> r = f.pano.RemovePictures({3, 1, 3, 9, -2});

    // The result maps old indexes to new ones, with -1 for a removed picture: 0 stays, 2 becomes 1
    // and 4 becomes 2. The expectations below all follow from this map.
    EXPECT_EQ(r, (std::vector<int>{0, -1, 1, -1, 2}));
    ExpectAligned(f.pano);
    EXPECT_TRUE(f.pano.dirty);
    ASSERT_EQ(f.pano.ImageCount(), 3);
    EXPECT_EQ(f.pano.Image(2)->fullPath, QStringLiteral("/a/p4.jpg"));
    EXPECT_EQ(f.pano.colorTrfs[1].modelType, 12);
    EXPECT_EQ(f.pano.colorTrfs[2].modelType, 14);
    // {1, 3} loses both members and disappears, {0, 1, 4} becomes {0, 2}, and {2} becomes {1}.
    EXPECT_EQ(f.pano.stacks, (std::vector<std::vector<qint32>>{{0, 2}, {1}}));
    // The second layer held just picture 3. Unlike an emptied stack, an emptied layer is kept, so
    // layer numbers do not shift.
    EXPECT_EQ(Layers(f.pano), (LayerSpec{{{2, 1}, {1, 0}}, {}}));
    // The mask on picture 3 goes with it; the one on 4 moves to 2, and the order is kept.
    EXPECT_EQ(f.pano.Mask, (std::vector<MaskData>{MaskData(2, 2.0, 2.0, 1), MaskData(0, 3.0, 3.0, 0)}));
    EXPECT_EQ(f.pano.optimOptions.stackHardLinks, (QList<QList<qint32>>{{0, 2}}));
    // Link 7 would be left with a single picture, which joins nothing, so it is dropped. Link 8
    // keeps its three pictures under their new numbers.
    EXPECT_EQ(f.pano.optimOptions.matLGLinks, (QList<MatLGLink>{MatLGLink(8, {0, 1, 2})}));
    // The old pair (0, 4) is now (0, 2), and (2, 4) is now (1, 2). The points of (1, 2) went with
    // picture 1.
    EXPECT_EQ(Tag(f.pano, 0, 2), 4.0);
    EXPECT_EQ(Tag(f.pano, 1, 2), 24.0);
    EXPECT_EQ(Tag(f.pano, 2, 1), -24.0);
    EXPECT_EQ(f.pano.NbPoints[0][1], 0);

    // Removing every picture leaves the layers, empty.
    EXPECT_EQ(f.pano.RemovePictures({0, 1, 2}), (std::vector<int>{-1, -1, -1}));
    ExpectAligned(f.pano);
    EXPECT_EQ(f.pano.BlendedLayers.size(), 2u);
    EXPECT_TRUE(f.pano.stacks.empty());
    EXPECT_TRUE(f.pano.Mask.empty());
}

// ---------------------------------------------------------------------------
// Merging

TEST(PanoDefPictures, MergingAPanoramaWithNewNamesAppendsItsPicturesUnturned)
{
    PanoFixture here;
    // Gives this document pictures 0 to 3, so the other's 0 and 1 must arrive as 4 and 5.
    here.FourAround();
    Link(here.pano, 0, 1, 4, 1.0);
    SetLayers(here.pano, {{{0, 1}, {1, 1}, {2, 1}, {3, 1}}});
    PanoFixture other;
    other.Add(900, 700, "/b/x0.jpg");
    other.Add(900, 700, "/b/x1.jpg");
    other.Finish();
    other.Aim(0, 60.0, 10.0, 20.0);
    other.Aim(1, 60.0, 40.0, -5.0);
    Link(other.pano, 0, 1, 6, 50.0);
    other.pano.colorTrfs[1].modelType = 0;

    here.pano.MergePanorama(other.pano);

    ASSERT_EQ(here.pano.ImageCount(), 6);
    ExpectAligned(here.pano);
    // The merged document refers to the same picture objects as the other one, not to copies.
    EXPECT_EQ(here.pano.Image(4), other.pano.Image(0));
    EXPECT_EQ(here.pano.Image(5), other.pano.Image(1));
    // With no picture in common there is nothing to derive a turn from, so the new cameras keep
    // the directions they had.
    for (int i = 0; i < 2; ++i)
        EXPECT_LT(OptimRig::AngleBetween(here.pano.cameras[size_t(4 + i)].R, other.pano.cameras[size_t(i)].R),
                  1e-9);
    EXPECT_EQ(here.pano.colorTrfs[5].modelType, 0);
    EXPECT_EQ(Tag(here.pano, 0, 1), 1.0);
    EXPECT_EQ(Tag(here.pano, 4, 5), 50.0);
    EXPECT_EQ(Tag(here.pano, 5, 4), -50.0);
    for (int i = 0; i < 4; ++i)
        for (int j = 4; j < 6; ++j)
            EXPECT_EQ(here.pano.NbPoints[size_t(i)][size_t(j)] + here.pano.NbPoints[size_t(j)][size_t(i)], 0);
    // Their layer is added behind ours as a layer of its own, with its indexes raised by 4.
    EXPECT_EQ(Layers(here.pano).back(), (std::vector<std::pair<int, int>>{{4, 1}, {5, 1}}));
}

TEST(PanoDefPictures, MergingPicturesFoundByNameAppendsTheirPointsAndMakesNoSelfLink)
{
    PanoFixture here;
    here.FourAround();
    Link(here.pano, 0, 1, 4, 1.0);
    Link(here.pano, 1, 2, 2, 7.0);
    SetLayers(here.pano, {{{0, 1}, {1, 1}, {2, 1}, {3, 1}}});
    // Names differ in folder and case only; two of them are the same picture here.
    PanoFixture other;
    other.Add(900, 700, "/elsewhere/CAM0.JPG");
    other.Add(900, 700, "/x/Cam1.jpg");
    other.Add(900, 700, "/y/cam1.JPG");
    other.Finish();
    // Their cameras 0, 1 and 2 copy ours 0, 1 and 1, so shared pictures have equal directions in
    // both documents and the merge has no turn to make up for.
    for (int i = 0; i < 3; ++i)
        other.pano.cameras[size_t(i)] = here.pano.cameras[size_t(std::min(i, 1))];
    Link(other.pano, 0, 1, 3, 100.0);
    Link(other.pano, 1, 2, 5, 200.0);

    here.pano.MergePanorama(other.pano);

    ASSERT_EQ(here.pano.ImageCount(), 4);
    ExpectAligned(here.pano);
    // Pair (0, 1): ours, then theirs behind.
    const CMatch2D& m = here.pano.matches[0][1];
    // Our 4 points come first, so index 4 is the first of their 3.
    ASSERT_EQ(m.Count(), 7);
    EXPECT_EQ(m.points1.Get(1, 0), 1.0);
    EXPECT_EQ(m.points1.Get(1, 4), 100.0);
    EXPECT_EQ(here.pano.matches[1][0].Count(), 7);
    EXPECT_EQ(here.pano.matches[1][0].points1.Get(1, 4), -100.0);
    // Their pair (1, 2) lands on picture 1 twice: no link.
    EXPECT_EQ(here.pano.NbPoints[1][1], 0);
    // Their index 2 means picture 1 here, so their 5 points must not end up in our pair (1, 2),
    // which keeps its own 2.
    EXPECT_EQ(here.pano.NbPoints[1][2], 2);
    // Two of their entries name the same picture here, and both are kept in the added layer.
    EXPECT_EQ(Layers(here.pano).back(), (std::vector<std::pair<int, int>>{{0, 1}, {1, 1}, {1, 1}}));
}

// Pictures copied out and merged back, or a panorama that shares pictures and links:
// the points both hold are kept once (doubled, they would weigh twice in the
// optimiser and be saved twice); the other's new points are still added.
TEST(PanoDefPictures, MergingKeepsPointsBothPanoramasHoldOnce)
{
    struct Case
    {
        const char* name;
        QList<int> copied;
        int theirPoints; // their pair (0, 1) made again with this many points; 0: as copied
        double theirShift; // added to their points read back from a file
        int want;
    };
    // The wanted counts follow from our 4 points. Their 6 points start at the same values, so 2
    // are new and 6 remain. A shift of 0.004 still counts as the same point, while a shift of 1
    // keeps all 8. That shift makes some first-side values meet ours, but with other partners, so
    // both sides of a point have to agree.
    const Case cases[] = {
        {"two pictures copied out and merged back", {0, 1}, 0, 0.0, 4},
        {"the whole panorama merged with its copy", {0, 1, 2, 3}, 0, 0.0, 4},
        {"their pair holds ours and two more", {0, 1}, 6, 0.0, 6},
        {"ours read back with the file's rounding", {0, 1}, 0, 0.004, 4},
        {"points a pixel apart are other points", {0, 1}, 0, 1.0, 8},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PanoFixture here;
        here.FourAround();
        Link(here.pano, 0, 1, 4, 1.0);
        Link(here.pano, 2, 3, 5, 30.0);
        SetLayers(here.pano, {{{0, 1}, {1, 1}, {2, 1}, {3, 1}}});
        PanoDef* copy = nullptr;
        here.pano.CopyToNewPanorama(c.copied, copy);
        ASSERT_NE(copy, nullptr);
        // CopyToNewPanorama hands over a new document that the caller has to delete.
        std::unique_ptr<PanoDef> other(copy);
        if (c.theirPoints > 0)
            Link(*other, 0, 1, c.theirPoints, 1.0);
        // Both directions are shifted, because the pair is stored twice.
        for (CMatch2D* m : {&other->matches[0][1], &other->matches[1][0]})
            for (int k = 0; k < m->Count(); ++k)
                MatrixElementAt(m->points1, 1, k) += c.theirShift;

        here.pano.MergePanorama(*other);

        ASSERT_EQ(here.pano.ImageCount(), 4);
        ExpectAligned(here.pano);
        for (const auto& [a, b] : {std::pair{0, 1}, std::pair{1, 0}})
        {
            EXPECT_EQ(here.pano.matches[size_t(a)][size_t(b)].Count(), c.want) << a << b;
            EXPECT_EQ(here.pano.NbPoints[size_t(a)][size_t(b)], c.want) << a << b;
        }
        // This link must stay at 5 both when it was not copied and when the whole panorama was, in
        // which case the same 5 points arrive again.
        EXPECT_EQ(here.pano.matches[2][3].Count(), 5);
        EXPECT_EQ(here.pano.NbPoints[3][2], 5);
        if (c.theirPoints > 0)
            EXPECT_EQ(here.pano.matches[0][1].points1.Get(1, 5), 6.0);
    }
}

TEST(PanoDefPictures, MergingTurnsTheNewCamerasIntoThisFrame)
{
    // Six cameras of one rig; this document holds 0..3, the other 2..5 in a frame
    // turned by an arbitrary rotation. Zero, one and two shared pictures.
    struct Case
    {
        const char* name;
        std::vector<int> ours;
        std::vector<int> theirs;
    };
    const std::vector<Case> cases = {
        {"two shared", {0, 1, 2, 3}, {2, 3, 4, 5}},
        {"one shared", {0, 1, 2, 3}, {3, 4, 5}},
    };
    std::vector<CMatrix> truth;
    // The cameras stand 60 degrees apart with differing tilts, and one has a roll, so a merge that
    // corrects just the heading would miss the expected directions.
    for (int i = 0; i < 6; ++i)
        truth.push_back(CMatrix::RotationFromAngles((-150.0 + 60.0 * i) * OptimRig::Deg,
                                                    (i % 2 ? 10.0 : -8.0) * OptimRig::Deg,
                                                    (i == 4 ? 5.0 : 0.0) * OptimRig::Deg));
    const CMatrix frame = CMatrix::RotationFromAngles(0.7, -0.3, 1.1);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PanoFixture here, other;
        for (int i : c.ours)
            here.Add(400, 300, QStringLiteral("/rig/cam%1.jpg").arg(i));
        here.Finish();
        for (size_t k = 0; k < c.ours.size(); ++k)
            here.pano.cameras[k].R = truth[size_t(c.ours[k])];
        for (int i : c.theirs)
            other.Add(400, 300, QStringLiteral("/copy/CAM%1.jpg").arg(i));
        other.Finish();
        for (size_t k = 0; k < c.theirs.size(); ++k)
        {
            // Multiplying on the right turns the whole scene, as PanoramaRotate does. For a shared
            // picture, the transpose of their matrix times ours therefore gives the turn that
            // brings their frame back to this one.
            other.pano.cameras[k].R = truth[size_t(c.theirs[k])] * frame;
            // A little disagreement between the two documents.
            if (k == 0)
                other.pano.cameras[k].R = CMatrix::RotationFromAngles(0.0005, 0.0, 0.0) * other.pano.cameras[k].R;
        }

        here.pano.MergePanorama(other.pano);

        // 4 + 4 - 2 and 4 + 3 - 1 both give 6. New pictures are appended in their order, so index
        // i is again rig camera i.
        ASSERT_EQ(here.pano.ImageCount(), 6);
        for (int i = 0; i < 6; ++i)
        {
            const CMatrix& R = here.pano.cameras[size_t(i)].R;
            // Still a rotation, and where the rig has it.
            const CMatrix I = R * R.Transpose();
            // R times its transpose must be the unit matrix. Averaging the slightly different
            // turns of two shared pictures entry by entry would fail this unless the result is
            // made a rotation again.
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b)
                    EXPECT_NEAR(I.Get(a, b), a == b ? 1.0 : 0.0, 1e-12);
            EXPECT_LT(OptimRig::AngleBetween(R, truth[size_t(i)]), 0.06) << i;
        }
    }
}

// ---------------------------------------------------------------------------
// Copying

TEST(PanoDefPictures, ACopyHoldsTheSelectionAndShowsIt)
{
    PanoFixture f;
    f.FourAround();
    Link(f.pano, 1, 3, 4, 13.0);
    Link(f.pano, 0, 1, 4, 1.0);
    SetLayers(f.pano, {{{0, 1}, {1, 0}, {3, 0}}, {{2, 1}}});
    f.pano.projectPath = QStringLiteral("/p/a.pano");
    f.pano.optimOptions.resetLocations = false;
    f.pano.Mask = {MaskData(3, 1.0, 2.0, 0)};
    const LayerSpec before = Layers(f.pano);

    PanoDef* copy = nullptr;
    // The repeated 3 and the unknown 8 are ignored. The copy follows the order of the document,
    // not of the list: 1 becomes 0 and 3 becomes 1.
    f.pano.CopyToNewPanorama({3, 1, 3, 8}, copy);
    ASSERT_NE(copy, nullptr);
    std::unique_ptr<PanoDef> owned(copy);

    // Showing the pictures in the copy must not change the visibility stored in the source.
    EXPECT_EQ(Layers(f.pano), before);
    EXPECT_EQ(f.pano.ImageCount(), 4);
    ASSERT_EQ(copy->ImageCount(), 2);
    ExpectAligned(*copy);
    EXPECT_EQ(copy->Image(0), f.pano.Image(1));
    EXPECT_EQ(copy->Image(1), f.pano.Image(3));
    // The link (1, 3) has both ends selected and becomes (0, 1). The source's own (0, 1), tagged
    // 1, loses picture 0 and must not turn up here.
    EXPECT_EQ(Tag(*copy, 0, 1), 13.0);
    EXPECT_TRUE(copy->projectPath.isEmpty());
    // The source had this set to false, so the copy does not simply take over that option.
    EXPECT_TRUE(copy->optimOptions.resetLocations);
    // Both selected pictures were hidden: the copy shows them.
    EXPECT_EQ(Layers(*copy), (LayerSpec{{{0, 1}, {1, 1}}, {}}));
    EXPECT_EQ(copy->Mask, (std::vector<MaskData>{MaskData(1, 1.0, 2.0, 0)}));

    // An empty selection still gives a document, with the source's two layers but no pictures, and
    // the caller owns that one too.
    PanoDef* empty = nullptr;
    f.pano.CopyToNewPanorama({}, empty);
    std::unique_ptr<PanoDef> ownedEmpty(empty);
    EXPECT_EQ(empty->ImageCount(), 0);
    EXPECT_EQ(empty->BlendedLayers.size(), 2u);
}
