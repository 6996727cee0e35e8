// The warping stage: every rendered picture read once and warped into records.
#include "kernel/render/RenderFinalZic.h"

#include "DAzido/ZException.h"
#include "kernel/compositing/ZICRenderLinear.h"
#include "kernel/render/InterpolatorZic.h"
#include "kernel/render/WarpCache.h"
#include "ZImage/cache/ZImageCached.h"
#include "ZImage/cache/ZImageVirtualLayer.h"

#include <QtCore/QFileInfo>

#include <algorithm>

namespace RenderFinalZicWarpDetail
{
// The picture's pixels for one frame: unlocked exactly once on every way out (a
// video picture's reader advances at its unlock).
class LockedPicture
{
public:
    // After a failed lock, whether by exception or by a null image, m_picture is null. The
    // destructor then does not unlock something that was never locked, and the caller sees the
    // failure as a null Image().
    LockedPicture(ImageDef* picture, int width, int height) : m_picture(picture), m_width(width), m_height(height)
    {
        // A picture that cannot be read is reported as such, not as a failed render.
        try
        {
            m_image = m_picture->LockImage(m_width, m_height, true);
        }
        catch (const ZException&)
        {
            m_picture = nullptr;
        }
        if (!m_image)
            m_picture = nullptr;
    }
    ~LockedPicture() { Release(); }
    // A copy would unlock the same picture a second time.
    LockedPicture(const LockedPicture&) = delete;
    LockedPicture& operator=(const LockedPicture&) = delete;
    const ZImage* Image() const { return m_image; }
    void Release()
    {
        // Unlocks with the same size and flag as the lock. Clearing the pointer afterwards makes a
        // second call do nothing, so an early Release followed by the destructor is fine.
        if (m_picture)
            m_picture->UnlockImage(m_width, m_height, true);
        m_picture = nullptr;
        m_image = nullptr;
    }

private:
    // Null means that no lock is held.
    ImageDef* m_picture;
    int m_width, m_height;
    const ZImage* m_image = nullptr;
};

// A picture counts only if its layer exists and lists it as visible; an index out of range, such
// as -1, gives false.
bool RenderedByLayer(const PanoDef& pano, int layer, int g)
{
    if (layer < 0 || layer >= int(pano.BlendedLayers.size()))
        return false;
    for (const ImageLayerRecord& e : pano.BlendedLayers[size_t(layer)].entries)
        if (e.imageIndex == g && e.visible)
            return true;
    return false;
}
} // namespace RenderFinalZicWarpDetail

