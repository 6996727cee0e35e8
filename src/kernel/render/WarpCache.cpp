#include "kernel/render/WarpCache.h"

#include "DAzido/ToolkitModule.h"
#include "DAzido/ZOmp.h"
#include "kernel/compositing/ZICRenderAlgorithm.h"

#include <algorithm>

WarpCacheEntry& WarpCache::AppendEntry()
{
    entries.emplace_back();
    return entries.back();
}

void WarpCache::RemoveLastEntry()
{
    if (!entries.empty())
        entries.pop_back();
}

// The columns of each record row that later frames must warp for the linear blend of
// 8-bit records: all but the pixels with no seam weight under a pixel that another
// record covers with full weight and full alpha. Such a pixel adds at most
// 255 * 255 * 1e-10 to its column's sums, under half a unit in the last place of the
// sums a full-weight pixel makes (255 * 255 per unit of colour), too little to move the
// blended bytes.
void WarpCache::FindNeededColumns(const QVector<BlendPiece*>& records, int W, int H)
{
    const int n = int(records.size());
    if (n != EntryCount() || W <= 0)
        return;
    for (int i = 0; i < n; ++i)
        if (!Entry(i).seamMask || records[i]->image->BitsPerComponent() != 8 || records[i]->x < 0)
            return;
    std::vector<std::vector<int>> byRow(size_t(std::max(0, H)));
    for (int i = 0; i < n; ++i)
    {
        const BlendPiece* r = records[i];
        Entry(i).neededColumns.assign(size_t(r->image->Height()), {});
        for (int y = std::max(0, r->y); y < std::min(H, r->y + r->image->Height()); ++y)
            byRow[size_t(y)].push_back(i);
    }
    ZOmpFailure failure("RenderFinalZic::RenderFinalCut");
    ZOmpBuffers<int> buffers(W, std::max(1, ToolkitModule::threadCount));
#pragma omp parallel for schedule(dynamic, 16) num_threads(std::max(1, ToolkitModule::threadCount))
    for (int y = 0; y < H; ++y)
        failure.Run([&] {
            int* owners = buffers[OmpThreadNumber()];
            std::fill(owners, owners + W, 0);
            for (int i : byRow[size_t(y)])
            {
                const BlendPiece* r = records[i];
                const int k = y - r->y;
                ZCachedLine image(*r->image, k, false);
                ZCachedLine seam(*Entry(i).seamMask, k, false);
                const uint8_t* px = image.Data();
                const uint8_t* m = seam.Data();
                for (int x = 0; x < r->image->Width(); ++x)
                    if (px[4 * x + 3] == 255 && m[x] == 255)
                        ++owners[(r->x + x) % W];
            }
            for (int i : byRow[size_t(y)])
            {
                const BlendPiece* r = records[i];
                const int k = y - r->y;
                ZCachedLine seam(*Entry(i).seamMask, k, false);
                const uint8_t* m = seam.Data();
                std::vector<qint32>& runs = Entry(i).neededColumns[size_t(k)];
                const int w = r->image->Width();
                const auto needed = [&](int c) { return m[c] != 0 || owners[(r->x + c) % W] == 0; };
                for (int x = 0; x < w;)
                {
                    if (!needed(x))
                    {
                        ++x;
                        continue;
                    }
                    const int begin = x;
                    while (x < w && needed(x))
                        ++x;
                    runs.push_back(begin);
                    runs.push_back(x);
                }
            }
        });
    failure.ThrowIfFailed();
}
