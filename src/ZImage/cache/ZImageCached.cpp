// Layout, creation and release of cached images, their row access (residency,
// eviction, compressed spill) and the whole-image lock.

#include "ZImageCached.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <thread>

#include <immintrin.h>

#include "DAzido/TempFileManager.h"
#include "DAzido/ZException.h"
#include "DAzido/ZPoolMemManager.h"
#include "ZImageCachedSpill.h"

std::atomic<uint64_t> BlocWriteBytes{0};
std::atomic<uint64_t> BlocReadBytes{0};

namespace
{
QString TrException(const char* text)
{
    return QCoreApplication::translate("ZException", text);
}

// A claimed block ends its claim with a plain store (1 for its new holder, 0 when given
// back to its victim, -1000 when freed); a taker that met the claim waits for one of
// those, or for its own record to change.
void WaitClaimEnd(const ZImageCachedBloc& e, const ZPoolMemBloc* p)
{
    for (unsigned spins = 0;; ++spins) {
        if (!e.resident.load(std::memory_order_acquire))
            return;
        if (e.poolBlock.load(std::memory_order_acquire) != p)
            return;
        if (p->state.load(std::memory_order_acquire) >= 0)
            return;
        if (spins < 64)
            _mm_pause();
        else
            std::this_thread::yield();
    }
}

// Writers of one block keep its record's cache line shared: the flag is stored only
// when it is not set yet (only an eviction or a load, under the entry mutex and with
// no reference held, clears it).
inline void MarkDirty(ZImageCachedBloc& e)
{
    if (!e.dirty.load(std::memory_order_relaxed))
        e.dirty.store(true, std::memory_order_release);
}

void StampIfLast(ZPoolMemBloc* p, int32_t previous)
{
    if (previous == 1)
        p->stamp.store(ZPoolMemManager::instance()->NextStamp(), std::memory_order_relaxed);
}
}

// ---------------------------------------------------------------------------
// Block record

ZImageCachedBloc::~ZImageCachedBloc()
{
    if (!tempFile.isEmpty()) {
        try {
            TempFileManager::instance()->Remove(tempFile);
        } catch (...) {
        }
    }
}

// ---------------------------------------------------------------------------
// Construction and release

ZImageCached::ZImageCached() = default;

ZImageCached::ZImageCached(int width, int height, int pixelType, int bitsPerComponent)
{
    Create(width, height, pixelType, bitsPerComponent);
}

ZImageCached::ZImageCached(const ZImageCached& source, int dw, int dh, int doubledColumn)
{
    Copy(source, dw, dh, doubledColumn);
}

ZImageCached& ZImageCached::operator=(const ZImageCached& source)
{
    if (&source != this)
        Copy(source, 0, 0, -1);
    return *this;
}

ZImageCached::~ZImageCached()
{
    FreeBitmap();
}

bool ZImageCached::IsValid() const
{
    return m_width != 0 && m_height != 0 && m_blocks != nullptr;
}

const ZImageCachedBloc* ZImageCached::Bloc(int b) const
{
    if (!m_blocks || b < 0 || b >= m_blockCount)
        return nullptr;
    return &m_blocks[b];
}

void ZImageCached::Create(int width, int height, int pixelType, int bitsPerComponent)
{
    FreeBitmap();

    m_width = width;
    m_height = height;
    m_components = uint16_t(gflComponentsOfType(unsigned(pixelType) & 0xFFFF));
    m_bytesPerPixel = uint16_t(m_components * (bitsPerComponent / 8));
    m_bitsPerComponent = uint16_t(bitsPerComponent);
    m_pixelType = uint16_t(pixelType);

    const int64_t rowBytes = (int64_t(width) * m_bytesPerPixel + 3) / 4 * 4;
    m_bytesPerLine = rowBytes > 0 && rowBytes <= INT_MAX ? int(rowBytes) : 0;

    const int blockSize = ZPoolMemManager::instance()->BlockSize();
    int lines = 0;
    if (m_bytesPerLine > 0)
        lines = std::min(blockSize / m_bytesPerLine, height);
    m_linesPerBlock = lines;
    if (lines <= 0)
        throw ZException(TrException("Not enough space for one line in one block"), QStringLiteral(ZLOCATION));

    m_blockCount = int(std::ceil(double(height) / double(lines)));
    BuildTable();
}

