// Guided matching of the pairs the first matching left unlinked. Where two pictures
// share only a thin, strongly stretched strip (a ring camera's top edge against the
// corner of a camera looking up), too few of their keys find each other among the
// keys of every picture. The validated pairs place the linked pictures; each key
// that the placement shows inside an unlinked partner is then compared only with
// the partner's keys near where it lands, and the pair is validated as any other.
#include "kernel/detect/FindPanorama.h"

#include "DAzido/ToolkitModule.h"
#include "DAzido/ZOmp.h"
#include "ZMath/CCamera.h"
#include "ZMath/Svd3x3.h"
#include "kernel/detect/PictureKeys.h"
#include "kernel/document/EngineGlobals.h"
#include "kernel/document/GroupDef.h"
#include "kernel/document/ImageDef.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <vector>

namespace FindPanoramaGuidedDetail
{
const EngineSettings& Settings()
{
    static const EngineSettings defaults;
    const EngineSettings* s = EngineGlobals::Settings();
    return s ? *s : defaults;
}

// Window around a predicted position, as a share of the partner's longer side: it
// holds the placement's error (pair rotations chained, the focal the user gave).
constexpr double WindowShare = 0.012;
// Share of each picture's keys, in percent, that must land in the other picture.
constexpr int MinCommonPercent = 1;

// Unit ray of a pixel in the camera's own frame (the camera's rotation is identity).
void CameraRay(const CCamera& c, double x, double y, double r[3])
{
    c.PixelToDirection(x, y, r[0], r[1], r[2]);
    const double n = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    for (int k = 0; k < 3; ++k)
        r[k] = n > 0.0 ? r[k] / n : 0.0;
}

// Rotation Q with Q ray_i ~ ray_j over a pair's matches (picture i's points first).
bool FitPairRotation(const CMatch2D& m, const CCamera& ci, const CCamera& cj, CMatrix& Q)
{
    const int n = m.Count();
    if (n < 3)
        return false;
    const size_t count = static_cast<size_t>(n);
    std::vector<double> ax(count), ay(count), az(count), bx(count), by(count), bz(count);
    for (int c = 0; c < n; ++c) {
        double a[3], b[3];
        CameraRay(ci, m.points1.Get(1, c), m.points1.Get(0, c), a);
        CameraRay(cj, m.points2.Get(1, c), m.points2.Get(0, c), b);
        ax[size_t(c)] = a[0], ay[size_t(c)] = a[1], az[size_t(c)] = a[2];
        bx[size_t(c)] = b[0], by[size_t(c)] = b[1], bz[size_t(c)] = b[2];
    }
    Q.Resize(3, 3);
    const float residual = FitRotation3d(n, ax.data(), ay.data(), az.data(), bx.data(), by.data(), bz.data(), Q);
    return std::isfinite(residual);
}

int SquaredDistance(const quint8* a, const quint8* b)
{
    int s = 0;
    for (int k = 0; k < SiftContext::DescriptorSize; ++k) {
        const int d = int(a[k]) - int(b[k]);
        s += d * d;
    }
    return s;
}

// Keys of one picture at full size, bucketed on a square grid for window queries.
struct KeyGrid
{
    double cell = 1.0;
    int columns = 1, rows = 1;
    std::vector<std::vector<int>> buckets;
    std::vector<double> x, y;
    const PictureKeys* keys = nullptr;

