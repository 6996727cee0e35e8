/*
 * Checks a panorama document's life cycle, from construction through cloning, assignment and
 * reset, then its read-only queries: the description text, the memory estimate and the HDR test.
 * Documents are built either directly or through PanoFixture, which holds the pictures while the
 * document merely refers to them, so a test can destroy a picture and see how the document copes.
 * Finish has to run after the pictures are added and before a test touches the pair tables,
 * cameras or colour transforms. The engine's default preset is state shared by the process, so the
 * test that alters it puts the old values back and releases the engine.
 */
#include "support/PanoDefFixture.h"

#include "kernel/document/EngineGlobals.h"
#include "kernel/document/PanoDatas.h"

#include <gtest/gtest.h>

#include <QtGui/QImage>

namespace
{
// Builds n point pairs whose values tell where they came from. Each point takes two neighbouring
// slots, so Points(3, 10.0) puts 12 and 14 in slots 4 and 5 of points1, 8 and 6 in the same slots
// of points2, and sets rms to 1.0.
CMatch2D Points(int n, double base)
{
    CMatch2D m(n);
    for (int k = 0; k < n; ++k)
    {
        m.points1.data[2 * k] = base + k;
        m.points1.data[2 * k + 1] = base + 2 * k;
        m.points2.data[2 * k] = base - k;
        m.points2.data[2 * k + 1] = base - 2 * k;
    }
    m.initialNbPoints = n;
    m.rms = base / 10.0;
    return m;
}

// In the detection times the last slot holds -1 and the ones before it 0; for the other lists the
// last slot is checked, plus slot 6 of the render times. The lists must not be empty, since back()
// has no meaning on an empty container.
void ExpectFreshTimes(const PanoDef& p)
{
    for (size_t i = 0; i + 1 < p.detectionTimes.size(); ++i)
        EXPECT_EQ(p.detectionTimes[i], 0);
    EXPECT_EQ(p.detectionTimes.back(), -1);
    EXPECT_EQ(p.optimTimes.back(), -1);
    EXPECT_EQ(p.previewTimes.back(), -1);
    EXPECT_EQ(p.renderTimes.back(), -1);
    EXPECT_EQ(p.renderTimes[6], 0);
}
} // namespace

TEST(PanoDefLifecycle, NewDocumentWithoutEngine)
{
    PanoDef p(7);
    EXPECT_EQ(p.GroupID, 7);
    EXPECT_EQ(p.PanoID, 0);
    EXPECT_TRUE(p.dirty);
    EXPECT_TRUE(p.needsOptimization);
    EXPECT_EQ(p.XnMin, 0.0);
    EXPECT_EQ(p.XnMax, 1.0);
    EXPECT_EQ(p.YnMin, 0.0);
    EXPECT_EQ(p.YnMax, 1.0);
    EXPECT_FALSE(p.HasPairTables());
    ASSERT_TRUE(p.projectionObject);
    EXPECT_EQ(p.projectionObject->GetType(), ProjectionType_Equirect);
    EXPECT_TRUE(p.render_overwrite);
    EXPECT_EQ(p.toneMap.scale, 0.18f);
    EXPECT_EQ(p.toneMap.white, 1e20f);
    EXPECT_EQ(p.toneMap.adaptation, 0.1f);
    ExpectFreshTimes(p);
    EXPECT_STREQ(p.metaObject()->className(), "PanoDef");
    // The expected address goes through a cast to PanoDatas first, because a base class can sit at
    // another address than the whole object and a void pointer no longer adjusts for that.
    EXPECT_EQ(p.qt_metacast("PanoDatas"), static_cast<void*>(static_cast<PanoDatas*>(&p)));
    EXPECT_EQ(p.qt_metacast("PanoDef"), static_cast<void*>(&p));
}

