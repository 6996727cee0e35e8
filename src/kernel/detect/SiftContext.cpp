/*
 * Supplies the memory and lookup tables that extraction and matching run on. Each pool is a chain
 * of malloc blocks whose first 8 bytes link to the block before, and requests are carved from the
 * newest block, from its end downwards. Images, with their row pointers and pixels, are built on
 * these carvings, so releasing a pool invalidates them together. After Free the thread count is 0
 * and SetThreadCount has to run before a search state is used again.
 */
#include "kernel/detect/SiftContext.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

SiftContext::SiftContext()
{
    SetThreadCount(1);
    InitTables();
}

SiftContext::~SiftContext() { Free(); }

void SiftContext::SetThreadCount(int n)
{
    if (n < 1)
        n = 1;
    if (n == m_threadCount)
        return;
    std::vector<SearchState>().swap(m_search);
    m_search.resize(static_cast<size_t>(n));
    m_threadCount = n;
}

void SiftContext::Free()
{
    std::vector<SearchState>().swap(m_search);
    m_threadCount = 0;
    for (int i = 0; i < PoolCount; ++i)
        FreePool(i);
}

void* SiftContext::NewBlock(int pool, int bytes)
{
    // Requests up to 2040 bytes share a standard block; a larger one gets a block of its own.
    // Whatever was left in the previous block is no longer handed out.
    const size_t size = bytes + 8 <= BlockSize ? size_t(BlockSize) : size_t(bytes) + 8;
    char* block = static_cast<char*>(std::malloc(size));
    if (!block) {
        std::fputs("SIFT - Failed to allocate memory\n", stderr);
        throw std::bad_alloc();
    }
    std::memcpy(block, &m_poolHead[pool], sizeof(char*));
    m_poolHead[pool] = block;
    m_poolFree[pool] = bytes + 8 <= BlockSize ? BlockSize - 8 : bytes;
    return block;
}

void* SiftContext::AllocFromPool(int bytes, int pool)
{
    // Rounded to 8 rather than 4: keys and nodes hold doubles and pointers.
    bytes = (bytes + 7) & ~7;
    if (m_poolFree[pool] < bytes || !m_poolHead[pool])
        NewBlock(pool, bytes);
    // A fresh block has 2040 bytes free: a request for 100 becomes 104, leaves 1936 and starts at
    // offset 1944.
    m_poolFree[pool] -= bytes;
    return m_poolHead[pool] + 8 + m_poolFree[pool];
}

void SiftContext::FreePool(int pool)
{
    char* block = m_poolHead[pool];
    while (block) {
        char* previous;
        std::memcpy(&previous, block, sizeof(char*));
        std::free(block);
        block = previous;
    }
    m_poolHead[pool] = nullptr;
    m_poolFree[pool] = 0;
    // The work buffer lives in this pool, so its pointer and length must go too, or the next
    // WorkBuffer call would return freed memory.
    if (pool == WorkPool) {
        m_work = nullptr;
        m_workLength = 0;
    }
    if (pool == TreePool)
        m_kdRoot = nullptr;
}

int SiftContext::PoolBlockCount(int pool) const
{
    int count = 0;
    for (char* block = m_poolHead[pool]; block;) {
        ++count;
        std::memcpy(&block, block, sizeof(char*));
    }
    return count;
}

SiftImage* SiftContext::CreateFloatImage(int rows, int cols, int pool)
{
    auto* img = static_cast<SiftImage*>(AllocFromPool(sizeof(SiftImage), pool));
    img->rows = rows;
    img->cols = cols;
    img->pixels = static_cast<float**>(AllocFromPool(int(sizeof(float*)) * (rows > 0 ? rows : 1), pool));
    const long long bytes = static_cast<long long>(rows) * cols * long(sizeof(float));
    // The limit leaves room in an int for the rounding and the 8 link bytes added later.
    if (bytes > 0x7ffffff0LL)
        throw std::bad_alloc();
    float* data = static_cast<float*>(AllocFromPool(static_cast<int>(bytes), pool));
    for (int r = 0; r < rows; ++r)
        img->pixels[r] = data + static_cast<size_t>(r) * cols;
    return img;
}

void SiftContext::InitTables()
{
    // Each entry holds the value at the middle of its step: index 250 serves 2.50 to 2.51 with
    // exp(-2.505).
    for (int i = 0; i < 1000; ++i)
        m_expTable[i] = static_cast<float>(std::exp(-(i + 0.5) / 100.0));
    for (int i = 0; i <= 100; ++i)
        m_atanTable[i] = static_cast<float>(std::atan((i + 0.5) / 100.0));
}
