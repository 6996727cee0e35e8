#pragma once
// Working object of keypoint extraction and keypoint matching: the extractor's
// parameters, two lookup tables, 42 block pools from which every image, key,
// descriptor and tree node of one piece of work is carved, and the per-thread
// state of the nearest-neighbour search.
//
// Nothing carved from a pool is freed alone: a pool (FreePool) or the whole
// context (Free) is released at once.

#include "ZImage/SiftFloatImage.h"

#include <QtCore/QtGlobal>

#include <cstdint>
#include <vector>

using SiftImage = SiftFloatImage;

struct SiftKey
{
    double row;         // pixels of the extracted image, 0 = centre of the top row
    double column;
    double scale;       // pixels of the extracted image; one descriptor cell is 4 x scale
    double orientation; // radians, counter-clockwise from +column with rows counted upwards
    quint8* descriptor; // 36 bytes: 3 x 3 cells x 4 bins, cell-major
    SiftKey* next;      // list of keys
    SiftKey* link;      // work link of the tree build
    double* distances;  // one slot per search thread
    double* neighbourDistances;
    qint32 picture;     // keys of equal picture are never paired
    SiftKey** neighbours;
    qint32 neighbourCount;
    double contrast;    // difference-of-blurs value at the refined extremum
};

struct KdNode
{
    qint32 leaf;
    SiftKey* key;
    KdNode* parent;
    qint32 splitDimension;
    qint32 splitValue;
    KdNode* left;
    KdNode* right;
};

struct KdHeapEntry
{
    KdNode* node;
    qint32 bound;
};

class SiftContext
{
public:
    static constexpr int PoolCount = 42;
    static constexpr int BlockSize = 2048;
    static constexpr int DescriptorSize = 36;
    static constexpr int HeapCapacity = 512;
    static constexpr int MaxLevels = 20;
    // Pool roles.
    static constexpr int WorkPool = 0;
    static constexpr int ImagePool = 1;
    static constexpr int TreePool = 3;
    static constexpr int KeyPool = 4; // and 4 + t for search thread t of a matching pass

    SiftContext();
    ~SiftContext();
    SiftContext(const SiftContext&) = delete;
    SiftContext& operator=(const SiftContext&) = delete;

    void SetThreadCount(int n);
    int ThreadCount() const { return m_threadCount; }
    // Releases the per-thread state and every pool. Safe to call twice.
    void Free();

    // n bytes (rounded up to a multiple of 8 so that carved records stay aligned),
    // not cleared.
    void* AllocFromPool(int bytes, int pool);
    void FreePool(int pool);
    SiftImage* CreateFloatImage(int rows, int cols, int pool);
    void InitTables();

    // Blocks currently chained in a pool, and free bytes of its current block.
    int PoolBlockCount(int pool) const;
    int PoolFreeCount(int pool) const { return m_poolFree[pool]; }

    // Keys of one grey picture (values 0..255), as a list through `next` whose
    // head is the last key made; null when none. Budget and ratio are accepted for
    // the callers' sake and change nothing.
    SiftKey* ExtractKeys(const SiftImage* input, int resolutionMode, int keyBudget, float ratio);
    // Pyramid of the last extraction: number of levels and the size of each.
    int LevelCount() const { return m_levelCount; }
    int LevelRows(int k) const { return m_levelRows[k]; }
    int LevelCols(int k) const { return m_levelCols[k]; }

    // One key per dominant orientation of an extremum at level position (y, x),
    // pushed in front of head; returns the new head.
    SiftKey* AssignOrientations(const SiftImage* mag, const SiftImage* ori, float levelScale,
                                float levelFactor, float y, float x, float contrast, SiftKey* head);
    void MakeDescriptor(SiftKey* key, const SiftImage* mag, const SiftImage* ori, float levelScale,
                        float y, float x);

    // Tree over a key list (at least one key); replaces the previous tree.
    void BuildKdTree(SiftKey* head);
    // Up to k nearest keys of other pictures, nearest first; returns their number.
    int QueryKdTree(SiftKey** results, int k, const SiftKey* query, int thread);
    int ResultCount(int thread) const { return m_search[thread].resultCount; }
    int CheckCount(int thread) const { return m_search[thread].checkCount; }
    const KdNode* KdRoot() const { return m_kdRoot; }
    int LeafCount() const { return m_leafCount; }
    int MaxDepth() const { return m_maxDepth; }
    float DistanceScale() const { return m_distanceScale; }

