// Rendering synthetic rigs end to end: a document of pictures on disk rendered to
// picture files (or a target image) and compared with the truth panorama; the
// render's controls (abort, pause) from other threads; failures that must end the
// render cleanly with result 2; the warp cache across frames.
#include "support/SyntheticRig.h"

#include "DAzido/TempFileManager.h"
#include "DAzido/ToolkitModule.h"
#include "DAzido/ZPoolMemManager.h"
#include "kernel/render/ImagePieces.h"
#include "kernel/render/RenderFinalZic.h"
#include "kernel/render/WarpCache.h"
#include "TestSupport.h"
#include "ZImage/ImageModule.h"
#include "ZImage/cache/ZImageCached.h"
#include "ZImage/gfl/ZGfl.h"
#include "ZImage/ImageMetadata.h"
#include "ZMath/CMatrix.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <iostream>
#include <thread>

namespace
{
using SyntheticRig::CameraSpec;
using SyntheticRig::Lens;
using SyntheticRig::Rig;

using Px = std::array<double, 4>;

constexpr int kW = 720;
constexpr int kH = 360;

class RenderFinal : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ImageModule::Init(nullptr); }
    static void TearDownTestSuite() { ImageModule::Shutdown(); }

    void SetUp() override
    {
        ZPoolMemManager::instance()->Init(PoolMB(), 1, BlockMB());
        m_folders = TempFileManager::instance()->Folders();
        TempFileManager::instance()->SetFolders({m_spill.Path()});
        m_threads = ToolkitModule::threadCount;
        ToolkitModule::threadCount = 4;
    }
    void TearDown() override
    {
        TempFileManager::instance()->SetFolders(m_folders);
        ToolkitModule::threadCount = m_threads;
    }
    virtual int PoolMB() const { return 128; }
    virtual int BlockMB() const { return 4; }

    // Four rectilinear cameras round the horizon, overlapping by about ten degrees.
    static Rig MakeRig() { return Rig(Rig::Ring(4, Lens::Rectilinear, 320, 240, 100.0), SyntheticRig::Sphere(1.5, 7)); }

    // The rig's pictures on disk (float pictures when bits is 32) and its document,
    // rendering into the scratch folder as "pano".
    // The pictures go to `folder` when given: the picture store knows a path by its first
    // definition, so another rig's pictures need paths of their own.
    std::unique_ptr<SyntheticRig::RigDocument> MakeDocument(const Rig& rig, int bits = 8,
                                                            const QString& folder = QString())
    {
        const QStringList paths =
            rig.WritePictures(folder.isEmpty() ? m_files.Path() : folder, QStringLiteral("tif"), bits);
        auto doc = rig.Document(kW, kH, paths);
        PanoDef& pano = doc->pano;
        for (auto& p : doc->pictures)
            p->bitsPerComponent = bits;
        BlendedLayerDef layer;
        layer.name = QStringLiteral("layer");
        for (int i = 0; i < rig.Count(); ++i)
            layer.entries.append(ImageLayerRecord(i, 1, 1, 1));
        pano.BlendedLayers = {layer};
        pano.render_folderTpl = m_out.Path();
        pano.render_filenameTpl = QStringLiteral("pano");
        pano.render_fileType = QStringLiteral("tiff");
        pano.render_fileDepth = bits;
        pano.render_graphcut = false;
        pano.render_blendAlgo = 1;
        pano.render_interpolation = 2;
        return doc;
    }

    static Px At(ZImageCached& img, int x, int y)
    {
        ZCachedLine row(img, y, false);
        Px p{};
        for (int c = 0; c < 4; ++c)
            p[size_t(c)] = Sample(row.Data(), img.BitsPerComponent(), 4 * x + c);
        return p;
    }
    static double Full(int bits) { return bits == 8 ? 255.0 : bits == 16 ? 65535.0 : 1.0; }
    static double Sample(const uint8_t* row, int bits, int i)
    {
        if (bits == 8)
            return row[i];
        if (bits == 16)
            return reinterpret_cast<const uint16_t*>(row)[i];
        return reinterpret_cast<const float*>(row)[i];
    }

    struct Score
    {
        double psnr = 0.0;
        long covered = 0;
    };

    // PSNR of the covered pixels against the truth: alpha full, or for a picture
    // without alpha the pixels that `inner` marks.
    static Score Compare(const ZImage& out, const ZImage& truth, const std::vector<bool>* inner = nullptr)
    {
        const int bits = out.BitsPerComponent(), comps = out.Components();
        const double full = Full(bits);
        double se = 0.0;
        long n = 0;
        Score s;
        for (int y = 0; y < out.Height(); ++y)
        {
            const uint8_t* row = out.Line(y);
            const float* t = reinterpret_cast<const float*>(truth.Line(y));
            for (int x = 0; x < out.Width(); ++x)
            {
                if (inner ? !(*inner)[size_t(y) * size_t(out.Width()) + size_t(x)]
                          : comps == 4 && Sample(row, bits, 4 * x + 3) != full)
                    continue;
                ++s.covered;
                for (int c = 0; c < 3; ++c)
                {
                    const double d = Sample(row, bits, comps * x + c) / full - t[3 * x + c];
                    se += d * d;
                    ++n;
                }
            }
        }
        s.psnr = n ? 10.0 * std::log10(1.0 / (se / double(n))) : 0.0;
        return s;
    }
    // Pixels of a rendered RGBA panorama whose neighbours within r pixels are all covered.
    static std::vector<bool> Inner(ZImageCached& rendered, int r)
    {
        ZImage img;
        rendered.GetZone(0, 0, rendered.Width(), rendered.Height(), &img);
        const int W = img.Width(), H = img.Height();
        std::vector<bool> inner(size_t(W) * size_t(H), false);
        for (int y = r; y < H - r; ++y)
            for (int x = r; x < W - r; ++x)
            {
                bool all = true;
                for (int j = -r; j <= r && all; ++j)
                    for (int i = -r; i <= r && all; ++i)
                        all = img.Line(y + j)[4 * (x + i) + 3] == 255;
                inner[size_t(y) * size_t(W) + size_t(x)] = all;
            }
        return inner;
    }
    static Score Compare(ZImageCached& out, const ZImage& truth)
    {
        ZImage copy;
        out.GetZone(0, 0, out.Width(), out.Height(), &copy);
        return Compare(copy, truth);
    }

    static void ExpectNothingHeld()
    {
        ZPoolMemManager* pool = ZPoolMemManager::instance();
        for (int i = 0; i < pool->BlockCount(); ++i)
            EXPECT_LE(pool->Block(i)->state.load(), 0) << "block " << i << " still held";
    }

    // Runs a render on another thread.
    static std::future<int> Start(RenderFinalZic& r, PanoDef& pano, ZImageCached* target)
    {
        return std::async(std::launch::async, [&r, &pano, target] { return r.Render(pano, target); });
    }

    QStringList Errors(RenderFinalZic& r)
    {
        QStringList* list = &m_errors;
        QObject::connect(r.Connector(), &ZMessageConnector::errorMessage, [list](const QString& e) { list->append(e); });
        return {};
    }

    ScratchDir m_spill;
    ScratchDir m_files;
    ScratchDir m_out;
    QStringList m_folders;
    QStringList m_errors;
    int m_threads = 1;
};

