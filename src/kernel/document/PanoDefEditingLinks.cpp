// Links and control points of the editing controller: reading, replacing and
// deleting the points of a pair, removing links, hard links that pin two
// overlapping pictures where they are, and pushing edited lens values into the
// cameras.
#include "kernel/document/PanoDef.h"

#include <QtCore/QHash>

#include <algorithm>
#include <cmath>

namespace PanoDefEditingLinksDetail
{
// Empties one cell of the pair table.
void ClearCell(CMatch2D& cell)
{
    // Clear takes care of the points and the lines below reset the link state. With rmsOutdated
    // set, GetLink negates the stored value until an RMS is measured again.
    cell.Clear();
    cell.rms = 0.0;
    cell.rmsOutdated = true;
    cell.temporaryLink = false;
}
} // namespace PanoDefEditingLinksDetail

// The picture list and the camera list can differ in length, so an index counts as usable when
// both hold it. Code that reads cameras for one picture relies on this check.
bool PanoDef::HasPicture(int i) const
{
    return i >= 0 && i < ImageCount() && i < static_cast<int>(cameras.size());
}

// A pair is two different pictures whose rows exist in both tables. The rows of a and b are both
// checked because the editing methods touch [a][b] and [b][a] alike, so a caller may index either
// order once this returns true.
bool PanoDef::HasPair(int a, int b) const
{
    const int n = ImageCount();
    if (a < 0 || b < 0 || a >= n || b >= n || a == b)
        return false;
    return NbPoints.size() >= size_t(n) && matches.size() >= size_t(n) &&
           NbPoints[size_t(a)].size() >= size_t(n) && NbPoints[size_t(b)].size() >= size_t(n) &&
           matches[size_t(a)].size() >= size_t(n) && matches[size_t(b)].size() >= size_t(n);
}

bool PanoDef::GetLink(int im1, int im2, int& nbPoints, double& rms) const
{
    if (!HasPair(im1, im2))
        return false;
    const size_t lo = size_t(std::min(im1, im2)), hi = size_t(std::max(im1, im2));
    // The count and the RMS come from the cell with the smaller index first, so swapping im1 and
    // im2 gives the same magnitude. An RMS of 1.5 on a stale cell is reported as -1.5.
    nbPoints = NbPoints[lo][hi];
    rms = matches[lo][hi].rms;
    // A negative RMS reports points that changed after it was measured.
    if (matches[size_t(im1)][size_t(im2)].rmsOutdated)
        rms = -rms;
    return true;
}

bool PanoDef::RemoveLink(int a, int b)
{
    if (!HasPair(a, b))
        return false;
    // Both orders of the pair are emptied together. If one side kept its count, a reader of the
    // other order would still see a link.
    NbPoints[size_t(a)][size_t(b)] = 0;
    NbPoints[size_t(b)][size_t(a)] = 0;
    PanoDefEditingLinksDetail::ClearCell(matches[size_t(a)][size_t(b)]);
    PanoDefEditingLinksDetail::ClearCell(matches[size_t(b)][size_t(a)]);
    needsOptimization = true;
    return true;
}

bool PanoDef::GetControlPoints(int a, int b, CMatch2D& out) const
{
    if (!HasPair(a, b))
        return false;
    // The points are handed out with the smaller picture index first, whatever the order of the
    // arguments: for (5, 2) the cell is [2][5], so points1 belongs to picture 2.
    const CMatch2D& cell = matches[size_t(std::min(a, b))][size_t(std::max(a, b))];
    // The caller may pass the cell itself as the output, in which case there is nothing to copy.
    if (&out != &cell)
        out = cell;
    return true;
}