TEST(PanoDefLifecycle, InitTakesEngineDefaultsButNotTemplatesOrOverwrite)
{
    EngineGlobals::Init(QStringLiteral("Quillis Video"));
    PanoDatas* defaults = EngineGlobals::DefaultPreset();
    ASSERT_NE(defaults, nullptr);
    // A full copy of the preset, written back at the end, because the changes below are made in
    // the object the engine itself hands out.
    const PanoDatas saved = *defaults;
    defaults->project_filenameTpl = QStringLiteral("%i.pano");
    defaults->project_folderTpl = QStringLiteral("/x");
    defaults->render_overwrite = false;
    defaults->colorEqMode = 2;

    struct Case
    {
        int projection;
        int type;
    };
    // Projections -1, 0, 9 and 12 all end as type 0, while 2 and 8 come through unchanged, so a
    // number without a projection of its own falls back to type 0 instead of failing.
    for (const Case c : {Case{-1, 0}, Case{0, 0}, Case{9, 0}, Case{12, 0}, Case{2, 2}, Case{8, 8}})
    {
        defaults->projection = c.projection;
        PanoDef p(1);
        EXPECT_EQ(p.projectionObject->GetType(), c.type) << c.projection;
        EXPECT_TRUE(p.project_filenameTpl.isEmpty());
        EXPECT_TRUE(p.project_folderTpl.isEmpty());
        // The preset says false here, yet the document says true. The colour mode of 2 on the next
        // line proves that the preset was read at all, so the difference is a deliberate exception
        // and not a missed copy.
        EXPECT_TRUE(p.render_overwrite);
        EXPECT_EQ(p.colorEqMode, 2);
    }
    *defaults = saved;
    EngineGlobals::Release();
}

TEST(PanoDefLifecycle, CloneIsDeepAndSharesPictures)
{
    PanoFixture f(4); // Panini
    for (int i = 0; i < 3; ++i)
        f.Add(400, 300, QStringLiteral("/p/%1.jpg").arg(i));
    f.Finish();
    f.pano.NbPoints[0][1] = 3;
    f.pano.matches[0][1] = Points(3, 10.0);
    f.pano.NbPoints[2][0] = 2;
    f.pano.matches[2][0] = Points(2, 50.0);
    f.pano.Thumbnail = QImage(8, 4, QImage::Format_ARGB32);
    f.pano.Thumbnail.fill(Qt::red);
    f.pano.stacks = {{0, 1}, {2}};
    f.pano.Mask = {MaskData(1, 2.0, 3.0, 1)};
    f.pano.XnMin = 0.2;
    f.pano.optimTimes = {1, 2, 3, 4, 5, 6};
    f.pano.renderTimes[7] = 99;
    f.pano.PanoID = 5;
    f.pano.BlendedLayers.resize(2);

    std::unique_ptr<PanoDef> copy(f.pano.Clone());
    ASSERT_EQ(copy->NbPoints.size(), 3u);
    ASSERT_EQ(copy->matches.size(), 3u);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
        {
            EXPECT_EQ(copy->NbPoints[i][j], f.pano.NbPoints[i][j]);
            EXPECT_EQ(copy->matches[i][j].Count(), f.pano.matches[i][j].Count());
        }
    // Slot 4 belongs to the third point and holds 10 + 2 = 12, so a copy that stopped after the
    // first points would show.
    EXPECT_EQ(copy->matches[0][1].points1.data[4], f.pano.matches[0][1].points1.data[4]);
    EXPECT_EQ(copy->matches[2][0].rms, 5.0);
    EXPECT_EQ(copy->projectionObject->GetType(), ProjectionType_Panini);
    EXPECT_NE(copy->projectionObject.get(), f.pano.projectionObject.get());
    // Pictures are shared between the original and the clone: both lists must lead to the same
    // object.
    EXPECT_EQ(copy->images[1].data(), f.pano.images[1].data());
    EXPECT_EQ(copy->stacks, f.pano.stacks);
    EXPECT_EQ(copy->Mask, f.pano.Mask);
    EXPECT_EQ(copy->XnMin, 0.2);
    EXPECT_EQ(copy->optimTimes, f.pano.optimTimes);
    EXPECT_EQ(copy->renderTimes[7], 99);
    EXPECT_EQ(copy->PanoID, 5);
    EXPECT_EQ(copy->BlendedLayers.size(), 2u);
    EXPECT_EQ(copy->cameras.size(), 3u);
    EXPECT_EQ(copy->Thumbnail, f.pano.Thumbnail);
    // QImage shares its pixels between copies until one is written. Different addresses before any
    // write mean that the clone has already made its own pixels; constBits is used because it does
    // not detach.
    EXPECT_NE(copy->Thumbnail.constBits(), f.pano.Thumbnail.constBits());

    // Edits of the copy stay in the copy.
    copy->matches[0][1].points1.data[0] = -1.0;
    copy->NbPoints[0][1] = 0;
    copy->Thumbnail.fill(Qt::blue);
    EXPECT_EQ(f.pano.matches[0][1].points1.data[0], 10.0);
    EXPECT_EQ(f.pano.NbPoints[0][1], 3);
    EXPECT_EQ(f.pano.Thumbnail.pixelColor(0, 0), QColor(Qt::red));
}

