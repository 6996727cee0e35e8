// Footprint pieces of the pictures of synthetic rigs, their clipping, and the warp
// cache's bookkeeping.
#include "support/SyntheticRig.h"

#include "kernel/render/ImagePieces.h"
#include "kernel/compositing/ZICRenderAlgorithm.h"
#include "kernel/render/WarpCache.h"
#include "ZMath/CCamera.h"
#include "DAzido/ZPoolMemManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
using SyntheticRig::CameraSpec;
using SyntheticRig::Lens;
using SyntheticRig::Rig;

CameraSpec Cam(Lens lens, int w, int h, double fov, double yaw, double pitch, double roll = 0.0)
{
    CameraSpec s;
    s.lens = lens;
    s.width = w;
    s.height = h;
    s.fovDeg = fov;
    s.yawDeg = yaw;
    s.pitchDeg = pitch;
    s.rollDeg = roll;
    return s;
}

struct Footprint
{
    ImagePieces pieces;
    int missed = 0;  // output pixels the camera sees outside every piece
    int seen = 0;    // output pixels the camera sees
    long area = 0;   // pixels inside the pieces
};

// Pieces of camera 0 over a W x H equirectangular output, checked against the
// output pixels whose direction the rig's own formulas say the camera sees.
Footprint Measure(const CameraSpec& spec, int W = 360, int H = 180)
{
    const Rig rig({spec});
    auto doc = rig.Document(W, H);
    Footprint f;
    ComputeImagePieces(f.pieces, doc->pano.cameras[0], *doc->pictures[0], doc->pano);
    for (const RenderPiece& p : f.pieces.pieces)
        f.area += long(p.x1 - p.x0 + 1) * (p.y1 - p.y0 + 1);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
        {
            double lon, lat, px, py;
            doc->pano.PanoXYtoThetaPhi(x, y, lon, lat);
            if (!rig.Project(0, lon, lat, px, py))
                continue;
            ++f.seen;
            bool inside = false;
            for (const RenderPiece& p : f.pieces.pieces)
                inside = inside || (x >= p.x0 && x <= p.x1 && y >= p.y0 && y <= p.y1);
            f.missed += inside ? 0 : 1;
        }
    return f;
}

TEST(RenderPieces, EquirectangularLensCoversEverything)
{
    const Footprint f = Measure(Cam(Lens::Equirectangular, 400, 200, 360, 30, 10));
    ASSERT_EQ(f.pieces.pieces.size(), 1u);
    const RenderPiece& p = f.pieces.pieces[0];
    EXPECT_EQ(p.thetaMin, -M_PI);
    EXPECT_EQ(p.thetaMax, M_PI);
    EXPECT_EQ(p.phiMin, -M_PI / 2);
    EXPECT_EQ(p.phiMax, M_PI / 2);
    EXPECT_EQ(p.x_nMin, 0.0);
    EXPECT_EQ(p.x_nMax, 1.0);
    EXPECT_EQ(p.y_nMin, 0.0);
    EXPECT_EQ(p.y_nMax, 1.0);
    EXPECT_EQ(p.x1, 359);
    EXPECT_EQ(p.y1, 179);
}

// Whatever the lens and orientation, every output pixel the picture reaches lies in
// a piece, and the pieces are not much larger than the footprint.
struct CoverCase
{
    const char* name;
    CameraSpec spec;
    size_t pieces;
    double maxAreaRatio;
};

void PrintTo(const CoverCase& c, std::ostream* os) { *os << c.name; }

class Cover : public ::testing::TestWithParam<CoverCase>
{
};

TEST_P(Cover, PiecesHoldTheFootprint)
{
    const CoverCase& c = GetParam();
    // The tiny picture on a finer output, where a few pixels see it.
    const bool tiny = c.spec.fovDeg < 2.0;
    const Footprint f = tiny ? Measure(c.spec, 1440, 720) : Measure(c.spec);
    EXPECT_EQ(f.pieces.pieces.size(), c.pieces);
    EXPECT_GT(f.seen, 0);
    EXPECT_EQ(f.missed, 0);
    EXPECT_LE(double(f.area), c.maxAreaRatio * f.seen + 200) << f.area << " for " << f.seen;
}

