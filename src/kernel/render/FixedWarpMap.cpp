/*
 * Turns a kept floating-point warp map into integer cells, so that later frames can sum source
 * taps with 16-bit weights instead of evaluating a cubic for every pixel. Prepare converts the map
 * row by row in parallel, marks each cell as fixed, float or without position, and then gathers
 * equal neighbours into runs. It does nothing while Matches finds the same map size, source
 * geometry and border. The fractions stored in the cells index the tables that Weights hands out.
 * The finish tables are kept apart from the cells under their own mutex, so they can be exchanged
 * through a const map.
 */
#include "kernel/render/FixedWarpMap.h"

#include "DAzido/ToolkitModule.h"
#include "DAzido/ZOmp.h"
#include "DAzido/ZSystemInfo.h"
#include "DAzido/ZWide.h"
#include "kernel/render/InterpolationKernels.h"
#include "ZImage/ZImage.h"
#include "ZImage/cache/ZImageCached.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>

namespace
{
using Table = std::array<int16_t, 4 * (FixedWarpMap::Steps + 1)>;

// Each set rounded to whole units and its sum made exactly one: a flat picture stays flat.
Table MakeTable(const InterpolationKernels::CubicCoefficients& k)
{
    Table t{};
    constexpr int one = 1 << FixedWarpMap::WeightBits;
    for (int i = 0; i <= FixedWarpMap::Steps; ++i)
    {
        float w[4];
        InterpolationKernels::Cubic(w, float(i) / float(FixedWarpMap::Steps), k);
        int q[4], sum = 0, largest = 0;
        for (int j = 0; j < 4; ++j)
        {
            q[j] = int(std::lround(double(w[j]) * one));
            sum += q[j];
            if (w[j] > w[largest])
                largest = j;
        }
        // The rounding error goes to the largest weight, where one unit matters least: if the four
        // round to a sum of 16385, that weight loses 1 and the set is 16384 again.
        q[largest] += one - sum;
        for (int j = 0; j < 4; ++j)
            t[size_t(4 * i + j)] = int16_t(q[j]);
    }
    return t;
}
} // namespace

bool FixedWarpMap::Serves(const ZImage& source, int mode, int depth)
{
#ifdef QUILLIS_WIDE
    return ZSystemInfo::HasAvx2() && !source.IsEmpty() && source.Components() == 3 &&
           source.BitsPerComponent() == 8 && depth == 8 && Weights(mode) != nullptr;
#else
    // The integer warp exists only beside the wide paths.
    (void)source;
    (void)mode;
    (void)depth;
    return false;
#endif
}

const int16_t* FixedWarpMap::Weights(int mode)
{
    // Built on the first call, once even when several threads arrive together; the returned
    // pointers stay valid until the program ends.
    static const Table bicubic = MakeTable(InterpolationKernels::BicubicA);
    static const Table sharper = MakeTable(InterpolationKernels::BicubicSharperA);
    static const Table smoother = MakeTable(InterpolationKernels::BicubicSmootherA);
    switch (mode)
    {
    case 2: return bicubic.data();
    case 3: return sharper.data();
    case 4: return smoother.data();
    default: return nullptr;
    }
}

bool FixedWarpMap::Matches(int mapWidth, int mapHeight, int srcWidth, int srcHeight, std::ptrdiff_t stride,
                           int border) const
{
    // The cells are tested first because a failed Prepare drops them but leaves the new geometry
    // in the members.
    return m_cells && mapWidth == m_mapWidth && mapHeight == m_mapHeight && srcWidth == m_srcWidth &&
           srcHeight == m_srcHeight && stride == m_stride && border == m_border;
}