TEST(PanoDefLifecycle, AssignmentKeepsOwnMutexAndSelfAssignmentChangesNothing)
{
    PanoFixture a, b(2);
    b.Add(100, 100);
    b.Add(100, 100);
    b.Finish();
    b.pano.NbPoints[1][0] = 4;
    b.pano.matches[1][0] = Points(4, 1.0);
    QRecursiveMutex* mutexA = &a.pano.mutex;

    a.pano = b.pano;
    EXPECT_EQ(&a.pano.mutex, mutexA);
    ASSERT_EQ(a.pano.ImageCount(), 2);
    EXPECT_EQ(a.pano.images[0].data(), b.pano.images[0].data());
    EXPECT_EQ(a.pano.projectionObject->GetType(), ProjectionType_Planar);

    // The mutex of the target is usable while the source is held.
    QMutexLocker lockB(&b.pano.mutex);
    QMutexLocker lockA(&a.pano.mutex);
    QMutexLocker again(&a.pano.mutex); // recursive

    // This thread holds the target's mutex twice at this point, so a lock taken inside the
    // assignment has to be re-entrant. The points must survive, which fails if the old tables are
    // cleared before they are read.
    a.pano = a.pano;
    EXPECT_EQ(a.pano.ImageCount(), 2);
    EXPECT_EQ(a.pano.NbPoints[1][0], 4);
    EXPECT_EQ(a.pano.matches[1][0].Count(), 4);
}

TEST(PanoDefLifecycle, ResetAndGuards)
{
    // Both pictures are created outside the inner block so that they can outlive the document or
    // be destroyed while it still lists them.
    auto picture = std::make_unique<ImageDef>();
    auto doomed = std::make_unique<ImageDef>();
    {
        PanoDef p(3);
        p.images.emplace_back(picture.get());
        p.images.emplace_back(doomed.get());
        p.AllocatePairTables(2);
        p.projection = 5;
        p.Reset();
        EXPECT_FALSE(p.HasPairTables());
        EXPECT_EQ(p.GroupID, 3);
        // Reset keeps the pictures; the projection follows the engine's default preset.
        EXPECT_EQ(p.ImageCount(), 2);
        EXPECT_EQ(p.projectionObject->GetType(), ProjectionType_Equirect);

        // The document's reference turns null by itself when the picture dies. A lost picture and
        // an index past the end then give the same answer, a null pointer.
        doomed.reset();
        EXPECT_TRUE(p.images[1].isNull());
        EXPECT_EQ(p.Image(1), nullptr);
        EXPECT_EQ(p.Image(5), nullptr);
    }
    // The document did not own its pictures.
    EXPECT_EQ(picture->GetWidth(), 0);
}

// ---------------------------------------------------------------------------
// Queries

TEST(PanoDefQueries, DescriptionOfAFisheyeRig)
{
    PanoFixture f;
    for (int i = 0; i < 6; ++i)
        f.Add(2000, 2000, QStringLiteral("/f/%1.jpg").arg(i), 1);
    f.pano.NCols = 8000;
    f.pano.NRows = 4000;
    f.pano.totalRMS = 1.234;
    f.pano.colorEqMode = 1;
    // The RMS of 1.234 is cut to two decimals, and lens model 1 of the first picture gives the
    // word Fisheye.
    EXPECT_EQ(f.pano.Description(),
              QStringLiteral("Zelvan stitching | 6 pictures | Size: 8000 x 4000 | Lens: Fisheye | "
                             "RMS: 1.23 | FOV: 360.00 x 180.00 ~ 0.00 | Projection: Spherical | "
                             "Color: LDR |"));
}