const CoverCase kCover[] = {
    // Inside the output: refined from the picture's border.
    {"inside", Cam(Lens::Rectilinear, 400, 300, 60, 20, 10), 1, 1.6},
    {"inside_rolled", Cam(Lens::Rectilinear, 400, 300, 50, -60, -20, 30), 1, 2.5},
    // Across the 360-degree seam: two pieces at the two edges.
    {"across_seam", Cam(Lens::Rectilinear, 400, 300, 70, 180, 0), 2, 1.8},
    {"fisheye_across_seam", Cam(Lens::Fisheye, 300, 300, 150, -175, 5), 2, 1.8},
    // A pole in view: the footprint spans the whole width.
    {"fisheye_zenith", Cam(Lens::Fisheye, 300, 300, 180, 0, 90), 1, 1.3},
    {"nadir", Cam(Lens::Rectilinear, 300, 300, 100, 40, -90), 1, 1.8},
    // Smaller than a grid cell: found on the grid over its border box.
    {"tiny", Cam(Lens::Rectilinear, 40, 30, 1.5, 33, 12), 1, 60.0},
};
INSTANTIATE_TEST_SUITE_P(Cases, Cover, ::testing::ValuesIn(kCover),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RenderPieces, SeamPiecesTouchTheEdges)
{
    const Footprint f = Measure(Cam(Lens::Rectilinear, 400, 300, 70, 180, 0));
    ASSERT_EQ(f.pieces.pieces.size(), 2u);
    bool left = false, right = false;
    for (const RenderPiece& p : f.pieces.pieces)
    {
        left = left || p.x_nMin == 0.0;
        right = right || p.x_nMax == 1.0;
    }
    EXPECT_TRUE(left && right);
}

TEST(RenderPieces, ClipMarksAndRebasesPieces)
{
    ImagePieces in;
    auto add = [&](int x0, int x1, int y0, int y1) {
        RenderPiece p;
        p.x0 = x0;
        p.x1 = x1;
        p.y0 = y0;
        p.y1 = y1;
        p.image.Create(2, 2, ZImage::RGBA, 8, true);
        in.pieces.push_back(p);
    };
    add(-5, 30, 10, 20);   // raised to the window
    add(40, 40, 0, 50);    // a single column: invalid
    add(200, 300, 0, 10);  // outside
    add(50, 90, 90, 150);  // cut at the bottom
    const ImagePieces out = ClipImagePieces(in, 0, 99, 0, 99);
    ASSERT_EQ(out.pieces.size(), 4u);
    EXPECT_TRUE(out.anyValid);
    EXPECT_TRUE(out.pieces[0].valid);
    EXPECT_EQ(out.pieces[0].x0, 0);
    EXPECT_EQ(out.pieces[0].x1, 30);
    EXPECT_FALSE(out.pieces[1].valid);
    EXPECT_FALSE(out.pieces[2].valid);
    EXPECT_EQ(out.pieces[2].x0, 200) << "an invalid piece keeps its bounds";
    EXPECT_TRUE(out.pieces[3].valid);
    EXPECT_EQ(out.pieces[3].y1, 99);
    EXPECT_FALSE(out.pieces[0].image.IsEmpty()) << "images are copied";
    EXPECT_NE(out.pieces[0].image.Data(), in.pieces[0].image.Data());

    const ImagePieces shifted = ClipImagePieces(in, 20, 99, 5, 99);
    EXPECT_EQ(shifted.pieces[0].x0, 0);
    EXPECT_EQ(shifted.pieces[0].x1, 10);
    EXPECT_EQ(shifted.pieces[0].y0, 5);
    EXPECT_EQ(shifted.pieces[3].x0, 30);

    EXPECT_FALSE(ClipImagePieces(in, 500, 600, 0, 99).anyValid);
}

TEST(RenderPieces, BorderPolygonShapes)
{
    BorderPolygon poly;
    poly.SetRectangle(0, 0, 99, 49, 10);
    EXPECT_EQ(poly.Count(), 40);
    EXPECT_EQ(poly.AddPoint(99, 0), 10) << "an existing point gives its index";
    poly.SetCircle(50, 50, 60, 2);
    EXPECT_EQ(poly.Count(), 4);
    poly.ClampToRect(0, 0, 99, 99);
    EXPECT_EQ(poly.GetPoint(0).x, 99.0);
    EXPECT_EQ(poly.Count(), 4);
}

