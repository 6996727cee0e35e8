#pragma once
// The process-wide store of decoded picture versions. Every picture definition
// registered here has one cache item; each item keeps the versions of its pixels
// that were asked for (size and depth), shares them between users with use counts,
// frees unused ones when the total passes the memory limit, and, for pictures that
// are slow to decode (deep camera raw files), keeps every version in a spill file
// so that it comes back without decoding.
//
// Lock order: the store mutex before an item mutex, never the other way round.

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QMutex>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <atomic>
#include <memory>
#include <vector>

class ZImage;
class ZIImageDef;
class ImageStore;

// One decoded version of a picture.
struct CachedVersion
{
    int width = 0;
    int height = 0;
    int bits = 8;           // 8, or the picture's own depth
    bool inMemory = false;  // image holds the pixels
    int useCount = 0;       // acquisitions not yet released
    qint64 lastUse = 0;     // store clock at the last acquisition
    ZImage* image = nullptr; // owned while in memory
    QString spillPath;      // empty until one is assigned

    CachedVersion() = default;
    CachedVersion(const CachedVersion&) = delete;
    CachedVersion& operator=(const CachedVersion&) = delete;
    ~CachedVersion(); // removes the spill file, if any

    // Bytes counted for a version in memory (four components).
    qint64 Bytes() const { return qint64(width) * height * (bits / 2); }
    void FreeImage();
};

// Read-only view of a version, for diagnostics and tests.
struct CachedVersionInfo
{
    int width = 0;
    int height = 0;
    int bits = 0;
    bool inMemory = false;
    int useCount = 0;
    qint64 lastUse = 0;
    bool hasSpillFile = false;
};

class ImageDefCacheItem
{
public:
    ImageDefCacheItem(ImageStore* store, ZIImageDef* def);
    ~ImageDefCacheItem(); // deletes the definition and every version
    ImageDefCacheItem(const ImageDefCacheItem&) = delete;
    ImageDefCacheItem& operator=(const ImageDefCacheItem&) = delete;

    // The image of the version (width, height, own depth or 8 bits), decoded when
    // needed. On failure nothing is left marked present or in use.
    ZImage* AcquireVersion(int width, int height, bool ownDepth);
    void ReleaseVersion(int width, int height, bool ownDepth);

    // Versions in memory with use count 0 leave memory; records and spill files stay.
    void FreeUnused();
    qint64 MemoryInUse() const;
    qint64 LastUseStamp() const; // -1 when no version is in memory
    bool HasFreeableVersion() const;

    // The definition, or null when it was deleted elsewhere.
    ZIImageDef* Definition() const;
    bool IsDirect() const { return m_direct; }
    QList<CachedVersionInfo> Versions() const;

private:
    int BitsFor(bool ownDepth) const;
    CachedVersion* FindVersion(int width, int height, int bits) const;
    CachedVersion* FindLargerInMemory(int width, int height, int bits) const;
    QString SpillPath(CachedVersion& version);
    void WriteSpill(CachedVersion& version);
    void Reload(CachedVersion& version);
    void LoadPixels(CachedVersion& version);
    ZImage* MakeVersion(int width, int height, int bits);
    ZImage* MakeSpilledVersion(int width, int height, int bits);

    ImageStore* m_store;
    QPointer<QObject> m_object; // the definition when it is a QObject
    ZIImageDef* m_def;
    bool m_isQObject;
    int m_ownBits; // kept: a release must not need the definition
    bool m_direct;
    std::vector<std::unique_ptr<CachedVersion>> m_versions; // creation order
    mutable QMutex m_mutex;
};

class ImageStore
{
public:
    // Called under the store mutex when a definition hands out its first image;
    // the engine installs the hook that makes the definition's thumbnail.
    using ThumbnailHook = void (*)(ZIImageDef* def, ZImage* image);

    ImageStore();  // becomes the process-wide store
    ~ImageStore(); // deletes every item, definition and version
    ImageStore(const ImageStore&) = delete;
    ImageStore& operator=(const ImageStore&) = delete;

    // The process-wide store; creates one when none exists.
    static ImageStore* instance();
    // The process-wide store or null, without creating one.
    static ImageStore* current();

    static void SetThumbnailHook(ThumbnailHook hook);

    // 32 lower-case hex digits of the MD5 of the path's UTF-8 bytes.
    static QString PathKey(const QString& path);

    ZIImageDef* FindByPath(const QString& path);
    // Registers the definition (the store then owns it); a key that already has an
    // item keeps it and nothing changes.
    void Insert(ZIImageDef* def);
    // The image of that version; valid until the matching Release.
    ZImage* Acquire(ZIImageDef* def, int width, int height, bool ownDepth);
    void Release(ZIImageDef* def, int width, int height, bool ownDepth);
    void FreeUnused(ZIImageDef* def);

    int MemoryLimitMiB() const { return m_memoryLimitMiB.load(); }
    void SetMemoryLimitMiB(int mib) { m_memoryLimitMiB.store(mib); }
    qint64 MemoryInUse() const;     // bytes of all versions in memory
    qint64 UseClock() const { return m_useClock.load(); }

    // Guards the table, trimming and thumbnails.
    QMutex& Mutex() { return m_mutex; }

    // The item registered for the definition's path, or null (diagnostics, tests).
    ImageDefCacheItem* FindItem(ZIImageDef* def);
    // Number of picture-file decodes so far (diagnostics, tests).
    int DecodeCount() const { return m_decodes.load(); }

private:
    friend class ImageDefCacheItem;
    void Trim(); // store mutex held
    qint64 MemoryInUseLocked() const;

    std::atomic<int> m_memoryLimitMiB{256};
    mutable QMutex m_mutex;
    std::atomic<qint64> m_useClock{0};
    std::atomic<int> m_decodes{0};
    // QHash iteration order is the "first met" order of equal stamps.
    QHash<QString, ImageDefCacheItem*> m_items;
};
