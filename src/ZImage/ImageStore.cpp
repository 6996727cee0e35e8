/*
 * Caches the pixels of picture definitions in several sizes and depths and lends them out under a
 * use count. ImageStore finds the ImageDefCacheItem by a hash of the path; the item then reuses,
 * reloads, resizes or decodes a CachedVersion. Each Acquire is to be matched by a Release with the
 * same size and depth, after which Trim may free pixels to keep to the memory limit. Where both
 * mutexes are held, the store's is taken before the item's. Pictures that are slow to decode also
 * keep their versions in temporary files.
 */
#include "ZImage/ImageStore.h"

#include "ZImage/GflHelpers.h"
#include "ZImage/ZImage.h"
#include "ZImage/ZIImageDef.h"

#include "DAzido/TempFileManager.h"
#include "DAzido/ZException.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QMutexLocker>

namespace
{
std::atomic<ImageStore*> g_store{nullptr};
std::atomic<ImageStore::ThumbnailHook> g_thumbnailHook{nullptr};
// Serialises creation in instance() only; reading the pointer needs no lock.
QMutex g_createMutex;
}

// ---------------------------------------------------------------------------
// CachedVersion

void CachedVersion::FreeImage()
{
    // The record and its spill path survive, so the same version can be reloaded later.
    delete image;
    image = nullptr;
    inMemory = false;
}

CachedVersion::~CachedVersion()
{
    FreeImage();
    if (!spillPath.isEmpty())
        TempFileManager::instance()->Remove(spillPath);
}

// ---------------------------------------------------------------------------
// ImageDefCacheItem

ImageDefCacheItem::ImageDefCacheItem(ImageStore* store, ZIImageDef* def)
    : m_store(store), m_object(dynamic_cast<QObject*>(def)), m_def(def),
      m_isQObject(m_object != nullptr), m_ownBits(def->GetBitsPerComponent()),
      m_direct(m_ownBits == 8 || !def->IsRaw())
{
}

ImageDefCacheItem::~ImageDefCacheItem()
{
    // Versions go first, which also removes their spill files. The item owns its definition, but a
    // QObject definition may already have been deleted elsewhere; m_object is then null and the
    // delete does nothing.
    m_versions.clear();
    if (m_isQObject)
        delete m_object.data();
    else
        delete m_def;
}

ZIImageDef* ImageDefCacheItem::Definition() const
{
    // Only a QObject definition can be noticed as gone; for others the stored pointer is returned
    // unchecked.
    if (m_isQObject && m_object.isNull())
        return nullptr;
    return m_def;
}

int ImageDefCacheItem::BitsFor(bool ownDepth) const
{
    return ownDepth ? m_ownBits : 8;
}

CachedVersion* ImageDefCacheItem::FindVersion(int width, int height, int bits) const
{
    for (const auto& v : m_versions) {
        if (v->width == width && v->height == height && v->bits == bits)
            return v.get();
    }
    return nullptr;
}

CachedVersion* ImageDefCacheItem::FindLargerInMemory(int width, int height, int bits) const
{
    for (const auto& v : m_versions) {
        // Both sides must be strictly larger: an 800 x 600 version cannot serve a request for 800
        // x 400. The first match is taken, not the closest in size.
        if (v->inMemory && v->bits == bits && v->width > width && v->height > height)
            return v.get();
    }
    return nullptr;
}

QString ImageDefCacheItem::SpillPath(CachedVersion& version)
{
    if (version.spillPath.isEmpty()) {
        // The casts come first because the product can exceed an int: 40000 x 40000 at 16 bits is
        // 25.6 thousand million before the division.
        const quint64 bytes = quint64(version.width) * quint64(version.height) * quint64(version.bits) / 8;
        version.spillPath = TempFileManager::instance()->NewTempFile(bytes);
        if (version.spillPath.isEmpty())
            ZTHROW_TR("ZException", "No more space in temporary folder");
    }
    return version.spillPath;
}

void ImageDefCacheItem::WriteSpill(CachedVersion& version)
{
    version.image->ID_WriteToCache(SpillPath(version));
}

// Brings the pixels of a known version back into memory; when that fails the
// version stays out of memory.
void ImageDefCacheItem::Reload(CachedVersion& version)
{
    // Call this only for a version that is out of memory; the old image pointer is overwritten
    // without being freed.
    version.image = new ZImage;
    version.inMemory = true;
    try {
        LoadPixels(version);
    } catch (...) {
        version.FreeImage();
        throw;
    }
}