TEST(WarpCache, EntriesOwnTheirImages)
{
    ZPoolMemManager::instance()->Init(16, 1, 1);
    WarpCache cache;
    EXPECT_EQ(cache.multibandLevels, -1);
    EXPECT_FALSE(cache.filled);
    for (int slot = 0; slot < 3; ++slot)
    {
        WarpCacheEntry& e = cache.AppendEntry();
        e.warpMap = std::make_unique<ZImageCached>(16, 8, 32, 16);
        e.id_image = slot;
        e.placements.push_back(PiecePlacement{});
        if (slot == 1)
        {
            // A slot that gave no record: its entry goes, with its warp map.
            cache.RemoveLastEntry();
            cache.entryIndex.push_back(-1);
        }
        else
            cache.entryIndex.push_back(cache.EntryCount() - 1);
    }
    EXPECT_EQ(cache.EntryCount(), 2);
    EXPECT_EQ(cache.entryIndex, (std::vector<int>{0, -1, 1}));
    EXPECT_EQ(cache.Entry(1).id_image, 2);
    EXPECT_EQ(cache.LastEntry().placements[0].right, -1);
    EXPECT_EQ(cache.Entry(0).seamMask, nullptr);
}
// Which columns later frames warp: a pixel of no seam weight is left out only under a
// pixel of another record with full weight and full alpha, also across the wrap.
TEST(WarpCache, NeededColumnsLeaveOutOnlyPixelsOthersFullyCover)
{
    ZPoolMemManager::instance()->Init(16, 1, 1);
    struct Rec
    {
        int x;
        std::vector<int> mask, alpha;
    };
    struct Case
    {
        const char* name;
        std::vector<Rec> records;
        std::vector<std::vector<qint32>> runs; // per record, of its single row
    };
    const std::vector<int> opaque{255, 255, 255, 255};
    const Case cases[] = {
        {"overlap given to the second", {{0, {255, 255, 0, 0}, opaque}, {2, {255, 255, 255, 255}, opaque}},
         {{0, 2}, {0, 4}}},
        {"the owner transparent there", {{0, {255, 255, 0, 0}, opaque}, {2, {255, 255, 255, 255}, {255, 0, 255, 255}}},
         {{0, 2, 3, 4}, {0, 4}}},
        {"the owner below full weight", {{0, {255, 255, 0, 0}, opaque}, {2, {254, 255, 255, 255}, opaque}},
         {{0, 3}, {0, 4}}},
        {"no weight and nobody else", {{0, {0, 255, 0, 0}, opaque}, {2, {255, 255, 255, 255}, opaque}},
         {{0, 2}, {0, 4}}},
        {"across the wrap", {{0, {0, 0, 255, 255}, opaque}, {6, {255, 255, 255, 255}, opaque}}, {{2, 4}, {0, 4}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WarpCache cache;
        QVector<BlendPiece*> records;
        std::vector<std::unique_ptr<BlendPiece>> owned;
        for (const Rec& r : c.records)
        {
            auto piece = std::make_unique<BlendPiece>();
            const int w = int(r.mask.size());
            piece->x = r.x;
            piece->image = new ZImageCached(w, 1, 32, 8);
            WarpCacheEntry& e = cache.AppendEntry();
            e.seamMask = std::make_unique<ZImageCached>(w, 1, 2, 8);
            {
                ZCachedLine px(*piece->image, 0, true), m(*e.seamMask, 0, true);
                for (int i = 0; i < w; ++i)
                {
                    px.Data()[4 * i + 3] = uint8_t(r.alpha[size_t(i)]);
                    m.Data()[i] = uint8_t(r.mask[size_t(i)]);
                }
            }
            records.append(piece.get());
            owned.push_back(std::move(piece));
        }
        cache.FindNeededColumns(records, 8, 1);
        for (size_t i = 0; i < c.records.size(); ++i)
        {
            ASSERT_EQ(cache.Entry(int(i)).neededColumns.size(), 1u);
            EXPECT_EQ(cache.Entry(int(i)).neededColumns[0], c.runs[i]) << "record " << i;
        }
    }

    // A record without a seam mask: every column of every record.
    WarpCache cache;
    BlendPiece piece;
    piece.image = new ZImageCached(4, 1, 32, 8);
    cache.AppendEntry();
    cache.FindNeededColumns({&piece}, 8, 1);
    EXPECT_TRUE(cache.Entry(0).neededColumns.empty());
}
} // namespace