void ZImageCached::BuildTable()
{
    auto* table = new ZImageCachedBloc[size_t(m_blockCount)];
    const int64_t full = int64_t(m_linesPerBlock) * m_bytesPerLine;
    for (int b = 0; b + 1 < m_blockCount; ++b)
        table[b].byteSize = full;
    table[m_blockCount - 1].byteSize =
        int64_t(m_height - (m_blockCount - 1) * m_linesPerBlock) * m_bytesPerLine;
    m_blocks = table;
}

void ZImageCached::UndoOneLock()
{
    OmpLockGuard guard(&m_mutex);
    if (m_lockCount <= 0)
        return;
    --m_lockCount;
    if (m_blockCount == 1 && m_blocks) {
        ReleaseLine(0);
        if (m_lockCount == 0)
            m_lockedImage.Free();
    } else if (m_lockCount == 0) {
        // The content is dropped right after: the copy is not written back.
        m_lockedImage.Free();
        m_writeLocked = false;
    }
}

void ZImageCached::FreeBitmap()
{
    while (m_lockCount > 0)
        UndoOneLock();
    m_lockedImage.Free();
    m_writeLocked = false;

    if (!m_blocks)
        return;
    ZPoolMemManager* pool = ZPoolMemManager::instance();
    for (int b = 0; b < m_blockCount; ++b) {
        ZImageCachedBloc& e = m_blocks[b];
        for (unsigned spins = 0;; ++spins) {
            bool done = true;
            {
                OmpLockGuard guard(&e.mutex);
                ZPoolMemBloc* p = e.poolBlock.load(std::memory_order_acquire);
                if (p) {
                    int32_t expected = 0;
                    // A thread loading another image may have claimed this block for eviction
                    // and not yet reached this record's mutex: let it finish first. A use count
                    // above 0 here is a taker backing out of a stale block, or a row that a
                    // caller never gave back; the latter is not waited for long.
                    if (p->state.compare_exchange_strong(expected, ZPoolMemBloc::Free,
                                                         std::memory_order_acq_rel)
                        || (expected > 0 && spins > 100000)) {
                        e.resident.store(false, std::memory_order_release);
                        e.poolBlock.store(nullptr, std::memory_order_release);
                        pool->ReleaseBlock(p);
                    } else {
                        done = false;
                    }
                }
            }
            if (done)
                break;
            std::this_thread::yield();
        }
    }
    delete[] m_blocks;
    m_blocks = nullptr;
}

void ZImageCached::ClearBitmap()
{
    FreeBitmap();
    if (m_blockCount >= 1 && m_linesPerBlock >= 1 && m_bytesPerLine > 0)
        BuildTable();
}

void ZImageCached::TakeContent(ZImageCached& other)
{
    FreeBitmap();
    while (other.m_lockCount > 0)
        other.UndoOneLock();
    other.m_lockedImage.Free();
    other.m_writeLocked = false;
    m_width = other.m_width;
    m_height = other.m_height;
    m_bytesPerPixel = other.m_bytesPerPixel;
    m_bytesPerLine = other.m_bytesPerLine;
    m_bitsPerComponent = other.m_bitsPerComponent;
    m_components = other.m_components;
    m_pixelType = other.m_pixelType;
    m_linesPerBlock = other.m_linesPerBlock;
    m_blockCount = other.m_blockCount;
    // Pool blocks name their block records, which stay where they are.
    m_blocks = other.m_blocks;
    other.m_blocks = nullptr;
}

// ---------------------------------------------------------------------------
// Row access