// ---------------------------------------------------------------------------
// End to end

struct FormatCase
{
    const char* name;
    const char* type;
    const char* extension;
    int bits;
    int blend;
    double minPsnr;
    bool cut = false;
    bool antighost = false;
    int split = 1;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class RenderFormats : public RenderFinal, public ::testing::WithParamInterface<FormatCase>
{
};

// The panorama file read back is the truth wherever a camera saw it.
TEST_P(RenderFormats, FileMatchesTheTruth)
{
    const FormatCase& c = GetParam();
    const Rig rig = MakeRig();
    auto doc = MakeDocument(rig, c.bits == 32 ? 32 : 8);
    PanoDef& pano = doc->pano;
    pano.render_fileType = QString::fromLatin1(c.type);
    pano.render_fileDepth = c.bits;
    pano.render_blendAlgo = c.blend;
    pano.render_graphcut = c.cut;
    pano.render_bracketed_ghost = c.antighost;
    pano.render_graphcut_split_max = c.split;
    RenderFinalZic renderer(true);
    Errors(renderer);
    ASSERT_EQ(renderer.Render(pano, nullptr), 0) << m_errors.join(QStringLiteral("|")).toStdString();
    EXPECT_TRUE(m_errors.isEmpty());
    const QString path = m_out.File(QStringLiteral("pano.") + QString::fromLatin1(c.extension));
    EXPECT_EQ(pano.render_filename, path);
    ASSERT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    ZImage read;
    read.ID_Read(path, true);
    ASSERT_EQ(read.Width(), kW);
    ASSERT_EQ(read.Height(), kH);
    ZImage truth;
    rig.TruthPanorama(kW, kH, truth, 32);
    std::vector<bool> inner;
    if (read.Components() != 4)
    {
        ZImageCached rendered(kW, kH, 32, 8);
        pano.render_fileDepth = 8;
        RenderFinalZic covering;
        ASSERT_EQ(covering.Render(pano, &rendered), 0);
        inner = Inner(rendered, 3);
    }
    const Score s = Compare(read, truth, inner.empty() ? nullptr : &inner);
    std::cout << "PSNR against the truth, " << c.name << ": " << s.psnr << " dB over " << s.covered << " pixels\n";
    EXPECT_GT(s.psnr, c.minPsnr);
    // The cameras see the band of latitudes within about 40 degrees of the horizon.
    EXPECT_GT(s.covered, long(kW) * kH * 4 / 10);
    ExpectNothingHeld();
    // The timing report went into the caller's statistics.
    EXPECT_GT(pano.renderTimes[0], 0);
}

const FormatCase kFormats[] = {
    {"tiff_linear", "tiff", "tif", 8, 1, 32.0},
    {"tiff_multiband", "tiff", "tif", 8, 2, 30.0},
    {"tiff16_multiband", "tiff", "tif", 16, 2, 30.0},
    {"png_linear", "png", "png", 8, 1, 32.0},
    {"jpeg_linear", "jpeg", "jpg", 8, 1, 24.0},
    {"exr_float_multiband", "exr", "exr", 32, 2, 30.0},
    {"tiff_linear_seams", "tiff", "tif", 8, 1, 32.0, true},
    {"tiff_multiband_seams", "tiff", "tif", 8, 2, 30.0, true},
    {"exr_float_multiband_seams", "exr", "exr", 32, 2, 30.0, true},
    {"tiff_multiband_seams_antighost", "tiff", "tif", 8, 2, 30.0, true, true},
    {"tiff_linear_split_seams", "tiff", "tif", 8, 1, 32.0, true, false, 4},
};

INSTANTIATE_TEST_SUITE_P(Formats, RenderFormats, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

// A target image receives the panorama and no file is written, whatever the
// definition asks for.
TEST_F(RenderFinal, TargetImageGetsThePanoramaAndNoFile)
{
    const Rig rig = MakeRig();
    auto doc = MakeDocument(rig);
    PanoDef& pano = doc->pano;
    pano.render_outputPictures = true;
    pano.render_outputLayers = 1;
    pano.render_embedAll = true;
    ZImageCached target(kW, kH, 32, 8);
    RenderFinalZic renderer;
    int closes = 0;
    QObject::connect(&renderer, &RenderFinalZic::ProgressClose, [&] { ++closes; });
    ASSERT_EQ(renderer.Render(pano, &target), 0);
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(QDir(m_out.Path()).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
    ZImage truth;
    rig.TruthPanorama(kW, kH, truth, 32);
    EXPECT_GT(Compare(target, truth).psnr, 32.0);
    // Each picture's extent is the box of its pieces in the output, first and last
    // column and row included: the pictures across the seam end exactly at the
    // right edge and span the whole width.
    ASSERT_EQ(renderer.Extents().size(), size_t(rig.Count()));
    int fullWidth = 0;
    for (int i = 0; i < rig.Count(); ++i)
    {
        ImagePieces found;
        ComputeImagePieces(found, pano.cameras[size_t(i)], *pano.images[size_t(i)], pano);
        int x0 = kW, y0 = kH, x1 = -1, y1 = -1;
        for (const RenderPiece& piece : ClipImagePieces(found, 0, kW - 1, 0, kH - 1).pieces)
            if (piece.valid)
            {
                x0 = std::min(x0, piece.x0);
                y0 = std::min(y0, piece.y0);
                x1 = std::max(x1, piece.x1);
                y1 = std::max(y1, piece.y1);
            }
        const RenderFinalZic::PictureExtent& e = renderer.Extents()[size_t(i)];
        EXPECT_EQ(e.offsetX, x0) << i;
        EXPECT_EQ(e.offsetY, y0) << i;
        EXPECT_EQ(e.width, x1 - x0 + 1) << i;
        EXPECT_EQ(e.height, y1 - y0 + 1) << i;
        fullWidth += e.width == kW;
    }
    EXPECT_GT(fullWidth, 0);
    // Timing off: the statistics stay as they were.
    EXPECT_EQ(pano.renderTimes[0], 0);
    ExpectNothingHeld();
}

// Pictures and the panorama as layers of one file: a full-size placeholder, one
// layer per picture (the first full-size, the others at their place), the panorama
// last, with the pixels of the same panorama rendered flat.
struct LayeredCase
{
    const char* type;
    const char* extension;
    int firstLayer;  // a Photoshop reader counts the merged picture before the layers
};

void PrintTo(const LayeredCase& c, std::ostream* os) { *os << c.type; }

class RenderLayered : public RenderFinal, public ::testing::WithParamInterface<LayeredCase>
{
protected:
    struct BitmapFree
    {
        void operator()(GflBitmap* b) const { gflFreeBitmap(b); }
    };
    using Bitmap = std::unique_ptr<GflBitmap, BitmapFree>;

    static Bitmap LoadPage(const QString& path, int page)
    {
        GflLoadParams lp;
        gflGetDefaultLoadParams(&lp);
        lp.Flags |= GFL_LOAD_ORIGINAL_DEPTH;
        lp.ImageWanted = page;
        GflBitmap* raw = nullptr;
        const GflError e = gflLoadBitmapUTF8(QFile::encodeName(path).constData(), &raw, &lp, nullptr);
        EXPECT_EQ(e, GFL_NO_ERROR) << "page " << page;
        return Bitmap(e == GFL_NO_ERROR ? raw : nullptr);
    }
};

TEST_P(RenderLayered, FileHoldsEveryOutput)
{
    const LayeredCase& c = GetParam();
    const Rig rig = MakeRig();
    auto doc = MakeDocument(rig);
    PanoDef& pano = doc->pano;

    // The same panorama as a flat file first.
    pano.render_filenameTpl = QStringLiteral("flat");
    {
        RenderFinalZic flat;
        ASSERT_EQ(flat.Render(pano, nullptr), 0);
    }
    const QString flatPath = pano.render_filename;
    Bitmap flat = LoadPage(flatPath, 0);
    ASSERT_TRUE(flat);
    ASSERT_TRUE(QFile::remove(flatPath));

    pano.render_filenameTpl = QStringLiteral("pano");
    pano.render_embedAll = true;
    pano.render_outputPictures = true;
    pano.render_fileType = QString::fromLatin1(c.type);
    const QString path = m_out.File(QStringLiteral("all.") + QString::fromLatin1(c.extension));
    pano.render_filename = path;
    RenderFinalZic renderer;
    Errors(renderer);
    ASSERT_EQ(renderer.Render(pano, nullptr), 0) << m_errors.join(QStringLiteral("|")).toStdString();
    EXPECT_TRUE(m_errors.isEmpty());
    ASSERT_TRUE(QFileInfo::exists(path));
    // Only the layered file was written.
    EXPECT_EQ(QDir(m_out.Path()).entryList(QDir::Files).size(), 1);

    const int layers = 1 + rig.Count() + 1;
    GflFileInformation info{};
    ASSERT_EQ(gflGetFileInformationUTF8(QFile::encodeName(path).constData(), -1, &info), GFL_NO_ERROR);
    EXPECT_EQ(info.NumberOfImages, c.firstLayer + layers);
    EXPECT_EQ(info.Width, kW);
    gflFreeFileInformation(&info);

    QStringList names;
    for (int i = 0; i < layers; ++i)
    {
        SCOPED_TRACE(i);
        Bitmap page = LoadPage(path, c.firstLayer + i);
        ASSERT_TRUE(page);
        ASSERT_TRUE(page->Name);
        names.append(QString::fromUtf8(page->Name));
        EXPECT_EQ(page->Type, flat->Type);
        EXPECT_EQ(page->BitsPerComponent, flat->BitsPerComponent);
        // Placeholder, first picture and panorama cover the whole output.
        if (i <= 1 || i == layers - 1)
        {
            EXPECT_EQ(page->Width, kW);
            EXPECT_EQ(page->Height, kH);
            EXPECT_EQ(page->XOffset, 0);
            EXPECT_EQ(page->YOffset, 0);
        }
        else
        {
            EXPECT_GT(page->Width, 0);
            EXPECT_LE(page->XOffset + page->Width, kW);
            EXPECT_LE(page->YOffset + page->Height, kH);
        }
        if (i != layers - 1)
            continue;
        ASSERT_EQ(page->BytesPerPixel, flat->BytesPerPixel);
        long differ = 0;
        for (int y = 0; y < kH; ++y)
            differ += std::memcmp(page->Data + size_t(y) * page->BytesPerLine,
                                  flat->Data + size_t(y) * flat->BytesPerLine, size_t(kW) * page->BytesPerPixel) != 0;
        EXPECT_EQ(differ, 0) << "rows of the panorama layer unlike the flat render";
    }
    EXPECT_EQ(names.front(), QStringLiteral("__PLACEHOLDER_FOR_THE_LATEST_LAYER__"));
    EXPECT_EQ(names.back(), QStringLiteral("pano"));
    for (int g = 0; g < rig.Count(); ++g)
        EXPECT_EQ(names[1 + g], pano.ExpandRenderFilename(-1, g, pano.render_overwrite, false, false));
}

const LayeredCase kLayered[] = {{"psd", "psd", 1}, {"tiff", "tif", 0}};

INSTANTIATE_TEST_SUITE_P(Formats, RenderLayered, ::testing::ValuesIn(kLayered),
                         [](const auto& info) { return std::string(info.param.type); });

// The warped pictures as files of their own, saved by the writer thread before the
// render returns.
TEST_F(RenderFinal, WarpedPicturesWrittenBeforeTheRenderReturns)
{
    const Rig rig = MakeRig();
    auto doc = MakeDocument(rig);
    PanoDef& pano = doc->pano;
    pano.render_outputPictures = true;
    pano.render_outputPanorama = false;
    RenderFinalZic renderer;
    ASSERT_EQ(renderer.Render(pano, nullptr), 0);
    for (int i = 0; i < rig.Count(); ++i)
    {
        const QString path = m_out.File(QStringLiteral("pano_cam%1.tif").arg(i));
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString() << " in "
                                             << QDir(m_out.Path()).entryList().join(' ').toStdString();
    }
}

// ---------------------------------------------------------------------------
// Controls from other threads

TEST_F(RenderFinal, AbortFromAnotherThreadEndsWithOne)
{
    const Rig rig = MakeRig();
    auto doc = MakeDocument(rig);
    RenderFinalZic renderer;
    // The first progress step of the warping asks another thread to abort, and waits
    // for it, so the abort lands inside the render.
    std::atomic<bool> asked{false};
    QObject::connect(&renderer, &RenderFinalZic::ProgressStep, [&] {
        if (!asked.exchange(true))
            std::thread([&] { renderer.Abort(); }).join();
    });
    EXPECT_EQ(renderer.Render(doc->pano, nullptr), 1);
    EXPECT_FALSE(QFileInfo::exists(m_out.File(QStringLiteral("pano.tif"))));
    ExpectNothingHeld();
    // An abort between renders does not reach the next one.
    renderer.Abort();
    QObject::disconnect(&renderer, &RenderFinalZic::ProgressStep, nullptr, nullptr);
    EXPECT_EQ(renderer.Render(doc->pano, nullptr), 0);
    EXPECT_TRUE(QFileInfo::exists(m_out.File(QStringLiteral("pano.tif"))));
}

TEST_F(RenderFinal, PauseResumeAndAbortWhilePaused)
{
    const Rig rig = MakeRig();
    auto doc = MakeDocument(rig);
    ZImageCached target(kW, kH, 32, 8);
    {
        RenderFinalZic renderer;
        // A resume without a pause and a repeated pause change nothing.
        renderer.Pause(false);
        std::thread([&] {
            renderer.Pause(true);
            renderer.Pause(true);
        }).join();
        auto done = Start(renderer, doc->pano, &target);
        EXPECT_EQ(done.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
        // Resumed from a third thread.
        std::thread([&] { renderer.Pause(false); }).join();
        ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(done.get(), 0);
    }
    {
        RenderFinalZic renderer;
        renderer.Pause(true);
        auto done = Start(renderer, doc->pano, &target);
        EXPECT_EQ(done.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
        // Abort wakes the paused render.
        renderer.Abort();
        ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(done.get(), 1);
    }
    ExpectNothingHeld();
}

// ---------------------------------------------------------------------------
// Failures

TEST_F(RenderFinal, UnreadablePictureEndsWithOneAndItsName)
{
    const Rig rig = MakeRig();
    auto doc = MakeDocument(rig);
    const QString gone = doc->pano.images[2]->fullPath;
    ASSERT_TRUE(QFile::remove(gone));
    RenderFinalZic renderer;
    Errors(renderer);
    EXPECT_EQ(renderer.Render(doc->pano, nullptr), 1);
    ASSERT_EQ(m_errors.size(), 1);
    EXPECT_EQ(m_errors[0], QStringLiteral("Image %1 cannot be read.").arg(gone));
    EXPECT_FALSE(QFileInfo::exists(m_out.File(QStringLiteral("pano.tif"))));
    ExpectNothingHeld();
}

TEST_F(RenderFinal, FullDiskIsRefusedBeforeAnyWork)
{
    const Rig rig = MakeRig();
    auto doc = MakeDocument(rig);
    RenderFinalZic renderer;
    Errors(renderer);
    renderer.SetDiskSpaceQuery([](const QString&, uint64_t& free, uint64_t& total) {
        free = 1000;
        total = 1u << 30;
    });
    std::vector<bool> pausable;
    int closes = 0;
    QObject::connect(&renderer, &RenderFinalZic::CanBePausedAborted, [&](bool b) { pausable.push_back(b); });
    QObject::connect(&renderer, &RenderFinalZic::ProgressClose, [&] { ++closes; });
    EXPECT_EQ(renderer.Render(doc->pano, nullptr), 2);
    ASSERT_EQ(m_errors.size(), 1);
    EXPECT_TRUE(m_errors[0].startsWith(QStringLiteral("What : Not enough space on destination folder\n")))
        << m_errors[0].toStdString();
    EXPECT_TRUE(m_errors[0].endsWith(QStringLiteral("Catched :RenderFinalZic::Render")));
    EXPECT_EQ(pausable, std::vector<bool>{false});
    EXPECT_EQ(closes, 2);
    EXPECT_TRUE(QDir(m_out.Path()).entryList(QDir::Files).isEmpty());
}

// What the space check asks for, read from its log line: the planned files only.
TEST_F(RenderFinal, SpaceNeededCountsThePlannedFiles)
{
    struct Case
    {
        int depth;
        bool panorama;
        bool pictures;
        int layers;
        qint64 needed;
    };
    const Rig rig = MakeRig();
    auto doc = MakeDocument(rig);
    const qint64 pano = qint64(kW) * kH;
    const Case cases[] = {
        {8, true, false, 0, pano * 4 * 11 / 10},
        {16, true, false, 0, pano * 8 * 11 / 10},
        {32, true, false, 0, pano * 16 * 11 / 10},
        {8, false, false, 1, pano * 4 * 11 / 10},
        {8, true, false, 1, pano * 8 * 11 / 10},
        {8, false, false, 0, 0},
    };
    for (const Case& c : cases)
    {
        PanoDef& p = doc->pano;
        p.render_fileDepth = c.depth;
        p.render_outputPanorama = c.panorama;
        p.render_outputPictures = c.pictures;
        p.render_outputLayers = c.layers;
        RenderFinalZic renderer;
        QString line;
        QObject::connect(renderer.Connector(), &ZMessageConnector::logMessage, [&](const QString& t, const QVariant&) {
            if (t.startsWith(QStringLiteral("ZSystemInfo::DiskInfo(")))
                line = t;
        });
        renderer.SetDiskSpaceQuery([](const QString&, uint64_t& free, uint64_t& total) { free = total = 0; });
        EXPECT_EQ(renderer.Render(p, nullptr), 2);
        EXPECT_TRUE(line.endsWith(QStringLiteral("|| Needed %1\n").arg(c.needed))) << line.toStdString();
    }
    // Every written picture adds its own box.
    PanoDef& p = doc->pano;
    p.render_fileDepth = 8;
    p.render_outputPanorama = false;
    p.render_outputLayers = 0;
    p.render_outputPictures = true;
    p.BlendedLayers[0].entries[1].active = 0;
    RenderFinalZic renderer;
    QString line;
    QObject::connect(renderer.Connector(), &ZMessageConnector::logMessage, [&](const QString& t, const QVariant&) {
        if (t.startsWith(QStringLiteral("ZSystemInfo::DiskInfo(")))
            line = t;
    });
    renderer.SetDiskSpaceQuery([](const QString&, uint64_t& free, uint64_t& total) { free = total = 0; });
    EXPECT_EQ(renderer.Render(p, nullptr), 2);
    qint64 boxes = 0;
    for (int i : {0, 2, 3})
        boxes += qint64(renderer.Extents()[size_t(i)].width) * renderer.Extents()[size_t(i)].height * 4;
    EXPECT_GT(boxes, 0);
    EXPECT_TRUE(line.endsWith(QStringLiteral("|| Needed %1\n").arg(boxes + boxes / 10))) << line.toStdString();
}

// A failure that is no ZException still ends the render cleanly.
TEST_F(RenderFinal, OtherExceptionsEndWithTwo)
{
    const Rig rig = MakeRig();
    auto doc = MakeDocument(rig);
    RenderFinalZic renderer;
    Errors(renderer);
    renderer.SetDiskSpaceQuery([](const QString&, uint64_t&, uint64_t&) { throw std::runtime_error("disk query"); });
    EXPECT_EQ(renderer.Render(doc->pano, nullptr), 2);
    ASSERT_EQ(m_errors.size(), 1);
    EXPECT_EQ(m_errors[0], QStringLiteral("What : disk query\nEmit   : RenderFinalZic::Render\nCatched :RenderFinalZic::Render"));
    ExpectNothingHeld();
}

// A warped picture the writer cannot save makes the render fail instead of
// reporting success with the file missing.
TEST_F(RenderFinal, FailedWriterSaveEndsWithTwo)
{
    const Rig rig = MakeRig();
    auto doc = MakeDocument(rig);
    PanoDef& pano = doc->pano;
    pano.render_outputPictures = true;
    // A folder where the second picture's file should go.
    ASSERT_TRUE(QDir(m_out.Path()).mkdir(QStringLiteral("pano_cam1.tif")));
    RenderFinalZic renderer;
    Errors(renderer);
    EXPECT_EQ(renderer.Render(pano, nullptr), 2);
    ASSERT_EQ(m_errors.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(m_out.File(QStringLiteral("pano_cam0.tif"))));
    ExpectNothingHeld();
}


// An object that moved between two shots, seen by one camera in an overlap: blended
// linearly it shows as a half-transparent ghost; with the seam cut every pixel of it
// comes whole from one picture.
TEST_F(RenderFinal, SeamCutLeavesNoHalfGhost)
{
    const Rig rig = MakeRig();
    auto doc = MakeDocument(rig);
    // Cameras 0 and 1 look at longitudes -135 and -45 degrees: they overlap round -90.
    const double lon = -M_PI / 2, lat = 0.05;
    double cx = 0.0, cy = 0.0, ox = 0.0, oy = 0.0;
    ASSERT_TRUE(rig.Project(1, lon, lat, cx, cy));
    ASSERT_TRUE(rig.Project(0, lon, lat, ox, oy));
    ZImage picture;
    rig.Picture(1, picture, 8);
    for (int y = 0; y < picture.Height(); ++y)
        for (int x = 0; x < picture.Width(); ++x)
            if (std::hypot(x - cx, y - cy) < 5.0)
            {
                uint8_t* px = picture.Line(y) + 3 * x;
                px[0] = 255, px[1] = 0, px[2] = 255;
            }
    picture.Save(doc->pano.images[1]->fullPath, QStringLiteral("tiff"), -1, QString());
    const int X = int(std::lround((lon + M_PI) / (2 * M_PI) * (kW - 1)));
    const int Y = int(std::lround((M_PI / 2 - lat) / M_PI * (kH - 1)));

    // Pixels round the object that are neither the background nor the object.
    auto halfGhost = [&](bool cut) {
        doc->pano.render_graphcut = cut;
        ZImageCached target(kW, kH, 32, 8);
        RenderFinalZic renderer;
        EXPECT_EQ(renderer.Render(doc->pano, &target), 0);
        ZImage truth;
        rig.TruthPanorama(kW, kH, truth, 32);
        int mixed = 0;
        for (int y = Y - 3; y <= Y + 3; ++y)
            for (int x = X - 3; x <= X + 3; ++x)
            {
                const Px p = At(target, x, y);
                const float* t = reinterpret_cast<const float*>(truth.Line(y)) + 3 * x;
                const double background = std::fabs(p[1] / 255.0 - t[1]);
                const double object = p[1] / 255.0;
                if (background > 0.15 && object > 0.15)
                    ++mixed;
            }
        return mixed;
    };
    EXPECT_GT(halfGhost(false), 10);
    EXPECT_EQ(halfGhost(true), 0);
}


// The operator's mask points reach the seam cut: a point that keeps picture 0 gives
// it the overlap there, one that removes it hands the place to picture 1. The label
// blend writes each pixel's record label into alpha (one record per picture here).
TEST_F(RenderFinal, MaskPointsSteerTheSeam)
{
    const Rig rig = MakeRig();
    auto doc = MakeDocument(rig);
    PanoDef& pano = doc->pano;
    pano.render_graphcut = true;
    pano.render_blendAlgo = 3;
    const double lon = -M_PI / 2, lat = 0.0;
    double px = 0.0, py = 0.0;
    ASSERT_TRUE(rig.Project(0, lon, lat, px, py));
    const int X = int(std::lround((lon + M_PI) / (2 * M_PI) * (kW - 1)));
    const int Y = kH / 2;
    struct Case
    {
        qint32 type;
        double label;
    };
    for (const Case c : {Case{MaskData::Keep, 1.0}, Case{MaskData::Remove, 2.0}})
    {
        pano.Mask = {MaskData(0, px, py, c.type)};
        ZImageCached target(kW, kH, 32, 8);
        RenderFinalZic renderer;
        ASSERT_EQ(renderer.Render(pano, &target), 0);
        EXPECT_EQ(At(target, X, Y)[3], c.label) << c.type;
    }
}


// Without a full turn a picture across the frame's edge has two records (camera 3:
// labels 4 for its part before the edge, 5 for the part after it); a mask point acts
// on the record whose rectangle holds it, not on the picture's last record.
TEST_F(RenderFinal, MaskPointOnTheRecordThatHoldsIt)
{
    const Rig rig = MakeRig();
    auto doc = MakeDocument(rig);
    PanoDef& pano = doc->pano;
    pano.XnMax = 0.98;
    ASSERT_FALSE(pano.IsFull360());
    pano.render_graphcut = true;
    pano.render_blendAlgo = 3;
    // Camera 3 sees from 85 degrees on, camera 2 up to 95: a point that keeps camera 3
    // near its own edge.
    const double lon = 87.0 * M_PI / 180.0, lat = 0.0;
    double px = 0.0, py = 0.0;
    ASSERT_TRUE(rig.Project(3, lon, lat, px, py));
    double X = 0.0, Y = 0.0;
    pano.PanoThetaPhitoXY(lon, lat, X, Y);
    pano.Mask = {MaskData(3, px, py, MaskData::Keep)};
    ZImageCached target(kW, kH, 32, 8);
    RenderFinalZic renderer;
    ASSERT_EQ(renderer.Render(pano, &target), 0);
    EXPECT_EQ(At(target, int(std::lround(X)), int(std::lround(Y)))[3], 4.0);
}

// ---------------------------------------------------------------------------
// Colour settings

// 32-bit output of 8-bit pictures switches to HDR colour correction; a picture
// without ISO or exposure time keeps a neutral exposure factor.
TEST_F(RenderFinal, HdrSwitchForFloatOutput)
{
    const Rig rig = MakeRig();
    auto doc = MakeDocument(rig);
    doc->pictures[1]->exif.iso = 200;
    doc->pictures[1]->exif.exposureTime = 0.01;
    doc->pictures[2]->exif.iso = 400;
    doc->pano.stacks = {{0, 1, 2}};
    doc->pano.render_fileDepth = 32;
    ZImageCached target(kW, kH, 32, 32);
    RenderFinalZic renderer;
    ASSERT_EQ(renderer.Render(doc->pano, &target), 0);
    const PanoDef& w = renderer.WorkingDefinition();
    EXPECT_EQ(w.colorEqMode, 2);
    EXPECT_TRUE(w.render_exposure_weights);
    EXPECT_FLOAT_EQ(w.colorTrfs[0].dT, 1.0f);
    EXPECT_FLOAT_EQ(w.colorTrfs[1].dT, 0.02f);
    EXPECT_FLOAT_EQ(w.colorTrfs[2].dT, 1.0f);
    // Darkest and brightest of the stack: the first smallest, then the first largest
    // (pictures 0 and 2 tie at 1.0).
    EXPECT_EQ(renderer.ProfileSides(), (std::vector<int>{1, -1, 0, 0}));
    // The caller's definition is untouched.
    EXPECT_EQ(doc->pano.colorEqMode, 0);
}


// ---------------------------------------------------------------------------
// Output metadata

namespace MetadataTest
{
const GflExifEntry* Find(const GflExifData* exif, uint16_t ifd, uint16_t tag)
{
    for (const GflExifEntry* e = exif ? exif->Root : nullptr; e; e = e->Next)
        if (e->Flag == ifd && e->Tag == tag)
            return e;
    return nullptr;
}
QString Text(const GflExifEntry* e)
{
    if (!e)
        return QStringLiteral("<none>");
    return QString::fromLocal8Bit(reinterpret_cast<const char*>(e->Data), int(qstrnlen(reinterpret_cast<const char*>(e->Data), e->DataLength)));
}
} // namespace MetadataTest

// Pictures without metadata still give the output's own EXIF facts; a compass
// direction is turned to the panorama's centre and kept within [0, 360).
TEST_F(RenderFinal, OutputExifStamps)
{
    using namespace MetadataTest;
    const Rig rig = MakeRig();
    auto doc = MakeDocument(rig);
    ZImageCached target(kW, kH, 32, 8);
    RenderFinalZic renderer;
    ASSERT_EQ(renderer.Render(doc->pano, &target), 0);

    BlendPieces records;
    BlendPiece a, b;
    a.picture = 0;
    b.picture = 2;
    records << &a << &b;
    {
        const ImageMetadata m = renderer.OutputMetadata(records);
        ASSERT_NE(m.EXIF(), nullptr);
        const GflExifEntry* orientation = Find(m.EXIF(), GFL_EXIF_MAIN_IFD, 274);
        ASSERT_NE(orientation, nullptr);
        EXPECT_EQ(orientation->Value, 1u);
        const GflExifEntry* width = Find(m.EXIF(), GFL_EXIF_EXIF_IFD, 40962);
        ASSERT_NE(width, nullptr);
        EXPECT_EQ(width->Value, uint32_t(kW));
        EXPECT_EQ(width->Format, uint32_t(GFL_EXIF_USHORT));
        const QString comment = Text(Find(m.EXIF(), GFL_EXIF_EXIF_IFD, 37510));
        EXPECT_TRUE(comment.startsWith(QStringLiteral("ASCII   "))) << comment.toStdString();
        EXPECT_FALSE(comment.contains(QLatin1Char('\n')));
        // No picture has a compass direction: no GPS tags.
        EXPECT_EQ(Find(m.EXIF(), GFL_EXIF_GPS_IFD, 17), nullptr);
    }

    // Picture 2 is the only one with EXIF, so it is the most level one.
    double yaw = 0.0, pitch = 0.0, roll = 0.0;
    CMatrix::ToAngles(doc->pano.cameras[2].R, yaw, pitch, roll);
    const double turn = 180.0 * yaw / M_PI;
    struct Case
    {
        double raw;
        QString written;
    };
    const Case cases[] = {{-30.0, QStringLiteral("330")}, {400.0, QStringLiteral("40")}, {12.5, QStringLiteral("12.5")}};
    ImageDef* picture = doc->pictures[2].get();
    picture->hasExif = true;
    picture->exif.gpsImgDirectionRef = QStringLiteral("M");
    for (const Case& c : cases)
    {
        picture->exif.gpsImgDirection = c.raw + turn;
        const ImageMetadata m = renderer.OutputMetadata(records);
        EXPECT_EQ(Text(Find(m.EXIF(), GFL_EXIF_GPS_IFD, 16)), QStringLiteral("M"));
        EXPECT_EQ(Text(Find(m.EXIF(), GFL_EXIF_GPS_IFD, 17)), c.written) << c.raw;
    }
    // An empty reference gives no GPS tags.
    picture->exif.gpsImgDirectionRef.clear();
    EXPECT_EQ(Find(renderer.OutputMetadata(records).EXIF(), GFL_EXIF_GPS_IFD, 17), nullptr);
}

// ---------------------------------------------------------------------------
// Warp cache

TEST_F(RenderFinal, WarpCacheReplaysTheFirstFrame)
{
    const Rig rig = MakeRig();
    auto doc = MakeDocument(rig);
    doc->pano.render_exposure_weights = true;
    ZImageCached first(kW, kH, 32, 8), second(kW, kH, 32, 8), plain(kW, kH, 32, 8);
    WarpCache cache;
    RenderFinalZic renderer(true);
    renderer.SetWarpCache(&cache);
    ASSERT_EQ(renderer.Render(doc->pano, &first), 0);
    EXPECT_TRUE(cache.filled);
    ASSERT_EQ(cache.EntryCount(), rig.Count());
    EXPECT_EQ(cache.entryIndex, (std::vector<int>{0, 1, 2, 3}));
    for (const WarpCacheEntry& e : cache.entries)
    {
        ASSERT_TRUE(e.seamMask);
        EXPECT_EQ(e.seamMask->Width(), e.warpMap->Width());
    }
    ASSERT_EQ(renderer.Render(doc->pano, &second), 0);
    RenderFinalZic alone;
    ASSERT_EQ(alone.Render(doc->pano, &plain), 0);
    ZImage a, b, c;
    first.GetZone(0, 0, kW, kH, &a);
    second.GetZone(0, 0, kW, kH, &b);
    plain.GetZone(0, 0, kW, kH, &c);
    long differ = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW * 4; ++x)
        {
            differ += std::abs(int(a.Line(y)[x]) - int(b.Line(y)[x])) > 1;
            EXPECT_EQ(a.Line(y)[x], c.Line(y)[x]);
        }
    EXPECT_EQ(differ, 0);

    // Later frames take the whole geometry of the first, pieces included: a camera that
    // moved since changes nothing.
    ZImageCached third(kW, kH, 32, 8);
    doc->pano.cameras[1].R = CMatrix::RotationFromAngles(0.7, 0.2, 0.0);
    doc->pano.cameras[1].Update(1);
    ASSERT_EQ(renderer.Render(doc->pano, &third), 0);
    third.GetZone(0, 0, kW, kH, &c);
    for (int y = 0; y < kH; ++y)
        ASSERT_EQ(std::memcmp(b.Line(y), c.Line(y), size_t(kW) * 4), 0) << "row " << y;
}

// With seams and the linear blend, later frames warp only the columns the blend can
// use; the bytes are those of warping every column.
TEST_F(RenderFinal, LaterFramesLeaveOutColumnsWithoutEffect)
{
    // The ring turned by 45 degrees puts an overlap across the panorama's left and right
    // edges: a record there has runs that begin past the right edge.
    std::vector<CameraSpec> turned = Rig::Ring(4, Lens::Rectilinear, 320, 240, 100.0);
    for (CameraSpec& c : turned)
        c.yawDeg += 45.0;
    const Rig turnedRig(turned, SyntheticRig::Sphere(1.5, 7));
    QTemporaryDir turnedFolder;
    ASSERT_TRUE(turnedFolder.isValid());
    const Rig plainRig = MakeRig();
    auto plainDoc = MakeDocument(plainRig);
    auto turnedDoc = MakeDocument(turnedRig, 8, turnedFolder.path());
    ZImageCached first(kW, kH, 32, 8), left(kW, kH, 32, 8), every(kW, kH, 32, 8);
    for (const bool turn : {false, true})
    {
        SyntheticRig::RigDocument* doc = turn ? turnedDoc.get() : plainDoc.get();
        doc->pano.render_graphcut = true;
        // Seam masks of 0 and 255; weighted ones (exposure weights) with every value between.
        for (const bool weighted : {false, true})
        {
            SCOPED_TRACE(testing::Message() << (weighted ? "exposure weights" : "plain seams") << (turn ? ", turned" : ""));
            doc->pano.render_exposure_weights = weighted;
            WarpCache cache;
            RenderFinalZic renderer;
            Errors(renderer);
            renderer.SetWarpCache(&cache);
            ASSERT_EQ(renderer.Render(doc->pano, &first), 0) << m_errors.join(QStringLiteral("|")).toStdString();
            ASSERT_TRUE(cache.filled);
            long mapped = 0, needed = 0;
            for (const WarpCacheEntry& e : cache.entries)
            {
                ASSERT_EQ(int(e.neededColumns.size()), e.warpMap->Height());
                mapped += long(e.warpMap->Width()) * e.warpMap->Height();
                for (const std::vector<qint32>& runs : e.neededColumns)
                    for (size_t k = 0; k + 1 < runs.size(); k += 2)
                        needed += runs[k + 1] - runs[k];
            }
            // The seams give each overlap to one camera: the other's columns there are left
            // out. Exposure weights seldom reach full weight, so little or nothing is.
            if (!weighted)
            {
                EXPECT_LT(needed, mapped);
            }
            EXPECT_LE(needed, mapped);
            ASSERT_EQ(renderer.Render(doc->pano, &left), 0);
            for (WarpCacheEntry& e : cache.entries)
                e.neededColumns.clear();
            ASSERT_EQ(renderer.Render(doc->pano, &every), 0);
            long differ = 0;
            for (int y = 0; y < kH; ++y)
            {
                ZCachedLine a(left, y, false), b(every, y, false);
                for (int x = 0; x < kW * 4; ++x)
                    differ += a.Data()[x] != b.Data()[x];
            }
            EXPECT_EQ(differ, 0);
        }
    }

    // Other blends, and records written out, keep every column.
    SyntheticRig::RigDocument* doc = plainDoc.get();
    doc->pano.render_exposure_weights = false;
    for (const int blend : {2, 0})
    {
        doc->pano.render_blendAlgo = blend;
        WarpCache other;
        RenderFinalZic r;
        r.SetWarpCache(&other);
        ASSERT_EQ(r.Render(doc->pano, &first), 0);
        for (const WarpCacheEntry& e : other.entries)
            EXPECT_TRUE(e.neededColumns.empty()) << blend;
    }
}

// The multiband blend of later frames takes the masks the first frame made; the bytes
// are those of masks made anew every frame.
TEST_F(RenderFinal, LaterMultibandFramesKeepTheirMasks)
{
    const Rig rig = MakeRig();
    auto doc = MakeDocument(rig);
    doc->pano.render_graphcut = true;
    doc->pano.render_blendAlgo = 2;
    for (const bool weighted : {false, true})
    {
        SCOPED_TRACE(weighted ? "exposure weights" : "plain seams");
        doc->pano.render_exposure_weights = weighted;
        WarpCache kept, remade;
        RenderFinalZic keeping, remaking;
        Errors(keeping);
        keeping.SetWarpCache(&kept);
        remaking.SetWarpCache(&remade);
        ZImageCached a(kW, kH, 32, 8), b(kW, kH, 32, 8);
        for (int frame = 0; frame < 4; ++frame)
        {
            SCOPED_TRACE(frame);
            remade.multibandMasks = MultibandMasks();
            ASSERT_EQ(keeping.Render(doc->pano, &a), 0) << m_errors.join(QStringLiteral("|")).toStdString();
            ASSERT_EQ(remaking.Render(doc->pano, &b), 0);
            EXPECT_TRUE(kept.multibandMasks.complete);
            EXPECT_EQ(kept.multibandMasks.frames, frame + 1);
            EXPECT_EQ(kept.multibandMasks.pieces.size(), kept.entries.size());
            long differ = 0;
            for (int y = 0; y < kH; ++y)
            {
                ZCachedLine ra(a, y, false), rb(b, y, false);
                differ += std::memcmp(ra.Data(), rb.Data(), size_t(kW) * 4) != 0;
            }
            EXPECT_EQ(differ, 0);
        }
    }
}

// A frame without any record: the target stays as it was and the cache is filled
// with no masks.
TEST_F(RenderFinal, FrameWithoutRecords)
{
    const Rig rig = MakeRig();
    auto doc = MakeDocument(rig);
    for (ImageLayerRecord& e : doc->pano.BlendedLayers[0].entries)
        e.visible = 0;
    ZImageCached target(kW, kH, 32, 8);
    {
        ZCachedLine row(target, 7, true);
        row.Data()[0] = 99;
    }
    WarpCache cache;
    RenderFinalZic renderer;
    renderer.SetWarpCache(&cache);
    ASSERT_EQ(renderer.Render(doc->pano, &target), 0);
    EXPECT_TRUE(cache.filled);
    EXPECT_EQ(cache.EntryCount(), 0);
    EXPECT_EQ(At(target, 0, 7)[0], 99.0);
}

// A first frame that stops early leaves the cache unfilled and empty for the next.
TEST_F(RenderFinal, AbortedFirstFrameDoesNotFillTheCache)
{
    const Rig rig = MakeRig();
    auto doc = MakeDocument(rig);
    ZImageCached target(kW, kH, 32, 8);
    WarpCache cache;
    RenderFinalZic renderer;
    renderer.SetWarpCache(&cache);
    std::atomic<bool> asked{false};
    auto c = QObject::connect(&renderer, &RenderFinalZic::ProgressStep, [&] {
        if (!asked.exchange(true))
            renderer.Abort();
    });
    EXPECT_EQ(renderer.Render(doc->pano, &target), 1);
    EXPECT_FALSE(cache.filled);
    QObject::disconnect(c);
    ASSERT_EQ(renderer.Render(doc->pano, &target), 0);
    EXPECT_TRUE(cache.filled);
    EXPECT_EQ(cache.EntryCount(), rig.Count());
    EXPECT_EQ(cache.entryIndex.size(), size_t(rig.Count()));
}

// The blends step from the threads of their parallel loops. Those steps reach the
// renderer's listeners while it renders; none is left waiting in the queue of the
// renderer's thread, which nobody reads during a video's render (it would keep every
// step of every frame until the render ends).
TEST_F(RenderFinal, StepsOfParallelLoopsAreNotLeftQueued)
{
    struct Case
    {
        const char* name;
        int blend;
        bool seams;
    };
    const Case cases[] = {{"linear", 1, false}, {"linear with seams", 1, true}, {"multiband", 2, false}};
    const Rig rig = MakeRig();
    auto doc = MakeDocument(rig);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        doc->pano.render_blendAlgo = c.blend;
        doc->pano.render_graphcut = c.seams;
        ZImageCached target(kW, kH, 32, 8);
        WarpCache cache;
        RenderFinalZic renderer;
        renderer.SetWarpCache(&cache);
        std::atomic<int> steps{0};
        QObject::connect(&renderer, &RenderFinalZic::ProgressStep, [&] { ++steps; });
        for (int frame = 0; frame < 3; ++frame)
            ASSERT_EQ(renderer.Render(doc->pano, &target), 0);
        const int stepped = steps.load();
        EXPECT_GT(stepped, 0);
        QCoreApplication::sendPostedEvents(&renderer, QEvent::MetaCall);
        EXPECT_EQ(steps.load(), stepped) << "steps were left queued";
    }
}

// ---------------------------------------------------------------------------
// Spill: a pool far smaller than the output gives the same pixels.

class RenderFinalSmallPool : public RenderFinal
{
protected:
    int PoolMB() const override { return 3; }
    int BlockMB() const override { return 1; }
};

TEST_F(RenderFinalSmallPool, SameBytesAsInMemory)
{
    const Rig rig = MakeRig();
    auto doc = MakeDocument(rig);
    doc->pano.render_blendAlgo = 2;
    // One thread: three blocks cannot serve four threads that each hold rows of several
    // images at once (the pool sizes itself for its threads); they could wait on each
    // other until the pool gives up.
    ToolkitModule::threadCount = 1;
    RenderFinalZic renderer;
    Errors(renderer);
    ASSERT_EQ(renderer.Render(doc->pano, nullptr), 0) << m_errors.join(QStringLiteral("|")).toStdString();
    ToolkitModule::threadCount = 4;
    ZImage small;
    small.ID_Read(m_out.File(QStringLiteral("pano.tif")), true);
    ASSERT_TRUE(QFile::remove(m_out.File(QStringLiteral("pano.tif"))));

    ZPoolMemManager::instance()->Init(256, 1, 16);
    RenderFinalZic big;
    ASSERT_EQ(big.Render(doc->pano, nullptr), 0);
    ZImage large;
    large.ID_Read(m_out.File(QStringLiteral("pano.tif")), true);
    ASSERT_EQ(small.Width(), large.Width());
    for (int y = 0; y < small.Height(); ++y)
        ASSERT_EQ(0, std::memcmp(small.Line(y), large.Line(y), size_t(small.Width()) * small.Components()))
            << "row " << y;
}

} // namespace