void FixedWarpMap::Prepare(ZImageCached& map, const ZImage& source, int border)
{
    const int mw = map.Width(), mh = map.Height();
    const int W = source.Width(), H = source.Height();
    const std::ptrdiff_t stride = source.BytesPerLine();
    if (Matches(mw, mh, W, H, stride, border) || mw <= 0 || mh <= 0)
        return;
    // Freeing the old cells first avoids holding two maps at once, and if the allocation throws,
    // the empty pointer keeps Matches false.
    m_cells.reset();
    m_cells.reset(new Cell[size_t(mw) * size_t(mh)]);
    // Sized before the parallel loop, so that each row writes only its own element and no vector
    // of rows grows under another thread.
    m_runs.assign(size_t(mh), {});
    m_anyFloat.assign(size_t(mh), 0);
    m_mapWidth = mw;
    m_mapHeight = mh;
    m_srcWidth = W;
    m_srcHeight = H;
    m_stride = stride;
    m_border = border;
    // The last byte a 16-byte read of a tap row may reach.
    const std::ptrdiff_t end = std::ptrdiff_t(H - 1) * stride + std::ptrdiff_t(W) * 3;
    const float fw = float(W), fh = float(H);
    const int threads = std::max(1, ToolkitModule::threadCount);
    ZOmpFailure failure("FixedWarpMap::Prepare");
#pragma omp parallel for schedule(static) num_threads(threads)
    for (int y = 0; y < mh; ++y)
        failure.Run([&] {
            ZCachedLine line(map, y, false);
            const float* cells = line.As<float>();
            Cell* out = m_cells.get() + std::ptrdiff_t(y) * mw;
            std::fill(out, out + mw, Cell{0, NoPosition, NoPosition});
            for (int x = 0; x < mw; ++x)
            {
                // The warp's own tests on the position, in its order.
                const float sx = fw * cells[2 * x], sy = fh * cells[2 * x + 1];
                // Only both coordinates negative mean no position; a single negative one goes on
                // to the float path.
                if (sx < 0.0f && sy < 0.0f)
                    continue;
                // Float is the mark until every test below has passed, so each early continue
                // leaves a valid cell.
                out[x].fx = out[x].fy = FloatPath;
                // Written as a negation so that a NaN also stops here, before the conversion to
                // int.
                if (!(sx > -1.0f && sx < fw && sy > -1.0f && sy < fh))
                    continue;
                const int ix = int(sx), iy = int(sy);
                if (ix < border || ix >= W - border || iy < border || iy >= H - border)
                    continue;
                // The taps cover columns ix - 1 to ix + 2 and the same span of rows. With W = 100,
                // ix may run from 1 to 97. This also drops positions between -1 and 0, which int()
                // has truncated to 0.
                if (!(ix - 2 >= -1 && iy - 2 >= -1 && ix + 2 < W && iy + 2 < H))
                    continue;
                const std::ptrdiff_t offset = std::ptrdiff_t(iy - 1) * stride + std::ptrdiff_t(ix - 1) * 3;
                // The fourth tap row starts three strides on, and 16 bytes are read there though
                // its taps fill 12. For a 100 x 100 source with stride 300, end is 30000; at iy =
                // 97, ix = 95 reaches 29998 and passes, while ix = 96 reaches 30001 and takes the
                // float path.
                if (offset + 3 * stride + 16 > end || offset > INT32_MAX)
                    continue;
                out[x].offset = int32_t(offset);
                // Rounded to the nearest step: 0.25 gives 256, and 0.9996 gives 1024, which is why
                // the tables hold Steps + 1 sets.
                out[x].fx = uint16_t(int((sx - float(ix)) * float(Steps) + 0.5f));
                out[x].fy = uint16_t(int((sy - float(iy)) * float(Steps) + 0.5f));
            }
            std::vector<Run>& runs = m_runs[size_t(y)];
            for (int x = 0; x < mw;)
            {
                if (out[x].fx == NoPosition)
                {
                    ++x;
                    continue;
                }
                const bool fixed = out[x].fx != FloatPath;
                const int begin = x;
                // The cell at begin satisfies the condition itself, so x moves on by at least one
                // and the outer loop ends.
                while (x < mw && out[x].fx != NoPosition && (out[x].fx != FloatPath) == fixed)
                    ++x;
                runs.push_back({begin, x, fixed});
                if (!fixed)
                    m_anyFloat[size_t(y)] = 1;
            }
        });
    if (failure.Failed())
    {
        // never taken for a whole map
        m_cells.reset();
        m_runs.clear();
        m_anyFloat.clear();
    }
    failure.ThrowIfFailed();
}

std::shared_ptr<const FixedFinishTables> FixedWarpMap::KeptFinish(const std::vector<float>& key) const
{
    if (!m_kept) // moved from
        return nullptr;
    const std::lock_guard<std::mutex> lock(m_kept->mutex);
    // Bit for bit: a table entry of -0 is not one of 0 to the finish.
    const std::vector<float>* kept = m_kept->finish ? &m_kept->finish->key : nullptr;
    // Sizes are compared first, so memcmp stays inside both keys. The shared pointer is copied
    // under the lock.
    if (kept && kept->size() == key.size() && std::memcmp(kept->data(), key.data(), key.size() * sizeof(float)) == 0)
        return m_kept->finish;
    return nullptr;
}

void FixedWarpMap::KeepFinish(std::shared_ptr<const FixedFinishTables> tables) const
{
    if (!m_kept)
        return;
    const std::lock_guard<std::mutex> lock(m_kept->mutex);
    m_kept->finish = std::move(tables);
}

int WarpBorder(int skipBorders, double scale)
{
    // A setting other than zero skips at least one pixel: 2 at scale 0.25 truncates to 0 and
    // becomes 1, while 10 gives 2.
    return skipBorders != 0 ? std::max(1, int(skipBorders * scale)) : 0;
}
