// Render initialisation and the destination space check.
#include "kernel/render/RenderFinalZic.h"
#include "kernel/render/WarpCache.h"

#include "DAzido/ToolkitModule.h"
#include "DAzido/ZException.h"
#include "DAzido/ZPoolMemManager.h"
#include "DAzido/ZSystemInfo.h"
#include "ZImage/cache/ZImageCached.h"
#include "ZImage/cache/ZImageVirtualLayer.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <algorithm>

namespace RenderFinalZicInitDetail
{
// True when the entry asks for its picture to be rendered (the render field).
inline bool Renders(const ImageLayerRecord& e)
{
    return e.visible != 0;
}

// Bounds are inclusive, so sharing one column is enough: x 0..99 meets x 99..200 but not x
// 100..200, provided the rows meet as well.
bool PiecesMeet(const RenderPiece& a, const RenderPiece& b)
{
    return b.x0 <= a.x1 && a.x0 <= b.x1 && b.y0 <= a.y1 && a.y0 <= b.y1;
}
} // namespace RenderFinalZicInitDetail

// Prepares m_pano and the plan of the frame, then goes on into RenderAll and returns its result.
// The order matters: read scales are set before the pieces are computed from the cameras, the
// clipped pieces give the extents that the space check reads, and the layered file is created only
// after the checks have passed.
int RenderFinalZic::RenderFinalInit()
{
    using namespace RenderFinalZicInitDetail;
    StartTimer(QStringLiteral("RenderFinalInit"));
    PanoDef& pano = m_pano;
    m_pictureCount = pano.ImageCount();
    const int n = m_pictureCount;
    const int depth = pano.render_fileDepth;
    Connector()->Log(QStringLiteral("  NbThread %1, NbImages %2, depth %3, Hdri_mode %4\n")
                         .arg(ToolkitModule::threadCount)
                         .arg(n)
                         .arg(depth)
                         .arg(pano.colorEqMode == 2 ? 1 : 0),
                     QVariant());
    Connector()->Log(QStringLiteral("  Output size = %1 x %2\n").arg(m_outWidth).arg(m_outHeight), QVariant());
    Connector()->Log(QStringLiteral("  colorHistogram.PrepareLut, fullDepth %1, useLUT %2\n")
                         .arg(pano.render_fileType == QLatin1String("hdr") ? 1 : 0)
                         .arg(depth == 8 ? 1 : 0),
                     QVariant());

    if (m_outWidth <= 0 || m_outHeight <= 0)
        ZTHROW_TR("RenderFinalZic", "The output has no size.");
    if (pano.colorTrfs.size() < size_t(n))
        pano.colorTrfs.resize(size_t(n));
    if (pano.cameras.size() < size_t(n))
        ZTHROW_TR("RenderFinalZic", "The panorama has a picture without camera.");

    // HDR output of pictures that are not HDR: colour correction in HDR mode.
    const bool hdrPictures = pano.IsHDR();
    if (depth == 32 && !hdrPictures && pano.colorEqMode == 0)
    {
        pano.colorEqMode = 2;
        for (int i = 0; i < n; ++i)
        {
            ColorTrf& trf = pano.colorTrfs[size_t(i)];
            trf.SetModelType(3);
            trf.SetGamma(2.2f, 1.0f);
            // A missing picture gives zeros and so the neutral factor. ISO 200 at 1/50 s gives 200
            // * 0.02 / 100 = 0.04.
            const ImageDef* picture = pano.Image(i);
            const double iso = picture ? double(picture->exif.iso) : 0.0;
            const double time = picture ? picture->exif.exposureTime : 0.0;
            // A picture without ISO or exposure time keeps a neutral factor rather than a
            // zero one, which would make it black.
            trf.dT = (iso > 0.0 && time > 0.0) ? float(iso * time / 100.0) : 1.0f;
            trf.oeG = 0.0f;
        }
    }
    pano.UpdateColorTransforms();
    pano.ColorHisto.Apply();
    pano.ExposureWeighting.SetEnabled(pano.render_exposure_weights);

    // One entry a picture: -1 for the darkest of a stack, 1 for the brightest, 0 for the others.
    m_profileSide.assign(size_t(n), 0);
    if (depth == 32 && !hdrPictures)
    {
        pano.render_exposure_weights = true;
        pano.ExposureWeighting.SetEnabled(true);
        pano.ExposureWeighting.SetGaussian(0.5f, 0.4f, 0.4f);
        if (pano.colorEqMode == 2)
            for (const std::vector<qint32>& stack : pano.stacks)
            {
                if (stack.size() < 2)
                    continue;
                // The factor dT decides the order: 0.01, 0.04 and 0.16 give sides -1, 0 and 1. The
                // comparisons are strict, so the first of equal pictures wins; when all are equal,
                // one picture is both and the later write leaves it at 1.
                int darkest = -1, brightest = -1;
                float lo = 0.0f, hi = 0.0f;
                for (qint32 k : stack)
                {
                    if (k < 0 || k >= n)
                        continue;
                    const float dT = pano.colorTrfs[size_t(k)].dT;
                    if (darkest < 0 || dT < lo)
                        darkest = k, lo = dT;
                    if (brightest < 0 || dT > hi)
                        brightest = k, hi = dT;
                }
                if (darkest >= 0)
                    m_profileSide[size_t(darkest)] = -1;
                if (brightest >= 0)
                    m_profileSide[size_t(brightest)] = 1;
            }
    }

    // Read scales and picture weights.
    int optimalWidth = 0, optimalHeight = 0;
    pano.ComputeOptimalSize(optimalWidth, optimalHeight);
    pano.MaxWidth = optimalWidth;
    pano.MaxHeight = optimalHeight;
    std::vector<qint32> histogram;
    std::vector<double> ratios;
    pano.ComputeCoverageHistogram(histogram, ratios);
    // A ratio of 0 marks a picture to pass over: its camera keeps its scale and its weight stays
    // 0. Padding gives that value to pictures beyond the returned list.
    ratios.resize(size_t(n), 0.0);
    const float p = pano.render_percent / 100.0f;
    // If no ratio is set this stays at -1e10, so the division below still yields zero weights and
    // never divides by zero.
    float largest = -1e10f;
    for (int i = 0; i < n; ++i)
    {
        double& r = ratios[size_t(i)];
        if (r == 0.0)
            continue;
        CCamera& camera = pano.cameras[size_t(i)];
        // The read scale is the ratio times the output percentage, held between p and 1. With p =
        // 0.5, a ratio of 1.5 gives 0.75, 3 is lowered to 1, and 0.8 is raised from 0.4 to 0.5.
        // The lower bound is applied last, so it wins when p is above 1.
        float scale = float(r) * p;
        if (scale > 1.0f)
            scale = 1.0f;
        if (scale < p)
            scale = p;
        camera.scale = scale;
        camera.Refresh();
        // The weight is the inverse ratio over the largest inverse: ratios 2 and 4 become 0.5 and
        // 0.25, then 1 and 0.5.
        r = 1.0 / r;
        largest = std::max(largest, float(r));
    }
    for (double& r : ratios)
        r /= largest;

    // Later frames of a cache take the first frame's pieces, as they take its warp.
    WarpCache* cache = m_warpCache;
    if (cache && cache->filled && cache->pieces.size() == size_t(n))
        m_pieces = cache->pieces;
    else
    {
        m_pieces.assign(size_t(n), ImagePieces());
        for (int i = 0; i < n; ++i)
            if (const ImageDef* picture = pano.Image(i))
                ComputeImagePieces(m_pieces[size_t(i)], pano.cameras[size_t(i)], *picture, pano);
        if (cache && !cache->filled)
            cache->pieces = m_pieces;
    }

    Connector()->Log(QStringLiteral("  LAYERS\n"), QVariant());
    m_extents.assign(size_t(n), PictureExtent());
    std::vector<ImagePieces> clipped(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k)
    {
        PictureExtent& e = m_extents[size_t(k)];
        // Offsets start at the far corner and shrink; width and height first collect the largest
        // x1 and y1, and become sizes after the loop.
        e.offsetX = m_outWidth;
        e.offsetY = m_outHeight;
        e.weight = float(ratios[size_t(k)]);
        clipped[size_t(k)] = ClipImagePieces(m_pieces[size_t(k)], 0, m_outWidth - 1, 0, m_outHeight - 1);
        for (const RenderPiece& piece : clipped[size_t(k)].pieces)
            if (piece.valid)
            {
                e.offsetX = std::min(e.offsetX, piece.x0);
                e.offsetY = std::min(e.offsetY, piece.y0);
                e.width = std::max(e.width, piece.x1);
                e.height = std::max(e.height, piece.y1);
            }
        // Bounds are inclusive: x0 = 100 and x1 = 299 make a width of 200. A picture without a
        // valid piece gives a negative size, such as 0 - 1000 + 1 = -999, and is set to 0 by 0.
        e.width = e.width - e.offsetX + 1;
        e.height = e.height - e.offsetY + 1;
        if (e.width < 0 || e.height < 0)
            e.width = e.height = 0;
        Connector()->Log(QStringLiteral("    [ %1 ] = w,h : %2 x %3, offx,y : %4, %5\n")
                             .arg(k, 4)
                             .arg(e.width, 6)
                             .arg(e.height, 6)
                             .arg(e.offsetX, 6)
                             .arg(e.offsetY, 6),
                         QVariant());
    }

    if (!m_target)
        CheckDestinationSpace();
    Q_EMIT CanBePausedAborted(true);

    m_layerRecords.clear();
    m_layerIndex.assign(size_t(n), -1);
    m_active.assign(size_t(n), 0);
    for (int i = 0; i < int(pano.BlendedLayers.size()); ++i)
    {
        // Every layer gets a list, even one without entries, so that an index in m_layerRecords
        // equals the index in BlendedLayers.
        m_layerRecords.emplace_back();
        for (const ImageLayerRecord& entry : pano.BlendedLayers[size_t(i)].entries)
        {
            if (entry.imageIndex < 0 || entry.imageIndex >= n)
                continue;
            // A picture listed in several layers keeps the last one's index, while one active
            // entry is enough to make it active.
            m_layerIndex[size_t(entry.imageIndex)] = i;
            if (entry.active)
                m_active[size_t(entry.imageIndex)] = 1;
        }
    }

    // Overlap and largest area of the active pictures.
    const bool full360 = pano.IsFull360();
    int overlap = 0;
    float largestArea = 0.0f;
    for (int k = 0; k < n; ++k)
    {
        if (!m_active[size_t(k)])
            continue;
        float area = 0.0f;
        for (const RenderPiece& a : clipped[size_t(k)].pieces)
            if (a.valid)
                area += float(a.x1 - a.x0) * float(a.y1 - a.y0) / 1000000.0f;
        // The count starts with the picture itself. Each meeting pair of pieces adds one; in a
        // full 360 panorama a neighbour adds one at most, so two meeting pairs count 1 instead of
        // 2.
        int count = 1;
        for (int m = 0; m < n; ++m)
        {
            if (m == k || !m_active[size_t(m)])
                continue;
            int F = 0;
            for (const RenderPiece& a : clipped[size_t(k)].pieces)
                if (a.valid)
                    for (const RenderPiece& b : clipped[size_t(m)].pieces)
                        if (b.valid && PiecesMeet(a, b))
                            ++F;
            count += full360 ? (F > 0 ? 1 : 0) : F;
        }
        overlap = std::max(overlap, count);
        largestArea = std::max(largestArea, area);
    }

    // Cut scale: the smallest power of two (2..64) that brings the largest picture
    // within one pool block or 200 000 pixels.
    ZPoolMemManager* pool = ZPoolMemManager::instance();
    const int b = depth * 4 / 8;
    // Bytes of the largest picture at scale 2, a quarter of its pixels; each doubling of the scale
    // divides them by four. At depth 16 (8 bytes a pixel), 24 million pixels start at 48 MB
    // against a limit of 1.6 MB, if a block holds that: 12, 3, then 0.75 MB gives scale 16.
    float estimate = largestArea * 0.25f * float(b * 1000000);
    float limit = float(b * 200000);
    if (limit >= float(pool->BlockSize()))
        limit = float(pool->BlockSize());
    int scale = 2;
    while (estimate > limit && scale < 64)
    {
        estimate *= 0.25f;
        scale *= 2;
    }
    m_cutScale = std::min(scale, 64);

    // The antighost pass asks for three pool blocks for each overlapping picture: an overlap of 4
    // needs 12.
    if (pano.render_graphcut && pool->BlockCount() < 3 * overlap)
        throw ZException(tr("\n- Not enough memory for using antighost, too many pictures are may be overlapped.\n"
                            "- Check application memory settings to adjust parameters at your usage.\n"
                            "- If pictures are bracketed, try to organize them by exposure layers. It could help.\n"),
                         QStringLiteral(ZLOCATION));
    // One block must hold a row of the output at 16 bytes a pixel, whatever the file depth: a
    // width of 20000 needs 320000 bytes.
    if (qint64(pool->BlockSize()) < qint64(m_outWidth) * 16)
        throw ZException(QStringLiteral("\n- ") +
                             tr("Not enough memory for rendering one line. Cache is maybe too divided, check "
                                "memory parameters in general settings.") +
                             QStringLiteral("\n"),
                         QStringLiteral(ZLOCATION));

    // Progress weights and the number of layers of a layered file.
    QString weights = QStringLiteral("100 ");
    if (pano.render_graphcut)
        weights += QStringLiteral("100 ");
    if (pano.render_bracketed_ghost)
        weights += QStringLiteral("100 ");
    int layerCount = 0;
    if (pano.render_outputPanorama)
    {
        // Each output adds two weights, for its blending and its writing stage in RenderBlend; the
        // list has to follow those stages in number and order.
        weights += QStringLiteral("100 20 ");
        layerCount = 1;
    }
    if (pano.render_outputLayers || pano.render_outputPictures)
        for (BlendedLayerDef& layer : pano.BlendedLayers)
        {
            if (pano.render_outputLayers && layer.fileOutput)
            {
                // Clearing the flag in the working copy makes RenderBlend skip the layer too, in
                // step with the count.
                if (layer.entries.isEmpty())
                    layer.fileOutput = 0;
                else
                {
                    weights += QStringLiteral("100 20 ");
                    ++layerCount;
                }
            }
            if (pano.render_outputPictures)
                for (const ImageLayerRecord& e : layer.entries)
                    if (e.active && Renders(e))
                        ++layerCount;
        }

    const bool placeholder =
        pano.render_outputPanorama && (pano.render_outputPictures || pano.render_outputLayers);
    // The placeholder is a layer of its own: a file opened for fewer pictures than it
    // receives could not be completed.
    if (placeholder)
        ++layerCount;
    // The count is fixed here, before any layer is saved. A panorama, two layers, five pictures
    // and the placeholder make 9.
    if (pano.render_embedAll)
    {
        m_layerFile = std::make_unique<ZImageVirtualLayer>();
        m_layerFile->Create(pano.render_filename, pano.RenderFileExtension(), layerCount,
                            pano.render_fileCompression);
        if (placeholder)
        {
            // The first layer of a layered file has the full output size.
            std::unique_ptr<ZImageCached> blank(NewImage(m_outWidth, m_outHeight));
            // These records carry just a picture number, enough to collect the metadata of the
            // active pictures, and are freed before the layer is saved.
            BlendPieces all;
            for (int i = 0; i < n; ++i)
                if (m_active[size_t(i)])
                {
                    auto* r = new BlendPiece;
                    r->picture = i;
                    all.append(r);
                }
            const ImageMetadata metadata = OutputMetadata(all);
            for (BlendPiece* r : all)
                delete r;
            blank->SaveLayer(m_layerFile.get(), QStringLiteral("__PLACEHOLDER_FOR_THE_LATEST_LAYER__"),
                             pano.render_removeAlpha, 0, 0, FileDpi(), &metadata);
        }
    }

    Q_EMIT ProgressOpen(weights, pano.render_filename);
    // Stopped before the call, so that the later stages, which run inside it, are not counted as
    // initialisation.
    StopTimer(QStringLiteral("RenderFinalInit"));
    return RenderAll();
}