    KeyGrid(const PictureKeys& set, int halvings, int width, int height, double window) : cell(window), keys(&set)
    {
        columns = std::max(1, int(std::ceil(width / cell)));
        rows = std::max(1, int(std::ceil(height / cell)));
        buckets.resize(size_t(columns) * size_t(rows));
        for (int k = 0; k < set.Count(); ++k) {
            x.push_back(FullSizeCoordinate(set.keys[k]->column, halvings));
            y.push_back(FullSizeCoordinate(set.keys[k]->row, halvings));
            buckets[Bucket(x.back(), y.back())].push_back(k);
        }
    }
    size_t Bucket(double px, double py) const
    {
        const int c = std::clamp(int(px / cell), 0, columns - 1), r = std::clamp(int(py / cell), 0, rows - 1);
        return size_t(r) * size_t(columns) + size_t(c);
    }
    // The key nearest in descriptor among those within the window of (px, py), when
    // it stands out from the second nearest by the matching ratio; -1 otherwise.
    int Best(double px, double py, const quint8* descriptor, double ratio, int& distance) const
    {
        const int c0 = int(px / cell), r0 = int(py / cell);
        int best = -1, first = INT_MAX, second = INT_MAX;
        for (int r = std::max(0, r0 - 1); r <= std::min(rows - 1, r0 + 1); ++r)
            for (int c = std::max(0, c0 - 1); c <= std::min(columns - 1, c0 + 1); ++c)
                for (int k : buckets[size_t(r) * size_t(columns) + size_t(c)]) {
                    const double dx = x[size_t(k)] - px, dy = y[size_t(k)] - py;
                    if (dx * dx + dy * dy > cell * cell)
                        continue;
                    const int d = SquaredDistance(descriptor, keys->keys[k]->descriptor);
                    if (d < first) {
                        second = first;
                        first = d;
                        best = k;
                    } else if (d < second) {
                        second = d;
                    }
                }
        if (best < 0 || !(double(first) < ratio * double(second)))
            return -1;
        distance = first;
        return best;
    }
};

// Matches from the keys of picture a towards b: picture a's points first.
// landed counts the keys the placement shows inside picture b.
CMatch2D WindowMatches(const PictureKeys& from, int halvings, const CCamera& ca, const CCamera& cb, const KeyGrid& to,
                       int widthB, int heightB, double ratio, int& landed)
{
    landed = 0;
    std::vector<double> rows;
    std::vector<int> distances;
    for (int k = 0; k < from.Count(); ++k) {
        const SiftKey* key = from.keys[k];
        const double xa = FullSizeCoordinate(key->column, halvings), ya = FullSizeCoordinate(key->row, halvings);
        double lon, lat, xb, yb;
        ca.PixelToSphere(xa, ya, lon, lat);
        cb.SphereToPixel(lon, lat, xb, yb, true);
        if (!(xb >= 0.0 && yb >= 0.0 && xb <= widthB - 1.0 && yb <= heightB - 1.0))
            continue;
        ++landed;
        int d = 0;
        const int b = to.Best(xb, yb, key->descriptor, ratio, d);
        if (b < 0)
            continue;
        rows.insert(rows.end(), {ya, xa, to.y[size_t(b)], to.x[size_t(b)]});
        distances.push_back(d);
    }
    const int n = int(distances.size());
    CMatch2D m;
    if (n == 0)
        return m;
    m.Allocate(n);
    for (int c = 0; c < n; ++c) {
        for (int r = 0; r < 2; ++r) {
            MatrixElementAt(m.points1, r, c) = rows[size_t(4 * c + r)];
            MatrixElementAt(m.points2, r, c) = rows[size_t(4 * c + 2 + r)];
        }
        m.distances.ElementPtr(c) = double(distances[size_t(c)]);
    }
    m.initialNbPoints = n;
    return m;
}
} // namespace FindPanoramaGuidedDetail

