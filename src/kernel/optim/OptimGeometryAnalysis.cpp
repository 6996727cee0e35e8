// New control points where the current cameras say that two pictures overlap: the
// detection runs between the two overlap zones and its points join the pair's records.

#include "kernel/detect/FindRelation.h"
#include "kernel/document/PanoDef.h"
#include "kernel/optim/OptimizePanorama.h"

#include <QtCore/QRect>

#include <algorithm>

namespace OptimGeometryAnalysisDetail
{
// Adds control points to picture pairs by running the detection only inside the zones where the
// two pictures overlap. GeometryAnalysis goes over the whole panorama and LocalGeometryAnalysis
// over the neighbours of given pictures, both finding the zones from the current cameras, while
// DetectPair takes its zones from the caller. All three end in AnalysePairZones, which updates
// pairMatches and pairCounts in both directions. The cameras and pair tables must therefore be
// filled for the document's pictures before an analysis starts.
struct DetectionSettings
{
    int goal = 50;
    int quality = 1;
    int model = 0;
};

// The braces fill goal, quality and model by position, so their order must follow the fields of
// DetectionSettings.
DetectionSettings Read(const PanoDef& pano)
{
    return {pano.optim_sift_cpnumber, pano.optim_sift_quality, pano.ransacModel};
}

// Position and size are each cut toward zero: x 10.7 with width 20.9 gives 10 and 20, ending at 30
// where the real zone ends at 31.6. With coordinates of zero or more, the right and bottom edges
// never pass those of the zone.
QRect Truncated(const QRectF& zone)
{
    return QRect(static_cast<int>(zone.x()), static_cast<int>(zone.y()), static_cast<int>(zone.width()),
                 static_cast<int>(zone.height()));
}

// Mode 0 leaves pairs that already have points; a negative mode leaves every pair.
bool Skipped(int mode, int count)
{
    // With mode 0, a pair with 12 points is skipped and one with none is analysed. Positive modes
    // skip nothing, and mode 2 makes AnalysePairZones drop the old points first.
    return mode == 0 ? count != 0 : mode < 0;
}

// The detection object of one call, its log and errors shown as the optimiser's.
struct Finder
{
    explicit Finder(ZMessageConnector* to)
    {
        relation.Connector()->ForwardLog(to);
        relation.Connector()->ForwardErrors(to);
    }
    FindRelation relation;
};
} // namespace OptimGeometryAnalysisDetail

// Returns the pair's total number of points after the call, not the number just found. If either
// picture is missing, match stays empty and nothing is detected, but the tables are still updated.
// The indexes a and b must differ and lie within the tables.
int OptimizePanorama::AnalysePairZones(FindRelation& finder, int a, const QRect& zoneA, int b, const QRect& zoneB,
                                       int mode, int goal, int quality, int model)
{
    ImageDef* pa = pano->Image(a);
    ImageDef* pb = pano->Image(b);
    CMatch2D match;
    int found = 0;
    if (pa && pb)
        finder.Analyse(*pa, zoneA.x(), zoneA.y(), zoneA.width(), zoneA.height(), *pb, zoneB.x(), zoneB.y(),
                       zoneB.width(), zoneB.height(), goal, quality, model, found, match);
    // The old points go even when the detection found nothing, so a pair can end with a count of
    // 0.
    if (mode == 2)
    {
        pairMatches[size_t(a)][size_t(b)].Clear();
        pairMatches[size_t(b)][size_t(a)].Clear();
    }
    pairMatches[size_t(a)][size_t(b)].Append(match, false);
    pairMatches[size_t(b)][size_t(a)].Append(match, true);
    const int n = pairMatches[size_t(a)][size_t(b)].Count();
    // Both entries get the same number because the kernels read pairCounts in either order.
    pairCounts[size_t(a)][size_t(b)] = n;
    pairCounts[size_t(b)][size_t(a)] = n;
    return n;
}

// Measures the pair at the current cameras and stores the same RMS and residuals in both
// directions. It has to run after the points have changed, so that the errors match the new
// counts.
void OptimizePanorama::MeasurePair(bool analyticModel, int a, int b, int model)
{
    // LinksAmong returns the pair in both orders, so 30 points need room for 60 residuals;
    // ComputeRMS writes them all into the buffer.
    size_t room = 0;
    for (const MatchLink& l : LinksAmong({a, b}))
        room += size_t(l.count);
    std::vector<double> residuals(room, 0.0);
    const double rms = ComputeRMS(analyticModel, {a, b}, model, true, residuals.data());
    CMatch2D& ab = pairMatches[size_t(a)][size_t(b)];
    CMatch2D& ba = pairMatches[size_t(b)][size_t(a)];
    ab.errors.Resize(static_cast<int>(room), 1);
    std::copy_n(residuals.data(), room, ab.errors.data);
    ab.rms = rms;
    ba.rms = rms;
    ba.errors = ab.errors;
}