// Reads the pixels of a known version into its (new, empty) image.
void ImageDefCacheItem::LoadPixels(CachedVersion& version)
{
    if (!m_direct) {
        // Indirect versions are written to their spill file before they join the list, so the path
        // is set here and the slow source need not be decoded again.
        version.image->ID_Read(version.spillPath, true);
        return;
    }
    const QString path = m_def->GetFullPath();
    const bool own = version.bits != 8;
    m_store->m_decodes.fetch_add(1);
    // Versions of a direct picture have no spill file, so a smaller one is read from the picture
    // file again and scaled.
    if (version.width == m_def->GetWidth() && version.height == m_def->GetHeight())
        version.image->ID_Read(path, own);
    else
        version.image->ReadResized(path, own, version.width, version.height);
}

ZImage* ImageDefCacheItem::AcquireVersion(int width, int height, bool ownDepth)
{
    QMutexLocker lock(&m_mutex);
    if (!Definition())
        ZTHROW_TR("ZException", "Invalid Parameter");
    const int bits = BitsFor(ownDepth);
    const qint64 clock = m_store->m_useClock.load();

    if (CachedVersion* v = FindVersion(width, height, bits)) {
        // The count belongs to the caller until ReleaseVersion. The image stays owned by the
        // version and must not be deleted by the caller.
        ++v->useCount;
        v->lastUse = clock;
        if (v->inMemory)
            return v->image;
        try {
            Reload(*v);
        } catch (...) {
            // Nothing stays in use after a failed reload.
            --v->useCount;
            throw;
        }
        return v->image;
    }
    return m_direct ? MakeVersion(width, height, bits) : MakeSpilledVersion(width, height, bits);
}

namespace
{
std::unique_ptr<CachedVersion> NewVersion(int width, int height, int bits, qint64 clock)
{
    auto v = std::make_unique<CachedVersion>();
    v->width = width;
    v->height = height;
    v->bits = bits;
    v->inMemory = true;
    // A version starts out in use by whoever requested it. It is not in the item's list yet, so an
    // exception while filling it simply destroys it.
    v->useCount = 1;
    v->lastUse = clock;
    v->image = new ZImage;
    return v;
}
}

// A new version of a picture decoded from its file; item mutex held.
ZImage* ImageDefCacheItem::MakeVersion(int width, int height, int bits)
{
    const qint64 clock = m_store->m_useClock.load();
    const QString path = m_def->GetFullPath();
    const int W = m_def->GetWidth();
    const int H = m_def->GetHeight();
    const bool own = bits != 8;

    auto n = NewVersion(width, height, bits, clock);
    // Scaling down pixels already in memory avoids a decode: with 4000 x 3000 loaded, a request
    // for 800 x 600 is served from it.
    CachedVersion* source = FindLargerInMemory(width, height, bits);
    if (!source && width == W && height == H) {
        m_store->m_decodes.fetch_add(1);
        n->image->ID_Read(path, own);
    } else if (!source) {
        // Decode the full size once and keep it, unused, for later requests. A
        // full-size record made earlier (freed since, or in memory but not larger
        // on both sides) is used again rather than decoded into a second copy.
        source = FindVersion(W, H, bits);
        if (!source) {
            auto full = NewVersion(W, H, bits, clock);
            // Nobody asked for the full size, so its pixels may be freed as soon as memory runs
            // short.
            full->useCount = 0;
            m_store->m_decodes.fetch_add(1);
            full->image->ID_Read(path, own);
            // Taken before the move, which empties full; the object itself does not move, so the
            // pointer stays valid.
            source = full.get();
            m_versions.push_back(std::move(full));
        } else if (!source->inMemory) {
            Reload(*source);
        }
        source->lastUse = clock;
    }
    // With no source the pixels were decoded straight into the new version above.
    if (source)
        source->image->Resize(*n->image, width, height);
    ZImage* image = n->image;
    // Added last, so a failed decode or resize leaves no half-filled version behind.
    m_versions.push_back(std::move(n));
    return image;
}

