#pragma once
// Matches of two pictures' keys by nearest descriptor through one kd-tree, as a
// match record (picture 0 first), for the tests of the whole keypoint path.

#include "kernel/detect/SiftContext.h"
#include "kernel/document/CMatch2D.h"

#include <algorithm>

namespace KeyMatches
{
// The keys of a list copied into the matching context, with one distance slot.
inline SiftKey* CopyKeys(SiftContext& into, const SiftKey* from, int picture, SiftKey* head)
{
    for (; from; from = from->next) {
        auto* k = static_cast<SiftKey*>(into.AllocFromPool(sizeof(SiftKey), SiftContext::KeyPool));
        *k = *from;
        k->descriptor = static_cast<quint8*>(into.AllocFromPool(36, SiftContext::KeyPool));
        std::copy(from->descriptor, from->descriptor + 36, k->descriptor);
        k->distances = static_cast<double*>(into.AllocFromPool(sizeof(double), SiftContext::KeyPool));
        k->distances[0] = 0.0;
        k->picture = picture;
        k->next = head;
        head = k;
    }
    return head;
}

// Each key of picture 0 with its nearest key of picture 1.
inline CMatch2D Nearest(const SiftKey* keys0, const SiftKey* keys1)
{
    SiftContext match;
    SiftKey* all = CopyKeys(match, keys1, 1, nullptr);
    SiftKey* firstOfPicture1 = all;
    all = CopyKeys(match, keys0, 0, all);
    if (!all)
        return CMatch2D();
    match.BuildKdTree(all);
    std::vector<std::pair<const SiftKey*, const SiftKey*>> pairs;
    for (SiftKey* k = all; k != firstOfPicture1; k = k->next) {
        SiftKey* nearest[2];
        if (match.QueryKdTree(nearest, 2, k, 0) > 0)
            pairs.push_back({k, nearest[0]});
    }
    const int n = static_cast<int>(pairs.size());
    CMatch2D m(n);
    for (int i = 0; i < n; ++i) {
        MatrixElementAt(m.points1, 0, i) = pairs[i].first->row;
        MatrixElementAt(m.points1, 1, i) = pairs[i].first->column;
        MatrixElementAt(m.points2, 0, i) = pairs[i].second->row;
        MatrixElementAt(m.points2, 1, i) = pairs[i].second->column;
        MatrixElementAt(m.distances, i, 0) = pairs[i].second->distances[0];
    }
    return m;
}
} // namespace KeyMatches
