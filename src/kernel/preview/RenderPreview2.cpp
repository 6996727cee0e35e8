// Pieces of the preview: warps the visible pieces of the pictures a request names
// into float RGBA images with a blend weight, then measures the colours where
// pictures overlap.
#include "kernel/preview/CRenderPreview.h"

#include "DAzido/Profiler.h"
#include "DAzido/ZException.h"
#include "DAzido/ZOmp.h"
#include "kernel/document/EngineGlobals.h"
#include "kernel/document/PanoDef.h"
#include "ZImage/ImageStore.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace RenderPreview2Detail
{
// Sample k of a pixel as a float, by bits per component.
template <int Kind>
inline float Sample(const uint8_t* px, int k, float scale)
{
    // Kind names the storage, not the exact depth: 8 reads bytes and ignores scale, 16 reads
    // 16-bit words and multiplies by scale, and the remaining case reads floats as they are.
    if constexpr (Kind == 8)
        return float(px[k]) / 255.0f;
    else if constexpr (Kind == 16)
        return float(reinterpret_cast<const uint16_t*>(px)[k]) * scale;
    else
        return reinterpret_cast<const float*>(px)[k];
}

// Maps backwards: each pixel of the piece is turned into a direction, and the camera turns that
// into a position in the picture, so the piece gets no holes from stretching. The sample is the
// pixel under that position, without interpolation. A pixel that is skipped is not written and
// keeps what the image held on creation. Returns whether at least one pixel landed inside the
// picture.
template <int Kind>
bool Warp(const PanoDef& pano, const ZImage& picture, const CCamera& camera, RenderPiece& piece, float scale)
{
    const int Wp = picture.Width(), Hp = picture.Height();
    const int n = picture.Components();
    const float cx = float(Wp - 1) * 0.5f, cy = float(Hp - 1) * 0.5f;
    // Equals cx * cy, which scales the weight below to 1 at the centre and 0 on the border. For a
    // 5 x 5 picture cx = cy = 2 and q = 4: column 2, row 2 gives 2 * 2 / 4 = 1, column 1, row 2
    // gives 1 * 2 / 4 = 0.5, and column 0 gives 0.
    const float q = float(Wp - 1) * float(Hp - 1) * 0.25f;
    const uint8_t* data = picture.Data();
    const std::ptrdiff_t bpl = picture.BytesPerLine();
    const int bpp = picture.BytesPerPixel();
    const int x0 = piece.x0, y0 = piece.y0, w = piece.x1 - piece.x0 + 1;
    ZImage& out = piece.image;
    // Shared by the rows, which run in parallel. Each row collects its result in rowAny and
    // touches this at most once; relaxed order is enough because the flag guards no other data.
    std::atomic<bool> any{false};
    ZParallelRows("RenderBloc", piece.y1 - piece.y0 + 1, [&](int r) {
        float* dst = reinterpret_cast<float*>(out.Line(r));
        bool rowAny = false;
        for (int i = 0; i < w; ++i)
        {
            double theta, phi, u, v;
            pano.PanoXYtoThetaPhi(double(x0 + i), double(y0 + r), theta, phi);
            // A theta above 10 is treated as a mark that this panorama pixel has no direction.
            if (theta > 10.0)
                continue;
            camera.SphereToPixelFast(theta, phi, u, v);
            const double fu = std::floor(u), fv = std::floor(v);
            // Written as a negated range test so that a NaN position is rejected as well. It has
            // to come before the conversion to int, which is undefined for NaN or values out of
            // range.
            if (!(fu >= 0.0 && fu < Wp && fv >= 0.0 && fv < Hp))
                continue;
            const int col = int(fu), row = int(fv);
            const uint8_t* px = data + row * bpl + std::ptrdiff_t(col) * bpp;
            float* d = dst + 4 * i;
            // Negative samples, possible in float pictures, are cut to 0. With 0.0f as the first
            // argument, std::max also returns 0 for a NaN.
            d[0] = std::max(0.0f, Sample<Kind>(px, 0, scale));
            d[1] = std::max(0.0f, Sample<Kind>(px, 1, scale));
            d[2] = std::max(0.0f, Sample<Kind>(px, 2, scale));
            // Three samples get the weight that falls off towards the border. With a fourth sample
            // that sample decides, as a hard mask: in 8 bits 229 / 255 = 0.898 gives 0 and 230 /
            // 255 = 0.902 gives 1.
            if (n == 3)
                d[3] = (cx - std::fabs(float(col) - cx)) * (cy - std::fabs(float(row) - cy)) / q;
            else
                d[3] = Sample<Kind>(px, 3, scale) < 0.9f ? 0.0f : 1.0f;
            rowAny = true;
        }
        if (rowAny)
            any.store(true, std::memory_order_relaxed);
    });
    return any.load();
}
// A picture the pieces are warped from, at the version the preview reads.
struct Wanted
{
    // The pieces after clipping to the preview frame; the warp works from these.
    ImagePieces local;
    ImageDef* def = nullptr;
    int level = 0;
    // Full size times the factor from ReadLevel, cut to whole pixels. Lock and unlock calls must
    // pass this same pair, so it is computed once and kept.
    int width = 0;
    int height = 0;
};

// Decoding the pictures is most of the pieces' time: a few are decoded side by side
// and held, so that the warps, one picture after another, find them in the store. A
// picture that fails here is left to the warp, which reports it in order.
class ReadAhead
{
public:
    // Pictures from `begin` on, as many as there are threads and as the store's memory
    // limit holds (one at least); End() is the first one not read.
    ReadAhead(std::vector<Wanted>& wanted, size_t begin) : m_wanted(wanted), m_begin(begin), m_end(begin)
    {
        // The limit is in MiB and the shift turns it into bytes; 256 MiB stands in when there is
        // no current store.
        const ImageStore* imageStore = ImageStore::current();
        const qint64 limit = qint64(imageStore ? imageStore->MemoryLimitMiB() : 256) << 20;
        qint64 bytes = 0;
        std::vector<size_t> todo;
        for (; m_end < wanted.size() && int(todo.size()) < std::max(1, ToolkitModule::threadCount); ++m_end)
        {
            const Wanted& w = wanted[m_end];
            // Nothing to decode, but m_end still moves past it, so the window covers this picture
            // without counting it as work.
            if (!w.local.anyValid || !w.def)
                continue;
            // Estimates four bytes per pixel. With a limit of 256 MiB (268,435,456 bytes) and
            // pictures of 6000 x 4000, two take 192,000,000 bytes and fit; a third would make
            // 288,000,000 and ends the window. The first picture is admitted whatever its size, so
            // a window always advances.
            bytes += qint64(w.width) * w.height * 4;
            if (!todo.empty() && bytes > limit)
                break;
            todo.push_back(m_end);
        }
        // Filled before the threads start. Each thread then writes its own char, which
        // vector<bool> with its packed bits would not allow.
        m_held.assign(m_end - m_begin, 0);
        // A single picture gains nothing from reading ahead; the warp locks it itself.
        if (todo.size() < 2)
            return;
        ZParallelRows("CRenderPreview::RenderPieces", int(todo.size()), [&](int i) {
            const size_t k = todo[size_t(i)];
            // An exception must not leave the parallel loop. The entry stays 0, and the warp's own
            // lock call meets the failure again, where it can be passed on.
            try
            {
                ZIImageDef& store = *wanted[k].def;
                m_held[k - m_begin] = store.LockImage(wanted[k].width, wanted[k].height, true) ? 1 : 0;
            }
            catch (...)
            {
            }
        });
    }
    // Gives back just the locks that succeeded, with the size they were taken at. The list is read
    // here through the reference, so it must outlive this object and keep its order.
    ~ReadAhead()
    {
        for (size_t k = m_begin; k < m_end; ++k)
            if (m_held[k - m_begin])
            {
                ZIImageDef& store = *m_wanted[k].def;
                store.UnlockImage(m_wanted[k].width, m_wanted[k].height, true);
            }
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    size_t End() const { return m_end; }

private:
    std::vector<Wanted>& m_wanted;
    size_t m_begin;
    size_t m_end;
    std::vector<char> m_held;
};
} // namespace RenderPreview2Detail

// Warps one piece into a new float RGBA image, using the camera that piece.id_image selects, so
// that index must be set and in range. If no pixel lands in the picture, or its format is not
// handled, the piece is marked invalid and its image freed. On success piece.valid is left as the
// caller set it.
bool RenderBloc(const PanoDef& pano, const ZImage& picture, RenderPiece& piece)
{
    using namespace RenderPreview2Detail;
    piece.image.Free();
    piece.image.Create(piece.x1 - piece.x0 + 1, piece.y1 - piece.y0 + 1, ZImage::RGBA, 32, true);
    const CCamera& camera = pano.cameras[size_t(piece.id_image)];
    const int b = picture.BitsPerComponent();
    bool any = false;
    // Only grey-free layouts of 3 or 4 samples carry a colour.
    if (!picture.IsEmpty() && picture.Components() >= 3)
    {
        // Depths from 9 to 15 bits are divided by their own maximum, so 12 bits use 1 / 4095; the
        // constant for 16 bits is 1 / 65535. Depths above 16 are read as floats. A depth below 8
        // matches no branch and ends as an invalid piece.
        if (b == 8)
            any = Warp<8>(pano, picture, camera, piece, 0.0f);
        else if (b >= 9 && b <= 15)
            any = Warp<16>(pano, picture, camera, piece, 1.0f / float((1 << b) - 1));
        else if (b == 16)
            any = Warp<16>(pano, picture, camera, piece, 1.5259022e-05f);
        else if (b >= 17 && b <= 32)
            any = Warp<32>(pano, picture, camera, piece, 0.0f);
    }
    if (!any)
    {
        piece.valid = false;
        piece.image.Free();
    }
    return any;
}

void CRenderPreview::LogPiece(const RenderPiece& piece)
{
    Log(QStringLiteral("     id_image %1 - valid %2\n").arg(piece.id_image).arg(piece.valid ? 1 : 0));
    // The first bracket holds the x range and the second the y range; they are not two corners.
    Log(QStringLiteral("     XY (%1,%2)-(%3,%4)\n")
            .arg(piece.x0, 2)
            .arg(piece.x1, 2)
            .arg(piece.y0, 2)
            .arg(piece.y1, 2));
}

// Picks how often to halve a picture before reading it. For a preview 1000 wide, an optimal width
// of 8000 and a camera scale of 1, ratio and s are 0.125 and K is 0.25, so d goes 1, 0.5, 0.25 and
// the level is 2. Because halving stops at the first d not above K, a halved picture still has
// more than half of K, that is, more than the larger of ratio and s.
int CRenderPreview::ReadLevel(int previewWidth, int optimalWidth, float cameraScale, float& d)
{
    const float ratio = float(previewWidth) / float(optimalWidth);
    const float s = std::min(1.0f, cameraScale * ratio);
    const float K = 2.0f * std::max(ratio, s);
    d = 1.0f;
    int level = 0;
    while (d > K)
    {
        d /= 2.0f;
        ++level;
    }
    return level;
}

// Brings m_pieces up to date in three stages: work out the piece ranges of the pictures to redo,
// warp those pictures one after another, then measure the overlaps. Pieces of pictures not named
// in the request stay from the earlier pass.
void CRenderPreview::RenderPieces()
{
    if (!m_steps.RenderPieces)
    {
        Q_EMIT ProgressNextStage(0, 1, QString());
        return;
    }
    PanoDef& pano = *m_pano;
    // Cleared before any work, so a pass that is aborted or has RTP set leaves no constraints from
    // older pieces.
    m_constraints.clear();
    Log(QStringLiteral("PIECES RENDERING\n"));
    const PanoDatas* preset = EngineGlobals::DefaultPreset();
    const int requested = preset ? preset->preview_panoSize : pano.preview_panoSize;
    int W = 0, H = 0;
    pano.GetPreviewSize(requested, W, H);
    // ComputeColorConstraints takes the frame size from here.
    pano.FrameWidth = W;
    pano.FrameHeight = H;
    const bool changed = !(m_lastPreviewWidth != 0 && m_lastPreviewHeight != 0 && m_lastPreviewWidth == W &&
                           m_lastPreviewHeight == H);
    m_lastPreviewWidth = W;
    m_lastPreviewHeight = H;
    Log(QStringLiteral("  Output size = %1 x %2, changed %3").arg(W).arg(H).arg(changed ? 1 : 0));
    if (W < 1 || H < 1)
        ZTHROW_TR("CRenderPreview", "Bad nCols,nRows");

    const int N = pano.ImageCount();
    EnsurePieceLists();
    // Piece ranges are in preview pixels, so after a size change the kept ones would not fit. An
    // empty list selects the branch that redoes all pictures.
    if (changed)
        m_steps.Indexes.clear();
    QVector<int> toUpdate;
    if (!m_steps.Indexes.isEmpty())
    {
        for (int p : m_steps.Indexes)
            if (p >= 0 && p < N) // a stale index names no picture
                toUpdate.push_back(p);
        for (int p : toUpdate)
            for (size_t k = m_pieces.size(); k-- > 0;)
                if (m_pieces[k].id_image == p)
                    m_pieces.erase(m_pieces.begin() + std::ptrdiff_t(k));
    }
    else
    {
        m_pieces.clear();
        for (int i = 0; i < N; ++i)
            toUpdate.push_back(i);
    }
    QString list;
    for (int p : toUpdate)
        list += QStringLiteral("%1 ").arg(p);
    Log(QStringLiteral("  toUpdate : %1\n").arg(list));

    for (int p : toUpdate)
    {
        const ImageDef* picture = pano.Image(p);
        // Without a picture or a camera the ranges are emptied, so that none remain from an
        // earlier pass.
        if (picture && size_t(p) < pano.cameras.size())
            ComputeImagePieces(m_imagePieces[size_t(p)], pano.cameras[size_t(p)], *picture, pano);
        else
            m_imagePieces[size_t(p)].pieces.clear();
    }
    Log(QStringLiteral("    Ranges\n"));
    for (int i = 0; i < N; ++i)
    {
        const ImagePieces& entry = m_imagePieces[size_t(i)];
        Log(QStringLiteral("  image %1 - %2 piece\n").arg(i).arg(entry.pieces.size()));
        for (const RenderPiece& piece : entry.pieces)
            LogPiece(piece);
    }

    Q_EMIT ProgressNextStage(0, N, tr("Pixel projection"));
    std::vector<RenderPreview2Detail::Wanted> wanted;
    for (int p : toUpdate)
    {
        RenderPreview2Detail::Wanted w;
        w.local = ClipImagePieces(m_imagePieces[size_t(p)], 0, W - 1, 0, H - 1);
        w.def = pano.Image(p);
        if (w.local.anyValid && w.def)
        {
            ZIImageDef& store = *w.def;
            float d = 1.0f;
            w.level = ReadLevel(W, pano.MaxWidth, pano.cameras[size_t(p)].scale, d);
            w.width = int(float(store.GetWidth()) * d);
            w.height = int(float(store.GetHeight()) * d);
        }
        wanted.push_back(std::move(w));
    }
    // Declared after wanted, so it is destroyed first on every way out, including a return or an
    // exception; its destructor still reads that list.
    std::unique_ptr<RenderPreview2Detail::ReadAhead> ahead;
    for (size_t k = 0; k < wanted.size(); ++k)
    {
        // End() is the first picture the current window did not cover, so reaching it opens the
        // next window there.
        if (!ahead || k == ahead->End())
        {
            ahead.reset(); // the pictures warped so far go back to the store first
            Profiler::Start(QStringLiteral("R2_Lock"));
            ahead = std::make_unique<RenderPreview2Detail::ReadAhead>(wanted, k);
            Profiler::Stop(QStringLiteral("R2_Lock"));
        }
        const int p = toUpdate[qsizetype(k)];
        const ImagePieces& local = wanted[k].local;
        m_imagePieces[size_t(p)].dirty = false;
        Log(QStringLiteral("  image %1 - %2 piece\n").arg(p).arg(local.pieces.size()));
        for (const RenderPiece& piece : local.pieces)
            LogPiece(piece);
        ImageDef* def = wanted[k].def;
        if (local.anyValid && def)
        {
            ZIImageDef& store = *def;
            const int level = wanted[k].level;
            const int lw = wanted[k].width;
            const int lh = wanted[k].height;
            Log(QStringLiteral("    Image %1 - lock: %2x%3\n").arg(p).arg(lw).arg(lh));
            Profiler::Start(QStringLiteral("R2_Lock"));
            ZImage* image = nullptr;
            try
            {
                image = store.LockImage(lw, lh, true);
            }
            catch (...)
            {
                // Only the timer needs closing here: the camera has not been changed yet and this
                // lock was not obtained.
                Profiler::Stop(QStringLiteral("R2_Lock"));
                throw;
            }
            Profiler::Stop(QStringLiteral("R2_Lock"));
            CCamera& camera = pano.cameras[size_t(p)];
            // Warp compares the camera's positions with the size of the reduced picture, so the
            // camera must be set to the same level as the lock.
            camera.Update(level);
            bool aborted = false;
            try
            {
                for (const RenderPiece& piece : local.pieces)
                {
                    if (!piece.valid)
                        continue;
                    // The copy receives the image and the index by which RenderBloc finds the
                    // camera; the entry in wanted stays a plain range.
                    RenderPiece copy = piece;
                    copy.id_image = p;
                    Profiler::Start(QStringLiteral("R2_RenderBloc"));
                    const bool any = image && RenderBloc(pano, *image, copy);
                    Profiler::Stop(QStringLiteral("R2_RenderBloc"));
                    if (any)
                        m_pieces.push_back(std::move(copy));
                    // Tested after each piece, so a piece that was already warped is kept. The
                    // return comes only after the camera is restored and the lock released.
                    if (m_abort)
                    {
                        aborted = true;
                        break;
                    }
                }
            }
            catch (...)
            {
                camera.Update(0);
                store.UnlockImage(lw, lh, true);
                throw;
            }
            // Other users expect the camera at the full picture size.
            camera.Update(0);
            store.UnlockImage(lw, lh, true);
            if (aborted)
                return;
        }
        Q_EMIT ProgressStep();
    }
    if (!m_steps.RTP)
        ComputeColorConstraints();
}

void CRenderPreview::ComputeColorConstraints()
{
    Log(QStringLiteral("COLOR CORRECTION - CONSTRAINT CALCULATION\n"));
    m_constraints.clear();
    Profiler::Start(QStringLiteral("R2_Pairs"));
    const int W = m_pano->FrameWidth, H = m_pano->FrameHeight, N = m_pano->ImageCount();
    // Both loops run over all pieces, and the strict comparison takes each pair once and skips
    // pieces of the same picture. For pictures 0 and 2 it accepts (2, 0) and rejects (0, 2), which
    // is what keeps imageA the larger index.
    for (const RenderPiece& a : m_pieces)
        for (const RenderPiece& b : m_pieces)
            if (a.id_image > b.id_image)
                PairConstraints(W, H, a, b, m_constraints, N, m_pano->colorEqMode);
    Profiler::Stop(QStringLiteral("R2_Pairs"));
    m_pano->geometryDirty = false;
    Log(QStringLiteral("   Number of constraints %1\n").arg(m_constraints.size()));
}

float ConstraintLuminanceWeight(float L)
{
    const double l = double(L);
    if (l <= double(0.05f))
        return 0.001f;
    if (l <= double(0.15f))
        return float((l - 0.05) * 10.0);
    if (l >= double(0.95f))
        return 0.001f;
    if (l >= double(0.85f))
        return float((0.95 - l) * 10.0);
    return 1.0f;
}

// Upper bound for the overlap area counted in cells, so more pictures mean fewer constraints per
// pair. It falls linearly from 20 to 5 between 50 and 200 pictures: 100 pictures give 20 - 50 * 15
// / 150 = 15, or 60 in mode 2.
float ConstraintCellBudget(int N, int mode)
{
    float T = N < 50 ? 20.0f : N > 200 ? 5.0f : float(20.0 - double(N - 50) * 15.0 / 150.0);
    return mode == 2 ? 4.0f * T : T;
}

// Lays a grid of square cells over the overlap of two pieces and adds one constraint, with the
// mean colour of each picture, for each cell that has enough common pixels.
void CRenderPreview::PairConstraints(int W, int H, const RenderPiece& A, const RenderPiece& B,
                                     std::vector<ColorConstraint>& list, int N, int mode)
{
    const int left = std::max(A.x0, B.x0), right = std::min(A.x1, B.x1);
    const int top = std::max(A.y0, B.y0), bottom = std::min(A.y1, B.y1);
    if (left > right || top > bottom)
        return;
    float area = float((right - left) * (bottom - top));
    const float T = ConstraintCellBudget(N, mode);
    int e = 1;
    // Doubling the cell side quarters the area in cells. For 160 x 100 and T = 20, 16000 falls to
    // 4000, 1000, 250, 62.5 and 15.6, which leaves e = 32.
    while (area > T)
    {
        area *= 0.25f;
        e *= 2;
    }
    // Only the cells that meet the overlap can count a pixel.
    const int cy0 = (top / e) * e, cx0 = (left / e) * e;
    for (int cy = cy0; cy < H && cy <= bottom; cy += e)
        for (int cx = cx0; cx < W && cx <= right; cx += e)
        {
            float sa[3] = {0, 0, 0}, sb[3] = {0, 0, 0};
            int c = 0;
            // Cutting the cell to the overlap keeps the row and column offsets below inside both
            // images.
            const int ya = std::max(cy, top), yb = std::min(cy + e - 1, bottom);
            const int xa = std::max(cx, left), xb = std::min(cx + e - 1, right);
            for (int y = ya; y <= yb; ++y)
            {
                const float* ra = reinterpret_cast<const float*>(A.image.Line(y - A.y0));
                const float* rb = reinterpret_cast<const float*>(B.image.Line(y - B.y0));
                for (int x = xa; x <= xb; ++x)
                {
                    const float* pa = ra + 4 * (x - A.x0);
                    const float* pb = rb + 4 * (x - B.x0);
                    // Zero weight marks a pixel that does not count. Beyond this test the blend
                    // weight plays no part: the means are plain averages.
                    if (pa[3] == 0.0f || pb[3] == 0.0f)
                        continue;
                    for (int k = 0; k < 3; ++k)
                    {
                        sa[k] += pa[k];
                        sb[k] += pb[k];
                    }
                    ++c;
                }
            }
            // More than an eighth of the full cell must be common: for e = 32 that is at least 129
            // of 1024 pixels. This also ensures that c is not zero in the divisions below.
            if (8 * c <= e * e)
                continue;
            ColorConstraint cc;
            for (int k = 0; k < 3; ++k)
            {
                cc.colorA[k] = sa[k] / float(c);
                cc.colorB[k] = sb[k] / float(c);
            }
            const auto lum = [](const float* v) { return 0.2125f * v[0] + 0.7154f * v[1] + 0.0721f * v[2]; };
            cc.imageA = A.id_image;
            cc.imageB = B.id_image;
            // Measured against the whole cell, even where the overlap cuts it, so cells at the
            // edge of the overlap count for less. active stays false until the equalisation
            // selects its constraints.
            cc.coverage = float(c) / float(e * e);
            cc.weight = ConstraintLuminanceWeight(lum(cc.colorA)) * ConstraintLuminanceWeight(lum(cc.colorB));
            list.push_back(cc);
        }
}