bool PanoDef::SetControlPoints(int a, int b, const CMatch2D& pts)
{
    if (!HasPair(a, b))
        return false;
    // Both point sets must hold the same 2 x N points: the mirror cell reads them
    // column by column.
    const int n = pts.Count();
    // An empty set skips the shape check, so passing one is a valid way to empty the pair.
    if (n > 0 && (pts.points1.rows != 2 || pts.points2.rows != 2 || pts.points2.cols != n))
        return false;
    // pts is stored as given in the cell with the smaller index first. It must therefore already
    // be in the order GetControlPoints returns, even when a is greater than b.
    const size_t lo = size_t(std::min(a, b)), hi = size_t(std::max(a, b));
    CMatch2D& cell = matches[lo][hi];
    if (&pts != &cell)
    {
        // pts may live in the mirror cell: keep a copy before clearing anything.
        const CMatch2D copy = pts;
        PanoDefEditingLinksDetail::ClearCell(cell);
        cell = copy;
    }
    NbPoints[lo][hi] = n;
    NbPoints[hi][lo] = n;
    CMatch2D& mirror = matches[hi][lo];
    // Append adds to what a cell holds, so the mirror is emptied first. It is then rebuilt from
    // the main cell with the two sides exchanged, which keeps both orders in step.
    PanoDefEditingLinksDetail::ClearCell(mirror);
    if (n > 0)
        mirror.Append(cell, true);
    needsOptimization = true;
    return true;
}

int PanoDef::DeleteControlPoints(std::vector<int> triples)
{
    const int n = ImageCount();
    // Columns are gathered per pair and removed in one call. Removing them one by one would shift
    // the later columns and make the remaining numbers in the request point at other matches.
    QHash<qint64, std::vector<int>> byPair;
    std::vector<qint64> order;
    int invalid = 0;
    // Each triple is picture, picture, column. A trailing group of one or two values is ignored.
    for (size_t t = 0; t + 3 <= triples.size(); t += 3)
    {
        const int a = triples[t], b = triples[t + 1];
        if (!HasPair(a, b))
        {
            ++invalid;
            continue;
        }
        const qint64 lo = std::min(a, b), hi = std::max(a, b);
        // The pair is packed into one number whatever the order it was given in: with n = 10,
        // pictures 7 and 3 give 3 * 10 + 7 = 37, and the loop below gets back 37 / 10 = 3 and 37 %
        // 10 = 7.
        const qint64 key = hi + lo * n;
        if (!byPair.contains(key))
            order.push_back(key);
        byPair[key].push_back(triples[t + 2]);
    }
    for (qint64 key : order)
    {
        const size_t lo = size_t(key / n), hi = size_t(key % n);
        const std::vector<int>& columns = byPair[key];
        if (columns.empty())
            continue;
        // A column number means the same match in both cells, so the same list is removed from
        // each.
        matches[hi][lo].RemovePoints(columns);
        matches[lo][hi].RemovePoints(columns);
        // The count is read back from the cell rather than worked out from the request, so the
        // table follows what was really removed.
        const int left = matches[hi][lo].Count();
        NbPoints[hi][lo] = left;
        NbPoints[lo][hi] = left;
    }
    needsOptimization = true;
    return invalid;
}

void PanoDef::GetHardLinkCandidates(int idRef, std::vector<int>& out) const
{
    out.clear();
    if (!HasPicture(idRef) || !Image(idRef))
        return;
    for (int c = 0; c < ImageCount(); ++c)
    {
        if (c == idRef || !HasPair(idRef, c) || !Image(c))
            continue;
        QRectF zoneA, zoneB;
        // A candidate overlaps the reference picture under the present cameras and has no points
        // with it yet. CreateHardLink tests the same two conditions again before it adds anything.
        if (ComputePairOverlapZones(*Image(idRef), cameras[size_t(idRef)], *Image(c), cameras[size_t(c)],
                                    zoneA, zoneB) &&
            NbPoints[size_t(idRef)][size_t(c)] == 0)
            out.push_back(c);
    }
}

