#pragma once
// The matches of one pair found from both sides, joined into one record seen
// from the first picture.

#include "kernel/CMatch2D.h"

// ij's matches followed by those of ji with its sides exchanged; a match that
// both sides found (same points in both pictures) is joined once.
CMatch2D JoinPairDirections(const CMatch2D& ij, const CMatch2D& ji);
