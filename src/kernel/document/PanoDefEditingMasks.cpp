// Mask points of the editing controller. Each point is kept in its own picture's
// pixels so that it stays on the same content when the cameras change; panorama
// positions are computed from the present cameras whenever they are read.
#include "kernel/document/PanoDef.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace PanoDefEditingMasksDetail
{
// The plain and the stack variant count as one family, so clearing the keep points removes both.
bool KeepFamily(qint32 type)
{
    return type == MaskData::Keep || type == MaskData::KeepStack;
}

bool RemoveFamily(qint32 type)
{
    return type == MaskData::Remove || type == MaskData::RemoveStack;
}

template <typename Pred>
void RemoveWhere(std::vector<MaskData>& list, Pred pred)
{
    // remove_if keeps the order of the survivors, but their positions move down. Point indexes
    // obtained before a removal are no longer valid after it.
    list.erase(std::remove_if(list.begin(), list.end(), pred), list.end());
}
} // namespace PanoDefEditingMasksDetail

bool PanoDef::AddMaskPoint(QPointF position, int index, int type)
{
    if (!HasPicture(index))
        return false;
    double theta, phi, x, y;
    // The position goes from panorama to direction to picture pixels, and just the pixels are
    // stored. GetMaskPoints runs the same path backwards.
    PanoXYtoThetaPhi(position.x(), position.y(), theta, phi);
    cameras[size_t(index)].SphereToPixel(theta, phi, x, y, false);
    Mask.emplace_back(index, x, y, type);
    return true;
}

QVector<MaskData> PanoDef::GetMaskPoints() const
{
    QVector<MaskData> out;
    out.reserve(static_cast<int>(Mask.size()));
    for (const MaskData& m : Mask)
    {
        // A point whose picture is not available still gets an entry, with a marker position.
        // Leaving it out would shift the later entries, and the index in this list has to match
        // the one RemoveMaskPoint and MoveMaskPoint expect.
        double X = kNoMaskPosition, Y = kNoMaskPosition;
        if (HasPicture(m.picture))
        {
            double theta, phi;
            cameras[size_t(m.picture)].PixelToSphere(m.x, m.y, theta, phi);
            PanoThetaPhitoXY(theta, phi, X, Y);
        }
        out.append(MaskData(m.picture, X, Y, m.type));
    }
    return out;
}

bool PanoDef::RemoveMaskPoint(int pointIndex)
{
    if (pointIndex < 0 || pointIndex >= static_cast<int>(Mask.size()))
        return false;
    // Later points move down by one: after removing point 2, the former point 3 is point 2.
    Mask.erase(Mask.begin() + pointIndex);
    return true;
}

void PanoDef::RemoveAllMaskPoints(int imageIndex)
{
    // An index of -1 stands for all pictures, here and in the two family removals below.
    if (imageIndex == -1)
    {
        Mask.clear();
        return;
    }
    PanoDefEditingMasksDetail::RemoveWhere(Mask, [imageIndex](const MaskData& m) {
        return m.picture == imageIndex;
    });
}

void PanoDef::RemoveAllKeepMaskPoints(int imageIndex)
{
    PanoDefEditingMasksDetail::RemoveWhere(Mask, [imageIndex](const MaskData& m) {
        return PanoDefEditingMasksDetail::KeepFamily(m.type) && (imageIndex == -1 || m.picture == imageIndex);
    });
}

void PanoDef::RemoveAllRemoveMaskPoints(int imageIndex)
{
    PanoDefEditingMasksDetail::RemoveWhere(Mask, [imageIndex](const MaskData& m) {
        return PanoDefEditingMasksDetail::RemoveFamily(m.type) && (imageIndex == -1 || m.picture == imageIndex);
    });
}

bool PanoDef::MoveMaskPoint(int pointIndex, QPointF newPosition)
{
    if (pointIndex < 0 || pointIndex >= static_cast<int>(Mask.size()))
        return false;
    MaskData& m = Mask[size_t(pointIndex)];
    // The point stays with its picture and keeps its type; only its pixel position changes. If
    // that picture has no camera, the point is left untouched.
    if (!HasPicture(m.picture))
        return false;
    double theta, phi, x, y;
    PanoXYtoThetaPhi(newPosition.x(), newPosition.y(), theta, phi);
    cameras[size_t(m.picture)].SphereToPixel(theta, phi, x, y, false);
    m.x = x;
    m.y = y;
    return true;
}

bool PanoDef::FoundClosestMaskPoint(QPointF& position, int& pointIndex, int& layerIndex) const
{
    // layerIndex is the picture to search on entry and the owner of the found point on return. The
    // reference arguments are not written until a point has been found.
    const int layer = layerIndex;
    if (!HasPicture(layer))
        return false;
    const CCamera& c = cameras[size_t(layer)];
    double theta, phi, u, v;
    PanoXYtoThetaPhi(position.x(), position.y(), theta, phi);
    // Distances are measured in the picture's own pixels, where the points are stored, so
    // "closest" does not depend on how the projection stretches that part of the panorama.
    c.SphereToPixel(theta, phi, u, v, false);
    float best = std::numeric_limits<float>::max();
    int found = -1;
    for (int i = 0; i < static_cast<int>(Mask.size()); ++i)
    {
        const MaskData& m = Mask[size_t(i)];
        if (m.picture != layer)
            continue;
        const float d = static_cast<float>(std::sqrt((m.x - u) * (m.x - u) + (m.y - v) * (m.y - v)));
        // The strict comparison lets the lowest index win when two points are equally far away.
        if (d < best)
        {
            best = d;
            found = i;
        }
    }
    if (found < 0)
        return false;
    const MaskData& m = Mask[size_t(found)];
    double X, Y;
    // The caller's position is replaced by the panorama position of the point itself, so it lands
    // exactly on the mask point.
    c.PixelToSphere(m.x, m.y, theta, phi);
    PanoThetaPhitoXY(theta, phi, X, Y);
    position = QPointF(X, Y);
    pointIndex = found;
    layerIndex = m.picture;
    return true;
}

int PanoDef::ReindexMaskPoints(QVector<int> newIndexOfImage)
{
    std::vector<MaskData> kept;
    int unknown = 0;
    for (const MaskData& m : Mask)
    {
        // Points of pictures outside the table are dropped and counted, while a negative new index
        // drops points silently. With {0, -1, 1}, points of picture 2 move to picture 1, those of
        // picture 1 vanish, and a point of picture 5 adds one to the result.
        if (m.picture < 0 || m.picture >= newIndexOfImage.size())
        {
            ++unknown;
            continue;
        }
        const int to = newIndexOfImage[m.picture];
        if (to < 0)
            continue;
        // The kept points go to a separate list and use the old index for the lookup once, so a
        // renumbered point cannot be mapped a second time.
        kept.emplace_back(to, m.x, m.y, m.type);
    }
    Mask = std::move(kept);
    return unknown;
}
