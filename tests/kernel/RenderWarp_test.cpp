// Warping pictures of synthetic rigs back into the panorama: every interpolation
// mode and depth pair against the truth, warp maps recorded and replayed, and the
// per-pixel rules at the picture's edges.
#include "support/SyntheticRig.h"

#include "DAzido/TempFileManager.h"
#include "DAzido/ToolkitModule.h"
#include "DAzido/ZPoolMemManager.h"
#include "DAzido/ZException.h"
#include "kernel/render/FixedWarpMap.h"
#include "kernel/render/ImagePieces.h"
#include "kernel/render/InterpolationKernels.h"
#include "kernel/render/InterpolatorZic.h"
#include "TestSupport.h"
#include "ZImage/cache/ZImageCached.h"
#include "ZMath/CCamera.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <numeric>
#include <type_traits>

namespace
{
using SyntheticRig::CameraSpec;
using SyntheticRig::Lens;
using SyntheticRig::Rig;

// ---------------------------------------------------------------------------
// Kernels

TEST(InterpolationKernels, WorkedWeights)
{
    // One worked example: a mode, the fraction f of the position past its base pixel, and the
    // weight expected on each tap. The length of want doubles as the expected tap count. At f = 0
    // the whole weight falls on tap taps/2 - 1, so index 1 of four, 2 of six and 3 of eight.
    struct Case
    {
        int mode;
        float f;
        std::vector<float> want;
    };
    const Case cases[] = {
        {1, 0.0f, {1, 0}},
        {2, 0.0f, {0, 1, 0, 0}},
        {3, 0.0f, {0, 1, 0, 0}},
        {4, 0.0f, {0, 1, 0, 0}},
        {5, 0.0f, {0, 0, 1, 0, 0, 0}},
        {6, 0.0f, {0, 0, 0, 1, 0, 0, 0, 0}},
        {1, 0.25f, {0.75f, 0.25f}},
        {2, 0.5f, {-0.0625f, 0.5625f, 0.5625f, -0.0625f}},
        {3, 0.5f, {-0.10625f, 0.60625f, 0.60625f, -0.10625f}},
        {4, 0.5f, {-0.01875f, 0.51875f, 0.51875f, -0.01875f}},
    };
    for (const Case& c : cases)
    {
        // Eight floats hold the widest kernel in the table, mode 6. Narrower kernels fill the
        // front part, so only the first InterpolationTapCount entries may be read.
        float w[8];
        // This has to be an assertion that stops the test: the loop below reads as many weights as
        // want has entries, and with a smaller tap count it would read entries the kernel did not
        // write.
        ASSERT_EQ(InterpolationTapCount(c.mode), int(c.want.size()));
        InterpolationWeights(c.mode)(w, c.f);
        for (size_t k = 0; k < c.want.size(); ++k)
            EXPECT_NEAR(w[k], c.want[k], 2e-6) << "mode " << c.mode << " f " << c.f << " tap " << k;
    }
    // Mode 0 is left out because it has no weight function to call. The step 0.0625 is exact in
    // binary, so f takes exactly the sixteen values 0 to 0.9375 without drift.
    for (int mode = 1; mode < Interpolation_Count; ++mode)
        for (float f = 0.0f; f < 1.0f; f += 0.0625f)
        {
            float w[8];
            InterpolationWeights(mode)(w, f);
            // Weights that sum to 1 keep an area of constant colour at its level, and keep an
            // opaque alpha above the threshold the sampler applies.
            EXPECT_NEAR(std::accumulate(w, w + InterpolationTapCount(mode), 0.0f), 1.0f, 1e-5f) << mode << " " << f;
        }
    // Nearest neighbour has no kernel, which shows as zero taps and a null function. A mode number
    // past the table also gives null, so callers have to choose the nearest path before they ask
    // for weights.
    EXPECT_EQ(InterpolationTapCount(0), 0);
    EXPECT_EQ(InterpolationWeights(0), nullptr);
    EXPECT_EQ(InterpolationWeights(7), nullptr);
    EXPECT_EQ(InterpolationCode(5), "S3");
    EXPECT_EQ(InterpolationName(0), "Nearest neighbour");
}

// ---------------------------------------------------------------------------
// Warping rigs

class WarpFixture : public ::testing::Test
{
protected:
    // The pool, the temporary folders and the thread count are shared by the whole process, so
    // each test starts by setting all three.
    void SetUp() override
    {
        // The pool is set up again for each test because FailedRowsReleaseTheirRows shrinks it to
        // a few blocks. Without this line the next test would run in that small pool.
        ZPoolMemManager::instance()->Init(256, 1, 4);
        // The old folders have to be read before SetFolders replaces them, or TearDown would put
        // back the scratch folder.
        m_folders = TempFileManager::instance()->Folders();
        TempFileManager::instance()->SetFolders({m_scratch.Path()});
        m_threads = ToolkitModule::threadCount;
        ToolkitModule::threadCount = 4;
    }
    // Runs after a failed assertion too, so a test may set threadCount and leave it changed. The
    // pool is not put back here; the next SetUp initialises it.
    void TearDown() override
    {
        TempFileManager::instance()->SetFolders(m_folders);
        ToolkitModule::threadCount = m_threads;
    }

    // The value that stands for full intensity or full alpha at a depth. Any depth other than 8 or
    // 16 counts as float, with 1.0 as full.
    static double Full(int bits) { return bits == 8 ? 255.0 : bits == 16 ? 65535.0 : 1.0; }
    // Reads one raw component of a row. The index counts components and not pixels or bytes: the
    // alpha of pixel x in a four-component row is 4 * x + 3. Divide by Full to compare different
    // depths.
    static double Sample(const ZImageCached& img, const uint8_t* row, int i)
    {
        if (img.BitsPerComponent() == 8)
            return row[i];
        if (img.BitsPerComponent() == 16)
            return reinterpret_cast<const uint16_t*>(row)[i];
        return reinterpret_cast<const float*>(row)[i];
    }

    // What one warp leaves behind. The map holds two floats for each output pixel, the source x
    // and y, in the 8 bytes of a four-component 16-bit pixel. After a replay the map is null,
    // because the replay reads the map of the earlier result.
    struct Warped
    {
        std::unique_ptr<ZImageCached> image;
        std::unique_ptr<ZImageCached> weights;
        std::unique_ptr<ZImageCached> map;
        // True once any of the picture's pieces wrote a pixel.
        bool written = false;
    };

    // Warps picture i of the rig into a full-size output through its clipped pieces.
    static ImagePieces Pieces(PanoDef& pano, int i)
    {
        // The pieces come from the camera as it stands now, so a test that turns the camera must
        // take them beforehand. The clip bounds are inclusive, hence the width and height less
        // one.
        ImagePieces found;
        ComputeImagePieces(found, pano.cameras[size_t(i)], *pano.images[size_t(i)], pano);
        return ClipImagePieces(found, 0, pano.FrameWidth - 1, 0, pano.FrameHeight - 1);
    }

    // Warps picture i of the rig into a full-size output through its clipped pieces;
    // with replay, through the pieces and warp map of an earlier warp.
    Warped Warp(PanoDef& pano, int i, const ZImage& picture, int outBits, WarpSettings settings,
                Warped* replay = nullptr, const ImagePieces* given = nullptr)
    {
        // InterpolatePiece learns the output depth from the document and not from the target, so
        // this has to agree with the depth of the image created below. The value stays in the
        // document after the warp.
        pano.render_fileDepth = outBits;
        const int W = pano.FrameWidth, H = pano.FrameHeight;
        // Pieces handed in replace those of the current camera. A replay after the camera has
        // turned needs them, since fresh pieces would cover another part of the panorama than the
        // recorded map.
        const ImagePieces pieces = given ? *given : Pieces(pano, i);
        Warped w;
        w.image = std::make_unique<ZImageCached>(W, H, 32, outBits);
        w.weights = std::make_unique<ZImageCached>(W, H, 2, 8);
        if (!replay)
            w.map = std::make_unique<ZImageCached>(W, H, 32, 16);
        // The loop takes a copy because InterpolatePiece changes the piece: it clears valid when
        // no pixel was written. The list handed in stays usable for another warp.
        for (RenderPiece piece : pieces.pieces)
        {
            if (!piece.valid)
                continue;
            piece.id_image = i;
            ZImageCached* map = replay ? replay->map.get() : w.map.get();
            // The target is as large as the panorama, so the piece's own corner is passed as its
            // place in the target. The |= evaluates the call for each piece; a short-circuiting ||
            // would skip the pieces after the first success.
            w.written |= InterpolatePiece(pano, picture, piece, w.image.get(), w.weights.get(), piece.x0, piece.y0,
                                          map, replay != nullptr, settings);
        }
        return w;
    }

    // The PSNR covers all fully opaque output pixels, edges included. The two counts cover only
    // pixels that project well inside the picture, so an edge pixel that is rightly dropped does
    // not count as a hole.
    struct Score
    {
        double psnr = 0.0;
        int covered = 0;
        int reachable = 0;
    };

    // PSNR of the written output pixels against the truth panorama, and how many of
    // the pixels the camera sees (away from its edges) were written.
    Score Compare(const Rig& rig, int i, const ZImageCached& out, const ZImage& truth, int margin)
    {
        const double full = Full(out.BitsPerComponent());
        const CameraSpec& spec = rig.Spec(i);
        double se = 0.0;
        long n = 0;
        Score s;
        const int W = out.Width(), H = out.Height();
        for (int y = 0; y < H; ++y)
        {
            ZCachedLine row(const_cast<ZImageCached&>(out), y, false);
            const float* t = reinterpret_cast<const float*>(truth.Line(y));
            for (int x = 0; x < W; ++x)
            {
                // Column 0 is longitude -pi and the last column +pi, so both show the same
                // direction. In a panorama 720 wide the step is 2 pi / 719. Latitude runs from
                // +pi/2 in the top row to -pi/2 in the bottom row.
                const double lon = -M_PI + 2 * M_PI * x / (W - 1), lat = M_PI / 2 - M_PI * y / (H - 1);
                double px, py;
                // A pixel is inner when the truth camera sees it at least margin pixels from each
                // edge. A fisheye must also lie within its circle: 400 x 400 with margin 4 gives a
                // radius of 196. The margin leaves room for kernels that lose their sample near
                // the border.
                const bool inner = rig.Project(i, lon, lat, px, py) && px >= margin && py >= margin
                                   && px <= spec.width - 1 - margin && py <= spec.height - 1 - margin
                                   && (spec.lens != Lens::Fisheye
                                       || std::hypot(px - spec.width / 2.0, py - spec.height / 2.0)
                                              < std::min(spec.width, spec.height) / 2.0 - margin);
                const double a = Sample(out, row.Data(), 4 * x + 3);
                if (inner)
                    ++s.reachable;
                // Unwritten pixels and those with partial alpha hold no finished colour, so they
                // count neither as covered nor towards the error.
                if (a != full)
                    continue;
                if (inner)
                    ++s.covered;
                for (int c = 0; c < 3; ++c)
                {
                    // The truth has three floats to a pixel where the output has four components,
                    // hence the two strides. The output is scaled to 0..1 first so that one error
                    // measure serves all depths.
                    const double d = Sample(out, row.Data(), 4 * x + c) / full - t[3 * x + c];
                    se += d * d;
                    ++n;
                }
            }
        }
        // The peak is 1, so a mean square error of 0.0001 gives 40 dB. With no opaque pixel the
        // score is 0, which fails the lower bounds the tests set, instead of a division by zero.
        s.psnr = n ? 10.0 * std::log10(1.0 / (se / n)) : 0.0;
        return s;
    }

