#pragma once
// What the cached-image filters share: the per-depth dispatch, the parallel row loop
// with its failure capture, and row sets that give every taken row back.
// The filters leave an image of any other depth alone: their entries test
// IsKnownDepth before dispatching.

#include <cstdint>
#include <vector>

#include "DAzido/ToolkitModule.h"
#include "DAzido/ZOmp.h"
#include "ZImage/ZImagePixel.h"
#include "ZImage/cache/ZImageCached.h"
#include "ZImage/pyramid/ZBandStore.h"

namespace ZICExpand::Detail
{
// Calls f with a value of the component type of the depth; refuses any other depth.
using ZImagePixel::ByDepth;
using ZImagePixel::IsKnownDepth;

// Calls f with the BandStore of the component type and mode; false for an unknown mode.
template <typename T, typename F>
bool ByMode(int mode, F&& f)
{
    switch (mode) {
    case StoreSet:
        f(BandStore<T, StoreSet>{});
        return true;
    case StoreAdd:
        f(BandStore<T, StoreAdd>{});
        return true;
    case StoreSubtract:
        f(BandStore<T, StoreSubtract>{});
        return true;
    default:
        return false;
    }
}

using ::ZParallelRows;

// The team for a row loop over rows x rowPixels pixels: the toolkit's thread count, fewer
// for small images, so that each thread gets enough work to be worth waking (a band
// pyramid's coarse levels are many small loops, and every loop waits for its slowest
// thread). Results never depend on the team size.
inline int RowTeam(int rows, int rowPixels)
{
    constexpr long long pixelsPerThread = 1 << 16;
    const long long work = (long long)(rows > 0 ? rows : 0) * (rowPixels > 0 ? rowPixels : 0);
    const long long wanted = work / pixelsPerThread + 1;
    const int threads = ToolkitModule::threadCount > 0 ? ToolkitModule::threadCount : 1;
    return wanted < threads ? int(wanted) : threads;
}

// Rows taken from one image during one row step; each is released when the set ends,
// whichever way the step ends.
template <int N>
class RowSet
{
public:
    explicit RowSet(ZImageCached& image) : m_image(&image) {}
    ~RowSet()
    {
        for (int i = m_count - 1; i >= 0; --i)
            m_image->ReleaseLine(m_rows[i]);
    }
    RowSet(const RowSet&) = delete;
    RowSet& operator=(const RowSet&) = delete;

    template <typename T> const T* Read(int y) { return reinterpret_cast<const T*>(Take(y, false)); }
    template <typename T> T* Write(int y) { return reinterpret_cast<T*>(Take(y, true)); }
    // For a row whose every byte the step writes, padding included, with nothing left
    // that can fail (take it after the rows it reads): see ZImageCached::LockLineOverwrite.
    template <typename T> T* Overwrite(int y)
    {
        uint8_t* p = m_image->LockLineOverwrite(y);
        m_rows[m_count++] = y;
        return reinterpret_cast<T*>(p);
    }

private:
    uint8_t* Take(int y, bool write)
    {
        uint8_t* p = m_image->LockLine(y, write);
        m_rows[m_count++] = y;
        return p;
    }

    ZImageCached* m_image;
    int m_rows[N]{};
    int m_count = 0;
};

// One ZCachedRows a thread of a team, each thread going down rows of its own: see
// ZCachedRows. A thread gives its block back with DropMine when its share is done. The
// cursors are made once and never moved (they may be linked).
class TeamRows
{
public:
    TeamRows(ZImageCached& image, ZCachedRows::Mode mode, int threads)
    {
        m_rows.reserve(size_t(threads > 0 ? threads : 1));
        for (int i = 0; i < (threads > 0 ? threads : 1); ++i)
            m_rows.emplace_back(image, mode);
    }
    // Each thread's cursor joins that thread's cursor of other (see ZCachedRows::Link).
    void Link(TeamRows& other)
    {
        for (size_t i = 0; i < m_rows.size() && i < other.m_rows.size(); ++i)
            m_rows[i].Link(other.m_rows[i]);
    }
    ZCachedRows& Mine() { return m_rows[size_t(OmpThreadNumber())]; }
    void DropMine() { Mine().Drop(); }

private:
    std::vector<ZCachedRows> m_rows;
};

// Argument checks shared by the operations that store into a destination: both RGBA of
// one depth (throws "Invalid Bitmap"); a mode of StoreMode.
void CheckRGBAPair(const ZImageCached& src, const ZImageCached* dest);
void CheckStoreMode(int mode);
} // namespace ZICExpand::Detail