uint8_t* ZImageCached::LockLine(int y, bool write)
{
    Q_ASSERT(m_blocks && y >= 0 && y < m_height);
    const int b = y / m_linesPerBlock;
    ZImageCachedBloc& e = m_blocks[b];
    const size_t offset = size_t(y - b * m_linesPerBlock) * size_t(m_bytesPerLine);

    for (;;) {
        ZPoolMemBloc* p = e.poolBlock.load(std::memory_order_acquire);
        if (e.resident.load(std::memory_order_acquire)) {
            if (!p)
                continue;
            const int32_t before = p->state.fetch_add(1, std::memory_order_acq_rel);
            if (before < 0) {
                // Being claimed: the claim ends with a store that drops this increment.
                WaitClaimEnd(e, p);
                continue;
            }
            if (e.poolBlock.load(std::memory_order_acquire) == p) {
                if (write)
                    MarkDirty(e);
                return p->buffer + offset;
            }
            // Evicted and handed on meanwhile.
            StampIfLast(p, p->state.fetch_sub(1, std::memory_order_acq_rel));
            continue;
        }
        if (uint8_t* row = LoadBlock(e, write, offset))
            return row;
    }
}

uint8_t* ZImageCached::LoadBlock(ZImageCachedBloc& e, bool write, size_t offset)
{
    OmpLockGuard guard(&e.mutex);

    if (e.resident.load(std::memory_order_acquire)) {
        ZPoolMemBloc* p = e.poolBlock.load(std::memory_order_acquire);
        const int32_t before = p->state.fetch_add(1, std::memory_order_acq_rel);
        if (before < 0)
            return nullptr; // claimed: let the evicting thread have this mutex
        if (write)
            e.dirty.store(true, std::memory_order_release);
        return p->buffer + offset;
    }

    ZPoolMemManager* pool = ZPoolMemManager::instance();
    ZPoolMemBloc* block = nullptr;
    bool claimed = false;
    // A taker backing out of a stale block holds a use count for a moment; look again a
    // few times before calling the pool exhausted.
    for (int attempt = 0;; ++attempt) {
        block = pool->TryPopFreeBlock();
        if (block)
            break;
        block = pool->FindLruBlock();
        if (block) {
            claimed = true;
            break;
        }
        if (attempt == 8)
            throw ZException(TrException("No more block freeable :\nnot enough memory available\nor too many threads used"),
                             QStringLiteral(ZLOCATION));
        std::this_thread::yield();
    }
    if (claimed) {
        if (ZImageCachedBloc* victim = block->owner) {
            OmpLockGuard victimGuard(&victim->mutex);
            const bool wasDirty = victim->dirty.load(std::memory_order_acquire);
            victim->resident.store(false, std::memory_order_release);
            if (wasDirty) {
                try {
                    CacheSpill::Spill(*victim, block->buffer);
                } catch (...) {
                    // Nothing may be lost: the block goes back to its record, resident,
                    // dirty and unreferenced, with its old stamp.
                    block->state.store(0, std::memory_order_release);
                    victim->resident.store(true, std::memory_order_release);
                    throw;
                }
            }
            victim->dirty.store(false, std::memory_order_relaxed);
            victim->poolBlock.store(nullptr, std::memory_order_release);
        }
    }

    e.poolBlock.store(block, std::memory_order_release);
    block->owner = &e;
    if (e.onDisk) {
        try {
            CacheSpill::Reload(e, block->buffer);
        } catch (...) {
            e.poolBlock.store(nullptr, std::memory_order_release);
            pool->ReleaseBlock(block);
            throw;
        }
    } else {
        std::memset(block->buffer, 0, size_t(e.byteSize));
    }
    e.dirty.store(false, std::memory_order_relaxed);
    block->state.store(1, std::memory_order_release);
    e.resident.store(true, std::memory_order_release);
    if (write)
        e.dirty.store(true, std::memory_order_release);
    return block->buffer + offset;
}

void ZImageCached::ReleaseLine(int y)
{
    ZPoolMemBloc* p = m_blocks[y / m_linesPerBlock].poolBlock.load(std::memory_order_acquire);
    StampIfLast(p, p->state.fetch_sub(1, std::memory_order_acq_rel));
}

// ---------------------------------------------------------------------------
// Whole-image lock