// Warps the pictures in order and then hands over to RenderFinalCut, whose result it returns; 1
// means an unreadable picture or a stop. Without a cache each picture is warped and released in
// turn. With an unfilled cache the warp maps are recorded as well, and with a filled one they are
// reused. This method does not set the cache's filled flag, so a frame that returns early here
// leaves an unfilled cache unfilled.
int RenderFinalZic::RenderAll()
{
    using namespace RenderFinalZicWarpDetail;
    PanoDef& pano = m_pano;
    StartTimer(QStringLiteral("RENDERALL"));
    bool firstPicture = !pano.render_outputPanorama;
    // Numbering starts at 1 and advances only for records that are kept, so no record here is
    // labelled 0.
    qint16 label = 1;
    // Position of the next possible record, counted whether or not it receives pixels. It indexes
    // entryIndex, so it must advance in exactly the same way on the first frame and on later ones.
    int slot = 0;
    Q_EMIT ProgressNextStage(0, m_pictureCount, tr("Warping"));

    WarpCache* cache = m_warpCache;
    // A cache left unfilled by a frame that stopped early holds entries of an unknown
    // extent: this frame starts it afresh.
    if (cache && !cache->filled)
    {
        cache->entries.clear();
        cache->entryIndex.clear();
    }
    const bool firstFrame = cache && !cache->filled;
    // Later frames take their seams from the cache: no seam stage reads the previews.
    const bool previews = (pano.render_graphcut || pano.render_bracketed_ghost) && !(cache && cache->filled);
    const bool masks = pano.render_exposure_weights || pano.render_alpha_diamond;
    const bool full360 = pano.IsFull360();
    const int W = m_outWidth, H = m_outHeight;
    // Stays true only while each picture read has three components; a single one with another
    // count clears it for the whole frame.
    m_opaqueSources = true;

    WarpSettings settings;
    settings.mode = pano.render_interpolation;
    settings.colorEqualize = pano.colorEqMode != 0;
    settings.diamondWeight = pano.render_alpha_diamond;
    settings.profileWeight = pano.render_exposure_weights;
    settings.skipBorders = pano.render_skipCameraBorders;

    // The entry of a slot on a later frame; -1 when the slot gave no record.
    auto cachedEntry = [&](int s) -> int {
        // A slot beyond the index means this frame yields more possible records than the first
        // did. Stopping here avoids warping a picture through the map of another one.
        if (s < 0 || s >= int(cache->entryIndex.size()))
            ZTHROW_TR("RenderFinalZic", "The warp cache does not match the frame.");
        const int e = cache->entryIndex[size_t(s)];
        if (e >= cache->EntryCount())
            ZTHROW_TR("RenderFinalZic", "The warp cache does not match the frame.");
        return e;
    };

    // Every frame of a video, the first one too, warps every picture in one loop shared by
    // all pieces that have a record of their own: the records are kept, in the order of
    // the pictures, once it has run, and the pictures stay locked until then. The first
    // frame records its warp maps in that loop and its cache entries once it has run.
    const bool batched = cache && !pano.render_outputPictures;
    // Between Add and Run the batch depends on the locked sources, the record images and the warp
    // maps. That is why held and deferred keep their contents until the batch has run.
    WarpBatch batch;
    struct Deferred
    {
        // Owned through a pointer, so the record and its image stay at the same address when the
        // deferred list grows.
        std::unique_ptr<BlendPiece> record;
        int x, y, g, layer;
        int warp;   // its warp in the batch, or -1 when it was warped on its own
        bool wrote; // the answer of a warp of its own
        // First frame: its cache entry and the placements the entry takes if it is kept.
        int entry = -1;
        std::vector<PiecePlacement> placements;
    };
    std::vector<Deferred> deferred;
    // LockedPicture cannot be copied or moved, hence the pointers. An early return or an exception
    // destroys the list and thereby unlocks the pictures.
    std::vector<std::unique_ptr<LockedPicture>> held;
    // Pictures handled whose progress step is still owed; the steps are emitted after the batch
    // has run.
    int batchedSteps = 0;

    // Keeps a warped record: its label, its picture, the lists that take it.
    auto keepRecordOf = [&](std::unique_ptr<BlendPiece> record, int x, int y, int g, int layer,
                            BlendPieces* local) {
        record->label = quint16(label++);
        record->picture = g;
        record->x = x;
        record->y = y;
        record->pictureValue = m_extents[size_t(g)].weight;
        if (previews)
        {
            StartTimer(QStringLiteral("CreatePreview"));
            CreateCutPreview(record.get(), m_cutScale);
            StopTimer(QStringLiteral("CreatePreview"));
        }
        // From here the record is a plain pointer shared by m_records, possibly its layer's list
        // and the caller's local list. It must not be deleted through any one of them while the
        // others are in use.
        BlendPiece* r = record.release();
        m_records.append(r);
        if ((pano.render_outputLayers || pano.render_graphcut) && layer != -1)
            m_layerRecords[size_t(layer)].append(r);
        if (local)
            local->append(r);
    };

    for (int g = 0; g < m_pictureCount; ++g)
    {
        const int layer = m_layerIndex[size_t(g)];
        // These pictures take no slot at all, so visibility has to be the same on all frames that
        // share a cache.
        if (layer == -1 || !RenderedByLayer(pano, layer, g))
            continue;
        // The settings object is shared by all pictures. The two pointers are cleared here so that
        // a picture without a cache entry does not see those of the one before.
        settings.profileSide = m_profileSide[size_t(g)];
        settings.neededColumns = nullptr;
        settings.fixedMap = nullptr;
        // The limits are inclusive, hence W - 1 and H - 1.
        const ImagePieces clipped = ClipImagePieces(m_pieces[size_t(g)], 0, W - 1, 0, H - 1);
        BlendPieces local;
        bool skipped = false;

        auto keepRecord = [&](std::unique_ptr<BlendPiece> record, int x, int y) {
            keepRecordOf(std::move(record), x, y, g, layer, &local);
        };
        auto newRecord = [&](int w, int h) {
            auto record = std::make_unique<BlendPiece>();
            record->image = NewImage(w, h);
            if (masks)
                record->weightMask = new ZImageCached(w, h, 2, 8);
            return record;
        };

        // A picture entirely outside the output is not even read, but it still reaches the saving
        // step and the progress count below.
        if (clipped.anyValid)
        {
            ImageDef* picture = pano.Image(g);
            if (!picture)
            {
                Connector()->Error(tr("Image %1 cannot be read.").arg(QString()));
                return 1;
            }
            StartTimer(QStringLiteral("ReadImage"));
            const CCamera& camera = pano.cameras[size_t(g)];
            // The picture is read at the size its camera scale asks for, rounded down: width 4001
            // at scale 0.5 gives 2000.
            const int readW = int(std::floor(double(picture->GetWidth()) * double(camera.scale)));
            const int readH = int(std::floor(double(picture->GetHeight()) * double(camera.scale)));
            held.push_back(std::make_unique<LockedPicture>(picture, readW, readH));
            LockedPicture& locked = *held.back();
            if (!locked.Image() || locked.Image()->IsEmpty())
            {
                // Gives the lock back before the error is reported; the later destruction of held
                // then finds nothing to release.
                locked.Release();
                Connector()->Error(tr("Image %1 cannot be read.").arg(picture->GetFullPath()));
                return 1;
            }
            StopTimer(QStringLiteral("ReadImage"));
            const ZImage& source = *locked.Image();
            m_opaqueSources = m_opaqueSources && source.Components() == 3;

            // Later frames warp only the columns the blend needs, where the first frame found them.
            const auto neededOf = [](const WarpCacheEntry& e) {
                // Null is also what the first frame passes, so an entry without a column list is
                // warped in the same way.
                return e.neededColumns.empty() ? nullptr : &e.neededColumns;
            };
            // The kept map in integer form where the warp can read it, made once per map.
            const auto fixedOf = [&](WarpCacheEntry& e) -> const FixedWarpMap* {
                if (!e.warpMap || !FixedWarpMap::Serves(source, settings.mode, pano.render_fileDepth))
                    return nullptr;
                e.fixedMap.Prepare(*e.warpMap, source, WarpBorder(settings.skipBorders, camera.scale));
                // Points into the cache entry. It stays valid while the batch waits, because a
                // frame that reads a filled cache appends no entries.
                return &e.fixedMap;
            };
            auto warp = [&](RenderPiece piece, BlendPiece* record, int ox, int oy, ZImageCached* map, bool reuse) {
                // The piece is taken by value, so setting the picture index leaves the clipped
                // list untouched.
                piece.id_image = g;
                StartTimer(QStringLiteral("RenderPieces"));
                const bool wrote =
                    InterpolatePiece(pano, source, piece, record->image, record->weightMask, ox, oy, map, reuse, settings);
                StopTimer(QStringLiteral("RenderPieces"));
                return wrote;
            };

            if (full360)
            {
                // Works on a copy because pieces may be shifted beyond the right edge below, while
                // the saving step still needs the unshifted list.
                std::vector<RenderPiece> pieces = clipped.pieces;
                if (!pieces.empty())
                {
                    int left = 0, top = 0, right = 0, bottom = 0;
                    if (pieces.size() > 1)
                    {
                        bool startsLeft = false, endsRight = false;
                        // Looks for a picture split by the seam of a full turn: one piece touches
                        // the left edge and another the right. Pieces that span the whole width
                        // are left out, as they have no side to join.
                        for (const RenderPiece& p : pieces)
                        {
                            startsLeft |= p.x0 == 0 && p.x1 + 1 != W;
                            endsRight |= p.x1 + 1 == W && p.x0 != 0;
                        }
                        if (startsLeft && endsRight)
                            for (RenderPiece& p : pieces)
                                if (p.x0 == 0 && p.x1 + 1 != W)
                                {
                                    // Moves the left part behind the right one so that both lie
                                    // next to each other. With W 1000, pieces 0..99 and 900..999
                                    // become 1000..1099 and 900..999. The record is then 200
                                    // columns wide instead of 1000.
                                    p.x0 += W;
                                    p.x1 += W;
                                }
                    }
                    // Bounding box of all pieces, including invalid ones, which are skipped only
                    // when warping. All pieces of the picture share one record of this size.
                    left = pieces[0].x0, top = pieces[0].y0, right = pieces[0].x1, bottom = pieces[0].y1;
                    for (const RenderPiece& p : pieces)
                    {
                        left = std::min(left, p.x0);
                        top = std::min(top, p.y0);
                        right = std::max(right, p.x1);
                        bottom = std::max(bottom, p.y1);
                    }
                    const int bw = right - left + 1, bh = bottom - top + 1;
                    ZImageCached* map = nullptr;
                    bool reuse = false;
                    WarpCacheEntry* entry = nullptr;
                    int entryAt = -1;
                    if (cache && cache->filled)
                    {
                        const int e = cachedEntry(slot);
                        // The first frame found no pixel for this slot, so nothing is warped for
                        // it; the slot counter still advances below.
                        if (e == -1)
                            skipped = true;
                        else
                        {
                            map = cache->Entry(e).warpMap.get();
                            settings.neededColumns = neededOf(cache->Entry(e));
                            reuse = true;
                            settings.fixedMap = fixedOf(cache->Entry(e));
                        }
                    }
                    else if (firstFrame)
                    {
                        // This pointer is good only until the next AppendEntry, which may move the
                        // entries. The map itself is held by its own pointer and does not move.
                        entry = &cache->AppendEntry();
                        entry->warpMap = std::make_unique<ZImageCached>(bw, bh, 32, 16);
                        map = entry->warpMap.get();
                        // The deferred record remembers the index rather than the entry's address,
                        // since later pictures append further entries before it is used.
                        entryAt = cache->EntryCount() - 1;
                    }
                    // Where piece p lies in the warp map of the record.
                    const auto placementOf = [&](const RenderPiece& p) {
                        // Pixel positions are relative to the record, while the fractions refer to
                        // the whole output. With W 1000 and left 900, the shifted piece 1000..1099
                        // gets x 100 and right 199. The modulo undoes the shift, so x_n is 0, and
                        // w_n is 0.1.
                        const int ox = p.x0 - left, oy = p.y0 - top;
                        PiecePlacement pl;
                        pl.x = ox;
                        pl.y = oy;
                        pl.right = p.x1 + ox - p.x0;
                        pl.bottom = p.y1 + oy - p.y0;
                        pl.x_n = double(float(p.x0 % W) / float(W));
                        pl.y_n = double(float(p.y0) / float(H));
                        pl.w_n = double(float(p.x1 - p.x0 + 1) / float(W));
                        pl.h_n = double(float(p.y1 - p.y0 + 1) / float(H));
                        return pl;
                    };
                    if (!skipped && batched)
                    {
                        // A record of several pieces has them warped one after the other.
                        settings.soleWriter = pieces.size() == 1;
                        std::unique_ptr<BlendPiece> record = newRecord(bw, bh);
                        int w = -1;
                        bool any = false;
                        std::vector<PiecePlacement> placements;
                        for (const RenderPiece& p : pieces)
                        {
                            if (!p.valid)
                                continue;
                            // A single piece joins the common loop and its answer is known only
                            // after Run. Several pieces write into the same record, so they are
                            // warped here at once, w stays -1 and any holds the answer.
                            if (pieces.size() == 1)
                            {
                                RenderPiece piece = p;
                                piece.id_image = g;
                                w = batch.Add(pano, source, piece, record->image, record->weightMask, p.x0 - left,
                                              p.y0 - top, map, reuse, settings);
                                placements.push_back(placementOf(p));
                            }
                            else
                            {
                                any |= warp(p, record.get(), p.x0 - left, p.y0 - top, map, reuse);
                                // From the first piece that wrote on, as a record warped on its own.
                                if (any)
                                    placements.push_back(placementOf(p));
                            }
                        }
                        // Added even if no piece was valid, so that on the first frame each slot
                        // has one deferred item and receives its place in entryIndex.
                        deferred.push_back({std::move(record), left, top, g, layer, w, any, entryAt, std::move(placements)});
                    }
                    else if (!skipped)
                    {
                        settings.soleWriter = pieces.size() == 1;
                        std::unique_ptr<BlendPiece> record = newRecord(bw, bh);
                        bool any = false;
                        for (const RenderPiece& p : pieces)
                        {
                            if (!p.valid)
                                continue;
                            const int ox = p.x0 - left, oy = p.y0 - top;
                            const bool wrote = warp(p, record.get(), ox, oy, map, reuse);
                            any |= wrote;
                            // Placements are recorded from the first piece that wrote onwards, so
                            // leading pieces without pixels are left out and later ones are kept.
                            if (entry && any)
                            {
                                entry->placements.push_back(placementOf(p));
                                entry->id_image = g;
                            }
                        }
                        if (any)
                        {
                            keepRecord(std::move(record), left, top);
                            // The entry of this record is still the last one, because nothing is
                            // appended between its creation and this point.
                            if (firstFrame)
                                cache->entryIndex.push_back(cache->EntryCount() - 1);
                        }
                        else if (firstFrame)
                        {
                            // Takes back the entry made for this slot, keeping the list free of
                            // gaps; the -1 tells later frames to skip the slot.
                            cache->RemoveLastEntry();
                            cache->entryIndex.push_back(-1);
                        }
                    }
                    ++slot;
                }
            }
            else
            {
                // Without a full turn nothing has to be joined across the edge, so each valid
                // piece becomes a record, and a slot, of its own.
                for (const RenderPiece& p : clipped.pieces)
                {
                    // Leaves before the slot is counted, so an invalid piece takes none, on the
                    // first frame and on later ones alike.
                    if (!p.valid)
                        continue;
                    const int pw = p.x1 - p.x0 + 1, ph = p.y1 - p.y0 + 1;
                    ZImageCached* map = nullptr;
                    bool reuse = false;
                    WarpCacheEntry* entry = nullptr;
                    int entryAt = -1;
                    if (cache && cache->filled)
                    {
                        const int e = cachedEntry(slot);
                        if (e == -1)
                        {
                            // The slot has to be counted here too, or all following pieces would
                            // read the entry of their predecessor.
                            ++slot;
                            continue;
                        }
                        map = cache->Entry(e).warpMap.get();
                        settings.neededColumns = neededOf(cache->Entry(e));
                        reuse = true;
                        settings.fixedMap = fixedOf(cache->Entry(e));
                    }
                    else if (firstFrame)
                    {
                        entry = &cache->AppendEntry();
                        entry->warpMap = std::make_unique<ZImageCached>(pw, ph, 32, 16);
                        map = entry->warpMap.get();
                        entryAt = cache->EntryCount() - 1;
                    }
                    // The map covers just this piece, so right and bottom are its last column and
                    // row: a piece from 100 to 299 gives right 199.
                    PiecePlacement pl;
                    pl.right = p.x1 - p.x0;
                    pl.bottom = p.y1 - p.y0;
                    pl.x_n = double(float(p.x0) / float(W));
                    pl.y_n = double(float(p.y0) / float(H));
                    pl.w_n = double(float(pw) / float(W));
                    pl.h_n = double(float(ph) / float(H));
                    std::unique_ptr<BlendPiece> record = newRecord(pw, ph);
                    settings.soleWriter = true;
                    if (batched)
                    {
                        RenderPiece piece = p;
                        piece.id_image = g;
                        const int w = batch.Add(pano, source, piece, record->image, record->weightMask, 0, 0, map,
                                                reuse, settings);
                        // The false is a placeholder, as the answer is taken from the batch
                        // through w. The placement is stored now but reaches the cache entry only
                        // if the warp writes something.
                        deferred.push_back({std::move(record), p.x0, p.y0, g, layer, w, false, entryAt, {pl}});
                        ++slot;
                        continue;
                    }
                    if (warp(p, record.get(), 0, 0, map, reuse))
                    {
                        keepRecord(std::move(record), p.x0, p.y0);
                        if (entry)
                        {
                            entry->placements.push_back(pl);
                            entry->id_image = g;
                            cache->entryIndex.push_back(cache->EntryCount() - 1);
                        }
                    }
                    else if (entry)
                    {
                        // As in the full-turn case, the unused entry goes and its slot is marked
                        // -1.
                        cache->RemoveLastEntry();
                        cache->entryIndex.push_back(-1);
                    }
                    ++slot;
                }
            }
            // Without a batch the pixels are no longer needed, so the picture is unlocked before
            // the next one is read. A batch still has to read them in Run.
            if (!batched)
                held.clear();
        }

        if (skipped)
            continue;
        if (pano.render_outputPictures)
        {
            StartTimer(QStringLiteral("RenderSave"));
            // The local list is complete here: pictures are written only when the batch is off, so
            // their records have already been kept.
            WriteWarpedPicture(g, clipped, local, firstPicture);
            StopTimer(QStringLiteral("RenderSave"));
        }
        if (!CanContinue())
            return 1;
        // The picture's warp may still be waiting in the batch, so its progress step is held back.
        if (batched)
            ++batchedSteps;
        else
            Q_EMIT ProgressStep();
    }
    if (batched)
    {
        StartTimer(QStringLiteral("RenderPieces"));
        batch.Run();
        StopTimer(QStringLiteral("RenderPieces"));
        // The earliest point at which the sources may be unlocked, since Run reads their pixels.
        held.clear();
        // The first frame keeps the entries of the records kept, in their order, and
        // each slot's entry or -1.
        std::vector<WarpCacheEntry> kept;
        // Goes through the records in the order of the pictures, so labels and list order match
        // those of a frame warped one picture at a time.
        for (Deferred& d : deferred)
        {
            const bool wrote = d.warp >= 0 ? batch.Wrote(d.warp) : d.wrote;
            if (firstFrame)
            {
                if (wrote)
                {
                    // Looked up by its index in the full list, which still contains the entries
                    // that gave nothing; only those that wrote move on to kept.
                    WarpCacheEntry& e = cache->Entry(d.entry);
                    e.placements = std::move(d.placements);
                    e.id_image = d.g;
                    kept.push_back(std::move(e));
                }
                // The index refers to kept, not to the old list. If the second of three slots
                // wrote nothing, the index reads 0, -1, 1 and two entries remain.
                cache->entryIndex.push_back(wrote ? int(kept.size()) - 1 : -1);
            }
            // There is no local list to fill, because a batch excludes the saving of single
            // pictures. Records that wrote nothing are freed with the deferred list.
            if (wrote)
                keepRecordOf(std::move(d.record), d.x, d.y, d.g, d.layer, nullptr);
        }
        // Must follow the loop, which still addresses the old list by index. The entries without a
        // record disappear with this assignment.
        if (firstFrame)
            cache->entries = std::move(kept);
        deferred.clear();
        for (; batchedSteps > 0; --batchedSteps)
            Q_EMIT ProgressStep();
    }
    if (!CanContinue())
        return 1;
    // Reached once all records are in their lists, which the following stage depends on.
    return RenderFinalCut();
}

