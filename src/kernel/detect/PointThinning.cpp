// Thinning of a pair's inlier list before its control points are stored.

#include "kernel/detect/DetectRandom.h"
#include "kernel/document/CMatch2D.h"

#include <cmath>
#include <queue>
#include <utility>
#include <vector>

namespace PointThinningDetail
{
struct Entry
{
    int position;
    float distance;
    bool operator<(const Entry& o) const { return distance < o.distance; } // greatest first
};
} // namespace PointThinningDetail

// Drops near duplicates in picture 1, lays a grid of roughly square cells over the rest and takes
// a share from each occupied cell. The result comes close to wanted without matching it exactly,
// and is ordered by cell, not as given.
void CMatch2D::IsoPointFilter(QVector<qint32>& indices, int wanted) const
{
    using PointThinningDetail::Entry;
    if (indices.isEmpty())
        return;
    const auto px = [this](int i) { return static_cast<float>(points1.Get(1, i)); };
    const auto py = [this](int i) { return static_cast<float>(points1.Get(0, i)); };

    // Near duplicates in picture 1.
    QVector<qint32> kept;
    kept.reserve(indices.size());
    kept.push_back(indices[0]);
    for (int n = 1; n < indices.size(); ++n) {
        const int i = indices[n];
        const float x = px(i), y = py(i);
        bool near = false;
        // The first point of a cluster in list order survives. The test adds both axis offsets:
        // points 2 and 1.5 pixels apart collide (3.5), points 2 and 2 apart do not.
        for (qint32 k : kept)
            if (std::fabs(x - px(k)) + std::fabs(y - py(k)) < 4.0f) {
                near = true;
                break;
            }
        if (!near)
            kept.push_back(i);
    }
    const int h = kept.size();
    if (h <= wanted) {
        indices = kept;
        return;
    }

    float minX = px(kept[0]), maxX = minX, minY = py(kept[0]), maxY = minY;
    for (qint32 k : kept) {
        minX = std::min(minX, px(k));
        maxX = std::max(maxX, px(k));
        minY = std::min(minY, py(k));
        maxY = std::max(maxY, py(k));
    }
    const float bw = maxX - minX + 1.0f, bh = maxY - minY + 1.0f;
    int U = 1, V = 1;
    if (wanted > 1) {
        // For a 400 x 300 box and wanted = 50, U = 8 gives 8 x 6 = 48 cells and U = 9 gives 9 x 6
        // = 54, which ends the loop. V can be 0 in early rounds but not at the end, since the
        // product must reach wanted.
        do {
            ++U;
            V = static_cast<int>(bh * U / bw);
        } while (U * V < wanted);
    }
    const float cw = bw / U, ch = bh / V;
    const int cells = U * V;
    const int cap = static_cast<int>(std::sqrt(cw * cw + ch * ch) / 5.0f);

    std::vector<std::priority_queue<Entry>> buckets(static_cast<size_t>(cells));
    for (int p = 0; p < h; ++p) {
        const int k = kept[p];
        const int cx = std::min(U - 1, static_cast<int>(std::floor((px(k) - minX) / cw)));
        const int cy = std::min(V - 1, static_cast<int>(std::floor((py(k) - minY) / ch)));
        buckets[cx + U * cy].push({p, static_cast<float>(distances[k])});
    }

    DetectRandom::Reseed();
    QVector<qint32> out;
    out.reserve(h);
    for (int c = 0; c < cells; ++c) {
        auto& bucket = buckets[c];
        const int g = static_cast<int>(bucket.size());
        if (g == 0)
            continue;
        // Occupancy relative to the average cell; the shares add up to the number of cells. With
        // 200 points in 54 cells, a cell of 10 has share 2.7 and gives 3 picks if cap allows,
        // while a lone point has 0.27 and stays when the draw is below 27.
        const float share = static_cast<float>(g) * cells / h;
        if (share > 1.0f) {
            int picks = static_cast<int>(share + 0.5f);
            if (static_cast<float>(picks) > static_cast<float>(cap))
                picks = cap;
            for (int t = 0; t < picks && !bucket.empty(); ++t) {
                out.push_back(kept[bucket.top().position]);
                bucket.pop();
            }
        } else {
            const int r = DetectRandom::Percent();
            if (share * 100.0f > static_cast<float>(r))
                out.push_back(kept[bucket.top().position]);
        }
    }
    indices = out;
}
