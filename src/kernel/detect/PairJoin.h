#pragma once
// The matches of one pair found from both sides, joined into one record seen
// from the first picture.

#include "kernel/document/CMatch2D.h"

#include <QtCore/QVector>

#include <vector>

// ij's matches followed by those of ji with its sides exchanged; a match that
// both sides found (same points in both pictures) is joined once and, when asked,
// flagged in foundTwice (one flag per joined match).
CMatch2D JoinPairDirections(const CMatch2D& ij, const CMatch2D& ji, std::vector<char>* foundTwice = nullptr);

// The inliers of a joined pair counted as found: a match both pictures agree on
// counts twice, as it would with every reverse match appended.
int CountFoundMatches(const QVector<qint32>& inliers, const std::vector<char>& foundTwice);