// A new version of a slow picture: made from its full-size version, which is
// decoded once, and spilled; item mutex held.
ZImage* ImageDefCacheItem::MakeSpilledVersion(int width, int height, int bits)
{
    const qint64 clock = m_store->m_useClock.load();
    const int W = m_def->GetWidth();
    const int H = m_def->GetHeight();
    const int ownBits = m_def->GetBitsPerComponent();

    CachedVersion* full = FindVersion(W, H, ownBits);
    if (full) {
        // Marks the full-size version as used while it serves as the source. In the other branch
        // NewVersion's initial count of 1 does the same, so both paths hold exactly one use
        // afterwards.
        ++full->useCount;
        full->lastUse = clock;
        if (!full->inMemory) {
            try {
                Reload(*full); // from its spill file
            } catch (...) {
                --full->useCount;
                throw;
            }
        }
    } else {
        auto f = NewVersion(W, H, ownBits, clock);
        m_store->m_decodes.fetch_add(1);
        f->image->ID_Read(m_def->GetFullPath(), true);
        WriteSpill(*f); // a failure discards the version and its file
        full = f.get();
        // Stays in the list after this request, so later sizes start from it or its spill file
        // instead of a new decode.
        m_versions.push_back(std::move(f));
    }

    if (width == W && height == H && bits == ownBits)
        return full->image; // the raised use count is the caller's

    auto n = NewVersion(width, height, bits, clock);
    bool fullReleased = false;
    try {
        if (full->bits == bits) {
            full->image->Resize(*n->image, width, height);
        } else {
            // BitsFor yields either the own depth or 8, so a differing depth here means 8. Scaling
            // comes first, at full depth, and the conversion then works on the resized picture.
            ZImage resized;
            full->image->Resize(resized, width, height);
            resized.ConvertTo(*n->image, full->image->Type(), 8);
        }
        --full->useCount;
        // Tells the handler that the use was already given back; without it a failed spill would
        // lower the count twice.
        fullReleased = true;
        WriteSpill(*n);
    } catch (...) {
        // The new version is dropped (with its file); the full one is not in use.
        if (!fullReleased)
            --full->useCount;
        throw;
    }
    ZImage* image = n->image;
    m_versions.push_back(std::move(n));
    return image;
}

void ImageDefCacheItem::ReleaseVersion(int width, int height, bool ownDepth)
{
    QMutexLocker lock(&m_mutex);
    if (CachedVersion* v = FindVersion(width, height, BitsFor(ownDepth))) {
        // A surplus release is ignored instead of driving the count below zero. Nothing is freed
        // here; that is left to Trim or FreeUnused.
        if (v->useCount > 0)
            --v->useCount;
    }
}

void ImageDefCacheItem::FreeUnused()
{
    // Under the item mutex: an acquisition may be resizing from one of these.
    QMutexLocker lock(&m_mutex);
    for (const auto& v : m_versions) {
        // Only the pixels go. The record stays listed, so the next request for this size takes the
        // reload path.
        if (v->inMemory && v->useCount == 0)
            v->FreeImage();
    }
}

qint64 ImageDefCacheItem::MemoryInUse() const
{
    QMutexLocker lock(&m_mutex);
    qint64 bytes = 0;
    for (const auto& v : m_versions) {
        if (v->inMemory)
            bytes += v->Bytes();
    }
    return bytes;
}

qint64 ImageDefCacheItem::LastUseStamp() const
{
    QMutexLocker lock(&m_mutex);
    // Stays -1 when no version is in memory, which Trim reads as nothing to free.
    qint64 stamp = -1;
    for (const auto& v : m_versions) {
        if (v->inMemory && v->lastUse > stamp)
            stamp = v->lastUse;
    }
    return stamp;
}

bool ImageDefCacheItem::HasFreeableVersion() const
{
    QMutexLocker lock(&m_mutex);
    for (const auto& v : m_versions) {
        if (v->inMemory && v->useCount == 0)
            return true;
    }
    return false;
}

QList<CachedVersionInfo> ImageDefCacheItem::Versions() const
{
    QMutexLocker lock(&m_mutex);
    QList<CachedVersionInfo> out;
    for (const auto& v : m_versions) {
        CachedVersionInfo i;
        i.width = v->width;
        i.height = v->height;
        i.bits = v->bits;
        i.inMemory = v->inMemory;
        i.useCount = v->useCount;
        i.lastUse = v->lastUse;
        i.hasSpillFile = !v->spillPath.isEmpty();
        out.append(i);
    }
    return out;
}

// ---------------------------------------------------------------------------
// ImageStore

ImageStore::ImageStore()
{
    // The constructor publishes the store itself, which is why instance() only has to create one;
    // the latest store built becomes the current one.
    g_store.store(this);
}

ImageStore::~ImageStore()
{
    for (ImageDefCacheItem* item : std::as_const(m_items))
        delete item;
    m_items.clear();
    ImageStore* self = this;
    // Leaves the pointer alone when another store has replaced this one.
    g_store.compare_exchange_strong(self, nullptr);
}

ImageStore* ImageStore::instance()
{
    if (ImageStore* s = g_store.load())
        return s;
    QMutexLocker lock(&g_createMutex);
    // Checked again under the lock, since another thread may have created the store while this one
    // waited.
    if (ImageStore* s = g_store.load())
        return s;
    return new ImageStore;
}

