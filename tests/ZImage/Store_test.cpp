/*
 * Exercises the image store with real TIFF files: decoding, reduced versions, use counts, trimming
 * to a memory limit, spill files, failures and concurrent use. Each test writes pictures into a
 * scratch folder, wraps them in FakeDef definitions and drives the store through Acquire and
 * Release, which must be paired with the same size and depth flag. Results are read back through
 * the item's version records, the decode count and the memory total. The raw flag of a definition
 * selects between the two behaviours under test: direct pictures are decoded again after being
 * freed, raw ones are reloaded from spill files.
 */
#include <gtest/gtest.h>

#include "ZImage/ImageStore.h"
#include "ZImage/ZImage.h"
#include "DAzido/ZException.h"
#include "ZImage/ZIImageDef.h"

#include "DAzido/TempFileManager.h"
#include "TestSupport.h"

#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QMutex>
#include <QtGui/QImage>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace
{
// Reset in SetUp, so a test sees only its own deletions. Atomic, so counting stays correct
// whichever thread deletes a definition.
std::atomic<int> g_deleted{0};

// A picture definition over a file; counts its deletions.
class FakeDef : public QObject, public ZIImageDef
{
public:
    // Size, depth and the raw flag are taken on trust and not read from the file, so a test must
    // pass the values it gave to Picture().
    FakeDef(const QString& path, int width, int height, int bits, bool raw)
        : m_path(path), m_width(width), m_height(height), m_bits(bits), m_raw(raw) {}
    ~FakeDef() override { ++g_deleted; }

    QImage& GetThumbnail() override { return m_thumbnail; }
    QString GetFullPath() const override { return m_path; }
    QString GetFileName() const override { return m_path.section(QLatin1Char('/'), -1); }
    QString GetFolder() const override { return m_path.section(QLatin1Char('/'), 0, -2); }
    int GetHeight() const override { return m_height; }
    int GetWidth() const override { return m_width; }
    int GetComponents() const override { return 3; }
    int GetBitsPerComponent() const override { return m_bits; }
    bool HasExif() const override { return false; }
    bool HasIccProfile() const override { return false; }
    bool IsRaw() const override { return m_raw; }
    float GetFocal35mm() const override { return 0.0f; }
    qint64 GetCaptureTime() const override { return 0; }
    float GetExposureValue() const override { return 0.0f; }
    // Goes to the current store through instance(), not to a particular one. The tests call
    // Acquire on their own store instead.
    ZImage* LockImage(int w, int h, bool own) override { return ImageStore::instance()->Acquire(this, w, h, own); }
    void UnlockImage(int w, int h, bool own) override { ImageStore::instance()->Release(this, w, h, own); }
    // The level variants are the full-size case of LockImage and UnlockImage.
    ZImage* LockImageLevel(bool own) override { return LockImage(m_width, m_height, own); }
    void UnlockImageLevel(bool own) override { UnlockImage(m_width, m_height, own); }

private:
    QImage m_thumbnail;
    QString m_path;
    int m_width, m_height, m_bits;
    bool m_raw;
};

// Hashes the pixel bytes row by row with an xor and a multiply, so equal pictures give equal sums
// and a changed pixel is very likely to show. The unsigned overflow wraps and is intended.
quint64 Checksum(const ZImage& image)
{
    quint64 h = 1469598103934665603ull;
    // Counts pixel bytes only. Padding at the end of a row is left out, since its content could
    // differ between two equal pictures.
    const int bytes = image.Width() * image.BytesPerPixel();
    for (int y = 0; y < image.Height(); ++y) {
        const uint8_t* p = image.Line(y);
        for (int i = 0; i < bytes; ++i)
            h = (h ^ p[i]) * 1099511628211ull;
    }
    // Shifts bind tighter than ^, so width and depth are moved into the high bits first and then
    // mixed in.
    return h ^ quint64(image.Width()) << 40 ^ quint64(image.BitsPerComponent()) << 56;
}

// An RGB test picture with a seed-dependent pattern, saved as TIFF.
void WritePicture(const QString& path, int width, int height, int bits, int seed)
{
    ZImage image(width, height, ZImage::RGB, bits, true);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Stays within 0 to 255. For x = 10, y = 5, seed = 1 it is 70 + 15 + 50 = 135.
            const int v = (x * 7 + y * 3 + seed * 50) & 0xff;
            if (bits == 8) {
                uint8_t* p = image.Line(y) + 3 * x;
                // The largest seed used here for 8 bits is 6, and 6 * 40 = 240 still fits a byte.
                p[0] = uint8_t(v); p[1] = uint8_t(255 - v); p[2] = uint8_t(seed * 40);
            } else {
                // The cast comes before the offset, so 3 * x counts 16-bit samples and not bytes.
                auto* p = reinterpret_cast<uint16_t*>(image.Line(y)) + 3 * x;
                // v * 257 spreads 0..255 over 0..65535; adding the low bits of x can exceed that
                // and wraps in the cast. The second sample never goes below 65535 - 255 * 200 =
                // 14535.
                p[0] = uint16_t(v * 257 + (x & 0xff)); p[1] = uint16_t(65535 - v * 200); p[2] = uint16_t(seed * 9000 + y);
            }
        }
    }
    image.Save(path, QStringLiteral("tif"), -1, QString());
}