    // Table lookups: exp(-x) for x in [0, 10), atan(r) for r in [0, 1].
    float ExpTable(int i) const { return m_expTable[i]; }
    float AtanTable(int i) const { return m_atanTable[i]; }
    float TableAtan2(float dx, float dy) const;

    // Parameters.
    int resolutionMode = 2;
    int kernelSwitch = 0;
    double peakThreshold = 0.02;
    double minCurvature = 0.0005;
    int border = 12;
    double orientationWindow = 2.0;
    double orientationPeakRatio = 0.8;
    double descriptorCell = 4.0;
    double descriptorWeight = 0.8;
    double quantisation = 512.0;
    double clipValue = 0.2;
    int refinementSwitch = 0;

private:
    struct alignas(64) SearchState
    {
        KdHeapEntry heap[HeapCapacity + 1]; // slots 1..512
        int heapSize = 0;
        int checkCount = 0;
        int resultCount = 0;
        // Picks the slot overwritten when the heap is full. One per thread and reset
        // by each query, so an answer never depends on what other threads do.
        quint32 replaceCounter = 0;
    };

    void* NewBlock(int pool, int bytes);
    float* WorkBuffer(int floats);
    void Blur(SiftImage* img, const float* kernel, int taps);
    SiftImage* CopyImage(const SiftImage* src);
    SiftImage* DoubleImage(const SiftImage* src);
    SiftImage* Resample(const SiftImage* src);
    void Gradients(const SiftImage* blurred, SiftImage* mag, SiftImage* ori);
    SiftKey* FindExtrema(int first, int levels, SiftKey* head);
    bool RefineExtremum(int level, int r, int c, float& ds, float& dr, float& dc, float& w) const;

    void Descend(SearchState& st, const KdNode* node, int bound, const SiftKey* query,
                 SiftKey** results, int k, int thread);
    void Compare(SearchState& st, SiftKey* c, const SiftKey* query, SiftKey** results, int k,
                 int thread);
    void Push(SearchState& st, KdNode* node, int bound);
    static void HeapSiftUp(KdHeapEntry* heap, int slot);
    static void HeapSiftDown(KdHeapEntry* heap, int size);

    char* m_poolHead[PoolCount] = {};
    int m_poolFree[PoolCount] = {};
    float m_expTable[1000];
    float m_atanTable[101];

    // Work buffer of the blurs and resampling, grown from pool 0.
    float* m_work = nullptr;
    int m_workLength = 0;

    // Pyramid of the current extraction.
    SiftImage* m_dog[MaxLevels] = {};
    SiftImage* m_mag[MaxLevels] = {};
    SiftImage* m_ori[MaxLevels] = {};
    float m_levelFactor[MaxLevels] = {};
    int m_levelRows[MaxLevels] = {};
    int m_levelCols[MaxLevels] = {};
    int m_levelCount = 0;

    std::vector<SearchState> m_search;
    int m_threadCount = 0;

    KdNode* m_kdRoot = nullptr;
    float m_distanceScale = 1.0f / 262144.0f;
    int m_leafCount = 0;
    int m_maxDepth = 0;

    float m_accumulator[DescriptorSize];
};

// Angle of (dx, dy) from -pi to pi through the arctangent table.
inline float SiftContext::TableAtan2(float dx, float dy) const
{
    constexpr float halfPi = 1.57079635f;
    constexpr float pi = 3.1415927f;
    const auto a = [this](float r) { return m_atanTable[static_cast<int>(100.0f * r)]; };
    if (dy > 0.0f) {
        if (dx > 0.0f)
            return dx > dy ? a(dy / dx) : halfPi - a(dx / dy);
        return dy < -dx ? pi - a(dy / -dx) : a(-dx / dy) + halfPi;
    }
    if (dx > 0.0f)
        return dx > -dy ? -a(-dy / dx) : a(dx / -dy) - halfPi;
    if (dx == 0.0f && dy == 0.0f)
        return 0.0f;
    return -dx > -dy ? a(dy / dx) - pi : -halfPi - a(dx / dy);
}
