// Layout, creation and release of cached images, their row access (residency,
// eviction, compressed spill) and the whole-image lock.

#include "ZImage/cache/ZImageCached.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <chrono>
#include <thread>

#include <immintrin.h>

#include "DAzido/TempFileManager.h"
#include "DAzido/ZException.h"
#include "DAzido/ZPoolMemManager.h"
#include "ZImage/cache/ZImageCachedSpill.h"

std::atomic<uint64_t> BlocWriteBytes{0};
std::atomic<uint64_t> BlocReadBytes{0};

namespace
{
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

// Marks row r of a fill-pending block as taken for overwriting. A row found marked already
// may be under the zeros of a fill still running, which holds the entry mutex: wait for it.
void CoverRow(ZImageCachedBloc& e, int r, bool mutexHeld)
{
    const uint64_t bit = uint64_t(1) << (r & 63);
    if ((e.rowsCovered[r >> 6].fetch_or(bit, std::memory_order_acq_rel) & bit) && !mutexHeld) {
        OmpLockGuard wait(&e.mutex);
    }
}

// Zeroes the rows of a fill-pending block that were not taken for overwriting. Runs under
// the entry mutex; overwrite takes may go on meanwhile, each row goes to whoever marks it first.
void FinishFill(ZImageCachedBloc& e, uint8_t* buffer)
{
    if (!e.fillPending.load(std::memory_order_acquire))
        return;
    const size_t lineBytes = size_t(e.lineBytes);
    const int rows = int(e.byteSize / e.lineBytes);
    for (int w = 0; w * 64 < rows; ++w) {
        const int n = std::min(64, rows - w * 64);
        const uint64_t all = n == 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1;
        const uint64_t before = e.rowsCovered[w].fetch_or(all, std::memory_order_acq_rel);
        for (int i = 0; i < n; ++i) {
            if (!(before & (uint64_t(1) << i)))
                std::memset(buffer + size_t(w * 64 + i) * lineBytes, 0, lineBytes);
        }
    }
    e.fillPending.store(false, std::memory_order_release);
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

bool ZImageCached::IsBlank() const
{
    if (m_lockCount > 0 || m_writeLocked)
        return false;
    // A block reads as zeros until a write take marks it dirty; it stays dirty in memory,
    // or leaves its content in a spill file.
    for (int b = 0; m_blocks && b < m_blockCount; ++b)
        if (m_blocks[b].onDisk || m_blocks[b].dirty.load(std::memory_order_acquire))
            return false;
    return true;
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
        ZTHROW_TR("ZException", "Not enough space for one line in one block");

    m_blockCount = int(std::ceil(double(height) / double(lines)));
    BuildTable();
}

void ZImageCached::BuildTable()
{
    auto* table = new ZImageCachedBloc[size_t(m_blockCount)];
    const int64_t full = int64_t(m_linesPerBlock) * m_bytesPerLine;
    for (int b = 0; b < m_blockCount; ++b)
        table[b].lineBytes = m_bytesPerLine;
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

void ZImageCached::Swap(ZImageCached& other)
{
    if (&other == this)
        return;
    if (m_lockCount > 0 || other.m_lockCount > 0 || m_writeLocked || other.m_writeLocked)
        ZTHROW_TR("ZException", "Invalid Parameter");
    // The pool's blocks point at the records of the table, not at the image: the table
    // changes hands whole.
    std::swap(m_width, other.m_width);
    std::swap(m_height, other.m_height);
    std::swap(m_bytesPerPixel, other.m_bytesPerPixel);
    std::swap(m_bytesPerLine, other.m_bytesPerLine);
    std::swap(m_bitsPerComponent, other.m_bitsPerComponent);
    std::swap(m_components, other.m_components);
    std::swap(m_pixelType, other.m_pixelType);
    std::swap(m_linesPerBlock, other.m_linesPerBlock);
    std::swap(m_blockCount, other.m_blockCount);
    std::swap(m_blocks, other.m_blocks);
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
    return TakeLine(y, write ? Take::Write : Take::Read);
}

uint8_t* ZImageCached::LockLineOverwrite(int y)
{
    return TakeLine(y, Take::Overwrite);
}

uint8_t* ZImageCached::TakeLine(int y, Take how)
{
    Q_ASSERT(m_blocks && y >= 0 && y < m_height);
    const int b = y / m_linesPerBlock;
    ZImageCachedBloc& e = m_blocks[b];
    const int row = y - b * m_linesPerBlock;
    const size_t offset = size_t(row) * size_t(m_bytesPerLine);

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
                if (how != Take::Read)
                    MarkDirty(e);
                // The reference held keeps the block here: the flag can only go down.
                if (e.fillPending.load(std::memory_order_acquire)) {
                    if (how == Take::Overwrite) {
                        CoverRow(e, row, false);
                    } else {
                        OmpLockGuard guard(&e.mutex);
                        FinishFill(e, p->buffer);
                    }
                }
                return p->buffer + offset;
            }
            // Evicted and handed on meanwhile.
            StampIfLast(p, p->state.fetch_sub(1, std::memory_order_acq_rel));
            continue;
        }
        if (uint8_t* data = LoadBlock(e, how, row))
            return data;
    }
}