// Gives each test its own scratch folder, with the spill folder inside it. The folder is set
// before the test body runs, so stores created there spill into it.
class StoreTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running without a usable folder.
        ASSERT_TRUE(m_dir.IsValid());
        QDir().mkpath(m_dir.File(QStringLiteral("spill")));
        TempFileManager::instance()->SetFolders({m_dir.File(QStringLiteral("spill"))});
        g_deleted = 0;
    }

    QString Picture(const QString& name, int width, int height, int bits, int seed)
    {
        const QString path = m_dir.File(name);
        WritePicture(path, width, height, bits, seed);
        return path;
    }

    ScratchDir m_dir;
};

// Returns a copy of the matching record, so it keeps the values of that moment; call again to see
// later changes. Without a match it records a failure and returns a value-initialised record, and
// the test goes on.
CachedVersionInfo VersionOf(ImageDefCacheItem* item, int w, int h, int bits)
{
    for (const CachedVersionInfo& v : item->Versions())
        if (v.width == w && v.height == h && v.bits == bits)
            return v;
    ADD_FAILURE() << "no version " << w << "x" << h << "x" << bits;
    return {};
}
}

TEST_F(StoreTest, DirectPictureReducedVersionsComeFromTheFullOne)
{
    const QString path = Picture(QStringLiteral("a.tif"), 512, 384, 8, 1);
    {
        // Lives in an inner scope, so that its destructor has run before the deletions are counted
        // at the end.
        ImageStore store;
        auto* def = new FakeDef(path, 512, 384, 8, false);
        store.Insert(def);
        EXPECT_EQ(store.FindByPath(path), def);
        EXPECT_EQ(ImageStore::PathKey(path).size(), 32);

        // The full 512 x 384 picture is decoded first and then reduced. The checks below find it
        // kept in memory with use count 0, because only the half size was handed out.
        ZImage* half = store.Acquire(def, 256, 192, false);
        ASSERT_NE(half, nullptr);
        EXPECT_EQ(half->Width(), 256);
        EXPECT_EQ(store.DecodeCount(), 1);
        ImageDefCacheItem* item = store.FindItem(def);
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(item->IsDirect());
        const CachedVersionInfo full = VersionOf(item, 512, 384, 8);
        EXPECT_TRUE(full.inMemory);
        EXPECT_EQ(full.useCount, 0);
        EXPECT_EQ(VersionOf(item, 256, 192, 8).useCount, 1);

        ZImage* quarter = store.Acquire(def, 128, 96, false);
        EXPECT_EQ(quarter->Width(), 128);
        EXPECT_EQ(store.DecodeCount(), 1); // resized, not decoded

        // Two acquisitions, two releases: use count 0, still in memory.
        EXPECT_EQ(store.Acquire(def, 256, 192, false), half);
        store.Release(def, 256, 192, false);
        store.Release(def, 256, 192, false);
        store.Release(def, 256, 192, false); // unmatched: stays at 0
        CachedVersionInfo v = VersionOf(item, 256, 192, 8);
        EXPECT_EQ(v.useCount, 0);
        EXPECT_TRUE(v.inMemory);
        store.Release(def, 128, 96, false);

        // Frees the pixels but keeps the records: VersionOf still finds the 256 x 192 version
        // afterwards, now with inMemory false.
        store.FreeUnused(def);
        EXPECT_EQ(store.MemoryInUse(), 0);
        EXPECT_FALSE(VersionOf(item, 256, 192, 8).inMemory);
        EXPECT_FALSE(VersionOf(item, 256, 192, 8).hasSpillFile); // direct pictures never spill

        // A second definition of the same path uses the first one's item.
        FakeDef second(path, 512, 384, 8, false);
        // Inserting another definition of a known path does not replace the first. The store must
        // not take ownership of this one, because it is a local and would be deleted twice.
        store.Insert(&second);
        EXPECT_EQ(store.FindByPath(path), def);
        store.Acquire(&second, 512, 384, false);
        EXPECT_EQ(store.FindItem(&second), item);
        store.Release(&second, 512, 384, false);
        // Makes up for the destructor of `second`. The count goes from 0 to -1 here, back to 0
        // when `second` is destroyed, and to 1 when the store, declared earlier and so destroyed
        // later, deletes `def`.
        --g_deleted; // `second` is ours, deleted at scope end
    }
    EXPECT_EQ(g_deleted.load(), 1); // the store deleted the registered definition
}

