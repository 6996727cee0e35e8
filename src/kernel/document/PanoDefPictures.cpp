// Which pictures a panorama holds: visibility, adding, removing, merging another
// panorama in and copying a selection out. Every per-picture structure is indexed by
// picture position; these operations keep them aligned.
#include "kernel/document/PanoDef.h"

#include <Eigen/LU>
#include <Eigen/SVD>

#include <QtCore/QSet>

#include <algorithm>
#include <cmath>

namespace PanoDefPicturesDetail
{
bool InRange(int index, int n)
{
    return index >= 0 && index < n;
}

// Members renumbered through r, removed and unknown members dropped.
template <class List>
List Renumber(const List& members, const std::vector<int>& r)
{
    List out;
    for (auto m : members)
        if (InRange(static_cast<int>(m), static_cast<int>(r.size())) && r[size_t(m)] >= 0)
            out.push_back(r[size_t(m)]);
    return out;
}

// The nearest rotation (Frobenius norm) to a 3 x 3 matrix.
CMatrix NearestRotation(const Eigen::Matrix3d& m)
{
    const Eigen::JacobiSVD<Eigen::Matrix3d> svd(m, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::Matrix3d d = Eigen::Matrix3d::Identity();
    if ((svd.matrixU() * svd.matrixV().transpose()).determinant() < 0.0)
        d(2, 2) = -1.0;
    const Eigen::Matrix3d r = svd.matrixU() * d * svd.matrixV().transpose();
    CMatrix out(3, 3);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            MatrixElementAt(out, i, j) = r(i, j);
    return out;
}

Eigen::Matrix3d ToEigen(const CMatrix& m)
{
    Eigen::Matrix3d out = Eigen::Matrix3d::Identity();
    if (m.rows == 3 && m.cols == 3)
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                out(i, j) = m.Get(i, j);
    return out;
}

QString LowerName(const ImageDef* picture)
{
    return picture ? picture->GetFileName().toLower() : QString();
}

// The columns of theirs whose two ends both lie on a point of ours: the same match,
// as when a panorama is merged with a copy of some of its own pictures. Points read
// back from a project file carry its rounding, hence the hundredth of a pixel.
std::vector<int> PointsAlreadyHeld(const CMatch2D& ours, const CMatch2D& theirs)
{
    constexpr double Near = 0.01;
    std::vector<int> held;
    for (int j = 0; j < theirs.Count(); ++j)
        for (int i = 0; i < ours.Count(); ++i)
        {
            bool same = true;
            for (int row = 0; row < 2 && same; ++row)
                same = std::abs(ours.points1.Get(row, i) - theirs.points1.Get(row, j)) <= Near
                       && std::abs(ours.points2.Get(row, i) - theirs.points2.Get(row, j)) <= Near;
            if (same)
            {
                held.push_back(j);
                break;
            }
        }
    return held;
}
} // namespace PanoDefPicturesDetail

// ---------------------------------------------------------------------------
// Visibility

bool PanoDef::SetImagesVisible(std::vector<int> indexes, bool visible)
{
    const int n = ImageCount();
    std::vector<int> state(static_cast<size_t>(n), -1);
    for (int index : indexes)
        if (PanoDefPicturesDetail::InRange(index, n))
            state[size_t(index)] = visible ? 1 : 0;
    bool changed = false;
    for (BlendedLayerDef& layer : BlendedLayers)
        for (ImageLayerRecord& entry : layer.entries)
        {
            if (!PanoDefPicturesDetail::InRange(entry.imageIndex, n))
                continue;
            const int s = state[size_t(entry.imageIndex)];
            if (s == -1)
                continue;
            changed = changed || s != entry.visible;
            entry.visible = s;
        }
    return changed;
}

void PanoDef::EnsureSomeImageVisible()
{
    const int n = ImageCount();
    for (int k = 0; k < n; ++k)
        if (IsImageVisible(k))
            return;
    std::vector<int> all(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k)
        all[size_t(k)] = k;
    SetImagesVisible(all, true);
}

bool PanoDef::IsImageVisible(int index) const
{
    for (const BlendedLayerDef& layer : BlendedLayers)
        for (const ImageLayerRecord& entry : layer.entries)
            if (entry.imageIndex == index)
                return entry.visible != 0;
    return false;
}

bool PanoDef::SetLayers(QVector<BlendedLayerDef> layers)
{
    BlendedLayers.assign(layers.cbegin(), layers.cend());
    return true;
}

// ---------------------------------------------------------------------------
// Adding and removing

void PanoDef::InitCameraFromImageDef(CCamera& cam, const ImageDef& picture)
{
    const double W = picture.GetWidth();
    const double H = picture.GetHeight();
    const double D = std::sqrt(W * W + H * H);
    cam.Model = picture.lensModel;
    cam.pixelsPerMm = D / CCamera::FrameDiagonalMm;
    cam.cx = W * 0.5;
    cam.cy = H * 0.5;
    cam.radius = D * 0.5;
    cam.R.Resize(3, 3);
    cam.R.SetIdentity();
    cam.fisheye_radius = D * 0.5;
    cam.OFFSET_X = 0.0;
    cam.OFFSET_Y = 0.0;
    cam.K1 = cam.K2 = cam.K3 = 0.0;
    cam.H.Resize(3, 3);
    cam.H.SetIdentity();
    switch (picture.lensModel)
    {
    case LensModel_standard:
        cam.F = 35.0 * cam.pixelsPerMm;
        if (picture.HasExif() && picture.exif.focal35 != 0.0)
            cam.F = picture.exif.focal35 * cam.pixelsPerMm;
        break;
    case LensModel_fisheye:
        cam.fisheye_radius = picture.fisheyeRadius;
        cam.OFFSET_X = picture.fisheyeCoffX;
        cam.OFFSET_Y = picture.fisheyeCoffY;
        cam.F = M_PI;
        break;
    case LensModel_equirectangular:
        cam.F = 1.0;
        break;
    case LensModel_flat:
        cam.F = 0.0;
        break;
    default:
        break;
    }
}

void PanoDef::AddPicture(ImageDef* picture, int layer)
{
    if (!picture)
        return;
    const int n = ImageCount();
    images.push_back(QPointer<ImageDef>(picture));
    stacks.push_back({n});

    // A fisheye without its own circle, or a picture without metadata in a fisheye
    // panorama, takes the first picture's circle.
    const ImageDef* first = Image(0);
    if (first && first != picture &&
        ((picture->lensModel == LensModel_fisheye && picture->fisheyeCircleState == 0.0) ||
         (!picture->HasExif() && first->lensModel == LensModel_fisheye)))
    {
        picture->lensModel = LensModel_fisheye;
        picture->fisheyeRadius = first->fisheyeRadius;
        picture->fisheyeCoffX = first->fisheyeCoffX;
        picture->fisheyeCoffY = first->fisheyeCoffY;
        picture->fisheyeCircleState = first->fisheyeCircleState;
    }

    // Pair tables grow by one row and column of empty links; a document without
    // tables gets them whole.
    if (!HasPairTables())
        AllocatePairTables(n + 1);
    else
    {
        for (auto& row : NbPoints)
            row.resize(size_t(n + 1), 0);
        NbPoints.emplace_back(size_t(n + 1), 0);
        for (auto& row : matches)
            row.resize(size_t(n + 1));
        matches.emplace_back(size_t(n + 1));
    }

    CCamera camera;
    InitCameraFromImageDef(camera, *picture);
    camera.Update(0);
    cameras.resize(size_t(n)); // a table shorter than the pictures keeps the alignment
    cameras.push_back(camera);
    colorTrfs.resize(size_t(n + 1));
    UpdateExifExposures();

    if (BlendedLayers.empty())
        BlendedLayers.emplace_back();
    const size_t target = PanoDefPicturesDetail::InRange(layer, int(BlendedLayers.size())) ? size_t(layer) : 0;
    BlendedLayers[target].entries.append(ImageLayerRecord(n, 1, 1, 1));
}

std::vector<int> PanoDef::RemovePictures(QList<int> indexes)
{
    using PanoDefPicturesDetail::InRange;
    using PanoDefPicturesDetail::Renumber;
    const int n = ImageCount();
    std::vector<int> r(static_cast<size_t>(n), 0);
    for (int index : indexes)
        if (InRange(index, n))
            r[size_t(index)] = -1;
    std::vector<int> kept;
    for (int k = 0; k < n; ++k)
        if (r[size_t(k)] == 0)
        {
            r[size_t(k)] = int(kept.size());
            kept.push_back(k);
        }
    const size_t m = kept.size();
    const auto newIndex = [&r](int old) { return InRange(old, int(r.size())) ? r[size_t(old)] : -1; };

    for (BlendedLayerDef& layer : BlendedLayers)
    {
        QVector<ImageLayerRecord> entries;
        for (ImageLayerRecord entry : layer.entries)
            if (newIndex(entry.imageIndex) >= 0)
            {
                entry.imageIndex = newIndex(entry.imageIndex);
                entries.append(entry);
            }
        layer.entries = entries;
    }

    if (HasPairTables())
    {
        std::vector<std::vector<qint32>> counts(m, std::vector<qint32>(m, 0));
        std::vector<std::vector<CMatch2D>> pairs(m, std::vector<CMatch2D>(m));
        for (size_t i = 0; i < m; ++i)
            for (size_t j = 0; j < m; ++j)
            {
                const size_t a = size_t(kept[i]), b = size_t(kept[j]);
                if (a < NbPoints.size() && b < NbPoints[a].size())
                    counts[i][j] = NbPoints[a][b];
                if (a < matches.size() && b < matches[a].size())
                    pairs[i][j] = matches[a][b];
            }
        NbPoints = std::move(counts);
        matches = std::move(pairs);
    }

    std::vector<std::vector<qint32>> newStacks;
    for (const std::vector<qint32>& stack : stacks)
    {
        std::vector<qint32> members = Renumber(stack, r);
        if (!members.empty())
            newStacks.push_back(std::move(members));
    }
    stacks = std::move(newStacks);

    QList<QList<qint32>> hardLinks;
    for (const QList<qint32>& group : optimOptions.stackHardLinks)
    {
        QList<qint32> members = Renumber(group, r);
        if (!members.isEmpty())
            hardLinks.append(members);
    }
    optimOptions.stackHardLinks = hardLinks;

    QList<MatLGLink> lgLinks;
    for (const MatLGLink& link : optimOptions.matLGLinks)
    {
        QList<qint32> members = Renumber(link.second, r);
        if (members.size() >= 2)
            lgLinks.append(MatLGLink(link.first, members));
    }
    optimOptions.matLGLinks = lgLinks;

    dirty = true;

    for (int k = n - 1; k >= 0; --k)
    {
        if (r[size_t(k)] >= 0)
            continue;
        const auto at = std::ptrdiff_t(k);
        if (size_t(k) < cameras.size())
            cameras.erase(cameras.begin() + at);
        if (size_t(k) < colorTrfs.size())
            colorTrfs.erase(colorTrfs.begin() + at);
        if (size_t(k) < exifExposures.size())
            exifExposures.erase(exifExposures.begin() + at);
        images.erase(images.begin() + at);
    }

    ReindexMaskPoints(QVector<int>(r.begin(), r.end()));
    return r;
}

// ---------------------------------------------------------------------------
// Merging and copying

void PanoDef::MergePanorama(const PanoDef& other)
{
    using PanoDefPicturesDetail::LowerName;
    // Its own pictures would be read while they are appended.
    if (&other == this)
        return;
    const int g = ImageCount();
    const int c = other.ImageCount();

    QList<QString> names;
    for (int k = 0; k < g; ++k)
        names.append(LowerName(Image(k)));
    std::vector<int> map(static_cast<size_t>(c), -1);
    for (int k = 0; k < c; ++k)
    {
        const ImageDef* picture = other.Image(k);
        const int found = picture ? int(names.indexOf(LowerName(picture))) : -1;
        if (found >= 0)
            map[size_t(k)] = found;
        else if (picture)
        {
            map[size_t(k)] = ImageCount();
            images.push_back(other.images[size_t(k)]);
        }
    }
    const int t = ImageCount();

    // Tables: ours in place, the other's links appended at their new positions; a
    // pair that lands on one picture is no link.
    std::vector<std::vector<qint32>> counts(static_cast<size_t>(t), std::vector<qint32>(static_cast<size_t>(t), 0));
    std::vector<std::vector<CMatch2D>> pairs(static_cast<size_t>(t), std::vector<CMatch2D>(static_cast<size_t>(t)));
    for (size_t i = 0; i < size_t(g) && i < NbPoints.size(); ++i)
        for (size_t j = 0; j < size_t(g) && j < NbPoints[i].size(); ++j)
        {
            counts[i][j] = NbPoints[i][j];
            if (i < matches.size() && j < matches[i].size())
                pairs[i][j] = matches[i][j];
        }
    for (int k = 0; k < c; ++k)
        for (int l = 0; l < c; ++l)
        {
            const int a = map[size_t(k)], b = map[size_t(l)];
            if (a < 0 || b < 0 || a == b)
                continue;
            if (size_t(k) >= other.matches.size() || size_t(l) >= other.matches[size_t(k)].size())
                continue;
            const CMatch2D& theirs = other.matches[size_t(k)][size_t(l)];
            if (theirs.Count() == 0)
                continue;
            CMatch2D& ours = pairs[size_t(a)][size_t(b)];
            if (ours.Count() == 0)
                ours = theirs;
            else
            {
                // Points both panoramas hold would count twice in the optimiser.
                const std::vector<int> held = PanoDefPicturesDetail::PointsAlreadyHeld(ours, theirs);
                if (held.size() == size_t(theirs.Count()))
                    continue;
                CMatch2D added = theirs;
                if (!held.empty())
                {
                    added.RemovePoints(held);
                    added.initialNbPoints = 0;
                }
                ours.Append(added, false);
            }
            counts[size_t(a)][size_t(b)] = ours.Count();
        }
    NbPoints = std::move(counts);
    matches = std::move(pairs);

    // The turn T between the two panoramas' frames: a picture found in both has
    // camera rotation A here and B there, A = B T (the frame turns on the right).
    // Each found picture gives one estimate B^T A; their sum, projected on the
    // nearest rotation, is the least-squares turn.
    Eigen::Matrix3d sum = Eigen::Matrix3d::Zero();
    int found = 0;
    for (int l = 0; l < c; ++l)
    {
        const int a = map[size_t(l)];
        if (a < 0 || a >= g || size_t(a) >= cameras.size() || size_t(l) >= other.cameras.size())
            continue;
        sum += PanoDefPicturesDetail::ToEigen(other.cameras[size_t(l)].R).transpose() *
               PanoDefPicturesDetail::ToEigen(cameras[size_t(a)].R);
        ++found;
    }
    CMatrix turn(3, 3);
    turn.SetIdentity();
    if (found > 0)
        turn = PanoDefPicturesDetail::NearestRotation(sum);

    cameras.resize(size_t(g));
    colorTrfs.resize(size_t(g));
    for (int i = 0; i < c; ++i)
    {
        if (map[size_t(i)] < g)
            continue;
        CCamera camera = size_t(i) < other.cameras.size() ? other.cameras[size_t(i)] : CCamera();
        if (camera.R.rows == 3 && camera.R.cols == 3)
            camera.R = camera.R * turn;
        camera.Update(0);
        cameras.push_back(camera);
        colorTrfs.push_back(size_t(i) < other.colorTrfs.size() ? other.colorTrfs[size_t(i)] : ColorTrf());
    }
    // Without colour transforms the rebuild would choose anchors and a colour mode.
    if (!colorTrfs.empty())
        UpdateExifExposures();

    BlendedLayerDef layer;
    for (int k = 0; k < c; ++k)
        if (map[size_t(k)] >= 0)
            layer.entries.append(ImageLayerRecord(map[size_t(k)], 1, 1, 1));
    BlendedLayers.push_back(layer);
}

void PanoDef::CopyToNewPanorama(QList<int> selection, PanoDef*& newPano) const
{
    const int n = ImageCount();
    std::unique_ptr<PanoDef> copy = Clone();
    copy->projectPath.clear();
    copy->optimOptions.resetLocations = true;
    const QSet<int> chosen(selection.cbegin(), selection.cend());
    QList<int> complement;
    for (int k = 0; k < n; ++k)
        if (!chosen.contains(k))
            complement.append(k);
    copy->RemovePictures(complement);
    copy->EnsureSomeImageVisible();
    newPano = copy.release();
}