bool RenderFinalZic::CheckDestinationSpace()
{
    PanoDef& pano = m_pano;
    const qint64 W = m_outWidth, H = m_outHeight;
    // Four components without compression: 4, 8 or 16 bytes a pixel at depths 8, 16 and 32. The
    // products are 64-bit because 40000 x 20000 x 8 already passes 32 bits.
    const qint64 bpp = pano.render_fileDepth / 2;
    // The files this render will write: the panorama, each written layer, each
    // written picture at its box.
    qint64 needed = 0;
    if (pano.render_outputPanorama)
        needed += W * H * bpp;
    for (const BlendedLayerDef& layer : pano.BlendedLayers)
    {
        // RenderFinalInit drops layers without entries only after this check, so they are left out
        // here too.
        if (pano.render_outputLayers > 0 && layer.fileOutput && !layer.entries.isEmpty())
            needed += W * H * bpp;
        if (pano.render_outputPictures)
            for (const ImageLayerRecord& e : layer.entries)
                if (e.active && e.visible && e.imageIndex >= 0 && e.imageIndex < int(m_extents.size()))
                {
                    const PictureExtent& x = m_extents[size_t(e.imageIndex)];
                    needed += qint64(x.width) * qint64(x.height) * bpp;
                }
    }
    // A margin of a tenth: a 10000 x 5000 panorama at depth 8 takes 200 000 000 bytes and asks for
    // 220 000 000.
    needed += needed / 10;

    const QString name = pano.render_filename.isEmpty() ? pano.ExpandRenderFilename(-1, -1, true, false, true)
                                                         : pano.render_filename;
    const QString folder = QFileInfo(name).absolutePath();
    if (!QDir(folder).exists() && !QDir().mkpath(folder))
        throw ZException(QString::fromLocal8Bit(tr("Can't create folder: \"%1\"\n").arg(folder).toLocal8Bit()),
                         QString());
    uint64_t free = 0, total = 0;
    m_diskQuery(folder, free, total);
    Connector()->Log(QStringLiteral("ZSystemInfo::DiskInfo(%1, %2, %3)|| Needed %4\n")
                         .arg(folder, ZSystemInfo::FormatBytes(free), ZSystemInfo::FormatBytes(total))
                         .arg(needed),
                     QVariant());
    // Zero free bytes are refused even when nothing is needed, so a query that leaves its results
    // at 0 fails the check.
    if (free != 0 && free >= uint64_t(needed))
        return true;
    const QString message = tr("Not enough space on destination folder\nFolder : \"%1\"\n").arg(folder) +
                            tr("Available : %1 (%2 bytes)\n").arg(ZSystemInfo::FormatBytes(free)).arg(free) +
                            tr("Needed : %1 (%2 bytes)\n").arg(ZSystemInfo::FormatBytes(uint64_t(needed))).arg(needed);
    throw ZException(QString::fromLocal8Bit(message.toLocal8Bit()), QString());
}