TEST_F(StoreTest, FullSizeRecordIsReusedNotDuplicated)
{
    const QString path = Picture(QStringLiteral("d.tif"), 512, 384, 8, 6);
    ImageStore store;
    auto* def = new FakeDef(path, 512, 384, 8, false);
    // Counts the records that describe the full version. More than one would mean that a reload
    // added a record instead of refilling the old one.
    auto fullRecords = [&] {
        int n = 0;
        for (const CachedVersionInfo& v : store.FindItem(def)->Versions())
            n += v.width == 512 && v.height == 384 && v.bits == 8;
        return n;
    };

    store.Acquire(def, 256, 192, false);
    store.Release(def, 256, 192, false);
    store.FreeUnused(def);
    // A new reduced size after the full one was freed: one decode into the same record.
    store.Acquire(def, 128, 96, false);
    // One decode for the first Acquire and one for this one, since FreeUnused had dropped the full
    // picture in between.
    EXPECT_EQ(store.DecodeCount(), 2);
    EXPECT_EQ(fullRecords(), 1);
    EXPECT_TRUE(VersionOf(store.FindItem(def), 512, 384, 8).inMemory);
    // Four bytes are counted per pixel for these 8-bit RGB pictures: (196608 + 12288) * 4 =
    // 835584. The freed 256 x 192 version no longer counts.
    EXPECT_EQ(store.MemoryInUse(), (512ll * 384 + 128 * 96) * 4);

    // Full width, half height: the full version in memory serves without decoding.
    ZImage* band = store.Acquire(def, 512, 192, false);
    EXPECT_EQ(band->Width(), 512);
    EXPECT_EQ(band->Height(), 192);
    EXPECT_EQ(store.DecodeCount(), 2);
    EXPECT_EQ(fullRecords(), 1);
    store.Release(def, 512, 192, false);
    store.Release(def, 128, 96, false);
}

