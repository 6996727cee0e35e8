// Guided matching of a pair the first matching left unlinked, on keys placed by
// known cameras: the link comes only where enough of each picture's keys land in
// the other.
#include "kernel/detect/FindPanorama.h"
#include "kernel/detect/PictureKeys.h"
#include "kernel/document/GroupDef.h"
#include "kernel/document/ImageDef.h"
#include "DAzido/ToolkitModule.h"
#include "ZMath/CCamera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr int Width = 400, Height = 300;

// Three pictures turned 0, 20 and 40 degrees about the vertical (52 degrees across
// each): 0 and 2 share a strip about 90 pixels wide, each overlaps 1 widely.
struct GuidedRig
{
    std::vector<std::unique_ptr<ImageDef>> pictures;
    std::vector<CCamera> cameras;
    std::unique_ptr<GroupDef> group;
    std::unique_ptr<FindPanorama> detector;
    std::mt19937 rng{7};

    GuidedRig()
    {
        group = std::make_unique<GroupDef>(0);
        group->ransacModel = 1; // homography: exact for a turning pinhole camera
        group->siftCpNumber = 1000;
        detector = std::make_unique<FindPanorama>(group.get());
        for (int k = 0; k < 3; ++k) {
            auto p = std::make_unique<ImageDef>();
            p->width = Width;
            p->height = Height;
            p->hasExif = true;
            p->exif.focal35 = 35.0;
            CCamera c;
            c.InitFromImage(*p, 0);
            c.F *= std::hypot(double(Width), double(Height)) / CCamera::FrameDiagonalMm;
            const double a = 20.0 * k * M_PI / 180.0;
            c.R.Resize(3, 3);
            c.R.SetIdentity();
            MatrixElementAt(c.R, 1, 1) = std::cos(a);
            MatrixElementAt(c.R, 1, 2) = -std::sin(a);
            MatrixElementAt(c.R, 2, 1) = std::sin(a);
            MatrixElementAt(c.R, 2, 2) = std::cos(a);
            c.Update(0);
            cameras.push_back(c);
            detector->pictures.push_back(p.get());
            pictures.push_back(std::move(p));
        }
        detector->pairCounts.assign(3, std::vector<qint32>(3, 0));
        detector->pairMatches.assign(3, std::vector<CMatch2D>(3));
        detector->halvingCounts.assign(3, 0);
        detector->linkGroups.append(MatLGLink(0, {0, 1, 2}));
        // The first matching linked 0 with 1 and 1 with 2.
        for (int a : {0, 1})
            Link(a, a + 1);
    }

    // Where pixel (x, y) of picture a shows in picture b; false outside it.
    bool Lands(int a, int b, double x, double y, double& xb, double& yb) const
    {
        double lon, lat;
        cameras[size_t(a)].PixelToSphere(x, y, lon, lat);
        cameras[size_t(b)].SphereToPixel(lon, lat, xb, yb, true);
        return xb >= 0.0 && yb >= 0.0 && xb <= Width - 1.0 && yb <= Height - 1.0;
    }

    // A pixel of picture a that lands in picture b, or that does not.
    void Pixel(int a, int b, bool landing, double& x, double& y)
    {
        std::uniform_real_distribution<double> ux(0.0, Width - 1.0), uy(0.0, Height - 1.0);
        double xb, yb;
        do {
            x = ux(rng);
            y = uy(rng);
        } while (Lands(a, b, x, y, xb, yb) != landing);
    }

    void Link(int a, int b)
    {
        CMatch2D m(60);
        for (int c = 0; c < 60; ++c) {
            double x, y, xb, yb;
            Pixel(a, b, true, x, y);
            Lands(a, b, x, y, xb, yb);
            MatrixElementAt(m.points1, 0, c) = y;
            MatrixElementAt(m.points1, 1, c) = x;
            MatrixElementAt(m.points2, 0, c) = yb;
            MatrixElementAt(m.points2, 1, c) = xb;
        }
        detector->pairMatches[size_t(a)][size_t(b)] = m;
        detector->pairCounts[size_t(a)][size_t(b)] = 60;
    }
};