void OptimizePanorama::GeometryAnalysis(int mode)
{
    using namespace OptimGeometryAnalysisDetail;
    Finder finder(Connector());
    const DetectionSettings s = Read(*pano);
    const int n = pano->ImageCount();
    // The inner loop stops below o, so each pair comes up once: 5 pictures give 10 steps. The step
    // is emitted for pairs that do not overlap or are skipped too, which keeps the total right.
    Q_EMIT ProgressNextStage(1, n * (n - 1) / 2, tr("Geometry analysis"));
    for (int o = 0; o < n; ++o)
        for (int i = 0; i < o; ++i)
        {
            const ImageDef* po = pano->Image(o);
            const ImageDef* pi = pano->Image(i);
            QRectF zo, zi;
            if (po && pi && ComputePairOverlapZones(*po, cameras[size_t(o)], *pi, cameras[size_t(i)], zo, zi))
            {
                const int count = pairCounts[size_t(o)][size_t(i)];
                Log(QStringLiteral("  pair (%1, %2) : Overlapping, NbP=%3 ").arg(o + 1, 3).arg(i + 1, 3).arg(count));
                if (Skipped(mode, count))
                    Log(QStringLiteral(" skipped\n"));
                else
                {
                    const int added = AnalysePairZones(finder.relation, o, Truncated(zo), i, Truncated(zi), mode, s.goal,
                                                       s.quality, s.model);
                    Log(QStringLiteral(", new NbP=%1\n").arg(added));
                }
            }
            Q_EMIT ProgressStep();
            // Tested only between pairs, so an abort never leaves one direction of a pair updated
            // without the other.
            if (Aborted())
                return;
        }
}

// When two listed pictures overlap, their pair is visited once from each side: for 2 and 5 as (2,
// 5) and (5, 2). With mode 0 the second visit is skipped if the first left points. Indexes outside
// the document are passed over, and model 0 is used when vars is null.
void OptimizePanorama::LocalGeometryAnalysis(bool analyticModel, std::vector<int> pictures, int mode,
                                             OptimUnknowns* vars)
{
    using namespace OptimGeometryAnalysisDetail;
    Finder finder(Connector());
    const DetectionSettings s = Read(*pano);
    const int n = pano->ImageCount();
    const int m = static_cast<int>(pictures.size());
    const int model = vars ? vars->model : 0;
    Q_EMIT ProgressNextStage(1, m * n, tr("Local geometry analysis"));
    for (int p : pictures)
    {
        if (p < 0 || p >= n)
            continue;
        for (int i = 0; i < n; ++i)
        {
            if (i == p)
                continue;
            const ImageDef* pp = pano->Image(p);
            const ImageDef* pi = pano->Image(i);
            QRectF zp, zi;
            if (pp && pi && ComputePairOverlapZones(*pp, cameras[size_t(p)], *pi, cameras[size_t(i)], zp, zi))
            {
                const int count = pairCounts[size_t(p)][size_t(i)];
                Log(QStringLiteral("  pair (%1, %2) : Overlapping, NbP=%3 ").arg(p, 3).arg(i, 3).arg(count));
                if (Skipped(mode, count))
                    Log(QStringLiteral(" skipped\n"));
                else
                {
                    const int added = AnalysePairZones(finder.relation, p, Truncated(zp), i, Truncated(zi), mode, s.goal,
                                                       s.quality, s.model);
                    MeasurePair(analyticModel, p, i, model);
                    pairMatches[size_t(p)][size_t(i)].rmsOutdated = true;
                    pairMatches[size_t(i)][size_t(p)].rmsOutdated = true;
                    Log(QStringLiteral(", new NbP=%1\n").arg(added));
                }
            }
            Q_EMIT ProgressStep();
            if (Aborted())
                return;
        }
    }
}

void OptimizePanorama::DetectPair(int pictA, const QRectF* rectA, int pictB, const QRectF* rectB)
{
    using namespace OptimGeometryAnalysisDetail;
    const int n = pano->ImageCount();
    // A picture against itself would make a link on the table's diagonal.
    if (pictA < 0 || pictA >= n || pictB < 0 || pictB >= n || pictA == pictB || !rectA || !rectB)
        return;
    ImageDef* pa = pano->Image(pictA);
    ImageDef* pb = pano->Image(pictB);
    if (!pa || !pb)
        return;
    const DetectionSettings s = Read(*pano);
    Finder finder(Connector());
    FindRelation* relation = &finder.relation;
    // Here the detection's own progress is passed on, since a single pair has no outer loop to
    // report. The handles are kept so that exactly these connections can be removed at the end.
    const QMetaObject::Connection links[] = {
        connect(relation, &FindRelation::ProgressOpen, this, &OptimizePanorama::ProgressOpen),
        connect(relation, &FindRelation::ProgressNextStage, this, &OptimizePanorama::ProgressNextStage),
        connect(relation, &FindRelation::ProgressStep, this, &OptimizePanorama::ProgressStep),
        connect(relation, &FindRelation::ProgressClose, this, &OptimizePanorama::ProgressClose),
    };
    // The caller's rectangle may reach outside the picture, so it is clipped first: x -20 with
    // width 100 becomes x 0 with width 80.
    const QRect zoneA = Truncated(rectA->intersected(QRectF(0.0, 0.0, pa->GetWidth(), pa->GetHeight())));
    const QRect zoneB = Truncated(rectB->intersected(QRectF(0.0, 0.0, pb->GetWidth(), pb->GetHeight())));
    // Never emptied first, whatever the analysis mode.
    AnalysePairZones(*relation, pictA, zoneA, pictB, zoneB, 1, s.goal, s.quality, s.model);
    for (const QMetaObject::Connection& c : links)
        disconnect(c);
}