TEST_F(StoreTest, TrimFreesLeastRecentlyUsedFirstAndNothingInUse)
{
    // 512 x 512 at 8 bits counts exactly 1 MiB.
    ImageStore store;
    // Room for two of the three pictures, each counting 512 * 512 * 4 bytes.
    store.SetMemoryLimitMiB(2);
    FakeDef* defs[3];
    for (int i = 0; i < 3; ++i) {
        const QString path = Picture(QStringLiteral("p%1.tif").arg(i), 512, 512, 8, i);
        defs[i] = new FakeDef(path, 512, 512, 8, false);
        store.Acquire(defs[i], 512, 512, false);
    }
    EXPECT_EQ(store.MemoryInUse(), 3ll << 20);
    // Everything in use: trimming frees nothing, the total stays above the limit.
    store.Release(defs[1], 512, 512, false);
    // Makes defs[1] the most recently acquired, so the order from oldest to newest is now 0, 2, 1.
    store.Acquire(defs[1], 512, 512, false);
    EXPECT_EQ(store.MemoryInUse(), 3ll << 20);

    // Only releases happen between the total of 3 MiB above and the 2 MiB checked below, so it is
    // Release that has to trim.
    for (FakeDef* d : defs)
        store.Release(d, 512, 512, false);
    // defs[0] was used longest ago: freed; the total is then at the limit.
    EXPECT_FALSE(VersionOf(store.FindItem(defs[0]), 512, 512, 8).inMemory);
    EXPECT_TRUE(VersionOf(store.FindItem(defs[1]), 512, 512, 8).inMemory);
    EXPECT_TRUE(VersionOf(store.FindItem(defs[2]), 512, 512, 8).inMemory);
    EXPECT_EQ(store.MemoryInUse(), 2ll << 20);

    // The freed version comes back by decoding.
    const int decodes = store.DecodeCount();
    store.Acquire(defs[0], 512, 512, false);
    EXPECT_EQ(store.DecodeCount(), decodes + 1);
    store.Release(defs[0], 512, 512, false);
}

TEST_F(StoreTest, RawPictureIsDecodedOnceAndSpilled)
{
    const QString path = Picture(QStringLiteral("raw.tif"), 256, 200, 16, 3);
    ImageStore store;
    auto* def = new FakeDef(path, 256, 200, 16, true);

    // With the last argument false a 16-bit picture is delivered at 8 bits; with true it keeps its
    // own depth.
    ZImage* half = store.Acquire(def, 128, 100, false);
    EXPECT_EQ(half->BitsPerComponent(), 8);
    EXPECT_EQ(half->Width(), 128);
    // Summed while the version is still in use, to compare with the copy reloaded later.
    const quint64 halfSum = Checksum(*half);
    EXPECT_EQ(store.DecodeCount(), 1);
    ImageDefCacheItem* item = store.FindItem(def);
    EXPECT_FALSE(item->IsDirect());
    const CachedVersionInfo full = VersionOf(item, 256, 200, 16);
    // The full version was only an intermediate step and is not in use, yet it has a spill file,
    // so later sizes can be made without decoding the raw picture again.
    EXPECT_EQ(full.useCount, 0);
    EXPECT_TRUE(full.hasSpillFile);
    EXPECT_TRUE(VersionOf(item, 128, 100, 8).hasSpillFile);

    // The full size at its own depth is the full version itself.
    ZImage* own = store.Acquire(def, 256, 200, true);
    EXPECT_EQ(own->BitsPerComponent(), 16);
    // Still the full and the half version only: asking for the full size at own depth added no
    // third record.
    EXPECT_EQ(item->Versions().size(), 2);
    EXPECT_EQ(VersionOf(item, 256, 200, 16).useCount, 1);
    const quint64 fullSum = Checksum(*own);
    store.Release(def, 256, 200, true);
    store.Release(def, 128, 100, false);

    // Freed versions come back from their spill files, identical, without decoding.
    store.FreeUnused(def);
    EXPECT_EQ(store.MemoryInUse(), 0);
    // The returned image is used without a null check or a variable; its matching Release follows
    // further down.
    EXPECT_EQ(Checksum(*store.Acquire(def, 128, 100, false)), halfSum);
    EXPECT_EQ(Checksum(*store.Acquire(def, 256, 200, true)), fullSum);
    // A new reduced version is made from the full one, again without decoding.
    ZImage* quarter = store.Acquire(def, 64, 50, true);
    EXPECT_EQ(quarter->BitsPerComponent(), 16);
    // Still the single decode from the start, after two reloads and a new reduced size.
    EXPECT_EQ(store.DecodeCount(), 1);
    store.Release(def, 128, 100, false);
    store.Release(def, 256, 200, true);
    store.Release(def, 64, 50, true);
}