ZImage* ZImageCached::Lock(bool write)
{
    OmpLockGuard guard(&m_mutex);
    if (m_blockCount == 1 && m_blocks) {
        uint8_t* block = LockLine(0, write);
        if (m_lockCount == 0) {
            try {
                m_lockedImage.Create(m_width, m_height, m_pixelType, m_bitsPerComponent, false, block,
                                     m_bytesPerLine);
            } catch (...) {
                ReleaseLine(0);
                throw;
            }
        }
    } else {
        if (m_lockCount == 0) {
            m_lockedImage.Create(m_width, m_height, m_pixelType, m_bitsPerComponent, true, nullptr, 0);
            if (!m_blocks)
                throw ZException(TrException("Invalid Bitmap"), QStringLiteral(ZLOCATION));
            const size_t n = size_t(m_width) * m_bytesPerPixel;
            for (int y = 0; y < m_height; ++y) {
                ZCachedLine row(*this, y, false);
                std::memcpy(m_lockedImage.Line(y), row.Data(), n);
            }
        }
        if (write)
            m_writeLocked = true;
    }
    ++m_lockCount;
    return &m_lockedImage;
}

void ZImageCached::Unlock()
{
    OmpLockGuard guard(&m_mutex);
    if (m_lockCount <= 0)
        return; // an Unlock without its Lock
    --m_lockCount;
    if (m_blockCount == 1 && m_blocks) {
        ReleaseLine(0);
        if (m_lockCount == 0)
            m_lockedImage.Free();
        return;
    }
    if (m_lockCount != 0)
        return;
    if (m_writeLocked && !m_lockedImage.IsEmpty() && m_blocks) {
        const size_t n = size_t(m_lockedImage.Width()) * m_bytesPerPixel;
        const int rows = m_lockedImage.Height();
        for (int y = 0; y < rows; ++y) {
            ZCachedLine row(*this, y, true);
            std::memcpy(row.Data(), m_lockedImage.Line(y), n);
        }
    }
    m_lockedImage.Free();
    m_writeLocked = false;
}

void ZImageCached::GetZone(int x, int y, int w, int h, ZImage* dest)
{
    if (!dest || w < 0 || h < 0)
        throw ZException(TrException("Invalid Parameter"), QStringLiteral(ZLOCATION));
    if (!IsValid())
        throw ZException(TrException("Invalid Bitmap"), QStringLiteral(ZLOCATION));
    if (x < 0 || y < 0 || int64_t(x) + w > m_width || int64_t(y) + h > m_height)
        throw ZException(TrException("Invalid Parameter"), QStringLiteral(ZLOCATION));
    dest->Create(w, h, m_pixelType, m_bitsPerComponent, true, nullptr, 0);
    const size_t n = size_t(w) * m_bytesPerPixel;
    const size_t skip = size_t(x) * m_bytesPerPixel;
    for (int i = 0; i < h; ++i) {
        ZCachedLine row(*this, y + i, false);
        std::memcpy(dest->Line(i), row.Data() + skip, n);
    }
}

void ZImageCached::SetZone(const ZImage* source, int x, int y)
{
    if (!source)
        throw ZException(TrException("Invalid Parameter"), QStringLiteral(ZLOCATION));
    if (source->IsEmpty() || source->Height() == 0)
        return;
    if (!IsValid())
        throw ZException(TrException("Invalid Bitmap"), QStringLiteral(ZLOCATION));
    if (source->Type() != m_pixelType || source->BitsPerComponent() != m_bitsPerComponent)
        throw ZException(TrException("Invalid Bitmap"), QStringLiteral(ZLOCATION));
    if (x < 0 || y < 0 || int64_t(x) + source->Width() > m_width || int64_t(y) + source->Height() > m_height)
        throw ZException(TrException("Invalid Parameter"), QStringLiteral(ZLOCATION));
    const size_t n = size_t(m_bytesPerPixel) * size_t(source->Width());
    const size_t skip = size_t(x) * m_bytesPerPixel;
    for (int i = 0; i < source->Height(); ++i) {
        ZCachedLine row(*this, y + i, true);
        std::memcpy(row.Data() + skip, source->Line(i), n);
    }
}