PanoDef::HardLink PanoDef::CreateHardLink(int idRef, int index)
{
    const int a = idRef, b = index;
    if (!HasPair(a, b) || !Image(a) || !Image(b))
        return HardLink::Unchanged;
    const CCamera& ca = cameras[size_t(a)];
    const CCamera& cb = cameras[size_t(b)];
    QRectF zoneA, zoneB;
    if (!ComputePairOverlapZones(*Image(a), ca, *Image(b), cb, zoneA, zoneB) ||
        NbPoints[size_t(a)][size_t(b)] != 0)
        return HardLink::Unchanged;

    const float x0 = static_cast<float>(zoneA.x());
    const float y0 = static_cast<float>(zoneA.y());
    const float x1 = static_cast<float>(zoneA.x() + zoneA.width());
    const float y1 = static_cast<float>(zoneA.y() + zoneA.height());
    // The four points form a rectangle around the centre of the overlap, a third of its size. For
    // a zone from x = 0 to 1000, cx is 500 and dx is 165, giving columns at 335 and 665, well away
    // from the edges.
    const float cx = (x0 + x1) * 0.5f, cy = (y0 + y1) * 0.5f;
    const float dx = (x1 - x0) * 0.5f * 0.33f, dy = (y1 - y0) * 0.5f * 0.33f;
    const float px[4] = {cx - dx, cx - dx, cx + dx, cx + dx};
    const float py[4] = {cy - dy, cy + dy, cy + dy, cy - dy};

    CMatch2D record(4);
    for (int k = 0; k < 4; ++k)
    {
        double lon, lat, xb, yb;
        // Each point goes from picture a to a direction and from there into picture b with the
        // present cameras. The pairs thus agree with the current placement, which is what holds
        // the two pictures where they are.
        ca.PixelToSphere(px[k], py[k], lon, lat);
        cb.SphereToPixel(lon, lat, xb, yb, true);
        // A point the other picture does not show would pin the pair to nothing.
        if ((xb == CCamera::InvisibleMarker && yb == CCamera::InvisibleMarker) || xb < 0.0 || yb < 0.0 ||
            xb >= Image(b)->GetWidth() || yb >= Image(b)->GetHeight())
            return HardLink::NotVisible;
        // Row 0 of a point matrix holds y and row 1 holds x. Swapping them here would break the
        // link without any error.
        MatrixElementAt(record.points1, 0, k) = py[k];
        MatrixElementAt(record.points1, 1, k) = px[k];
        MatrixElementAt(record.points2, 0, k) = yb;
        MatrixElementAt(record.points2, 1, k) = xb;
    }
    record.initialNbPoints = 4;
    record.rms = 0.0;
    record.rmsOutdated = true;
    record.temporaryLink = false;
    // The tables are touched only after the four points have passed the visibility test, so a
    // NotVisible result leaves the pair as it was. The second cell receives the same record with
    // its sides exchanged.
    matches[size_t(a)][size_t(b)].Append(record, false);
    matches[size_t(b)][size_t(a)].Append(record, true);
    const int count = matches[size_t(a)][size_t(b)].Count();
    NbPoints[size_t(a)][size_t(b)] = count;
    NbPoints[size_t(b)][size_t(a)] = count;
    return HardLink::Created;
}

void PanoDef::ApplyExifChange(bool focalChanged, bool lensModelChanged)
{
    const int n = std::min(ImageCount(), static_cast<int>(cameras.size()));
    for (int i = 0; i < n; ++i)
    {
        const ImageDef* def = Image(i);
        if (!def)
            continue;
        CCamera& camera = cameras[size_t(i)];
        // The lens model, circle radius and offsets are copied on each call. The focal value and
        // the distortion depend on the two flags.
        camera.Model = def->lensModel;
        camera.fisheye_radius = def->fisheyeRadius;
        camera.OFFSET_X = def->fisheyeCoffX;
        camera.OFFSET_Y = def->fisheyeCoffY;
        if (!focalChanged && !lensModelChanged)
            continue;
        // For a standard lens F is in pixels: 50 mm at 100 pixels per mm gives 5000.
        if (def->lensModel == LensModel_standard)
            camera.F = def->exif.focal35 * camera.pixelsPerMm;
        else if (def->lensModel == LensModel_fisheye)
        {
            if (camera.fisheye_radius == 0.0)
            {
                const double w = def->GetWidth(), h = def->GetHeight();
                // Without a known radius the image circle is taken to reach the corners, as half
                // the diagonal: 4000 x 3000 pixels gives 5000 / 2 = 2500.
                camera.fisheye_radius = std::sqrt(w * w + h * h) / 2.0;
            }
            // For a fisheye F is not a length but the field of view in radians, so this sets 180
            // degrees. GetImageLocation reads it the same way.
            camera.F = M_PI;
        }
        if (lensModelChanged)
        {
            // Distortion terms fitted for one lens model mean nothing under another. A change of
            // focal length alone keeps them.
            camera.K1 = 0.0;
            camera.K2 = 0.0;
            camera.K3 = 0.0;
        }
    }
}
