// The cut stage: seams at the cut scale, or the seams of the warp cache.
#include "kernel/render/RenderFinalZic.h"

#include "DAzido/ToolkitModule.h"
#include "DAzido/ZException.h"
#include "DAzido/ZOmp.h"
#include "kernel/render/WarpCache.h"
#include "ZImage/cache/ZImageCached.h"

#include <algorithm>
#include <cstring>

namespace RenderFinalZicCutDetail
{
// Grey mask of a warp map: 255 where the cell holds a source position.
void MaskFromWarpMap(ZImageCached& map, ZImageCached& mask)
{
    const int W = map.Width(), H = map.Height();
    ZOmpFailure failure("RenderFinalZic::RenderFinalCut");
#pragma omp parallel for schedule(static) num_threads(std::max(1, ToolkitModule::threadCount))
    for (int y = 0; y < H; ++y)
        failure.Run([&] {
            ZCachedLine in(map, y, false);
            ZCachedLine out(mask, y, true);
            const uint8_t* cells = in.Data();
            uint8_t* m = out.Data();
            for (int x = 0; x < W; ++x)
            {
                float pos[2];
                std::memcpy(pos, cells + 8 * x, sizeof(pos));
                if (!(pos[0] < 0.0f && pos[1] < 0.0f))
                    m[x] = 255;
            }
        });
    failure.ThrowIfFailed();
}
} // namespace RenderFinalZicCutDetail

void RenderFinalZic::CreateCutPreview(BlendPiece* record, int s)
{
    delete record->preview;
    record->preview = nullptr;
    auto reduced = std::make_unique<ZImageCached>();
    record->image->CreatePreview(reduced.get(), s, record->x % s, record->y % s);
    record->preview = reduced.release();
    record->previewX = record->x / s;
    record->previewY = record->y / s;
    record->previewScale = s;
}

void RenderFinalZic::FillCacheMasks()
{
    WarpCache* cache = m_warpCache;
    if (!cache)
        return;
    if (!cache->filled)
    {
        if (m_abort.load())
            return; // partial seams are not kept: the next frame cuts again
        if (!m_records.isEmpty())
        {
            if (cache->EntryCount() != m_records.size())
                ZTHROW_TR("RenderFinalZic", "The warp cache does not match the frame.");
            if (m_records.front()->weightMask)
            {
                for (int i = 0; i < m_records.size(); ++i)
                    if (const ZImageCached* mask = m_records[i]->weightMask)
                        cache->Entry(i).seamMask = std::make_unique<ZImageCached>(*mask, 0, 0, -1);
            }
            else
            {
                for (int i = 0; i < m_records.size(); ++i)
                {
                    WarpCacheEntry& entry = cache->Entry(i);
                    if (!entry.warpMap)
                        continue;
                    auto mask = std::make_unique<ZImageCached>(entry.warpMap->Width(), entry.warpMap->Height(), 2, 8);
                    RenderFinalZicCutDetail::MaskFromWarpMap(*entry.warpMap, *mask);
                    entry.seamMask = std::move(mask);
                }
            }
        }
        // Only the linear blend of the panorama reads the records of later frames.
        const PanoDef& pano = m_pano;
        if (!m_records.isEmpty() && m_opaqueSources && pano.render_blendAlgo == 1 && !pano.render_outputLayers &&
            !pano.render_outputPictures)
            cache->FindNeededColumns(m_records, m_outWidth, m_outHeight);
        cache->filled = true;
        return;
    }
    if (cache->EntryCount() == 0 || !cache->Entry(0).seamMask)
        return;
    const int n = std::min(int(m_records.size()), cache->EntryCount());
    // Each record takes a copy of its seam mask: made here, then filled by one loop over
    // the rows of them all (a record a thread would wait for the largest).
    std::vector<int> first(size_t(n) + 1, 0);
    for (int i = 0; i < n; ++i)
    {
        const ZImageCached* seam = cache->Entry(i).seamMask.get();
        BlendPiece* r = m_records[i];
        first[size_t(i) + 1] = first[size_t(i)];
        if (!seam)
            continue;
        if (!r->weightMask || r->weightMask->Width() != seam->Width() || r->weightMask->Height() != seam->Height() ||
            r->weightMask->BytesPerPixel() != seam->BytesPerPixel())
        {
            delete r->weightMask;
            r->weightMask = nullptr;
            r->weightMask = new ZImageCached(seam->Width(), seam->Height(), seam->PixelType(), seam->BitsPerComponent());
        }
        first[size_t(i) + 1] += seam->Height();
        // The warp left the columns outside the runs transparent (every picture of this
        // frame has three components, so it took the runs): the blend can pass over them.
        const std::vector<std::vector<qint32>>& runs = cache->Entry(i).neededColumns;
        r->columns = m_opaqueSources && r->x >= 0 && r->x < m_outWidth && runs.size() == size_t(r->image->Height())
                         ? &runs
                         : nullptr;
    }
    const int rows = first.back();
    ZOmpFailure failure("RenderFinalZic::FillCacheMasks");
#pragma omp parallel for schedule(dynamic, 16) num_threads(std::max(1, ToolkitModule::threadCount))
    for (int k = 0; k < rows; ++k)
        failure.Run([&] {
            const int i = int(std::upper_bound(first.begin(), first.end(), k) - first.begin()) - 1;
            const int y = k - first[size_t(i)];
            ZImageCached& seam = *cache->Entry(i).seamMask;
            ZImageCached& mask = *m_records[i]->weightMask;
            ZCachedLine from(seam, y, false);
            ZCachedLine to(mask, y, true);
            std::memcpy(to.Data(), from.Data(), size_t(seam.Width()) * size_t(seam.BytesPerPixel()));
        });
    failure.ThrowIfFailed();
}

int RenderFinalZic::RenderFinalCut()
{
    StartTimer(QStringLiteral("RenderCut"));
    const bool cached = m_warpCache && m_warpCache->filled;
    if (!cached)
        RunSeamStages();
    FillCacheMasks();
    StopTimer(QStringLiteral("RenderCut"));
    if (!CanContinue())
        return 1;
    return RenderBlend();
}