void FindPanorama::GuidedPairMatching()
{
    using namespace FindPanoramaGuidedDetail;
    const int n = int(pictures.size());
    // Only models that check the geometry can vouch for matches found in a window,
    // and a fisheye's tolerance spans degrees: any window would pass it.
    const auto model = static_cast<RansacModel>(group->ransacModel);
    bool fisheye = false;
    for (ImageDef* p : pictures)
        fisheye = fisheye || p->lensModel == 1;
    if (fisheye || n < 3 || int(pictureKeys.size()) != n || int(pairCounts.size()) != n ||
        model == RansacModel::KeepMatches || model == RansacModel::Similarity || group->ransacModel < 0 ||
        group->ransacModel > 5)
        return;

    // Pairs the templates let match freely.
    std::vector<std::vector<char>> allowed(static_cast<size_t>(n), std::vector<char>(static_cast<size_t>(n), 0));
    for (const MatLGLink& lg : linkGroups) {
        if (lg.first != 0)
            continue;
        for (qint32 a : lg.second)
            for (qint32 b : lg.second)
                if (a >= 0 && b >= 0 && a < n && b < n && a != b)
                    allowed[size_t(a)][size_t(b)] = 1;
    }

    // Cameras of the pictures with the focal and lens they were given, each in its own frame.
    std::vector<CCamera> cameras(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
        CCamera& c = cameras[size_t(k)];
        const ZIImageDef* z = pictures[size_t(k)];
        c.InitFromImage(*pictures[size_t(k)], pictures[size_t(k)]->lensModel);
        // A rectilinear camera comes with its 35 mm focal; the mappings want pixels.
        if (c.Model != LensModel_fisheye && c.Model != LensModel_equirectangular)
            c.F *= std::hypot(double(z->GetWidth()), double(z->GetHeight())) / CCamera::FrameDiagonalMm;
        c.R.SetIdentity();
        c.Update(0);
    }

    // The validated pairs' rotations, then a tree of the strongest links from the
    // best-linked picture places every picture it reaches.
    struct Link
    {
        int a, b, count;
        CMatrix Q; // Q ray_a ~ ray_b
    };
    std::vector<Link> links;
    std::vector<int> strength(static_cast<size_t>(n), 0);
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) {
            const int c = pairCounts[size_t(i)][size_t(j)];
            if (c <= 0)
                continue;
            Link l{i, j, c, CMatrix(3, 3)};
            if (!FitPairRotation(pairMatches[size_t(i)][size_t(j)], cameras[size_t(i)], cameras[size_t(j)], l.Q))
                continue;
            strength[size_t(i)] += c;
            strength[size_t(j)] += c;
            links.push_back(l);
        }
    if (links.empty())
        return;
    std::vector<char> placed(static_cast<size_t>(n), 0);
    std::vector<CMatrix> R(static_cast<size_t>(n), CMatrix(3, 3));
    const int root = int(std::max_element(strength.begin(), strength.end()) - strength.begin());
    R[size_t(root)].SetIdentity();
    placed[size_t(root)] = 1;
    for (;;) {
        const Link* next = nullptr;
        for (const Link& l : links)
            if (placed[size_t(l.a)] != placed[size_t(l.b)] && (!next || l.count > next->count))
                next = &l;
        if (!next)
            break;
        // R_b = Q R_a for world-to-camera rotations.
        if (placed[size_t(next->a)])
            R[size_t(next->b)] = next->Q * R[size_t(next->a)];
        else
            R[size_t(next->a)] = next->Q.Transpose() * R[size_t(next->b)];
        placed[size_t(next->a)] = placed[size_t(next->b)] = 1;
    }
    for (int k = 0; k < n; ++k)
        if (placed[size_t(k)]) {
            cameras[size_t(k)].R = R[size_t(k)];
            cameras[size_t(k)].Update(0);
        }

    std::vector<std::pair<int, int>> pairs;
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (placed[size_t(i)] && placed[size_t(j)] && allowed[size_t(i)][size_t(j)] &&
                pairCounts[size_t(i)][size_t(j)] <= 0 && pictureKeys[size_t(i)].Count() > 0 &&
                pictureKeys[size_t(j)].Count() > 0)
                pairs.push_back({i, j});
    if (pairs.empty())
        return;

    Log(QStringLiteral("GUIDED MATCHING\n"));
    const int minMatches = Settings().minPairMatches;
    const double ratio = Settings().matchRatio;
    const int threads = ToolkitModule::threadCount > 0 ? ToolkitModule::threadCount : 1;
    std::vector<std::unique_ptr<KeyGrid>> grids(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k)
        if (placed[size_t(k)]) {
            const ZIImageDef* z = pictures[size_t(k)];
            grids[size_t(k)] = std::make_unique<KeyGrid>(pictureKeys[size_t(k)], halvingCounts[size_t(k)], z->GetWidth(),
                                                         z->GetHeight(),
                                                         WindowShare * std::max(z->GetWidth(), z->GetHeight()));
        }

    ZOmpFailure failure("FindPanorama::GuidedPairMatching");
    const int q = int(pairs.size());
#pragma omp parallel for schedule(dynamic) num_threads(threads)
    for (int k = 0; k < q; ++k) {
        if (IsAborted())
            continue;
        failure.Run([&] {
            const auto [i, j] = pairs[size_t(k)];
            const ZIImageDef* zi = pictures[size_t(i)];
            const ZIImageDef* zj = pictures[size_t(j)];
            int landedI = 0, landedJ = 0;
            CMatch2D ij = WindowMatches(pictureKeys[size_t(i)], halvingCounts[size_t(i)], cameras[size_t(i)],
                                        cameras[size_t(j)], *grids[size_t(j)], zj->GetWidth(), zj->GetHeight(), ratio,
                                        landedI);
            CMatch2D ji = WindowMatches(pictureKeys[size_t(j)], halvingCounts[size_t(j)], cameras[size_t(j)],
                                        cameras[size_t(i)], *grids[size_t(i)], zi->GetWidth(), zi->GetHeight(), ratio,
                                        landedJ);
            // Window matches agree with the placement by construction: along a common
            // border that is mostly the placement's error, too thin to vouch for a link.
            if (landedI * 100 < pictureKeys[size_t(i)].Count() * MinCommonPercent ||
                landedJ * 100 < pictureKeys[size_t(j)].Count() * MinCommonPercent)
                return;
            // Fewer matches than the minimum, counted as found, cannot pass validation.
            if (ij.Count() + ji.Count() < minMatches)
                return;
            pairCounts[size_t(i)][size_t(j)] = ij.Count();
            pairCounts[size_t(j)][size_t(i)] = ji.Count();
            pairMatches[size_t(i)][size_t(j)] = ij;
            pairMatches[size_t(j)][size_t(i)] = ji;
            PairValidationThread(i, j, minMatches, group->siftCpNumber, false);
            pairCounts[size_t(j)][size_t(i)] = 0;
            pairMatches[size_t(j)][size_t(i)].Clear();
        });
    }
    failure.ThrowIfFailed();
}