uint8_t* ZImageCached::HeldLine(int y, Take how)
{
    Q_ASSERT(m_blocks && y >= 0 && y < m_height);
    const int b = y / m_linesPerBlock;
    ZImageCachedBloc& e = m_blocks[b];
    const int row = y - b * m_linesPerBlock;
    // The reference held keeps the block resident and dirty when it was taken to write; a
    // pending fill was finished by a take other than an overwrite, and can only go down.
    ZPoolMemBloc* p = e.poolBlock.load(std::memory_order_acquire);
    if (how == Take::Overwrite && e.fillPending.load(std::memory_order_acquire))
        CoverRow(e, row, false);
    return p->buffer + size_t(row) * size_t(m_bytesPerLine);
}

bool ZImageCached::Resident(int y) const
{
    return m_blocks[y / m_linesPerBlock].resident.load(std::memory_order_relaxed);
}

uint8_t* ZImageCached::LoadBlock(ZImageCachedBloc& e, Take how, int row)
{
    OmpLockGuard guard(&e.mutex);
    const bool write = how != Take::Read;
    const size_t offset = size_t(row) * size_t(m_bytesPerLine);

    if (e.resident.load(std::memory_order_acquire)) {
        ZPoolMemBloc* p = e.poolBlock.load(std::memory_order_acquire);
        const int32_t before = p->state.fetch_add(1, std::memory_order_acq_rel);
        if (before < 0)
            return nullptr; // claimed: let the evicting thread have this mutex
        if (write)
            e.dirty.store(true, std::memory_order_release);
        if (how == Take::Overwrite && e.fillPending.load(std::memory_order_acquire))
            CoverRow(e, row, true);
        else
            FinishFill(e, p->buffer);
        return p->buffer + offset;
    }

    // A fresh block taken for overwriting skips its fill; its row marks are made before
    // anything changes, so a failed allocation leaves the record as it was.
    const bool skipFill = how == Take::Overwrite && !e.onDisk;
    if (skipFill && !e.rowsCovered) {
        const size_t words = size_t((e.byteSize / e.lineBytes + 63) / 64);
        e.rowsCovered.reset(new std::atomic<uint64_t>[words]);
    }

    ZPoolMemManager* pool = ZPoolMemManager::instance();
    ZPoolMemBloc* block = nullptr;
    bool claimed = false;
    // A taker backing out of a stale block, or another thread between two rows, holds a
    // block for a moment; on a busy machine that moment can last a time slice or more, so
    // look again for a while before calling the pool exhausted. Once one take has found it
    // so, the others fail without that wait (see ZPoolMemManager::Exhausted).
    std::chrono::steady_clock::time_point giveUp{};
    for (int attempt = 0;; ++attempt) {
        block = pool->TryPopFreeBlock();
        if (block)
            break;
        block = pool->FindLruBlock();
        if (block) {
            claimed = true;
            break;
        }
        if (attempt < 8) {
            std::this_thread::yield();
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        if (attempt == 8)
            giveUp = now + std::chrono::milliseconds(250);
        if (now >= giveUp || pool->Exhausted()) {
            pool->NoteExhausted();
            ZTHROW_TR("ZException", "No more block freeable :\nnot enough memory available\nor too many threads used");
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (claimed) {
        if (ZImageCachedBloc* victim = block->owner) {
            OmpLockGuard victimGuard(&victim->mutex);
            const bool wasDirty = victim->dirty.load(std::memory_order_acquire);
            victim->resident.store(false, std::memory_order_release);
            // Rows never written leave as zeros, whether spilled or kept after a failed spill.
            FinishFill(*victim, block->buffer);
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
    } else if (skipFill) {
        const int words = int((e.byteSize / e.lineBytes + 63) / 64);
        for (int w = 0; w < words; ++w)
            e.rowsCovered[w].store(0, std::memory_order_relaxed);
        e.rowsCovered[row >> 6].store(uint64_t(1) << (row & 63), std::memory_order_relaxed);
        e.fillPending.store(true, std::memory_order_relaxed);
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
                ZTHROW_TR("ZException", "Invalid Bitmap");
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
        ZTHROW_TR("ZException", "Invalid Parameter");
    if (!IsValid())
        ZTHROW_TR("ZException", "Invalid Bitmap");
    if (x < 0 || y < 0 || int64_t(x) + w > m_width || int64_t(y) + h > m_height)
        ZTHROW_TR("ZException", "Invalid Parameter");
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
        ZTHROW_TR("ZException", "Invalid Parameter");
    if (source->IsEmpty() || source->Height() == 0)
        return;
    if (!IsValid())
        ZTHROW_TR("ZException", "Invalid Bitmap");
    if (source->Type() != m_pixelType || source->BitsPerComponent() != m_bitsPerComponent)
        ZTHROW_TR("ZException", "Invalid Bitmap");
    if (x < 0 || y < 0 || int64_t(x) + source->Width() > m_width || int64_t(y) + source->Height() > m_height)
        ZTHROW_TR("ZException", "Invalid Parameter");
    const size_t n = size_t(m_bytesPerPixel) * size_t(source->Width());
    const size_t skip = size_t(x) * m_bytesPerPixel;
    for (int i = 0; i < source->Height(); ++i) {
        ZCachedLine row(*this, y + i, true);
        std::memcpy(row.Data() + skip, source->Line(i), n);
    }
}
