// A whole synthetic rig through warping and blending: every picture's pieces are
// warped with diamond weights into compositing pieces, and each blender turns them
// into a panorama that matches the truth.
#include "support/CompositingFixture.h"
#include "support/SyntheticRig.h"

#include "kernel/compositing/ZICRenderLinear.h"
#include "kernel/compositing/ZICRenderMultiband.h"
#include "kernel/compositing/ZICRenderPoisson.h"
#include "kernel/render/ImagePieces.h"
#include "kernel/render/InterpolatorZic.h"

#include <cmath>

namespace
{
using SyntheticRig::CameraSpec;
using SyntheticRig::Lens;
using SyntheticRig::Rig;

// Turns a synthetic rig into blender input and scores what the blenders make of it. WarpRig finds
// each camera's footprint pieces, warps the picture into them and stores the results in m_pieces,
// which the blenders read, while m_owned keeps them alive. Compare then measures a blended
// panorama against the float truth, giving both its error and the share it covers. The test
// repeats this at 8 bits and in float, and runs the multiband blender last because it uses up the
// pieces' images.
class RigBlend : public CompositingFixture
{
protected:
    int PoolMB() const override { return 256; }

    // Warps every picture of the rig into one compositing piece per valid footprint piece.
    void WarpRig(const Rig& rig, PanoDef& pano, int bits)
    {
        // The document's depth has to agree with the depth of the piece images made below; the
        // source pictures stay at 8 bits either way.
        pano.render_fileDepth = bits;
        WarpSettings settings;
        settings.diamondWeight = true;
        for (int i = 0; i < rig.Count(); ++i)
        {
            ZImage picture;
            rig.Picture(i, picture, 8);
            ImagePieces found;
            ComputeImagePieces(found, pano.cameras[size_t(i)], *pano.images[size_t(i)], pano);
            // The clip bounds are inclusive, hence the minus 1. The loop works on a copy of each
            // piece, so setting id_image leaves the found list as it was.
            for (RenderPiece piece : ClipImagePieces(found, 0, pano.FrameWidth - 1, 0, pano.FrameHeight - 1).pieces)
            {
                if (!piece.valid)
                    continue;
                piece.id_image = i;
                // Both corners belong to the piece: x0 = 0 and x1 = 599 make a width of 600.
                const int w = piece.x1 - piece.x0 + 1, h = piece.y1 - piece.y0 + 1;
                auto p = std::make_unique<BlendPiece>();
                p->picture = i;
                p->x = piece.x0;
                p->y = piece.y0;
                // Labels start at 1 and follow the stored pieces. A piece that fails to warp is
                // not stored, so its label goes to the next one and no gap arises.
                p->label = quint16(m_owned.size() + 1);
                p->image = new ZImageCached(w, h, 32, bits);
                p->weightMask = new ZImageCached(w, h, 2, 8);
                if (!InterpolatePiece(pano, picture, piece, p->image, p->weightMask, 0, 0, nullptr, false, settings))
                    continue;
                // The raw pointer is taken before the move, which leaves p null.
                m_pieces.append(p.get());
                m_owned.push_back(std::move(p));
            }
        }
    }

    // The error in decibels over the covered pixels, and the covered share of the panorama from 0
    // to 1.
    struct Score
    {
        double psnr;
        double coverage;
    };

