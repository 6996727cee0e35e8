#pragma once
// Warp positions and seams of the first frame of a video, reused by every later
// frame: per compositing record a warp map (the normalised source position of each
// output pixel, or negative values where there is none), the placements of its
// pieces, and after the first frame's cut its seam mask. The video side creates and
// deletes the cache; the renderer only reads and extends it, from one thread.

#include "kernel/compositing/MultibandMasks.h"
#include "kernel/render/FixedWarpMap.h"
#include "kernel/render/ImagePieces.h"
#include "ZImage/cache/ZImageCached.h"

#include <QtCore/QVector>

#include <memory>
#include <vector>

struct BlendPiece;

struct PiecePlacement
{
    // First and last pixel of the piece in the warp map.
    qint32 x = 0, y = 0;
    qint32 right = -1, bottom = -1;
    // (x0 mod W) / W, y0 / H, width / W, height / H with W, H the render size.
    double x_n = 0.0, y_n = 0.0, w_n = 0.0, h_n = 0.0;
};

// One compositing record of the first frame. Owns its warp map and seam mask.
struct WarpCacheEntry
{
    std::vector<PiecePlacement> placements;
    // Grey 8-bit, the record's size; null until the first frame's cut.
    std::unique_ptr<ZImageCached> seamMask;
    // RGBA 16-bit, the record's size; each pixel holds two floats.
    std::unique_ptr<ZImageCached> warpMap;
    // Per map row, [begin, end) column pairs that later frames warp; the columns left
    // out carry no weight and lie under a fully weighted pixel of another record, so
    // the linear blend's 8-bit result is the same without them. Empty: every column.
    std::vector<std::vector<qint32>> neededColumns;
    // warpMap in the integer form of the bicubic warp of 8-bit pictures, made on the
    // first later frame that can read it.
    FixedWarpMap fixedMap;
    int id_image = -1;
};

class WarpCache
{
public:
    WarpCache() = default;
    WarpCache(const WarpCache&) = delete;
    WarpCache& operator=(const WarpCache&) = delete;

    // A new empty entry at the end.
    WarpCacheEntry& AppendEntry();
    WarpCacheEntry& LastEntry() { return entries.back(); }
    WarpCacheEntry& Entry(int i) { return entries[size_t(i)]; }
    // Drops the last entry with its warp map and seam mask (a slot that gave no record).
    void RemoveLastEntry();
    int EntryCount() const { return int(entries.size()); }
    // After the first frame's cut, with records[i] the record of entry i (8-bit RGBA,
    // placed in a W x H output, wrapping at W): fills each entry's neededColumns.
    // Leaves them empty when an entry has no seam mask or a record is not 8-bit.
    void FindNeededColumns(const QVector<BlendPiece*>& records, int W, int H);

    std::vector<WarpCacheEntry> entries;
    // Per record slot of the first frame: its entry, or -1 when it gave no record.
    std::vector<int> entryIndex;
    // Every picture's pieces as the first frame found them: the geometry does not change.
    std::vector<ImagePieces> pieces;
    int multibandLevels = -1;
    // The multiband blend's masks of the panorama, kept for the next frame.
    MultibandMasks multibandMasks;
    bool filled = false;
};