TEST(PanoDefQueries, DescriptionVariants)
{
    struct Case
    {
        int projection;
        int lens;
        int colour;
        const char* fov;
        const char* tail;
    };
    // Projections 5 and 6 have no field of view to print, and colour mode 3 reads as None just
    // like mode 0.
    const Case cases[] = {
        {5, 3, 2, " FOV: NA |", " Projection: Hammer | Color: HDR |"},
        {6, 2, 0, " FOV: NA |", " Projection: Mirror ball | Color: None |"},
        {1, 0, 3, " FOV: 360.00 x", " Projection: Cylindrical | Color: None |"},
    };
    // Indexed by the lens number of the case, so the order of these strings must follow the lens
    // model numbers.
    const char* lenses[] = {" Lens: Standard |", " Lens: Fisheye |", " Lens: Equirectangular |",
                            " Lens: Flat |"};
    for (const Case& c : cases)
    {
        PanoFixture f(c.projection);
        f.Add(10, 10, QStringLiteral("/a.jpg"), c.lens);
        f.pano.colorEqMode = c.colour;
        const QString d = f.pano.Description();
        EXPECT_TRUE(d.contains(QLatin1String(c.fov))) << d.toStdString();
        EXPECT_TRUE(d.endsWith(QLatin1String(c.tail))) << d.toStdString();
        EXPECT_TRUE(d.contains(QLatin1String(lenses[c.lens]))) << d.toStdString();
    }
}

TEST(PanoDefQueries, DescriptionWithoutOrWithLostFirstPicture)
{
    PanoDef empty(0);
    EXPECT_TRUE(empty.Description().startsWith(
        QStringLiteral("Zelvan stitching | 0 pictures | Size: 0 x 0 | Lens: Standard |")));

    PanoFixture f;
    f.Add(10, 10, QStringLiteral("/a.jpg"), 1);
    // The entry stays in the list, so the count is still 1, but the lens word falls back to
    // Standard although the picture had lens 1.
    f.pictures[0].reset();
    EXPECT_TRUE(f.pano.Description().contains(QLatin1String(" 1 pictures | Size: 0 x 0 | Lens: Standard |")));
}

TEST(PanoDefQueries, MemorySize)
{
    PanoDef empty(0);
    const qint32 histogram = empty.ColorHisto.MemorySize();
    EXPECT_EQ(empty.MemorySize(), histogram);
    empty.Thumbnail = QImage(10, 10, QImage::Format_ARGB32);
    EXPECT_EQ(empty.MemorySize(), histogram + 400);

    PanoFixture f;
    f.Add(10, 10);
    f.Add(10, 10);
    f.Finish();
    // A transform charges its 256-entry tables (256 x 12 + 24) and 16 bytes more.
    EXPECT_EQ(f.pano.colorTrfs[0].MemorySize(), 256 * 12 + 24 + 16);
    // With a transform at 3072 + 24 + 16 = 3112 bytes this comes to 16 + 2 x (8564 + 3112) = 23368
    // bytes, plus the histogram.
    const qint32 base = 4 * 2 * 2 + 2 * (8564 + f.pano.colorTrfs[0].MemorySize()) + histogram;
    EXPECT_EQ(f.pano.MemorySize(), base);
    // Points of a pair whose count is 0 are not charged.
    f.pano.matches[0][1] = Points(5, 1.0);
    EXPECT_EQ(f.pano.MemorySize(), base);
    f.pano.NbPoints[0][1] = 5;
    EXPECT_EQ(f.pano.MemorySize(), base + 5 * 16);
}

TEST(PanoDefQueries, IsHDR)
{
    PanoDef empty(0);
    // Without pictures the answer is true, as no picture speaks against it.
    EXPECT_TRUE(empty.IsHDR());

    PanoFixture f;
    f.Add(10, 10)->bitsPerComponent = 32;
    f.Add(10, 10)->bitsPerComponent = 32;
    EXPECT_TRUE(f.pano.IsHDR());
    f.pictures[1]->bitsPerComponent = 16;
    EXPECT_FALSE(f.pano.IsHDR());
    f.pictures[1]->bitsPerComponent = 32;
    // The second picture is back at 32 bits first, so the lost picture alone can turn the answer
    // to false.
    f.pictures[0].reset();
    EXPECT_FALSE(f.pano.IsHDR());
}