// Saves one warped picture, as a layer if a layer file is open and as a file of its own otherwise.
// A lone piece is written cropped at its offset; several pieces are first put together on a canvas
// of the output's size.
void RenderFinalZic::WriteWarpedPicture(int g, const ImagePieces& clipped, const BlendPieces& records,
                                        bool& firstPicture)
{
    PanoDef& pano = m_pano;
    if (!m_active[size_t(g)])
        return;
    // The first layer of a layer file takes up the whole output, even if its picture gave no
    // pixel. The flag belongs to the caller and stays set until a canvas has been written.
    const bool first = firstPicture && m_layerFile;
    const QString name = pano.ExpandRenderFilename(-1, g, pano.render_overwrite, false, false);
    if (!records.isEmpty() || first)
    {
        const ImageMetadata metadata = OutputMetadata(records);
        // The number of clipped pieces decides, not the number of records: a picture with two
        // pieces, one of them without pixels, still goes through the canvas.
        if (clipped.pieces.size() != 1 || first)
        {
            std::unique_ptr<ZImageCached> canvas(NewImage(m_outWidth, m_outHeight));
            ZICRenderLinear linear(&records, canvas.get(), &m_abort, &m_pause);
            linear.run();
            if (m_layerFile)
                m_writer.PostLayer(*canvas, m_layerFile.get(), name, pano.render_removeAlpha, 0, 0,
                                   pano.render_fileDPI, metadata);
            else
                m_writer.PostFile(*canvas, name, pano.render_fileType, pano.render_fileCompression,
                                  pano.render_removeAlpha, 0, 0, pano.render_fileDPI, metadata);
            firstPicture = false;
        }
        else
        {
            // There is a record here: the outer test passes for an empty list only when first is
            // set, and that case took the canvas branch.
            const BlendPiece* r = records.front();
            if (m_layerFile)
                m_writer.PostLayer(*r->image, m_layerFile.get(), name, pano.render_removeAlpha, r->x, r->y,
                                   pano.render_fileDPI, metadata);
            else
                m_writer.PostFile(*r->image, name, pano.render_fileType, pano.render_fileCompression,
                                  pano.render_removeAlpha, r->x, r->y, pano.render_fileDPI, metadata);
        }
    }
    else if (m_layerFile)
    {
        // One layer per counted picture, also for a picture that gave no pixel.
        std::unique_ptr<ZImageCached> blank(NewImage(1, 1));
        // The blank layer bypasses m_writer and goes straight into the same file. Layers posted
        // earlier therefore have to be dealt with first to keep the order of the layers.
        FinishWriter();
        blank->SaveLayer(m_layerFile.get(), name, pano.render_removeAlpha, 0, 0, FileDpi(), nullptr);
    }
}