    ScratchDir m_scratch;
    QStringList m_folders;
    int m_threads = 1;
};

struct LensCase
{
    const char* name;
    CameraSpec spec;
};

// GoogleTest finds this by its name and argument type and prints the case as its short name rather
// than as the raw bytes of the struct.
void PrintTo(const LensCase& c, std::ostream* os) { *os << c.name; }

// Builds a camera from plain numbers, all angles in degrees. Roll and k1 default to zero, which
// gives an upright camera without distortion.
CameraSpec Cam(Lens lens, int w, int h, double fov, double yaw, double pitch, double roll = 0.0, double k1 = 0.0)
{
    CameraSpec s;
    s.lens = lens;
    s.width = w;
    s.height = h;
    s.fovDeg = fov;
    s.yawDeg = yaw;
    s.pitchDeg = pitch;
    s.rollDeg = roll;
    s.k1 = k1;
    return s;
}

// The order matters: other tests use entry 0 by its index, and a sanitized run of the integer form
// test takes only the first two. Entry 1 looks at 175 degrees, so little more than 5 degrees of
// view to one side carries it over the panorama's left and right edge.
const LensCase kLenses[] = {
    {"rectilinear", Cam(Lens::Rectilinear, 480, 360, 80, 25, 10, 5, -0.05)},
    {"rectilinear_across_seam", Cam(Lens::Rectilinear, 480, 360, 80, 175, -15)},
    {"fisheye", Cam(Lens::Fisheye, 400, 400, 180, -90, 30, 10)},
    {"equirectangular", Cam(Lens::Equirectangular, 900, 450, 360, 40, 20, -10)},
};

class WarpModes : public WarpFixture, public ::testing::WithParamInterface<LensCase>
{
};

// Every mode reproduces the truth; the filtering modes closely.
TEST_P(WarpModes, EveryModeReproducesTheTruth)
{
    // The rig holds a single camera, so picture 0 is all there is and no other picture can cover
    // up an error.
    const Rig rig({GetParam().spec}, SyntheticRig::Sphere(1.5, 3));
    auto doc = rig.Document(720, 360);
    ZImage picture, truth;
    rig.Picture(0, picture, 8);
    // The truth is rendered in float, so its own rounding does not limit the PSNR of the 8-bit
    // output.
    rig.TruthPanorama(720, 360, truth, 32);
    for (int mode = 0; mode < Interpolation_Count; ++mode)
    {
        WarpSettings settings;
        settings.mode = mode;
        Warped w = Warp(doc->pano, 0, picture, 8, settings);
        ASSERT_TRUE(w.written) << mode;
        const Score s = Compare(rig, 0, *w.image, truth, 4);
        // Nearest neighbour may be off by half a source pixel on each axis, which costs far more
        // at textured edges than the filtering does. It therefore gets 25 dB where the other modes
        // must exceed 34.
        EXPECT_GT(s.psnr, mode == 0 ? 25.0 : 34.0) << InterpolationName(mode).toStdString();
        // One inner pixel in a thousand may be missing. With 50000 reachable pixels the bound is
        // 49950. The multiplication comes first, because 999 / 1000 in integers would be 0.
        EXPECT_GE(s.covered, s.reachable * 999 / 1000) << InterpolationName(mode).toStdString();
        // With nothing reachable the coverage test above would compare 0 with 0 and pass, so the
        // camera must be shown to see a real area.
        EXPECT_GT(s.reachable, 1000);
    }
}

// The returned string becomes part of the test's name, so the names in kLenses must be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Lenses, WarpModes, ::testing::ValuesIn(kLenses),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs the nine pairs of source and output depth with the default settings. Warp sets the output
// depth in the document on each pass, so one document serves all of them.
TEST_F(WarpFixture, EveryDepthPair)
{
    const Rig rig({Cam(Lens::Rectilinear, 480, 360, 80, -30, 20)}, SyntheticRig::Sphere(1.5, 5));
    auto doc = rig.Document(720, 360);
    ZImage truth;
    rig.TruthPanorama(720, 360, truth, 32);
    for (int inBits : {8, 16, 32})
    {
        ZImage picture;
        rig.Picture(0, picture, inBits);
        for (int outBits : {8, 16, 32})
        {
            Warped w = Warp(doc->pano, 0, picture, outBits, WarpSettings{});
            const Score s = Compare(rig, 0, *w.image, truth, 4);
            EXPECT_GT(s.psnr, 36.0) << inBits << " -> " << outBits;
            EXPECT_GE(s.covered, s.reachable * 999 / 1000) << inBits << " -> " << outBits;
        }
    }
}

// A warp map recorded on the first frame replays the same warp without the camera.
TEST_F(WarpFixture, RecordedWarpMapReplays)
{
    const Rig rig({Cam(Lens::Fisheye, 400, 400, 185, 170, -10)}, SyntheticRig::Sphere(1.5, 9));
    auto doc = rig.Document(720, 360);
    ZImage picture;
    rig.Picture(0, picture, 8);
    // Taken while the camera still has the pose of the recording. The replay further down has to
    // use these pieces, because by then the camera points elsewhere.
    const ImagePieces pieces = Pieces(doc->pano, 0);
    Warped first = Warp(doc->pano, 0, picture, 8, WarpSettings{});
    ZImageCached direct(720, 360, 32, 8);
    {
        // The same without a map.
        for (RenderPiece piece : pieces.pieces)
            if (piece.valid)
            {
                piece.id_image = 0;
                // No weights, no map and no reuse: the plainest form of the call. Its bytes are
                // the reference that shows recording a map has no side effect on the picture.
                InterpolatePiece(doc->pano, picture, piece, &direct, nullptr, piece.x0, piece.y0, nullptr, false,
                                 WarpSettings{});
            }
    }
    // Later frames: the camera is turned away, the replay does not look at it.
    doc->pano.cameras[0].R = CMatrix::RotationFromAngles(1.0, 0.3, 0.0);
    // The camera really has to be turned here. A replay that still consulted it would fetch other
    // source pixels, and the comparison below would fail by far more than its tolerance.
    doc->pano.cameras[0].Update(0);
    Warped again = Warp(doc->pano, 0, picture, 8, WarpSettings{}, &first, &pieces);
    long differ = 0, total = 0, unmapped = 0;
    for (int y = 0; y < 360; ++y)
    {
        ZCachedLine a(*first.image, y, false), b(*again.image, y, false), c(direct, y, false);
        ZCachedLine m(*first.map, y, false);
        // The 720 pixels have four 8-bit components each. Recording must not change a single byte,
        // so there is no tolerance here, unlike in the replay comparison below.
        ASSERT_EQ(std::memcmp(a.Data(), c.Data(), 720 * 4), 0) << "building a map does not change the warp, row " << y;
        const float* cells = m.As<float>();
        for (int x = 0; x < 720; ++x)
        {
            // Both halves of the cell must be negative to mean that there is no source. A single
            // negative half can still be a position just outside the first row or column, which
            // the sampler decides.
            if (cells[2 * x] < 0 && cells[2 * x + 1] < 0)
            {
                ++unmapped;
                EXPECT_EQ(b.Data()[4 * x + 3], 0) << "a cell without a source stays unwritten";
            }
            for (int k = 0; k < 4; ++k)
            {
                total += 1;
                // A replayed position has gone through the stored float cell, so its last bits may
                // differ from the computed one. A difference of one level is accepted and only
                // larger ones are counted.
                differ += std::abs(int(a.Data()[4 * x + k]) - int(b.Data()[4 * x + k])) > 1;
            }
        }
    }
    // The check on unwritten pixels above says nothing if no such cell turns up, so a good number
    // of them is demanded.
    EXPECT_GT(unmapped, 1000) << "directions behind the camera hold negative cells";
    // The total is 720 * 360 * 4 = 1036800 components, so the bound is 103 and at most 102 of them
    // may differ by more than one level.
    EXPECT_LT(differ, total / 10000);
}

// Later frames of an 8-bit picture read the kept map in integer form: every byte within
// one level of the float warp of the same map, the same pixels written with the same
// alpha and weights, and no loss against the truth; the rig's texture and noise (the
// steepest edges), each cubic mode, with and without weights, through smooth colour
// tables and with skipped borders. A form made for another border is not read.
TEST_F(WarpFixture, TheIntegerFormOfAKeptMapStaysWithinALevel)
{
    // One way of finishing the warp: with or without a weight target, with or without the colour
    // transform ahead of the levels, and with a skipped border.
    struct Variant
    {
        const char* name;
        bool weights, equalize;
        int skip;
        bool everyMode; // else Bicubic only
    };
    const Variant variants[] = {
        {"levels", false, false, 0, true},
        {"weights", true, false, 0, false},
        {"transform and levels, border", false, true, 3, false},
    };
    // The sanitizers need no more than two lenses and the noise for their memory checks.
    const int lenses = TestSupport::SizeFor(int(std::size(kLenses)), 2);
    for (int l = 0; l < lenses; ++l)
        for (const bool noise : {false, true})
        {
            const LensCase& lens = kLenses[l];
            // Under a sanitizer only the noise picture is run, which keeps the slow build short
            // and still passes through the same code.
            if (TestSupport::Sanitized() && !noise)
                continue;
            const Rig rig({lens.spec}, SyntheticRig::Sphere(1.5, 3));
            auto doc = rig.Document(720, 360);
            PanoDef& pano = doc->pano;
            pano.render_fileDepth = 8;
            ZImage picture, truth;
            rig.Picture(0, picture, 8);
            // A hash of row and component gives noise that is the same on each run and machine.
            // Neighbouring pixels are unrelated, so a slightly wrong position or weight changes
            // the result strongly.
            if (noise)
                for (int y = 0; y < picture.Height(); ++y)
                    for (int i = 0; i < 3 * picture.Width(); ++i)
                        picture.Line(y)[i] = uint8_t(Mix64(uint64_t(y) * 100003 + uint64_t(i)) % 256);
            rig.TruthPanorama(720, 360, truth, 32);
            const ImagePieces pieces = Pieces(pano, 0);
            // A single map serves all variants and modes of this picture. It is filled by the
            // first warp, and the later warps only read it.
            ZImageCached map(720, 360, 32, 16);
            bool mapped = false;
            for (const Variant& v : variants)
            {
                ZLut& levels = pano.ColorHisto;
                ZLut& trf = pano.colorTrfs[0];
                for (int c = 0; c < 3; ++c)
                {
                    // A straight ramp from 0.03 to 0.98. It stays away from 0 and 1, so no clamp
                    // at the ends can hide a difference between the two forms.
                    for (int i = 0; i < levels.N; ++i)
                        levels.table[c][i] = 0.03f + 0.95f * float(i) / float(levels.N - 1);
                    levels.lo[c] = 0.0f;
                    levels.hi[c] = 1.0f;
                    // Three different exponents, 0.8, 0.95 and 1.1, so that components mixed up on
                    // the way through the tables would show.
                    for (int i = 0; i < trf.N; ++i)
                        trf.table[c][i] = std::pow(float(i) / float(trf.N - 1), 0.8f + 0.15f * float(c));
                    trf.lo[c] = 0.0f;
                    trf.hi[c] = 1.0f;
                }
                for (int mode : {2, 3, 4})
                {
                    if (mode != 2 && !v.everyMode)
                        continue;
                    SCOPED_TRACE(testing::Message() << lens.name << (noise ? ", noise, " : ", texture, ") << v.name
                                                    << ", " << InterpolationName(mode).toStdString());
                    WarpSettings settings;
                    settings.mode = mode;
                    settings.colorEqualize = v.equalize;
                    settings.skipBorders = v.skip;
                    // The lambda works on the settings of the enclosing loop and sets fixedMap on
                    // each call. A null form gives the float warp of the map, and a prepared form
                    // gives the integer warp of the same cells.
                    const auto warp = [&](bool reuse, const FixedWarpMap* fixed) {
                        settings.fixedMap = fixed;
                        Warped w;
                        w.image = std::make_unique<ZImageCached>(720, 360, 32, 8);
                        if (v.weights)
                            w.weights = std::make_unique<ZImageCached>(720, 360, 2, 8);
                        for (RenderPiece piece : pieces.pieces)
                            if (piece.valid)
                            {
                                piece.id_image = 0;
                                w.written |= InterpolatePiece(pano, picture, piece, w.image.get(), w.weights.get(),
                                                              piece.x0, piece.y0, &map, reuse, settings);
                            }
                        return w;
                    };
                    // The map has to be filled before a warp reuses it or a form is prepared from
                    // it. The result of this first warp is dropped; only the map matters.
                    if (!mapped)
                    {
                        warp(false, nullptr);
                        mapped = true;
                    }
                    const Warped exact = warp(true, nullptr);
                    // If the integer form did not serve this picture, mode and depth, the warp
                    // below could fall back to the float path, and the test would compare that
                    // path with itself.
                    ASSERT_TRUE(FixedWarpMap::Serves(picture, mode, 8));
                    FixedWarpMap fixed;
                    // The border must be worked out just as the warp does it, from the skip
                    // setting and the camera's scale. A form prepared for a different border is
                    // ignored, as the end of this loop shows.
                    fixed.Prepare(map, picture, WarpBorder(v.skip, pano.cameras[0].scale));
                    const Warped got = warp(true, &fixed);
                    long differ = 0, samples = 0;
                    int worst = 0;
                    for (int y = 0; y < 360; ++y)
                    {
                        ZCachedLine a(*exact.image, y, false), b(*got.image, y, false);
                        for (int x = 0; x < 720; ++x)
                        {
                            // Equal alpha means that both forms wrote the same pixels. Only then
                            // may the sample count below look at the alpha of one image and stand
                            // for both.
                            ASSERT_EQ(a.Data()[4 * x + 3], b.Data()[4 * x + 3]) << x << ", " << y;
                            for (int c = 0; c < 3; ++c)
                            {
                                const int d = std::abs(int(a.Data()[4 * x + c]) - int(b.Data()[4 * x + c]));
                                worst = std::max(worst, d);
                                differ += d != 0;
                                // Counts three samples for each written pixel, so the share of
                                // differing samples is taken over real colour and not over the
                                // empty background.
                                samples += a.Data()[4 * x + 3] != 0;
                            }
                        }
                        if (v.weights)
                        {
                            ZCachedLine e(*exact.weights, y, false), f(*got.weights, y, false);
                            // Weights take one byte to a pixel, so 720 bytes are a whole row. They
                            // depend on position and not on colour rounding, which is why no level
                            // of tolerance is given.
                            ASSERT_EQ(std::memcmp(e.Data(), f.Data(), 720), 0) << "weights, row " << y;
                        }
                    }
                    EXPECT_LE(worst, 1);
                    EXPECT_GT(samples, 10000);
                    // With 300000 samples, fewer than 6000 may differ on the texture and fewer
                    // than 30000 on the noise, where steep edges bring more values close to a
                    // rounding step.
                    EXPECT_LT(differ, samples / (noise ? 10 : 50));
                    // The truth panorama shows the texture without the transform, so neither noise
                    // nor transformed colours can be held against it. Both warps pass through the
                    // same levels ramp, so comparing their two PSNRs is fair.
                    if (!noise && !v.equalize)
                    {
                        EXPECT_GE(Compare(rig, 0, *got.image, truth, 4).psnr,
                                  Compare(rig, 0, *exact.image, truth, 4).psnr - 0.05);
                    }
                    // The form of another border is left unread: the float warp, byte for byte.
                    FixedWarpMap other;
                    // One pixel more border is enough to make the form unusable for this warp. The
                    // result then has to equal the float warp exactly, which also proves that a
                    // mismatch is noticed and not merely tolerated.
                    other.Prepare(map, picture, WarpBorder(v.skip, pano.cameras[0].scale) + 1);
                    const Warped unread = warp(true, &other);
                    for (int y = 0; y < 360; ++y)
                    {
                        ZCachedLine a(*exact.image, y, false), b(*unread.image, y, false);
                        ASSERT_EQ(std::memcmp(a.Data(), b.Data(), 720 * 4), 0) << "row " << y;
                    }
                }
            }
        }
}

// The integer form's finish tables are made by the whole team: the bytes of a later frame
// must not depend on how many threads made them, for each way of finishing the colour.
TEST_F(WarpFixture, TheIntegerFormGivesTheSameBytesAtAnyThreadCount)
{
    const Rig rig({kLenses[0].spec}, SyntheticRig::Sphere(1.5, 3));
    auto doc = rig.Document(720, 360);
    PanoDef& pano = doc->pano;
    pano.render_fileDepth = 8;
    ZImage picture;
    rig.Picture(0, picture, 8);
    // The multiplier 7919 is larger than the 1440 components of a row, so no two samples hash the
    // same number.
    for (int y = 0; y < picture.Height(); ++y)
        for (int i = 0; i < 3 * picture.Width(); ++i)
            picture.Line(y)[i] = uint8_t(Mix64(uint64_t(y) * 7919 + uint64_t(i)) % 256);
    ZLut& levels = pano.ColorHisto;
    ZLut& trf = pano.colorTrfs[0];
    for (int c = 0; c < 3; ++c)
    {
        for (int i = 0; i < levels.N; ++i)
            levels.table[c][i] = 0.02f + 0.9f * std::pow(float(i) / float(levels.N - 1), 1.1f);
        levels.lo[c] = 0.0f;
        levels.hi[c] = 1.0f;
        for (int i = 0; i < trf.N; ++i)
            trf.table[c][i] = std::pow(float(i) / float(trf.N - 1), 0.7f + 0.2f * float(c));
        trf.lo[c] = 0.0f;
        trf.hi[c] = 1.0f;
    }
    const ImagePieces pieces = Pieces(pano, 0);
    ZImageCached map(720, 360, 32, 16);
    FixedWarpMap fixed;
    // The thread count is process-wide and is set before each warp. The form is handed over only
    // when the map is reused, because during the first warp it has not been prepared yet.
    const auto warp = [&](int threads, bool reuse, bool equalize) {
        ToolkitModule::threadCount = threads;
        WarpSettings settings;
        settings.mode = 2;
        settings.colorEqualize = equalize;
        settings.fixedMap = reuse ? &fixed : nullptr;
        auto image = std::make_unique<ZImageCached>(720, 360, 32, 8);
        for (RenderPiece piece : pieces.pieces)
            if (piece.valid)
            {
                piece.id_image = 0;
                InterpolatePiece(pano, picture, piece, image.get(), nullptr, piece.x0, piece.y0, &map, reuse,
                                 settings);
            }
        return image;
    };
    ASSERT_TRUE(FixedWarpMap::Serves(picture, 2, 8));
    // This call fills the map and its picture is not used. It has to come before Prepare, which
    // reads the cells.
    warp(4, false, false);
    fixed.Prepare(map, picture, 0);
    for (const bool equalize : {false, true})
    {
        SCOPED_TRACE(equalize ? "transform and levels" : "levels");
        // The bytes made by a single thread are the reference. Three and eight threads then give a
        // team that does not divide the work in powers of two and one larger than the fixture's
        // usual four.
        const auto one = warp(1, true, equalize);
        for (const int threads : {3, 8})
        {
            const auto many = warp(threads, true, equalize);
            for (int y = 0; y < 360; ++y)
            {
                ZCachedLine a(*one, y, false), b(*many, y, false);
                ASSERT_EQ(std::memcmp(a.Data(), b.Data(), 720 * 4), 0) << threads << " threads, row " << y;
            }
        }
    }
}

// What the integer form keeps from frame to frame (its runs of cells, made with the
// cells; its finish tables, while the colour tables stay) must follow every change: after
// each change below, one kept form gives the bytes of one made afresh for that frame.
TEST_F(WarpFixture, TheKeptIntegerFormFollowsEveryChange)
{
    const Rig rig({kLenses[0].spec}, SyntheticRig::Sphere(1.5, 3));
    auto doc = rig.Document(720, 360);
    PanoDef& pano = doc->pano;
    pano.render_fileDepth = 8;
    // Fills all colour bytes of an image with repeatable noise. Another seed gives another
    // picture, so a warp that still read the previous source would be noticed.
    const auto noisy = [](ZImage& img, uint64_t seed) {
        for (int y = 0; y < img.Height(); ++y)
            for (int i = 0; i < 3 * img.Width(); ++i)
                img.Line(y)[i] = uint8_t(Mix64(uint64_t(y) * 7919 + uint64_t(i) + seed) % 256);
    };
    ZImage picture;
    rig.Picture(0, picture, 8);
    noisy(picture, 0);
    // The same pixels with rows further apart, and a smaller picture.
    const int W = picture.Width(), H = picture.Height();
    // For the 480 pixel wide picture this is 1440 + 48 = 1488 bytes from row to row. The pixels
    // stay the same and only the address of each row changes, so an offset kept from the old
    // stride would hit wrong pixels.
    const int wideStride = 3 * W + 48;
    std::vector<uint8_t> wideRows(size_t(wideStride) * size_t(H));
    for (int y = 0; y < H; ++y)
        std::memcpy(wideRows.data() + size_t(y) * size_t(wideStride), picture.Line(y), size_t(3 * W));
    const ZImage wide(W, H, ZImage::RGB, 8, false, wideRows.data(), wideStride);
    // Ten columns and six rows fewer give 470 x 354. The recorded cells are fractions of the
    // picture's size, so the same map stays usable, but everything derived from it in pixels has
    // to be made again.
    ZImage smaller(W - 10, H - 6, ZImage::RGB, 8);
    noisy(smaller, 1);
    ZLut& levels = pano.ColorHisto;
    ZLut& trf = pano.colorTrfs[0];
    // The two arguments move the two tables independently: lift changes only the levels, which
    // then run from lift to 0.95, and gamma changes only the transform, whose exponents are gamma,
    // gamma + 0.1 and gamma + 0.2.
    const auto setTables = [&](float lift, float gamma) {
        for (int c = 0; c < 3; ++c)
        {
            for (int i = 0; i < levels.N; ++i)
                levels.table[c][i] = lift + (0.95f - lift) * float(i) / float(levels.N - 1);
            levels.lo[c] = 0.0f;
            levels.hi[c] = 1.0f;
            for (int i = 0; i < trf.N; ++i)
                trf.table[c][i] = std::pow(float(i) / float(trf.N - 1), gamma + 0.1f * float(c));
            trf.lo[c] = 0.0f;
            trf.hi[c] = 1.0f;
        }
    };
    // Two runs of needed columns a row.
    std::vector<std::vector<qint32>> needed(360, std::vector<qint32>{0, 150, 170, 400});

    // The complete state of one frame. Each frame states all its values, so a step can be read
    // without following the ones before it.
    struct Frame
    {
        const char* change;
        int source; // 0 picture, 1 wide rows, 2 smaller
        int mode, skip;
        bool equalize;
        float lift, gamma;
        bool needed;
    };
    // Each line after the first differs from the line above in one respect, so a failure names the
    // change that was not followed. The order matters because the kept form carries its state
    // along. The last line goes back to the start, which catches a form that remembers an old
    // state too well.
    const Frame frames[] = {
        {"first later frame", 0, 2, 0, false, 0.03f, 0.8f, false},
        {"nothing", 0, 2, 0, false, 0.03f, 0.8f, false},
        {"levels", 0, 2, 0, false, 0.08f, 0.8f, false},
        {"transform on", 0, 2, 0, true, 0.08f, 0.8f, false},
        {"transform", 0, 2, 0, true, 0.08f, 1.1f, false},
        {"kernel", 0, 3, 0, true, 0.08f, 1.1f, false},
        {"border", 0, 3, 3, true, 0.08f, 1.1f, false},
        {"stride", 1, 3, 3, true, 0.08f, 1.1f, false},
        {"source size", 2, 3, 3, true, 0.08f, 1.1f, false},
        {"needed columns", 2, 3, 3, true, 0.08f, 1.1f, true},
        {"the first again", 0, 2, 0, false, 0.03f, 0.8f, false},
    };
    const ImagePieces pieces = Pieces(pano, 0);
    ZImageCached map(720, 360, 32, 16);
    // Source, settings and form come in from outside while the map and the pieces stay the same.
    // The target is new on each call, so no bytes of an earlier frame can remain in it.
    const auto warp = [&](const ZImage& source, const Frame& f, bool reuse, const FixedWarpMap* fixed) {
        WarpSettings settings;
        settings.mode = f.mode;
        settings.skipBorders = f.skip;
        settings.colorEqualize = f.equalize;
        // The list has one entry for each of the 360 output rows, and a null pointer means that no
        // columns are singled out. The pointer refers to the vector above, which outlives the
        // warps.
        settings.neededColumns = f.needed ? &needed : nullptr;
        settings.fixedMap = fixed;
        auto image = std::make_unique<ZImageCached>(720, 360, 32, 8);
        for (RenderPiece piece : pieces.pieces)
            if (piece.valid)
            {
                piece.id_image = 0;
                InterpolatePiece(pano, source, piece, image.get(), nullptr, piece.x0, piece.y0, &map, reuse, settings);
            }
        return image;
    };
    setTables(frames[0].lift, frames[0].gamma);
    // Records the map once, with the first frame's settings. All later frames replay it, whatever
    // their kernel, border or source.
    warp(picture, frames[0], false, nullptr);
    // The order has to match the numbers in Frame::source: 0 for the picture, 1 for the wide rows,
    // 2 for the smaller one.
    const ZImage* sources[] = {&picture, &wide, &smaller};
    // Declared outside the loop on purpose: what it carries over from one frame to the next is the
    // subject of the test.
    FixedWarpMap kept;
    // Gives teams of 1, 2, 3, 4, 5 and then 1 again. Neighbouring frames therefore never run with
    // the same team size.
    int frame = 0;
    for (const Frame& f : frames)
    {
        SCOPED_TRACE(f.change);
        // Tables kept from a team of one size serve a team of another.
        ToolkitModule::threadCount = 1 + frame++ % 5;
        setTables(f.lift, f.gamma);
        const ZImage& source = *sources[f.source];
        const int border = WarpBorder(f.skip, pano.cameras[0].scale);
        // Prepare is called for each frame, also when nothing has changed, and before the warp
        // that reads the form. It is given everything the cells depend on: map, source and border.
        kept.Prepare(map, source, border);
        // A form without any past. Whatever the kept form failed to renew shows up as a difference
        // from this one.
        FixedWarpMap fresh;
        fresh.Prepare(map, source, border);
        const auto got = warp(source, f, true, &kept);
        const auto want = warp(source, f, true, &fresh);
        const auto floats = warp(source, f, true, nullptr);
        // Counts rows and not bytes. One row that differs from the float warp is enough to show
        // that the integer path ran.
        long fromFloats = 0;
        for (int y = 0; y < 360; ++y)
        {
            ZCachedLine a(*want, y, false), b(*got, y, false), c(*floats, y, false);
            ASSERT_EQ(std::memcmp(a.Data(), b.Data(), 720 * 4), 0) << "row " << y;
            fromFloats += std::memcmp(a.Data(), c.Data(), 720 * 4) != 0;
        }
        // The integer form was read, not left for the float warp.
        EXPECT_GT(fromFloats, 0);
    }
}

// Pieces of several pictures warped in one shared loop: each target gets the bytes, and
// each warp the answer, of warping its piece on its own; maps are built and replayed the
// same way. A piece no pixel reaches and one of no picture answer false.
TEST_F(WarpFixture, ABatchGivesEachPieceItsOwnWarp)
{
    // Three cameras with different lenses, the last one looking across the panorama's edge, so
    // that the shared loop has to handle pieces of unlike shape.
    const Rig rig({Cam(Lens::Rectilinear, 480, 360, 80, 25, 10, 5, -0.05), Cam(Lens::Fisheye, 400, 400, 180, -90, 30, 10),
                   Cam(Lens::Rectilinear, 480, 360, 80, 175, -15)},
                  SyntheticRig::Sphere(1.5, 3));
    auto doc = rig.Document(720, 360);
    PanoDef& pano = doc->pano;
    pano.render_fileDepth = 8;
    ZImage pictures[3];
    // Picture 1 gets 16-bit samples and the others 8-bit ones, so the batch has to run warps of
    // different sample types side by side.
    for (int i = 0; i < 3; ++i)
        rig.Picture(i, pictures[i], i == 1 ? 16 : 8);
    WarpSettings settings;
    settings.diamondWeight = true;
    settings.soleWriter = true;

    // One piece with two sets of targets: index 0 is for the warp on its own, index 1 for the same
    // warp within the batch.
    struct Job
    {
        int picture;
        RenderPiece piece;
        std::unique_ptr<ZImageCached> image[2], weights[2], map[2];
        bool answer[2] = {false, false};
    };
    std::vector<Job> jobs;
    for (int i = 0; i < 3; ++i)
        for (RenderPiece piece : Pieces(pano, i).pieces)
            if (piece.valid)
            {
                piece.id_image = i;
                jobs.push_back({i, piece, {}, {}, {}});
            }
    // Three pictures give at least one piece each, and the third gives a second one beyond the
    // edge. With fewer jobs the split piece would be missing from the batch.
    ASSERT_GE(jobs.size(), 4u) << "the camera across the edge gives two pieces";
    // Picture 0's camera does not see the far side; no picture 7 exists.
    RenderPiece away = jobs.front().piece;
    // Copies a valid piece and moves its range. Columns 520 to 600 of 720 are longitudes of about
    // 80 to 120 degrees, while camera 0 looks at 25.
    away.x0 = 520;
    away.x1 = 600;
    away.y0 = 150;
    away.y1 = 200;
    jobs.push_back({0, away, {}, {}, {}});
    RenderPiece none = away;
    // Only the number in the piece is out of range. The job still passes picture 0, so it is the
    // missing camera and not a missing image that has to be answered.
    none.id_image = 7;
    jobs.push_back({0, none, {}, {}, {}});

    // The building pass has to come first, because the replay pass reads the maps it left in the
    // jobs.
    for (const bool replay : {false, true})
    {
        SCOPED_TRACE(replay ? "replayed maps" : "maps built");
        WarpBatch batch;
        for (Job& j : jobs)
        {
            // Piece bounds are inclusive, hence the added one: columns 520 to 600 make a target 81
            // wide.
            const int w = j.piece.x1 - j.piece.x0 + 1, h = j.piece.y1 - j.piece.y0 + 1;
            // Images and weights are made anew in both passes so that nothing of the first pass
            // can help the second. Maps are made only while building, since the replay would
            // otherwise lose them.
            for (int k = 0; k < 2; ++k)
            {
                j.image[k] = std::make_unique<ZImageCached>(w, h, 32, 8);
                j.weights[k] = std::make_unique<ZImageCached>(w, h, 2, 8);
                if (!replay)
                    j.map[k] = std::make_unique<ZImageCached>(w, h, 32, 16);
            }
            // Replays read the map the warp on its own built.
            ZImageCached* maps[2] = {j.map[0].get(), replay ? j.map[0].get() : j.map[1].get()};
            // The warp on its own gets a copy, because it clears valid when it writes nothing. The
            // batch must start from the same piece, and so must the second pass.
            RenderPiece alone = j.piece;
            // The targets are only as large as the piece, so its place in them is 0, 0 and not its
            // corner in the panorama.
            j.answer[0] = InterpolatePiece(pano, pictures[j.picture], alone, j.image[0].get(), j.weights[0].get(), 0, 0,
                                           maps[0], replay, settings);
            // Add answers with the place of the warp in the batch, counted from 0 in the order of
            // the calls. Wrote is asked with that number later, so it has to match the job's
            // index.
            EXPECT_EQ(batch.Add(pano, pictures[j.picture], j.piece, j.image[1].get(), j.weights[1].get(), 0, 0, maps[1],
                                replay, settings),
                      int(&j - jobs.data()));
        }
        // The targets of the batch may be looked at only after this call, as Add takes warps in
        // and Run carries them out.
        batch.Run();
        ASSERT_EQ(batch.Count(), int(jobs.size()));
        for (size_t n = 0; n < jobs.size(); ++n)
        {
            Job& j = jobs[n];
            SCOPED_TRACE(n);
            EXPECT_EQ(batch.Wrote(int(n)), j.answer[0]);
            // The last two jobs are the piece out of view and the one without a picture, so
            // exactly those two have to answer false. With six jobs, n = 0 to 3 give true and n =
            // 4 and 5 give false.
            EXPECT_EQ(j.answer[0], n + 2 < jobs.size());
            for (int y = 0; y < j.image[0]->Height(); ++y)
            {
                ZCachedLine a(*j.image[0], y, false), b(*j.image[1], y, false);
                // The sizes compared are a pixel's bytes times the width: 4 for the 8-bit image, 1
                // for the weights and 8 for the two floats of a map cell.
                ASSERT_EQ(std::memcmp(a.Data(), b.Data(), size_t(j.image[0]->Width()) * 4), 0) << "row " << y;
                ZCachedLine c(*j.weights[0], y, false), d(*j.weights[1], y, false);
                ASSERT_EQ(std::memcmp(c.Data(), d.Data(), size_t(j.image[0]->Width())), 0) << "weights, row " << y;
                // In the replay pass the batch reads the map of the warp on its own, so map[1] was
                // not touched and there is nothing new to compare.
                if (!replay)
                {
                    ZCachedLine e(*j.map[0], y, false), f(*j.map[1], y, false);
                    ASSERT_EQ(std::memcmp(e.Data(), f.Data(), size_t(j.image[0]->Width()) * 8), 0) << "map, row " << y;
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Per-pixel rules on a small picture with known pixels

class PixelRules : public WarpFixture
{
protected:
    // A 41 x 31 picture; RGBA when alpha >= 0, pixel value x + 2 y in red.
    void Make(int alpha, int skipBorders = 0, bool diamond = false)
    {
        // A new rig, document, picture and target each time, so a test may call Make again midway
        // to change the rules under test. Interpolators have to be made anew after it, since they
        // were given the replaced objects.
        rig = std::make_unique<Rig>(std::vector<CameraSpec>{Cam(Lens::Rectilinear, 41, 31, 60, 0, 0)});
        doc = rig->Document(360, 180);
        picture.Create(41, 31, alpha >= 0 ? ZImage::RGBA : ZImage::RGB, 8, true);
        for (int y = 0; y < 31; ++y)
            for (int x = 0; x < 41; ++x)
            {
                uint8_t* p = picture.Line(y) + x * picture.BytesPerPixel();
                // Red rises evenly, by 1 to the right and by 2 downwards, so an interpolated value
                // can be worked out by hand. The largest is 40 + 2 * 30 = 100, which fits a byte.
                p[0] = uint8_t(x + 2 * y);
                p[1] = 100;
                p[2] = 200;
                if (alpha >= 0)
                    p[3] = uint8_t(alpha);
            }
        piece.x0 = 0;
        piece.x1 = 9;
        piece.y0 = 0;
        piece.y1 = 9;
        piece.id_image = 0;
        // Clears whatever an earlier call left, such as the mode that Interp stores here, before
        // the arguments are put in.
        settings = WarpSettings{};
        settings.skipBorders = skipBorders;
        settings.diamondWeight = diamond;
        doc->pano.render_fileDepth = 8;
        target = std::make_unique<ZImageCached>(10, 10, 32, 8);
    }
    // Gives direct access to the steps for single pixels, without the row loop. The scale 1/255
    // turns source bytes into 0..1, and 255 turns the result back. The mode stays in settings, so
    // it also applies to a later InterpolatePiece.
    InterpolatorZic<uint8_t, uint8_t> Interp(int mode)
    {
        settings.mode = mode;
        return InterpolatorZic<uint8_t, uint8_t>(doc->pano, picture, piece, target.get(), nullptr, 0, 0, nullptr, false,
                                                 1.0f / 255.0f, 255.0f, settings);
    }

    std::unique_ptr<Rig> rig;
    std::unique_ptr<SyntheticRig::RigDocument> doc;
    ZImage picture;
    RenderPiece piece;
    WarpSettings settings;
    std::unique_ptr<ZImageCached> target;
};

TEST_F(PixelRules, BorderTests)
{
    // A border of 3 on a picture 41 wide leaves columns 3 to 37 as valid nearest pixels.
    Make(-1, 3);
    auto nn = Interp(0);
    float acc[4] = {0, 0, 0, 1};
    int ix, iy;
    EXPECT_EQ(nn.Border(), 3);
    // The nearest pixel is the one whose centre is nearest.
    EXPECT_FALSE(nn.SampleNearest(acc, 2.4f, 10.0f, ix, iy));
    // Exactly halfway rounds up: 2.5 becomes column 3, the first one allowed, while 2.4 becomes
    // column 2 and is refused.
    EXPECT_TRUE(nn.SampleNearest(acc, 2.5f, 10.0f, ix, iy));
    EXPECT_EQ(ix, 3);
    // 37.4 rounds to 37, the last allowed column. 37.5 would round to 38, which lies in the
    // skipped border.
    EXPECT_TRUE(nn.SampleNearest(acc, 41 - 4 + 0.4f, 10.0f, ix, iy));
    EXPECT_EQ(ix, 37);
    EXPECT_FALSE(nn.SampleNearest(acc, 41 - 4 + 0.5f, 10.0f, ix, iy));

    Make(-1, 0);
    auto nearest = Interp(0);
    auto bilinear = Interp(1);
    EXPECT_TRUE(nearest.SampleNearest(acc, 0.0f, 5.0f, ix, iy));
    // 40.5 rounds to 41, one past the last column. On the left side -0.5 still rounds to 0.
    EXPECT_FALSE(nearest.SampleNearest(acc, 40.5f, 5.0f, ix, iy));
    EXPECT_TRUE(nearest.SampleNearest(acc, -0.5f, 5.0f, ix, iy));
    EXPECT_EQ(ix, 0);
    EXPECT_FALSE(nearest.SampleNearest(acc, -0.6f, 5.0f, ix, iy)) << "nearer to column -1";
    // The kernels take the whole part of the position by truncation towards zero and not by
    // rounding, so positions down to just above -1 still start from pixel 0.
    EXPECT_TRUE(bilinear.SampleWithKernel(acc, -0.5f, 5.0f, ix, iy)) << "truncation gives 0";
    EXPECT_EQ(ix, 0);
    // Past the last column both taps read column 40.
    EXPECT_TRUE(bilinear.SampleWithKernel(acc, 40.25f, 5.0f, ix, iy));
    // The row is whole, so only x matters: column 40 stands in for the missing column 41, and both
    // taps read 40 + 2 * 5 = 50.
    EXPECT_NEAR(acc[0] * 255.0f, 40 + 10, 1e-3);
    EXPECT_EQ(acc[3], 1.0f) << "three components keep alpha 1";
    // Bicubic at whole positions gives the pixel itself.
    auto cubic = Interp(2);
    EXPECT_TRUE(cubic.SampleWithKernel(acc, 7.0f, 4.0f, ix, iy));
    EXPECT_NEAR(acc[0] * 255.0f, 7 + 8, 1e-3);
}

// The warp's own row loop (a replayed warp map here, so the source positions are
// ours) samples with the kernel of its mode: pixel for pixel what the per-pixel step
// of that mode gives, on a noisy picture where every pair of kernels differs.
TEST_F(PixelRules, TheRowLoopUsesTheKernelOfItsMode)
{
    Make(-1);
    for (int y = 0; y < 31; ++y)
        for (int x = 0; x < 41; ++x)
        {
            uint8_t* p = picture.Line(y) + x * 3;
            for (int c = 0; c < 3; ++c)
                p[c] = uint8_t(Mix64(uint64_t(y * 41 + x) * 3 + uint64_t(c)) % 256);
        }
    // Float output keeps the sums as they are. Stored as bytes, two kernels that differ slightly
    // could round to the same value and a mix-up would pass.
    doc->pano.render_fileDepth = 32;
    ZImageCached map(10, 10, 32, 16);
    for (int y = 0; y < 10; ++y)
    {
        ZCachedLine row(map, y, true);
        float* cells = row.As<float>();
        for (int x = 0; x < 10; ++x)
        {
            // Cells are fractions of the picture's size. The positions run from 5.37 to 31.47
            // across and from 4.61 to 23.51 down, so even the eight taps, from 3 pixels before to
            // 4 after, stay inside the picture.
            cells[2 * x] = (5.37f + 2.9f * float(x)) / 41.0f;
            cells[2 * x + 1] = (4.61f + 2.1f * float(y)) / 31.0f;
        }
    }
    for (int mode = 0; mode < Interpolation_Count; ++mode)
    {
        SCOPED_TRACE(InterpolationName(mode).toStdString());
        settings.mode = mode;
        ZImageCached out(10, 10, 32, 32);
        piece.valid = true;
        ASSERT_TRUE(InterpolatePiece(doc->pano, picture, piece, &out, nullptr, 0, 0, &map, true, settings));
        ZImageCached scratch(10, 10, 32, 32);
        // The step runs with the same settings as the row loop, on a scratch target of its own. It
        // supplies the expected value and is asked only for samples, so the target's contents do
        // not matter.
        const InterpolatorZic<uint8_t, float> step(doc->pano, picture, piece, &scratch, nullptr, 0, 0, nullptr, false,
                                                   1.0f / 255.0f, 1.0f, settings);
        for (int y = 0; y < 10; ++y)
        {
            ZCachedLine cells(map, y, false);
            ZCachedLine row(out, y, false);
            for (int x = 0; x < 10; ++x)
            {
                // The multiplication is done in float, as a replay has to do it. Using the
                // original position instead would bring in another rounding than the stored cell
                // has.
                const float sx = 41.0f * cells.As<float>()[2 * x], sy = 31.0f * cells.As<float>()[2 * x + 1];
                float acc[4] = {0.0f, 0.0f, 0.0f, 1.0f};
                int ix, iy;
                ASSERT_TRUE(mode == 0 ? step.SampleNearest(acc, sx, sy, ix, iy)
                                      : step.SampleWithKernel(acc, sx, sy, ix, iy));
                // The row loop finishes the colour before it stores it, so the expected value
                // needs the same step before the two can be compared.
                step.CorrectColor(acc);
                for (int c = 0; c < 3; ++c)
                    ASSERT_NEAR(row.As<float>()[4 * x + c], acc[c], 1e-5f) << x << ", " << y << " component " << c;
            }
        }
    }
}

// The cubic rows sum the pixels whose taps lie inside the picture two or four at a time: every
// pixel the same bits as the kernel step on its own, whether inside, at the edges or
// outside, for three and four components and rows of odd and even lengths.
TEST_F(PixelRules, CubicRowsGiveTheKernelStepsBitsForEveryPixel)
{
    // A component count, chosen through the alpha, and a row width. The two are varied together
    // because the way pixels are summed in pairs depends on both.
    struct Case
    {
        int alpha; // -1: three components
        int width;
    };
    // Widths that leave every remainder of the pairs and pairs of pairs the row sums take.
    const Case cases[] = {{-1, 10}, {255, 10}, {-1, 7}, {255, 9}, {255, 2}, {-1, 3}, {255, 5}, {-1, 6}, {255, 11}};
    for (const Case& c : cases)
    {
        Make(c.alpha);
        for (int y = 0; y < 31; ++y)
            for (int x = 0; x < 41; ++x)
            {
                // Only the three colour components get noise. Alpha keeps the value Make gave it,
                // so no sample is lost to the alpha rule and each missing one comes from its
                // position.
                uint8_t* p = picture.Line(y) + x * picture.BytesPerPixel();
                for (int k = 0; k < 3; ++k)
                    p[k] = uint8_t(Mix64(uint64_t(y * 41 + x) * 4 + uint64_t(k)) % 256);
            }
        doc->pano.render_fileDepth = 32;
        // The range is inclusive, so the last column is the width less one. Map, output and piece
        // must agree on the width.
        piece.x1 = c.width - 1;
        ZImageCached map(c.width, 10, 32, 16);
        for (int y = 0; y < 10; ++y)
        {
            ZCachedLine row(map, y, true);
            float* cells = row.As<float>();
            for (int x = 0; x < c.width; ++x)
            {
                // From beyond the left and top edges to beyond the right and bottom ones.
                cells[2 * x] = (-1.6f + 4.9f * float(x)) / 41.0f;
                // Rows run from -1.3 over 2.4 and 28.3 to 32.0, so the first and the last one lie
                // outside the 31 rows. Across, column 0 is at -1.6 and column 9 at 42.5, both
                // outside the 41 columns.
                cells[2 * x + 1] = (-1.3f + 3.7f * float(y)) / 31.0f;
            }
        }
        for (int mode : {2, 3, 4})
        {
            SCOPED_TRACE(testing::Message() << InterpolationName(mode).toStdString() << ", alpha " << c.alpha
                                            << ", width " << c.width);
            settings.mode = mode;
            ZImageCached out(c.width, 10, 32, 32);
            piece.valid = true;
            ASSERT_TRUE(InterpolatePiece(doc->pano, picture, piece, &out, nullptr, 0, 0, &map, true, settings));
            ZImageCached scratch(c.width, 10, 32, 32);
            const InterpolatorZic<uint8_t, float> step(doc->pano, picture, piece, &scratch, nullptr, 0, 0, nullptr,
                                                       false, 1.0f / 255.0f, 1.0f, settings);
            int sampled = 0;
            for (int y = 0; y < 10; ++y)
            {
                ZCachedLine cells(map, y, false);
                ZCachedLine row(out, y, false);
                for (int x = 0; x < c.width; ++x)
                {
                    const float sx = 41.0f * cells.As<float>()[2 * x], sy = 31.0f * cells.As<float>()[2 * x + 1];
                    float acc[4] = {0.0f, 0.0f, 0.0f, 1.0f};
                    int ix, iy;
                    const float* got = row.As<float>() + 4 * x;
                    // Where the step finds no sample, the row must have left the pixel empty, and
                    // there is no colour to compare.
                    if (!step.SampleWithKernel(acc, sx, sy, ix, iy))
                    {
                        ASSERT_EQ(got[3], 0.0f) << x << ", " << y << " has no sample";
                        continue;
                    }
                    ++sampled;
                    step.CorrectColor(acc);
                    for (int k = 0; k < 3; ++k)
                        ASSERT_EQ(got[k], acc[k]) << x << ", " << y << " component " << k;
                }
            }
            // Columns 1 to 4 of rows 1 to 8 lie within the picture.
            EXPECT_GE(sampled, 8 * std::min(c.width - 1, 4));
        }
    }
}

// 8-bit rows through the levels table, and through the colour transform then the levels,
// against the kernel step, its colour finish and the 8-bit rule (truncated, alpha 255),
// pixel by pixel: tables of scattered entries, a transform over a range that is not a
// power of two (divided) and levels over 0..1 (multiplied), samples past both ends of
// the tables (the cubic overshoot of a noisy picture), rows of odd and even lengths.
TEST_F(PixelRules, EightBitRowsThroughTheTablesGiveTheStepsBytes)
{
    for (const int width : {37, 10, 3})
        for (const bool equalize : {false, true})
        {
            Make(-1);
            for (int y = 0; y < 31; ++y)
                for (int x = 0; x < 41; ++x)
                {
                    uint8_t* p = picture.Line(y) + x * picture.BytesPerPixel();
                    for (int k = 0; k < 3; ++k)
                        p[k] = uint8_t(Mix64(uint64_t(y * 41 + x) * 4 + uint64_t(k) + 7) % 256);
                }
            PanoDef& pano = doc->pano;
            ZLut& levels = pano.ColorHisto;
            ZLut& trf = pano.colorTrfs[0];
            for (int c = 0; c < 3; ++c)
            {
                for (int i = 0; i < levels.N; ++i)
                    levels.table[c][i] = float(Mix64(uint64_t(c * 100000 + i)) % 1000) / 999.0f;
                levels.lo[c] = 0.0f;
                levels.hi[c] = 1.0f;
                for (int i = 0; i < trf.N; ++i)
                    trf.table[c][i] = 1.2f * float(Mix64(uint64_t(c * 100000 + i + 50000)) % 1000) / 999.0f - 0.1f;
                // The ranges are -0.1 to 1.3, -0.05 to 1.2 and 0 to 1.1, so their widths of 1.4,
                // 1.25 and 1.1 differ for each component and none is a power of two.
                trf.lo[c] = -0.1f + 0.05f * float(c);
                trf.hi[c] = 1.3f - 0.1f * float(c);
            }
            settings.colorEqualize = equalize;
            piece.x1 = width - 1;
            ZImageCached map(width, 10, 32, 16);
            for (int y = 0; y < 10; ++y)
            {
                ZCachedLine row(map, y, true);
                float* cells = row.As<float>();
                for (int x = 0; x < width; ++x)
                {
                    // Scattered over the picture and past each of its edges.
                    const uint64_t h = Mix64(uint64_t(y * 1000 + x));
                    // Gives positions from -1.5 to just under 42.5 across and to 32.5 down. The
                    // row takes higher bits of the same hash, so it does not simply follow the
                    // column.
                    cells[2 * x] = (float(h % 44000) / 1000.0f - 1.5f) / 41.0f;
                    cells[2 * x + 1] = (float((h >> 20) % 34000) / 1000.0f - 1.5f) / 31.0f;
                }
            }
            for (int mode : {2, 3, 4})
            {
                SCOPED_TRACE(testing::Message() << InterpolationName(mode).toStdString() << ", width " << width
                                                << (equalize ? ", transform and levels" : ", levels"));
                settings.mode = mode;
                ZImageCached out(width, 10, 32, 8);
                piece.valid = true;
                ASSERT_TRUE(InterpolatePiece(pano, picture, piece, &out, nullptr, 0, 0, &map, true, settings));
                ZImageCached scratch(width, 10, 32, 8);
                const InterpolatorZic<uint8_t, uint8_t> step(pano, picture, piece, &scratch, nullptr, 0, 0, nullptr,
                                                             false, 1.0f / 255.0f, 255.0f, settings);
                int sampled = 0, belowOrAbove = 0;
                for (int y = 0; y < 10; ++y)
                {
                    ZCachedLine cells(map, y, false);
                    ZCachedLine row(out, y, false);
                    for (int x = 0; x < width; ++x)
                    {
                        const float sx = 41.0f * cells.As<float>()[2 * x], sy = 31.0f * cells.As<float>()[2 * x + 1];
                        float acc[4] = {0.0f, 0.0f, 0.0f, 1.0f};
                        int ix, iy;
                        const uint8_t* got = row.Data() + 4 * x;
                        if (!step.SampleWithKernel(acc, sx, sy, ix, iy))
                        {
                            ASSERT_EQ(got[3], 0) << x << ", " << y << " has no sample";
                            continue;
                        }
                        ++sampled;
                        // Counted before CorrectColor, which replaces the samples with table
                        // results. Afterwards the overshoot would no longer be visible.
                        for (int k = 0; k < 3; ++k)
                            belowOrAbove += acc[k] < 0.0f || acc[k] > 1.0f;
                        step.CorrectColor(acc);
                        // The byte is cut off and not rounded: 0.5 * 255 = 127.5 is stored as 127.
                        for (int k = 0; k < 3; ++k)
                            ASSERT_EQ(int(got[k]), int(acc[k] * 255.0f) & 0xFF) << x << ", " << y << " component " << k;
                        ASSERT_EQ(got[3], 255);
                    }
                }
                // About nine in ten of the scattered positions fall within reach of the picture,
                // so half is a cautious bound: 185 of 370 pixels at width 37.
                EXPECT_GE(sampled, width * 10 / 2);
                // The smoother kernel does not overshoot.
                if (width > 10 && mode != 4)
                {
                    EXPECT_GT(belowOrAbove, 0) << "no sample outside the tables' range";
                }
            }
        }
}

// The kernel step against the plain separable sum of Taps x Taps source pixels
// (weights of the mode, tap rows summed left to right, rows top to bottom, taps outside
// the picture read at its edge), bit for bit, for every kernel mode, source depth and
// component count, at positions all over a noisy picture and off its edges.
template <class S>
void CheckKernelSums(PanoDef& pano, int components, float inScale, float top)
{
    // The sample type sets the depth: 8, 16 or 32 bits. The components are written through a
    // pointer of the same type just below.
    ZImage picture(41, 31, components == 4 ? ZImage::RGBA : ZImage::RGB, int(8 * sizeof(S)), true);
    for (int y = 0; y < 31; ++y)
        for (int x = 0; x < 41; ++x)
        {
            S* p = reinterpret_cast<S*>(picture.Line(y)) + components * x;
            for (int c = 0; c < components; ++c)
            {
                const uint64_t h = Mix64(uint64_t((y * 41 + x) * 4 + c));
                // Alpha mostly opaque, so that both answers of the alpha rule occur.
                const double v = c == 3 ? (h % 8 == 0 ? 0.5 : 1.0) : double(h % 1000) / 999.0;
                // Float samples are stored as they are, integer ones are scaled to top and
                // rounded. Alpha 0.5 becomes 128 in a byte and lies far below the threshold, so
                // one such pixel with enough weight makes the sample fail.
                p[c] = std::is_same_v<S, float> ? S(v) : S(std::lround(v * top));
            }
        }
    RenderPiece piece;
    piece.x1 = piece.y1 = 9;
    piece.id_image = 0;
    ZImageCached scratch(10, 10, 32, 32);
    for (int mode = 1; mode < Interpolation_Count; ++mode)
    {
        SCOPED_TRACE(InterpolationName(mode).toStdString());
        WarpSettings settings;
        settings.mode = mode;
        const InterpolatorZic<S, float> step(pano, picture, piece, &scratch, nullptr, 0, 0, nullptr, false, inScale,
                                             1.0f, settings);
        const int taps = InterpolationTapCount(mode);
        for (int k = 0; k < 2000; ++k)
        {
            // Positions run from -0.99 to about 42. They stay above -1 on purpose: the whole part
            // of each negative one is then 0, so only the right and lower ends can put a position
            // out of reach.
            const float sx = float(Mix64(uint64_t(k) * 2) % 43000) / 1000.0f - 0.99f;
            const float sy = float(Mix64(uint64_t(k) * 2 + 1) % 33000) / 1000.0f - 0.99f;
            float acc[4] = {0.0f, 0.0f, 0.0f, 1.0f};
            int ix = 0, iy = 0;
            const bool sampled = step.SampleWithKernel(acc, sx, sy, ix, iy);
            if (!(sx < 41.0f && sy < 31.0f))
            {
                EXPECT_FALSE(sampled) << sx << ", " << sy;
                continue;
            }
            float wx[8], wy[8];
            // For a negative position the whole part is 0 and the fraction is negative, for
            // instance -0.4. The weights are computed from it as it is, so the reference has to
            // pass on the same number.
            InterpolationWeights(mode)(wx, sx - float(int(sx)));
            InterpolationWeights(mode)(wy, sy - float(int(sy)));
            float want[4] = {0.0f, 0.0f, 0.0f, 1.0f};
            float sums[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            for (int j = 0; j < taps; ++j)
            {
                // The taps surround the position: with four taps and a whole part of 5 they are
                // rows 4 to 7, with eight taps rows 2 to 9. Rows past an edge are replaced by the
                // edge row, as 0 and 30 bound the clamp.
                const int row = std::clamp(int(sy) - taps / 2 + 1 + j, 0, 30);
                float r[4] = {0.0f, 0.0f, 0.0f, 0.0f};
                for (int t = 0; t < taps; ++t)
                {
                    const int col = std::clamp(int(sx) - taps / 2 + 1 + t, 0, 40);
                    const S* p = reinterpret_cast<const S*>(picture.Line(row)) + components * col;
                    // The order of the additions and the use of float are part of what is tested.
                    // Summing in double or from the other end would change the last bits and fail
                    // the comparison.
                    for (int c = 0; c < components; ++c)
                        r[c] += wx[t] * float(p[c]);
                }
                for (int c = 0; c < components; ++c)
                    sums[c] += wy[j] * r[c];
            }
            // The scale is applied once to the finished sum. Scaling each source pixel first would
            // round differently. With three components want[3] keeps its 1.
            for (int c = 0; c < components; ++c)
                want[c] = sums[c] * inScale;
            // An interpolated alpha below 0.99 means no sample. With three components alpha stays
            // 1, so each position within reach has to give one.
            ASSERT_EQ(sampled, want[3] >= 0.99f) << sx << ", " << sy;
            // Compares bits rather than values, which also tells 0 from -0. The sums are checked
            // even where the alpha rule refused the sample.
            for (int c = 0; c < components; ++c)
                ASSERT_EQ(std::memcmp(&acc[c], &want[c], sizeof(float)), 0)
                    << "at " << sx << ", " << sy << " component " << c << ": " << acc[c] << " vs " << want[c];
        }
    }
}

TEST_F(PixelRules, KernelStepsAreTheSeparableSumsBitForBit)
{
    // Only the document made here is used. CheckKernelSums builds its own pictures, because it
    // needs other depths and component counts.
    Make(-1);
    for (int components : {3, 4})
    {
        SCOPED_TRACE(components);
        CheckKernelSums<uint8_t>(doc->pano, components, 1.0f / 255.0f, 255.0f);
        CheckKernelSums<uint16_t>(doc->pano, components, 1.0f / 65535.0f, 65535.0f);
        CheckKernelSums<float>(doc->pano, components, 1.0f, 1.0f);
    }
}

TEST_F(PixelRules, AlphaOfTheSourceDecides)
{
    float acc[4];
    int ix, iy;
    Make(251); // 0.984
    {
        auto k = Interp(2);
        acc[3] = 1;
        // The weights sum to 1, so a constant alpha comes out unchanged at any position: 251 / 255
        // = 0.984 is below the 0.99 the kernels ask for, and 254 / 255 = 0.996 is above it.
        EXPECT_FALSE(k.SampleWithKernel(acc, 10.3f, 10.6f, ix, iy));
    }
    Make(254); // 0.996
    {
        auto k = Interp(2);
        EXPECT_TRUE(k.SampleWithKernel(acc, 10.3f, 10.6f, ix, iy));
    }
    // Nearest sampling takes any alpha; a half-transparent pixel is written as zero.
    Make(128);
    ZImageCached weights(10, 10, 2, 8);
    doc->pano.render_fileDepth = 8;
    // Ten columns and ten rows around the middle of the 360 x 180 panorama, where the camera at
    // yaw 0 looks. The piece from Make lies in the far corner and would write nothing.
    piece.x0 = 175;
    piece.x1 = 184;
    piece.y0 = 85;
    piece.y1 = 94;
    settings.mode = 0;
    // The answer is true although all the pixels come out as zero: the samples were found, and the
    // alpha rule is applied when they are stored.
    EXPECT_TRUE(InterpolatePiece(doc->pano, picture, piece, target.get(), &weights, 0, 0, nullptr, false, settings));
    ZCachedLine row(*target, 5, false), w(weights, 5, false);
    for (int x = 0; x < 10; ++x)
    {
        EXPECT_EQ(row.Data()[4 * x + 0], 0);
        EXPECT_EQ(row.Data()[4 * x + 3], 0);
        EXPECT_EQ(w.Data()[x], 0);
    }
}

TEST_F(PixelRules, DiamondWeights)
{
    Make(-1, 0, true);
    auto k = Interp(2);
    float acc[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    // The centre of 41 x 31 pixels is 20, 15. The weight falls from 255 there to 1 at the edge and
    // not to 0, so a written edge pixel still counts when it is the only one.
    EXPECT_EQ(k.PixelWeight(acc, 20, 15), 255) << "the centre";
    EXPECT_EQ(k.PixelWeight(acc, 0, 15), 1) << "the first column";
    EXPECT_EQ(k.PixelWeight(acc, 20, 30), 1) << "the last row";
    EXPECT_LT(k.PixelWeight(acc, 10, 7), 255);
    Make(-1, 0, false);
    // Without the setting each opaque pixel weighs the same, even in the corner.
    EXPECT_EQ(Interp(2).PixelWeight(acc, 0, 0), 255);
}

TEST_F(PixelRules, UnsupportedDepthsAndEmptyPieces)
{
    Make(-1);
    // The output depth is read from the document, and a depth without a warp gives false instead
    // of an exception.
    doc->pano.render_fileDepth = 12;
    EXPECT_FALSE(InterpolatePiece(doc->pano, picture, piece, target.get(), nullptr, 0, 0, nullptr, false, settings));
    doc->pano.render_fileDepth = 8;
    piece.id_image = 1;
    EXPECT_FALSE(InterpolatePiece(doc->pano, picture, piece, target.get(), nullptr, 0, 0, nullptr, false, settings))
        << "a picture the document does not have";
    piece.id_image = 0;
    piece.valid = true;
    // The last row lies before the first, so the piece holds no row at all. Valid is set
    // beforehand so that the check below can see it being cleared.
    piece.y1 = piece.y0 - 1;
    EXPECT_FALSE(InterpolatePiece(doc->pano, picture, piece, target.get(), nullptr, 0, 0, nullptr, false, settings));
    EXPECT_FALSE(piece.valid) << "a piece that got no pixel is invalid";
    // A piece behind the camera writes nothing.
    piece.valid = true;
    // Columns 0 to 9 are longitudes close to -180 degrees, and rows 85 to 94 lie around the
    // horizon. The camera looks the other way, so the piece has pixels but no source for them.
    piece.x0 = 0;
    piece.x1 = 9;
    piece.y0 = 85;
    piece.y1 = 94;
    EXPECT_FALSE(InterpolatePiece(doc->pano, picture, piece, target.get(), nullptr, 0, 0, nullptr, false, settings));
    EXPECT_FALSE(piece.valid);
}
// Float pictures: truncating stores, the 0.9 alpha threshold, the luminance weight's
// clamp and the fisheye circle.
using Px = std::array<double, 4>;

class FloatPixelRules : public WarpFixture
{
protected:
    // All pixels of the picture are alike, so the outcome depends on the value, the alpha and the
    // settings but not on where a pixel lands. The piece is four pixels square around the view's
    // centre.
    void Make(Lens lens, float r, float alpha)
    {
        rig = std::make_unique<Rig>(std::vector<CameraSpec>{Cam(lens, 41, 41, lens == Lens::Fisheye ? 180 : 60, 0, 0)});
        doc = rig->Document(360, 180);
        picture.Create(41, 41, ZImage::RGBA, 32, true);
        for (int y = 0; y < 41; ++y)
            for (int x = 0; x < 41; ++x)
            {
                float* p = reinterpret_cast<float*>(picture.Line(y)) + 4 * x;
                p[0] = r;
                p[1] = 0.5f;
                p[2] = 0.25f;
                p[3] = alpha;
            }
        piece.x0 = 178;
        piece.x1 = 181;
        piece.y0 = 88;
        piece.y1 = 91;
        piece.id_image = 0;
        target = std::make_unique<ZImageCached>(4, 4, 32, 8);
        weights = std::make_unique<ZImageCached>(4, 4, 2, 8);
    }
    // Warps the piece and returns pixel 1, 1 of the target, whose components are 4 to 7 of row 1.
    // The target is made anew at the wanted depth. The weights are shared, so WeightByte speaks of
    // the latest call.
    Px Written(int outBits, WarpSettings settings)
    {
        doc->pano.render_fileDepth = outBits;
        target = std::make_unique<ZImageCached>(4, 4, 32, outBits);
        EXPECT_TRUE(InterpolatePiece(doc->pano, picture, piece, target.get(), weights.get(), 0, 0, nullptr, false,
                                     settings));
        ZCachedLine row(*target, 1, false);
        Px p;
        for (int c = 0; c < 4; ++c)
            p[size_t(c)] = Sample(*target, row.Data(), 4 + c);
        return p;
    }
    int WeightByte()
    {
        ZCachedLine row(*weights, 1, false);
        return row.Data()[1];
    }
    std::unique_ptr<Rig> rig;
    std::unique_ptr<SyntheticRig::RigDocument> doc;
    ZImage picture;
    RenderPiece piece;
    std::unique_ptr<ZImageCached> target, weights;
};

TEST_F(FloatPixelRules, TruncatingStoresAndAlphaThreshold)
{
    WarpSettings nearest;
    nearest.mode = 0;
    Make(Lens::Rectilinear, 0.999f, 1.0f);
    // The products 254.745, 127.5 and 63.75 are cut to 254, 127 and 63. Rounding would give 255,
    // 128 and 64.
    EXPECT_EQ(Written(8, nearest), (Px{254, 127, 63, 255}));
    Make(Lens::Rectilinear, 1.0f, 1.0f);
    EXPECT_EQ(Written(8, nearest)[0], 255);
    EXPECT_EQ(WeightByte(), 255);
    Make(Lens::Rectilinear, 0.5f, 0.9f);
    // An alpha at the threshold is refused and the whole pixel becomes zero, including its weight,
    // so it takes no part in a later blend.
    EXPECT_EQ(Written(16, nearest), (Px{0, 0, 0, 0})) << "alpha 0.9 is not above 0.9";
    EXPECT_EQ(WeightByte(), 0);
    // High values pass into float output, unless the luminance weight clamped them.
    Make(Lens::Rectilinear, 3.0f, 1.0f);
    EXPECT_EQ(Written(32, nearest)[0], 3.0);
    WarpSettings profile = nearest;
    profile.profileWeight = true;
    // The weight's clamp works on the sample itself, so the stored colour changes along with it:
    // 3.0 becomes 1.0 once the profile weight is switched on.
    EXPECT_EQ(Written(32, profile)[0], 1.0);
    EXPECT_EQ(WeightByte(), 255) << "a disabled profile weighs 1";
}

TEST_F(FloatPixelRules, EightBitStoresTruncateClampedSamplesAndKeepTheAlphaRule)
{
    struct Case
    {
        float red, alpha;
        Px expected;
    };
    // The green and blue samples are 0.5 and 0.25 everywhere: 127.5 and 63.75 truncated.
    const Case cases[] = {
        {0.0f, 1.0f, {0, 127, 63, 255}},
        {0.5f, 1.0f, {127, 127, 63, 255}},
        {0.999f, 1.0f, {254, 127, 63, 255}},
        {1.0f, 1.0f, {255, 127, 63, 255}},
        {3.0f, 1.0f, {255, 127, 63, 255}}, // clamped, not wrapped around
        {-2.0f, 1.0f, {0, 127, 63, 255}},
        {0.5f, 0.9f, {0, 0, 0, 0}},
        {0.5f, 0.0f, {0, 0, 0, 0}},
    };
    WarpSettings nearest;
    nearest.mode = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "red " << c.red << ", alpha " << c.alpha);
        // The picture is rebuilt for each case, so red and alpha are the only things that vary.
        Make(Lens::Rectilinear, c.red, c.alpha);
        EXPECT_EQ(Written(8, nearest), c.expected);
    }
}

TEST_F(FloatPixelRules, FisheyeCircleWeights)
{
    Make(Lens::Fisheye, 0.5f, 1.0f);
    WarpSettings s;
    s.diamondWeight = true;
    doc->pano.render_fileDepth = 8;
    InterpolatorZic<float, uint8_t> diamond(doc->pano, picture, piece, target.get(), weights.get(), 0, 0, nullptr,
                                            false, 1.0f, 255.0f, s);
    float acc[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    EXPECT_EQ(diamond.WeightKind(), (InterpolatorZic<float, uint8_t>::Weight::DiamondCircle));
    EXPECT_EQ(diamond.PixelWeight(acc, 20, 20), 255);
    // The pixel lies 19 * 1.41 = 26.9 from the centre, while the picture is only about 20 from
    // centre to edge. On its own the diamond weight still gives 1 there.
    EXPECT_EQ(diamond.PixelWeight(acc, 1, 1), 1) << "outside the circle";
    s.profileWeight = true;
    InterpolatorZic<float, uint8_t> both(doc->pano, picture, piece, target.get(), weights.get(), 0, 0, nullptr,
                                         false, 1.0f, 255.0f, s);
    // With the profile weight switched on as well, the same pixel outside the circle weighs 0
    // rather than 1.
    EXPECT_EQ(both.PixelWeight(acc, 1, 1), 0);
    float hot[4] = {3.0f, -1.0f, 0.5f, 1.0f};
    // PixelWeight is called here for what it does to its argument: with the profile weight it
    // clamps the colour in place to 0..1, so 3 becomes 1 and -1 becomes 0.
    both.PixelWeight(hot, 20, 20);
    EXPECT_EQ(hot[0], 1.0f);
    EXPECT_EQ(hot[1], 0.0f);
}

// Rows whose targets cannot be had fail; the first failure comes back once and no
// row of the targets stays held.
TEST_F(FloatPixelRules, FailedRowsReleaseTheirRows)
{
    // A tiny pool, set up before Make creates its images. The two fillers below each hold a line
    // in it, which leaves too little room for the target and weight rows of two threads.
    ZPoolMemManager::instance()->Init(3, 1, 1);
    ToolkitModule::threadCount = 2;
    Make(Lens::Rectilinear, 0.5f, 1.0f);
    doc->pano.render_fileDepth = 8;
    ZImageCached filler(8, 8, 32, 8);
    filler.GetLineRead(0);
    ZImageCached filler2(8, 8, 32, 8);
    filler2.GetLineRead(0);
    try
    {
        // The failure arises in the threads of the row loop but has to reach the caller as an
        // exception. Arriving at the next line means that it was lost.
        InterpolatePiece(doc->pano, picture, piece, target.get(), weights.get(), 0, 0, nullptr, false, WarpSettings{});
        ADD_FAILURE() << "no failure";
    }
    catch (const ZException& e)
    {
        EXPECT_TRUE(e.Message().startsWith("No more block freeable")) << e.Message().toStdString();
    }
    // The fillers let go of their lines before the blocks are examined, or their own holds would
    // be taken for rows the warp left behind.
    filler.ReleaseLine(0);
    filler2.ReleaseLine(0);
    ZPoolMemManager* pool = ZPoolMemManager::instance();
    // A state above 0 would mean that a line in the block is still held. Such a block could not be
    // freed, and each failed warp would shrink the pool further.
    for (int i = 0; i < pool->BlockCount(); ++i)
        EXPECT_LE(pool->Block(i)->state.load(), 0) << "block " << i;
    target.reset();
    weights.reset();
}

// Replayed cells: both negative skip the pixel, one negative goes to the sampler.
TEST_F(FloatPixelRules, ReplayedCells)
{
    Make(Lens::Rectilinear, 0.5f, 1.0f);
    doc->pano.render_fileDepth = 8;
    ZImageCached map(4, 4, 32, 16);
    {
        ZCachedLine row(map, 1, true);
        float* cells = row.As<float>();
        // Written as positions divided by the picture's size of 41: both just outside, one
        // negative with a valid row, both far outside, and the centre. At -0.5 the whole part is
        // 0, so the bilinear step still finds pixels.
        const float cases[4][2] = {{-1.0f / 41, -1.0f / 41}, {-0.5f / 41, 10.0f / 41}, {-10000.0f / 41, -10000.0f / 41},
                                   {20.0f / 41, 20.0f / 41}};
        for (int x = 0; x < 4; ++x)
        {
            cells[2 * x] = cases[x][0];
            cells[2 * x + 1] = cases[x][1];
        }
    }
    WarpSettings bilinear;
    bilinear.mode = 1;
    piece.valid = true;
    EXPECT_TRUE(InterpolatePiece(doc->pano, picture, piece, target.get(), nullptr, 0, 0, &map, true, bilinear));
    ZCachedLine row(*target, 1, false);
    EXPECT_EQ(row.Data()[3], 0) << "no source";
    // The alphas of the four pixels are bytes 3, 7, 11 and 15. Testing for one negative half
    // instead of two would lose this pixel at the picture's left edge.
    EXPECT_EQ(row.Data()[7], 255) << "one negative value is left to the sampler";
    EXPECT_EQ(row.Data()[11], 0) << "not seen";
    EXPECT_EQ(row.Data()[15], 255);
    EXPECT_EQ(row.Data()[12], 127);
}

// Positions that are not numbers or lie far outside any picture (a replayed map is
// only data) give no pixel in any mode, and never reach an integer conversion.
TEST_F(FloatPixelRules, NonFinitePositionsGiveNoPixel)
{
    Make(Lens::Rectilinear, 0.5f, 1.0f);
    doc->pano.render_fileDepth = 8;
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // A cell is multiplied by 41, so 1e30 stays finite but lies far beyond the range of an int, as
    // does 3e9, since an int ends near 2.1e9. The other half is mostly 0.5, the middle of the
    // picture, so the bad half alone must reject the pixel.
    const float cases[][2] = {{nan, 0.5f}, {0.5f, nan}, {inf, 0.5f}, {0.5f, -inf}, {1e30f, 0.5f}, {0.5f, -1e30f},
                              {3e9f, 3e9f}, {-3e9f, 0.5f}};
    for (int mode = 0; mode < Interpolation_Count; ++mode)
        for (const auto& c : cases)
        {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " cell " << c[0] << ", " << c[1]);
            // Rows wide enough for the replayed cells' tests eight at a time and the rest.
            ZImageCached map(12, 4, 32, 16);
            for (int y = 0; y < 4; ++y)
            {
                ZCachedLine row(map, y, true);
                float* cells = row.As<float>();
                for (int x = 0; x < 12; ++x)
                {
                    cells[2 * x] = c[0];
                    cells[2 * x + 1] = c[1];
                }
            }
            target = std::make_unique<ZImageCached>(12, 4, 32, 8);
            // The range, the target and the map are all twelve wide. Make's piece is only four
            // wide, too short for a group of eight.
            piece.x1 = piece.x0 + 11;
            WarpSettings settings;
            settings.mode = mode;
            // The warp clears valid when it writes nothing, so it has to be set again on each pass
            // for the check after the call to mean anything.
            piece.valid = true;
            EXPECT_FALSE(InterpolatePiece(doc->pano, picture, piece, target.get(), nullptr, 0, 0, &map, true, settings));
            EXPECT_FALSE(piece.valid);
        }
}
} // namespace