// Keys of one picture: records with their descriptors, chained for PictureKeys::Store.
struct KeyList
{
    std::vector<SiftKey> keys;
    std::vector<quint8> descriptors;

    void Add(double x, double y, const quint8* descriptor)
    {
        SiftKey k{};
        k.column = x;
        k.row = y;
        k.scale = 2.0;
        keys.push_back(k);
        descriptors.insert(descriptors.end(), descriptor, descriptor + SiftContext::DescriptorSize);
    }
    void StoreInto(PictureKeys& set, int picture)
    {
        for (size_t i = 0; i < keys.size(); ++i) {
            keys[i].descriptor = descriptors.data() + i * SiftContext::DescriptorSize;
            keys[i].next = i + 1 < keys.size() ? &keys[i + 1] : nullptr;
        }
        set.Store(keys.empty() ? nullptr : keys.data(), int(keys.size()), picture);
    }
};
} // namespace

TEST(GuidedMatching, APairIsLinkedOnlyWhereEnoughKeysLandBothWays)
{
    ToolkitModule::threadCount = 2;
    // 40 points of the strip that 0 and 2 share carry one descriptor in both pictures;
    // each picture has `inside` other keys in the strip and `outside` keys elsewhere.
    // At least 1 % of each picture's keys must land in the other.
    struct Case
    {
        const char* name;
        int inside0, outside0, inside2, outside2;
        bool linked;
    };
    const Case cases[] = {
        {"2 % of picture 0's keys land in 2, all of 2's in 0", 0, 1960, 60, 0, true},
        {"all of 0's land in 2, 2 % of 2's in 0", 60, 0, 0, 1960, true},
        {"all of 2's land in 0, fewer than 1 % of 0's in 2", 0, 5960, 60, 0, false},
        {"all of 0's land in 2, fewer than 1 % of 2's in 0", 60, 0, 0, 5960, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GuidedRig rig;
        std::uniform_int_distribution<int> byte(0, 255);
        auto descriptor = [&] {
            std::vector<quint8> d(SiftContext::DescriptorSize);
            for (quint8& v : d)
                v = quint8(byte(rig.rng));
            return d;
        };
        KeyList keys[3];
        for (int k = 0; k < 40; ++k) {
            double x, y, xb, yb;
            rig.Pixel(0, 2, true, x, y);
            rig.Lands(0, 2, x, y, xb, yb);
            const std::vector<quint8> d = descriptor();
            keys[0].Add(x, y, d.data());
            keys[2].Add(xb, yb, d.data());
        }
        const int inside[3] = {c.inside0, 0, c.inside2}, outside[3] = {c.outside0, 0, c.outside2};
        for (int p : {0, 2})
            for (int n = 0; n < inside[p] + outside[p]; ++n) {
                double x, y;
                rig.Pixel(p, 2 - p, n < inside[p], x, y);
                keys[p].Add(x, y, descriptor().data());
            }
        for (int n = 0; n < 20; ++n)
            keys[1].Add(10.0 * n, 150.0, descriptor().data());
        rig.detector->pictureKeys = std::vector<PictureKeys>(3);
        for (int p = 0; p < 3; ++p)
            keys[p].StoreInto(rig.detector->pictureKeys[size_t(p)], p);

        rig.detector->GuidedPairMatching();
        EXPECT_EQ(rig.detector->pairCounts[0][1], 60);
        EXPECT_EQ(rig.detector->pairCounts[1][2], 60);
        if (c.linked)
            EXPECT_GE(rig.detector->pairCounts[0][2], 35);
        else
            EXPECT_EQ(rig.detector->pairCounts[0][2], 0);
        EXPECT_EQ(rig.detector->pairCounts[2][0], 0);
    }
}