TEST_F(StoreTest, FailuresLeaveNothingPresentOrInUse)
{
    ImageStore store;
    auto* missing = new FakeDef(m_dir.File(QStringLiteral("gone.tif")), 64, 64, 8, false);
    EXPECT_THROW(store.Acquire(missing, 64, 64, false), ZException);
    EXPECT_EQ(store.FindItem(missing), nullptr); // nothing changed
    // Acquire threw before the store kept an item, so the definition still belongs to the test.
    delete missing;
    g_deleted = 0;

    // A file that is no picture: the failed decode leaves no version behind.
    const QString junk = m_dir.File(QStringLiteral("junk.tif"));
    {
        // The block closes the file, so its content is written out before the store opens it.
        QFile f(junk);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("this is not a picture");
    }
    auto* bad = new FakeDef(junk, 64, 64, 8, false);
    EXPECT_THROW(store.Acquire(bad, 32, 32, false), ZException);
    // Unlike the missing file, an existing but unreadable one leaves an item behind, with no
    // versions in it.
    ImageDefCacheItem* item = store.FindItem(bad);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->Versions().isEmpty());

    // A version whose file turns bad between uses: not marked present, not in use.
    const QString path = Picture(QStringLiteral("turns.tif"), 64, 64, 8, 2);
    auto* def = new FakeDef(path, 64, 64, 8, false);
    store.Acquire(def, 64, 64, false);
    store.Release(def, 64, 64, false);
    // Drops the pixels, so the next Acquire has to read the file again. A direct picture has no
    // spill file to fall back on.
    store.FreeUnused(def);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("broken");
    }
    EXPECT_THROW(store.Acquire(def, 64, 64, false), ZException);
    // The record survives the failed reload, but the use count was not raised, so no Release is
    // due after the exception.
    const CachedVersionInfo v = VersionOf(store.FindItem(def), 64, 64, 8);
    EXPECT_FALSE(v.inMemory);
    EXPECT_EQ(v.useCount, 0);
    EXPECT_EQ(store.MemoryInUse(), 0);

    // Raw picture whose decode fails: no full version is kept.
    auto* badRaw = new FakeDef(junk, 64, 64, 16, true);
    EXPECT_THROW(store.Acquire(badRaw, 32, 32, false), ZException);
    // A definition the store did not keep is still the caller's.
    ImageDefCacheItem* kept = store.FindItem(badRaw);
    // badRaw has the same path as bad, and definitions of one path share an item. FindItem may
    // therefore return the item that holds bad, in which case the store will never delete badRaw.
    if (!kept || kept->Definition() != badRaw)
        delete badRaw;
}

TEST_F(StoreTest, ThumbnailHookSeesTheFirstImage)
{
    // Static, so the hook can use them without a capture. They keep their values if the test is
    // repeated in one process, hence the reset below.
    static std::atomic<int> calls{0};
    static ZIImageDef* seen = nullptr;
    calls = 0;
    // The hook runs on the thread that already holds the mutex, and tryLock must still fail there,
    // which requires a non-recursive mutex. A hook must therefore not lock it itself.
    ImageStore::SetThumbnailHook([](ZIImageDef* d, ZImage* image) {
        // Called under the store mutex: it must be held here.
        EXPECT_FALSE(ImageStore::instance()->Mutex().tryLock());
        seen = d;
        EXPECT_NE(image, nullptr);
        ++calls;
    });
    const QString path = Picture(QStringLiteral("t.tif"), 64, 48, 8, 4);
    ImageStore store;
    auto* def = new FakeDef(path, 64, 48, 8, false);
    store.Acquire(def, 32, 24, false);
    // One call for the Acquire, although a reduced size also needs the full picture.
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(seen, def);
    store.Release(def, 32, 24, false);
    // The hook is shared by all stores, so it would otherwise stay active in later tests.
    ImageStore::SetThumbnailHook(nullptr);
}

