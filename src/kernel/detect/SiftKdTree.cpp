// Kd-tree over 36-byte descriptors and its best-bin-first query.

#include "kernel/detect/SiftContext.h"

#include <vector>

namespace SiftKdTreeDetail
{
// A subtree still to be built: its node already exists, and list holds the keys that belong under
// it. The list must not be empty, since BuildKdTree reads its first key unchecked.
struct PendingNode
{
    KdNode* node;
    SiftKey* list; // through link
    int depth;
};

// With 36 byte values the sum is at most 36 * 255 * 255 = 2340900, so int is wide enough.
inline int SquaredDistance(const quint8* a, const quint8* b)
{
    int sum = 0;
    for (int i = 0; i < SiftContext::DescriptorSize; ++i) {
        const int d = int(a[i]) - int(b[i]);
        sum += d * d;
    }
    return sum;
}
} // namespace SiftKdTreeDetail

void SiftContext::BuildKdTree(SiftKey* head)
{
    using SiftKdTreeDetail::PendingNode;
    FreePool(TreePool);
    // Turns squared byte differences into squared descriptor units. Compare and QueryKdTree both
    // use it, so distances and bounds are on the same scale.
    m_distanceScale = static_cast<float>(1.0 / (quantisation * quantisation));
    m_leafCount = 0;
    m_maxDepth = 0;
    if (!head)
        return;

    // The keys threaded through link, last key of the next list first.
    SiftKey* list = nullptr;
    for (SiftKey* k = head; k; k = k->next) {
        k->link = list;
        list = k;
    }
    // Sets the fields by hand because no constructor runs on pool memory. The parent pointer lets
    // the build find the dimensions split higher up.
    auto newNode = [this](KdNode* parent) {
        auto* node = static_cast<KdNode*>(AllocFromPool(sizeof(KdNode), TreePool));
        node->leaf = 0;
        node->key = nullptr;
        node->parent = parent;
        node->splitDimension = 0;
        node->splitValue = 0;
        node->left = node->right = nullptr;
        return node;
    };
    m_kdRoot = newNode(nullptr);

    // Explicit stack: a tree of many equal descriptors is as deep as their number.
    std::vector<PendingNode> stack;
    stack.push_back({m_kdRoot, list, 0});
    while (!stack.empty()) {
        const PendingNode job = stack.back();
        stack.pop_back();
        KdNode* node = job.node;
        // A single key makes a leaf. Longer lists are always split into two non-empty parts, so
        // each child has fewer keys than its parent and the loop ends.
        if (!job.list->link) {
            node->leaf = 1;
            node->key = job.list;
            ++m_leafCount;
            if (job.depth > m_maxDepth)
                m_maxDepth = job.depth;
            continue;
        }
        float sum[DescriptorSize] = {};
        float sum2[DescriptorSize] = {};
        int count = 0;
        for (SiftKey* k = job.list; k; k = k->link) {
            ++count;
            for (int d = 0; d < DescriptorSize; ++d) {
                const float v = k->descriptor[d];
                sum[d] += v;
                sum2[d] += v * v;
            }
        }
        float variance[DescriptorSize];
        float mean[DescriptorSize];
        for (int d = 0; d < DescriptorSize; ++d) {
            mean[d] = sum[d] / count;
            variance[d] = sum2[d] / count - mean[d] * mean[d];
        }
        // Dimensions split by an ancestor are ruled out, so a path moves on to fresh ones while
        // some variance remains. When none does, dim stays 0.
        for (const KdNode* a = node->parent; a; a = a->parent)
            variance[a->splitDimension] = 0.0f;
        int dim = 0;
        for (int d = 1; d < DescriptorSize; ++d)
            if (variance[d] > variance[dim])
                dim = d;
        // Truncated to compare with whole byte values: 10, 20 and 21 have mean 17, so 10 goes left
        // and the other two go right.
        const int split = static_cast<int>(mean[dim]);
        node->splitDimension = dim;
        node->splitValue = split;

        SiftKey* left = nullptr;
        SiftKey* right = nullptr;
        for (SiftKey* k = job.list; k;) {
            // Read the successor first, because link is about to be reused for the left or right
            // list.
            SiftKey* following = k->link;
            if (k->descriptor[dim] > split) {
                k->link = right;
                right = k;
            } else {
                k->link = left;
                left = k;
            }
            k = following;
        }
        if (!left) {
            left = right;
            right = right->link;
            left->link = nullptr;
        }
        // Equal descriptors all land on the left. One key is moved over so that both children get
        // at least one, which is why such a tree grows one level per key.
        if (!right) {
            right = left;
            left = left->link;
            right->link = nullptr;
        }
        node->left = newNode(node);
        node->right = newNode(node);
        stack.push_back({node->right, right, job.depth + 1});
        stack.push_back({node->left, left, job.depth + 1});
    }
}

