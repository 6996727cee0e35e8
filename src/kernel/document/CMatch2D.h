#pragma once
// The control points tying one picture of a panorama to another. Point sets are
// 2 x N: row 0 the vertical (y), row 1 the horizontal (x) pixel position.

#include "ZMath/CMatrix.h"

#include <QtCore/QVector>
#include <QtCore/QMetaType>
#include <QtCore/QtGlobal>

#include <vector>

class CMatch2D
{
public:
    CMatch2D() = default;
    explicit CMatch2D(int n);
    CMatch2D(const CMatch2D& other) = default;
    CMatch2D& operator=(const CMatch2D& other);
    ~CMatch2D() = default;

    // Fresh zero points for n matches; n = 0 changes nothing.
    void Allocate(int n);
    void Clear();
    // Adds other's matches behind ours; with exchange, other is seen from the
    // opposite side (its two point sets swapped).
    void Append(const CMatch2D& other, bool exchange);
    // Drops the listed columns (out-of-range and repeated indexes are ignored); the
    // survivors keep their order. Initial count and RMS stay; the RMS is outdated.
    void RemovePoints(std::vector<int> columns);

    // Thins a list of match indices: drops matches within 4 pixels (city block) of
    // a kept one in picture 1, then keeps about `wanted` spread over a grid.
    void IsoPointFilter(QVector<qint32>& indices, int wanted) const;

    // Number of matches.
    int Count() const { return points1.cols; }

    qint32 initialNbPoints = 0;
    CMatrix distances;
    bool rmsOutdated = false;
    bool temporaryLink = false;
    CMatrix points1;
    CMatrix points2;
    CMatrix errors;
    double rms = 0.0;
};

// One link of a panorama: the indexes of its two pictures.
struct LinkAB
{
    int first = 0;
    int second = 0;
};

Q_DECLARE_METATYPE(CMatch2D)
Q_DECLARE_METATYPE(LinkAB)