    static Score Compare(ZImageCached& out, const ZImage& truth)
    {
        // Samples are scaled to 0..1 by the full value of their depth, since the truth is stored
        // as floats in that range.
        const double full = out.BitsPerComponent() == 8 ? 255.0 : out.BitsPerComponent() == 16 ? 65535.0 : 1.0;
        double se = 0.0;
        long n = 0, covered = 0;
        for (int y = 0; y < out.Height(); ++y)
        {
            ZCachedLine row(out, y, false);
            const float* t = reinterpret_cast<const float*>(truth.Line(y));
            for (int x = 0; x < out.Width(); ++x)
            {
                // Pixels with zero alpha count neither as error nor as coverage, so holes lower
                // the coverage and leave the PSNR alone.
                if (Get(out, row.Data(), 4 * x + 3) <= 0.0)
                    continue;
                ++covered;
                for (int c = 0; c < 3; ++c)
                {
                    const double d = Get(out, row.Data(), 4 * x + c) / full - t[3 * x + c];
                    se += d * d;
                    ++n;
                }
            }
        }
        // The maximum avoids dividing by zero when nothing is covered. The PSNR is then infinite,
        // so it means something only together with the coverage.
        return Score{10.0 * std::log10(1.0 / (se / std::max(1L, n))), double(covered) / (out.Width() * out.Height())};
    }
};

// Five cameras see the whole sphere: a ring of four (one across the 360-degree seam)
// and a fisheye at the zenith; the nadir stays open.
std::vector<CameraSpec> FiveCameras()
{
    std::vector<CameraSpec> specs = Rig::Ring(4, Lens::Rectilinear, 360, 300, 110.0, -10.0);
    specs[0].yawDeg = 180.0;
    CameraSpec top;
    top.lens = Lens::Fisheye;
    top.width = top.height = 300;
    // Half of 190 degrees reaches 95 degrees from the zenith, about 5 below the horizon, so this
    // picture overlaps the ring.
    top.fovDeg = 190.0;
    top.pitchDeg = 90.0;
    specs.push_back(top);
    return specs;
}

TEST_F(RigBlend, EveryBlenderRebuildsTheTruth)
{
    const Rig rig(FiveCameras(), SyntheticRig::Sphere(1.5, 21));
    const int W = 600, H = 300;
    ZImage truth;
    rig.TruthPanorama(W, H, truth, 32);
    // The share of the panorama that some camera sees.
    long seen = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
        {
            // The first and last pixels lie on the borders: x = 0 is -pi and x = 599 is +pi, y = 0
            // is the zenith and y = 299 the nadir.
            const double lon = -M_PI + 2 * M_PI * x / (W - 1), lat = M_PI / 2 - M_PI * y / (H - 1);
            bool any = false;
            // The search stops at the first camera that sees the point, so overlaps count once.
            for (int i = 0; i < rig.Count() && !any; ++i)
            {
                double px, py;
                any = rig.Project(i, lon, lat, px, py);
            }
            seen += any ? 1 : 0;
        }
    const double reachable = double(seen) / (W * H);
    for (int bits : {8, 32})
    {
        SCOPED_TRACE(bits);
        // The list of raw pointers is emptied before their owners, so it never holds pointers to
        // freed pieces.
        m_pieces.clear();
        m_owned.clear();
        auto doc = rig.Document(W, H);
        WarpRig(rig, doc->pano, bits);
        ASSERT_GE(m_pieces.size(), 6) << "the seam camera gives two pieces";
        // Multiband last: it takes the pieces' images over.
        for (int blender = 0; blender < 3; ++blender)
        {
            ZImageCached out(W, H, 32, bits);
            if (blender == 0)
                ZICRenderLinear(&m_pieces, &out, &m_abort, &m_pause).run();
            else if (blender == 1)
                ZICRenderPoisson(&m_pieces, &out, &m_abort, &m_pause).run();
            else
                ZICRenderMultiband(&m_pieces, &out, 0, true, &m_abort, &m_pause).run();
            ExpectNothingHeld();
            const Score s = Compare(out, truth);
            // 30 dB is a mean squared error of 0.001, a typical deviation of about 0.032 or 8
            // steps of 255.
            EXPECT_GT(s.psnr, 30.0) << "blender " << blender;
            EXPECT_GT(s.coverage, 0.99 * reachable) << "blender " << blender;
            // The upper bound catches paint where no camera looks. With 0.90 reachable, coverage
            // must lie between 0.891 and 0.91.
            EXPECT_LT(s.coverage, reachable + 0.01) << "blender " << blender;
        }
    }
}
} // namespace
