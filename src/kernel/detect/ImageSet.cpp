/*
 * Loops over the flags of a picture set that find, list, grow and split its members. Expanding a
 * set one link step at a time until it stops growing yields a connected group.
 */
#include "kernel/detect/ImageSet.h"

void ImageSetFill(ImageSet& set, bool value)
{
    set.fill(value);
}

bool ImageSetAny(const ImageSet& set, bool value)
{
    for (int i = 0; i < set.size(); ++i)
        if (set.testBit(i) != value)
            return true;
    return false;
}

int ImageSetFirst(const ImageSet& set)
{
    for (int i = 0; i < set.size(); ++i)
        if (set.testBit(i))
            return i;
    return -1;
}

QList<qint32> ImageSetToIndexes(const ImageSet& set)
{
    QList<qint32> out;
    for (int i = 0; i < set.size(); ++i)
        if (set.testBit(i))
            out.push_back(i);
    return out;
}

void ImageSetRemove(ImageSet& set, const ImageSet& other)
{
    // Flags past the end of the shorter set stay as they are.
    for (int i = 0; i < set.size() && i < other.size(); ++i)
        set.setBit(i, set.testBit(i) != other.testBit(i));
}

ImageSet ImageSetExpandByLinks(const ImageSet& set, const std::vector<std::vector<qint32>>& counts, int n)
{
    // Members are read from set but written to out, so a picture added here brings in no links of
    // its own: with links 0-1 and 1-2, {0} becomes {0, 1}.
    ImageSet out = set;
    for (int f = 0; f < set.size() && f < n; ++f) {
        if (!set.testBit(f))
            continue;
        for (int i = 0; i < n && i < out.size(); ++i)
            if (counts[size_t(f)][size_t(i)] != 0 || counts[size_t(i)][size_t(f)] != 0)
                out.setBit(i);
    }
    return out;
}

bool ComponentSizeGreater(QPair<qint32, qint32> a, QPair<qint32, qint32> b)
{
    return a.first > b.first;
}