// Fills results with up to k keys, nearest first, and returns their number; the array needs room
// for k pointers. Each thread number has its own SearchState and its own slot in every key's
// distances.
int SiftContext::QueryKdTree(SiftKey** results, int k, const SiftKey* query, int thread)
{
    SearchState& st = m_search[thread];
    st.heapSize = 0;
    st.checkCount = 0;
    st.resultCount = 0;
    st.replaceCounter = 0;
    if (!m_kdRoot || k < 1)
        return 0;
    // A key with an all-zero descriptor (no gradient under its window) matches nothing.
    bool blank = true;
    for (int i = 0; i < DescriptorSize && blank; ++i)
        blank = query->descriptor[i] == 0;
    if (blank)
        return 0;
    if (m_kdRoot->leaf) {
        Compare(st, m_kdRoot->key, query, results, k, thread);
        return st.resultCount;
    }
    Descend(st, m_kdRoot, 0, query, results, k, thread);
    while (st.heapSize > 0) {
        // Takes the branch with the smallest bound from the root of the heap, then refills the
        // root with the last entry.
        const KdHeapEntry entry = st.heap[1];
        st.heap[1] = st.heap[st.heapSize];
        --st.heapSize;
        HeapSiftDown(st.heap, st.heapSize);
        if (st.checkCount >= 100)
            break;
        // From 25 compared keys on, a branch must promise a clear gain: with a best distance of
        // 2.0 its scaled bound must be below 0.2. results[0] is set by then, as the first counted
        // key is always stored.
        if (st.checkCount >= 25 &&
            !(entry.bound * m_distanceScale < 0.1 * results[0]->distances[thread]))
            break;
        if (entry.node->leaf)
            Compare(st, entry.node->key, query, results, k, thread);
        else
            Descend(st, entry.node, entry.bound, query, results, k, thread);
    }
    return st.resultCount;
}

// Walks to the leaf on the query's side and queues each branch passed by. The bound adds up
// squared distances to the splits crossed: query 12 at split 17 goes left and queues the right
// side with 25 more.
void SiftContext::Descend(SearchState& st, const KdNode* node, int bound, const SiftKey* query,
                          SiftKey** results, int k, int thread)
{
    while (!node->leaf) {
        const int diff = int(query->descriptor[node->splitDimension]) - node->splitValue;
        if (diff < 0) {
            Push(st, node->right, bound + diff * diff);
            node = node->left;
        } else {
            Push(st, node->left, bound + diff * diff);
            node = node->right;
        }
    }
    Compare(st, node->key, query, results, k, thread);
}

void SiftContext::Compare(SearchState& st, SiftKey* c, const SiftKey* query, SiftKey** results, int k,
                          int thread)
{
    // Keys of the query's own picture, itself included, are skipped before counting, so they don't
    // use up the check limits.
    if (c->picture == query->picture)
        return;
    ++st.checkCount;
    const double d = static_cast<float>(SiftKdTreeDetail::SquaredDistance(c->descriptor, query->descriptor)) *
                     m_distanceScale;
    int n = st.resultCount;
    if (n == k && !(d < results[k - 1]->distances[thread]))
        return;
    // Must be stored before the key enters results, since later calls sort by this slot.
    c->distances[thread] = d;
    int pos = 0;
    // Equal distances keep their order of arrival. With k = 3 and distances 1, 3, 5, a new 3 goes
    // to position 2 and the 5 drops out.
    while (pos < n && !(results[pos]->distances[thread] > d))
        ++pos;
    if (n < k)
        ++n;
    for (int i = n - 1; i > pos; --i)
        results[i] = results[i - 1];
    results[pos] = c;
    st.resultCount = n;
}

void SiftContext::Push(SearchState& st, KdNode* node, int bound)
{
    // After 50 compared keys no branches are added; the search only works through those already
    // queued.
    if (st.checkCount >= 50)
        return;
    int slot;
    if (st.heapSize < HeapCapacity) {
        slot = ++st.heapSize;
    } else {
        // A full heap gives up an old branch for the new one, cycling through the last 256 slots
        // from HeapCapacity downwards.
        slot = HeapCapacity - static_cast<int>(st.replaceCounter++ % 256u);
    }
    st.heap[slot] = {node, bound};
    HeapSiftUp(st.heap, slot);
}

void SiftContext::HeapSiftUp(KdHeapEntry* heap, int slot)
{
    // The heap starts at slot 1, so the parent of slot 5 is 2 and then 1.
    while (slot > 1 && heap[slot / 2].bound > heap[slot].bound) {
        std::swap(heap[slot / 2], heap[slot]);
        slot /= 2;
    }
}

void SiftContext::HeapSiftDown(KdHeapEntry* heap, int size)
{
    int slot = 1;
    for (;;) {
        const int l = 2 * slot, r = l + 1;
        if (l > size)
            break;
        int child = l;
        // The right child may lie beyond size, where only stale entries remain.
        if (r <= size && heap[r].bound < heap[l].bound)
            child = r;
        if (!(heap[child].bound < heap[slot].bound))
            break;
        std::swap(heap[child], heap[slot]);
        slot = child;
    }
}
