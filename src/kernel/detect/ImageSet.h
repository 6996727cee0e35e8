#pragma once
// A set of the pictures of a group, one flag per picture, and the operations of
// the linked-picture search.

#include <QtCore/QBitArray>
#include <QtCore/QList>
#include <QtCore/QPair>

#include <vector>

using ImageSet = QBitArray;

void ImageSetFill(ImageSet& set, bool value);
// True when at least one flag differs from value; false for an empty set.
bool ImageSetAny(const ImageSet& set, bool value);
// Lowest set flag, -1 when none.
int ImageSetFirst(const ImageSet& set);
QList<qint32> ImageSetToIndexes(const ImageSet& set);
// Every flag of set becomes itself exclusive-or other's: with other a subset of
// set, other's members leave it.
void ImageSetRemove(ImageSet& set, const ImageSet& other);
// set plus every picture linked to one of its members: entry [f][i] or [i][f]
// not 0. One step.
ImageSet ImageSetExpandByLinks(const ImageSet& set, const std::vector<std::vector<qint32>>& counts, int n);
// Larger picture count first.
bool ComponentSizeGreater(QPair<qint32, qint32> a, QPair<qint32, qint32> b);