ImageStore* ImageStore::current()
{
    return g_store.load();
}

void ImageStore::SetThumbnailHook(ThumbnailHook hook)
{
    g_thumbnailHook.store(hook);
}

QString ImageStore::PathKey(const QString& path)
{
    // A 32-character hex key from the path exactly as spelled; two spellings of one file give two
    // separate items.
    return QString::fromLatin1(
        QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Md5).toHex());
}

ZIImageDef* ImageStore::FindByPath(const QString& path)
{
    const QString key = PathKey(path);
    QMutexLocker lock(&m_mutex);
    ImageDefCacheItem* item = m_items.value(key, nullptr);
    return item ? item->Definition() : nullptr;
}

void ImageStore::Insert(ZIImageDef* def)
{
    if (!def)
        return;
    const QString key = PathKey(def->GetFullPath());
    QMutexLocker lock(&m_mutex);
    // The first definition for a path wins. A second one is not taken over and remains the
    // caller's, while a stored one is deleted with its item.
    if (!m_items.contains(key))
        m_items.insert(key, new ImageDefCacheItem(this, def));
}

ImageDefCacheItem* ImageStore::FindItem(ZIImageDef* def)
{
    const QString key = PathKey(def->GetFullPath());
    QMutexLocker lock(&m_mutex);
    return m_items.value(key, nullptr);
}

ZImage* ImageStore::Acquire(ZIImageDef* def, int width, int height, bool ownDepth)
{
    const QString path = def->GetFullPath();
    // Runs before the lookup, so a deleted file is reported even when its pixels are still cached.
    ThrowFileNotFound(path);
    const QString key = PathKey(path);
    ImageDefCacheItem* item = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        // One tick per acquisition; the item stamps the version with the clock, which gives Trim
        // its order of use.
        m_useClock.fetch_add(1);
        item = m_items.value(key, nullptr);
        if (!item) {
            item = new ImageDefCacheItem(this, def);
            m_items.insert(key, item);
        }
    }
    // Outside the store's mutex, so a long decode blocks this item but not lookups of other
    // pictures.
    ZImage* image = item->AcquireVersion(width, height, ownDepth);
    if (image) {
        if (ThumbnailHook hook = g_thumbnailHook.load()) {
            QMutexLocker lock(&m_mutex);
            hook(def, image);
        }
    }
    return image;
}

void ImageStore::Release(ZIImageDef* def, int width, int height, bool ownDepth)
{
    const QString key = PathKey(def->GetFullPath());
    QMutexLocker lock(&m_mutex);
    if (ImageDefCacheItem* item = m_items.value(key, nullptr))
        item->ReleaseVersion(width, height, ownDepth);
    // Trim expects the store's mutex to be held, as it still is here.
    Trim();
}

void ImageStore::FreeUnused(ZIImageDef* def)
{
    const QString key = PathKey(def->GetFullPath());
    QMutexLocker lock(&m_mutex);
    if (ImageDefCacheItem* item = m_items.value(key, nullptr))
        item->FreeUnused();
}

qint64 ImageStore::MemoryInUseLocked() const
{
    qint64 total = 0;
    for (const ImageDefCacheItem* item : m_items)
        total += item->MemoryInUse();
    return total;
}

qint64 ImageStore::MemoryInUse() const
{
    QMutexLocker lock(&m_mutex);
    return MemoryInUseLocked();
}

void ImageStore::Trim()
{
    qint64 total = MemoryInUseLocked();
    // The limit is in MiB: 512 becomes 536870912 bytes.
    const qint64 limit = qint64(m_memoryLimitMiB.load()) << 20;
    const qint64 clock = m_useClock.load();
    // Each round frees one item's unused versions; an item freed once has nothing
    // freeable left, so the rounds are bounded by the item count.
    for (qsizetype round = 0; total > limit && round <= m_items.size(); ++round) {
        ImageDefCacheItem* victim = nullptr;
        qint64 best = 0;
        for (ImageDefCacheItem* item : std::as_const(m_items)) {
            if (!item->HasFreeableVersion())
                continue;
            const qint64 stamp = item->LastUseStamp();
            // Pictures touched by the latest acquisition are spared even over the limit. With the
            // clock at 12 and stamps 5, 9 and 12, the item at 5 goes first, then 9, and the one at
            // 12 stays.
            if (stamp < 0 || stamp >= clock)
                continue;
            if (!victim || stamp < best) {
                victim = item;
                best = stamp;
            }
        }
        // All that is left is in use or too recent, so the store may remain above its limit.
        if (!victim)
            break;
        total -= victim->MemoryInUse();
        victim->FreeUnused();
    }
}