TEST_F(StoreTest, ManyThreadsUnderASmallLimit)
{
    // Two direct pictures (full and half size) and a raw one (three sizes, both
    // depths), acquired and released by eight threads with a 1 MiB limit.
    ImageStore store;
    // Forces constant trimming: the two full direct pictures count 960000 of the 1048576 bytes,
    // and one half size of 120000 more already exceeds the limit.
    store.SetMemoryLimitMiB(1);
    struct Pic { FakeDef* def; int w, h; bool raw; };
    std::vector<Pic> pics;
    for (int i = 0; i < 2; ++i) {
        const QString path = Picture(QStringLiteral("m%1.tif").arg(i), 400, 300, 8, i);
        pics.push_back({new FakeDef(path, 400, 300, 8, false), 400, 300, false});
    }
    const QString rawPath = Picture(QStringLiteral("mraw.tif"), 320, 240, 16, 5);
    pics.push_back({new FakeDef(rawPath, 320, 240, 16, true), 320, 240, true});

    QMutex refMutex;
    // Holds the first checksum seen for each path, width and depth flag. Later images with that
    // key must match it, whether they were decoded, resized or reloaded from a spill file.
    QHash<QString, quint64> reference;
    std::atomic<int> mismatches{0};
    std::atomic<int> failures{0};
    auto worker = [&](int seed) {
        // The + 1 keeps the threads' sequences distinct: this generator turns a seed of 0 into 1,
        // so seeds 0 and 1 would give the same picks.
        std::minstd_rand rng(seed + 1);
        for (int it = 0; it < 120; ++it) {
            const Pic& p = pics[rng() % pics.size()];
            // Raw pictures are divided by 1, 2 or 4, direct ones by 1 or 2.
            const int div = p.raw ? 1 << (rng() % 3) : 1 << (rng() % 2);
            const bool own = p.raw ? (rng() % 2) != 0 : false;
            const int w = p.w / div, h = p.h / div;
            const QString key = QStringLiteral("%1/%2/%3").arg(p.def->GetFullPath()).arg(w).arg(own);
            try {
                ZImage* image = store.Acquire(p.def, w, h, own);
                // Needs no lock: the use count from Acquire must keep the image alive and
                // unchanged until Release.
                const quint64 sum = Checksum(*image);
                {
                    QMutexLocker lock(&refMutex);
                    auto found = reference.find(key);
                    if (found == reference.end())
                        reference.insert(key, sum);
                    else if (found.value() != sum)
                        ++mismatches;
                }
                // Gives other threads a chance to trim between the two checksums.
                std::this_thread::yield();
                if (Checksum(*image) != sum) // freed or changed while in use
                    ++mismatches;
                store.Release(p.def, w, h, own);
            } catch (const ZException& e) {
                ADD_FAILURE() << e.Message().toStdString();
                ++failures;
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back(worker, t);
    // The workers hold references to locals of this test, so they must finish before anything is
    // read or destroyed.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(mismatches.load(), 0);
    for (const Pic& p : pics)
        for (const CachedVersionInfo& v : store.FindItem(p.def)->Versions())
            EXPECT_EQ(v.useCount, 0);
    // Only the last acquisition's picture may stay above the limit.
    EXPECT_LE(store.MemoryInUse(), (1ll << 20) + 400ll * 300 * 4 * 2);
    // Each of the three pictures needs at least one decode. The exact number varies, because freed
    // direct pictures are decoded again.
    EXPECT_EQ(store.DecodeCount() >= 3, true);
}
