/*
 * Runs a panorama's geometric fit on a working copy of the document's cameras and matches and
 * writes the result back at the end. Optimize calls Prepare, which picks movable and fixed
 * pictures, may reset the cameras and decides which lens terms are fitted. A placing step then
 * sets stageImages, and RunStageChain takes them through the enabled fits, analysis and cleaning.
 * RmsStage measures the outcome and moves the tables into the document, so nothing may use them
 * afterwards. An abort flag, tested between stages, skips those still to come, yet what was
 * reached is stored all the same.
 */
#include "kernel/optim/OptimizePanorama.h"

#include "DAzido/Profiler.h"
#include "kernel/document/PanoDef.h"

#include <QtCore/QLocale>

#include <algorithm>
#include <cmath>

namespace OptimizePanoramaDetail
{
// FinishTiming resets the names listed here. A stage timer left out of the list would carry its
// ticks into the report of the next run.
const char* const StageTimers[] = {"ALL",         "Prepare",       "LG",        "optFinal1",         "optLens1",
                                   "geoAnalyse",  "geoDetectPair", "CleanBadPoint", "optFinal2",     "optLens2",
                                   "hardLinking", "RMS",           "LM_Analytic_Dense", "LM_Analytic_Sparse",
                                   "LM_Diff_Sparse"};

QString TimerName(const char* stage) { return QStringLiteral("OptimizePanorama::") + QLatin1String(stage); }

QString IdText(const std::vector<int>& pictures)
{
    QString s;
    for (int p : pictures)
        s += QStringLiteral("%1 ").arg(p + 1);
    return s;
}

QString Shortest(double v, int width = 0)
{
    return QStringLiteral("%1").arg(v, width, 'g', QLocale::FloatingPointShortest);
}

bool Contains(const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// The document's table may be smaller than its picture count, so an index outside it reads as no
// points.
int Count(const PanoDef* pano, int a, int b)
{
    if (a < 0 || b < 0 || size_t(a) >= pano->NbPoints.size() || size_t(b) >= pano->NbPoints[size_t(a)].size())
        return 0;
    return pano->NbPoints[size_t(a)][size_t(b)];
}

// Scoped named timer.
class StageTimer
{
public:
    // Start and Stop are tied to the scope, so a stage is timed to its end on every way out.
    // Copying is deleted because a second destructor would stop the same timer twice.
    explicit StageTimer(const char* stage) : m_name(TimerName(stage)) { Profiler::Start(m_name); }
    ~StageTimer() { Profiler::Stop(m_name); }
    StageTimer(const StageTimer&) = delete;
    StageTimer& operator=(const StageTimer&) = delete;

private:
    QString m_name;
};

// Confidence above which a detected image circle's centre is kept as the optical centre.
constexpr double ConfidentCircle = 0.5;

// A fisheye rig whose shared points span less of the circle's radius than this
// cannot separate the lens from the field of view and the turn.
constexpr double NarrowRadialBand = 0.25;

// Width of the band of circle radii (10th to 90th percentile, as a fraction of the
// circle's radius) on which the points shared among `pictures` lie; false without points.
bool RadialBand(const std::vector<CCamera>& cameras, const std::vector<std::vector<CMatch2D>>& matches,
                const std::vector<std::vector<int>>& counts, const std::vector<int>& pictures, double& band)
{
    std::vector<double> w;
    // Row 0 of a point matrix holds y and row 1 holds x. The distance is taken from the circle's
    // centre shifted by the lens offset, then divided by the radius, so 1 lies on the rim. Cameras
    // without a positive radius add nothing.
    const auto add = [&](int p, const CMatrix& points, int n) {
        const CCamera& c = cameras[size_t(p)];
        if (!(c.fisheye_radius > 0.0))
            return;
        for (int k = 0; k < n; ++k)
            w.push_back(std::hypot(points.Get(1, k) - c.cx - c.OFFSET_X, points.Get(0, k) - c.cy - c.OFFSET_Y)
                        / c.fisheye_radius);
    };
    for (int a : pictures)
        for (int b : pictures)
        {
            if (a == b || size_t(a) >= counts.size() || size_t(b) >= counts.size() || counts[size_t(a)][size_t(b)] <= 0)
                continue;
            const CMatch2D& m = matches[size_t(a)][size_t(b)];
            // The count table and the matrices can differ in length; the smallest of the three
            // keeps Get inside both point sets.
            const int n = std::min({counts[size_t(a)][size_t(b)], m.points1.cols, m.points2.cols});
            add(a, m.points1, n);
            add(b, m.points2, n);
        }
    // Fewer than ten radii are too few for percentiles. With 40 values the band is w[36] - w[4],
    // so a few stray points at either end do not widen it.
    if (w.size() < 10)
        return false;
    std::sort(w.begin(), w.end());
    band = w[w.size() * 9 / 10] - w[w.size() / 10];
    return true;
}
} // namespace OptimizePanoramaDetail

OptimizePanorama::OptimizePanorama(PanoDef* document) : QObject(nullptr), pano(document)
{
    options.Init();
}

OptimizePanorama::~OptimizePanorama() = default;

void OptimizePanorama::SetSettings(OptimOptions settings)
{
    options = settings;
}

double OptimizePanorama::DefaultRunAndValidate(OptimizePanorama* optimizer)
{
    return optimizer->Optimize();
}

// Raises a flag that the stage chain tests before its stages. Optimize lowers it on entry, so a
// call made before a run has no effect on that run.
void OptimizePanorama::Abort()
{
    abortFlag.store(true);
}

void OptimizePanorama::LogLine(const QString& text)
{
    Connector()->Log(text, QVariant());
}

void OptimizePanorama::ErrorLine(const QString& text)
{
    Connector()->Error(text);
}

void OptimizePanorama::StepProgress()
{
    Q_EMIT ProgressStep();
}

// ---------------------------------------------------------------------------
// Picture sets and working copy

std::vector<int> OptimizePanorama::SelectLinkedImages(std::vector<int> pictures, const PanoDef* document)
{
    // The result keeps the order of the list, and the break adds a picture once however many links
    // it has. Links to pictures outside the list do not count.
    std::vector<int> out;
    for (int a : pictures)
        for (int b : pictures)
            if (OptimizePanoramaDetail::Count(document, a, b) > 0 || OptimizePanoramaDetail::Count(document, b, a) > 0)
            {
                out.push_back(a);
                break;
            }
    return out;
}

std::vector<int> OptimizePanorama::NeighbourImages(const PanoDef* document, std::vector<int> pictures)
{
    std::vector<int> out;
    const int n = document->ImageCount();
    for (int i = 0; i < n; ++i)
    {
        if (OptimizePanoramaDetail::Contains(pictures, i))
            continue;
        for (int p : pictures)
            if (OptimizePanoramaDetail::Count(document, i, p) > 0 || OptimizePanoramaDetail::Count(document, p, i) > 0)
            {
                out.push_back(i);
                break;
            }
    }
    return out;
}

// The grid stage runs this a second time after it resets the document's cameras. Whatever was
// fitted or flagged on the working cameras before the call is replaced.
void OptimizePanorama::LoadWorkingCopy()
{
    const int n = pano->ImageCount();
    cameras = pano->cameras;
    cameras.resize(size_t(n));
    AllocateTables(n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
        {
            pairCounts[size_t(i)][size_t(j)] = OptimizePanoramaDetail::Count(pano, i, j);
            if (size_t(i) < pano->matches.size() && size_t(j) < pano->matches[size_t(i)].size())
                pairMatches[size_t(i)][size_t(j)] = pano->matches[size_t(i)][size_t(j)];
        }
}

// The match and count tables are moved out, not copied, so the working copy is spent after this
// call and a new run has to load it again.
void OptimizePanorama::StoreWorkingCopy()
{
    pano->cameras = cameras;
    pano->matches = std::move(pairMatches);
    pano->NbPoints = std::move(pairCounts);
    ReleaseTables();
}

// Gives listed neighbour pairs that have no points one made-up point, so that pictures without a
// detected match still hold together in the fit. Entries with a first value of 0 or less, under
// two picture numbers or no overlap are passed over, and the list of all pictures comes back
// unchanged.
std::vector<int> OptimizePanorama::LinkGridNeighbours(bool, std::vector<int>, std::vector<int> all,
                                                      QList<MatLGLink> links)
{
    const int n = static_cast<int>(pairCounts.size());
    for (const MatLGLink& link : links)
    {
        if (link.first <= 0)
            continue;
        if (link.second.size() < 2)
            continue;
        const int a = link.second[0], b = link.second[1];
        if (a < 0 || b < 0 || a >= n || b >= n || a == b)
        {
            Log(QStringLiteral("  Invalid picture link (%1,%2) skipped\n").arg(a).arg(b));
            continue;
        }
        if (pairCounts[size_t(a)][size_t(b)] != 0)
            continue;
        const ImageDef* pa = pano->Image(a);
        const ImageDef* pb = pano->Image(b);
        if (!pa || !pb)
            continue;
        QRectF zoneA, zoneB;
        if (!ComputePairOverlapZones(*pa, cameras[size_t(a)], *pb, cameras[size_t(b)], zoneA, zoneB))
            continue;
        const float cxA = static_cast<float>(zoneA.x() + zoneA.width() / 2.0);
        const float cyA = static_cast<float>(zoneA.y() + zoneA.height() / 2.0);
        double lon, lat, xb, yb;
        // The centre of A's overlap zone goes through A's camera to the sphere and back through
        // B's camera. The two pixels thus agree with the present placing of both cameras, and the
        // point ties the pictures where they stand.
        cameras[size_t(a)].PixelToSphere(cxA, cyA, lon, lat);
        cameras[size_t(b)].SphereToPixel(lon, lat, xb, yb, true);
        CMatch2D one(1);
        MatrixElementAt(one.points1, 0, 0) = cyA;
        MatrixElementAt(one.points1, 1, 0) = cxA;
        MatrixElementAt(one.points2, 0, 0) = yb;
        MatrixElementAt(one.points2, 1, 0) = xb;
        pairMatches[size_t(a)][size_t(b)].Append(one, false);
        pairMatches[size_t(b)][size_t(a)].Append(one, true);
        const int count = pairMatches[size_t(a)][size_t(b)].Count();
        pairCounts[size_t(a)][size_t(b)] = count;
        pairCounts[size_t(b)][size_t(a)] = count;
        // A count of 1 means the record held nothing before, so the whole link may be deleted
        // later. A record that had points already is not marked here, and RemoveGridLinks goes by
        // that mark.
        if (count == 1)
        {
            pairMatches[size_t(a)][size_t(b)].temporaryLink = true;
            pairMatches[size_t(b)][size_t(a)].temporaryLink = true;
        }
    }
    return all;
}

void OptimizePanorama::RemoveGridLinks(std::vector<int> pictures)
{
    const size_t m = pictures.size();
    for (size_t p = 0; p < m; ++p)
        for (size_t q = p + 1; q < m; ++q)
        {
            const int d = pictures[p], h = pictures[q];
            if (!pairMatches[size_t(d)][size_t(h)].temporaryLink)
                continue;
            pairCounts[size_t(d)][size_t(h)] = 0;
            pairCounts[size_t(h)][size_t(d)] = 0;
            pairMatches[size_t(d)][size_t(h)].Clear();
            pairMatches[size_t(h)][size_t(d)].Clear();
        }
}

// ---------------------------------------------------------------------------
// Prepare

bool OptimizePanorama::Prepare()
{
    const int n = pano->ImageCount();
    allImages.clear();
    for (int i = 0; i < n; ++i)
        allImages.push_back(i);
    movableImages.clear();
    fixedImages.clear();
    if (options.pictureIndexes.isEmpty())
        movableImages = SelectLinkedImages(allImages, pano);
    else
    {
        for (int i : options.pictureIndexes)
            if (i >= 0 && i < n && !OptimizePanoramaDetail::Contains(movableImages, i))
                movableImages.push_back(i);
        // Each ring turns the pictures that were fixed into movable ones and fixes their
        // neighbours instead. With neighbourhood 2 the selection and its first ring move and the
        // second ring is fixed; with 0 nothing is fixed.
        for (int ring = 0; ring < options.neighbourhood; ++ring)
        {
            movableImages.insert(movableImages.end(), fixedImages.begin(), fixedImages.end());
            fixedImages = NeighbourImages(pano, movableImages);
        }
    }
    if (options.stageMLG || options.stageGrid)
        movableImages = allImages;
    if (movableImages.empty())
    {
        // Optimize returns totalRMS, so -1 reaches the caller as the sign that there was nothing
        // to fit.
        pano->totalRMS = -1.0;
        return false;
    }
    optimisedImages = movableImages;
    optimisedImages.insert(optimisedImages.end(), fixedImages.begin(), fixedImages.end());

    // Lens checks over the movable pictures.
    const int k = static_cast<int>(movableImages.size());
    lens = LensStatistics();
    // Starts true and falls with the first picture that is not a standard lens, so a single other
    // lens sends the whole run to the non-analytic kernels.
    analytic = true;
    const auto cameraModel = [&](int p) {
        return size_t(p) < pano->cameras.size() ? pano->cameras[size_t(p)].Model : 0;
    };
    const int model0 = cameraModel(movableImages[0]);
    for (int idx = 0; idx < k; ++idx)
    {
        const int p = movableImages[size_t(idx)];
        const ImageDef* def = pano->Image(p);
        if (!def || !def->HasExif())
            lens.allExif = false;
        const int model = cameraModel(p);
        if (model != model0)
            lens.mixedModels = true;
        if (model != LensModel_standard)
            analytic = false;
        if (model != LensModel_fisheye)
            lens.allFisheye = false;
        const double lensValue = def ? def->fisheyeCircleState : 0.0;
        // The flag holds when the first picture has a non-zero state and the others have zero:
        // 0.8, 0, 0 keeps it, while 0.8, 0.8, 0 clears it.
        if (idx == 0 ? lensValue == 0.0 : lensValue != 0.0)
            lens.lensValueFlag = false;
        if (!(lensValue > OptimizePanoramaDetail::ConfidentCircle && lensValue < 1.0))
            lens.measuredCircles = false;
    }

    // With no fixed pictures nothing ties the result to a direction, so picture 0's rotation is
    // remembered to turn the panorama back later. It is read before the reset below, which works
    // on the document's cameras.
    referencePicture = -1;
    if (fixedImages.empty() && n > 0 && !pano->cameras.empty())
    {
        referencePicture = 0;
        referenceRotation = pano->cameras[0].R;
    }

    resetLabel.clear();
    // The reset touches every camera: only a run over the whole panorama may do it (a
    // local run without neighbours has no fixed pictures either).
    const bool wholePanorama = options.pictureIndexes.isEmpty() || options.stageMLG || options.stageGrid;
    if (fixedImages.empty() && wholePanorama && !options.stageSO
        && (options.stageMLG || options.stageLG || options.stageF1 || options.stageGrid) && options.resetCameras)
    {
        if (options.resetLocations)
        {
            resetLabel = QStringLiteral("  Reset Positions Enhanced");
            pano->InitCamerasFromImages(options.fixFocal, options.focal, options.fixDistortion, options.distortion1,
                                        options.distortion2, true,
                                        std::vector<float>(options.optimPos.begin(), options.optimPos.end()));
        }
        else
        {
            resetLabel = QStringLiteral("  Reset Positions ");
            pano->ResizeImageGeometry();
        }
    }
    // Must follow the reset, which works on the document's cameras, and precede the F statistics,
    // the radial band and the camera flags, which use the working copy.
    LoadWorkingCopy();

    float pixels = 0.0f, sumF = 0.0f, sumFocal35 = 0.0f;
    for (int p : movableImages)
    {
        const ImageDef* def = pano->Image(p);
        if (def)
        {
            pixels += static_cast<float>(def->GetWidth()) * static_cast<float>(def->GetHeight());
            sumFocal35 += static_cast<float>(def->exif.focal35);
        }
        sumF += static_cast<float>(cameras[size_t(p)].F);
    }
    lens.meanF = sumF / static_cast<float>(k);
    float sq = 0.0f;
    for (int p : movableImages)
    {
        const float dF = static_cast<float>(cameras[size_t(p)].F) - lens.meanF;
        sq += dF * dF;
    }
    // The sum is not divided by the number of pictures. F values of 990, 1000 and 1010 give
    // sqrt(200), about 14.1, well under the limit of 100 that allows a shared focal below.
    lens.spread = std::sqrt(sq);
    lens.meanFocal35 = sumFocal35 / static_cast<float>(k);
    gridMode = options.stageGrid;

    // The allowed error grows with the mean picture size, from a floor of 4. At 12 million pixels
    // it is 20, and times 4 makes 80; at 2 million the 3.3 is lifted to 4 and gives 16. With mixed
    // lens models the factor is 3.
    maxError = std::max(4.0, static_cast<double>(pixels / static_cast<float>(k) / 6000000.0f) * 10.0);
    maxError *= lens.mixedModels ? 3.0 : 4.0;

    unknowns = OptimUnknowns();
    switch (options.focalHandling)
    {
    case -1: unknowns.sharedFocal = lens.allExif && !lens.mixedModels && lens.spread < 0.1f * lens.meanF; break;
    case 1: unknowns.sharedFocal = true; break;
    default: unknowns.sharedFocal = false; break;
    }
    switch (options.distortionHandling)
    {
    case -1: unknowns.sharedDistortion = unknowns.sharedFocal; break;
    case 1: unknowns.sharedDistortion = true; break;
    default: unknowns.sharedDistortion = false; break;
    }
    if (options.modelHandling != -1)
        unknowns.model = options.modelHandling;
    else
    {
        // In the bits of OptimUnknowns, 9 is K1 and Offsets, 11 adds K2, and 3 is K1 and K2 with
        // the centre left alone. The fisheye choice comes last and replaces the earlier value.
        unknowns.model = OptimUnknowns::K1;
        if (analytic && lens.allExif)
            unknowns.model = lens.meanFocal35 > 50.0f ? 9 : 11;
        // A circle that detection measured gives the optical centre to a fraction of a
        // pixel; the points cannot do as well, since the centre trades against the
        // cameras' turn (a shift of every picture's centre is nearly a common pitch).
        if (lens.allFisheye)
            unknowns.model = (lens.lensValueFlag || lens.measuredCircles) ? 3 : 11;
        // Points that all lie on one ring round the circle's centre (two back-to-back
        // fisheyes) cannot tell radial distortion from the field of view, nor the
        // centre from the cameras' turn: such a rig keeps its lens as given.
        double band = 1.0;
        if (lens.allFisheye && OptimizePanoramaDetail::RadialBand(cameras, pairMatches, pairCounts, movableImages, band)
            && band < OptimizePanoramaDetail::NarrowRadialBand)
        {
            // An explicit modelHandling does not come through here, so a caller can still have
            // lens terms fitted on such a rig.
            unknowns.model &= ~(OptimUnknowns::K1 | OptimUnknowns::K2 | OptimUnknowns::K3 | OptimUnknowns::Offsets);
            if (!resetLabel.isEmpty())
                resetLabel += QStringLiteral("\n");
            resetLabel += QStringLiteral("  Lens kept: shared points within %1 of the circle's radius")
                              .arg(band, 0, 'f', 2);
        }
    }
    if (options.multipleVPHandling == 1)
        unknowns.model |= OptimUnknowns::MatrixH;
    // Fixed pictures get the flags too, since they enter the same fits as the movable ones. H goes
    // back to the identity when it is not in use, so a matrix from an earlier run has no part, and
    // Update follows the changes.
    for (int p : optimisedImages)
    {
        CCamera& c = cameras[size_t(p)];
        c.polynomialForm = (unknowns.model & OptimUnknowns::Polynomial) != 0;
        c.doKX = true;
        c.useH = (unknowns.model & OptimUnknowns::MatrixH) != 0;
        if (!c.useH)
        {
            c.H.Resize(3, 3);
            c.H.SetIdentity();
        }
        c.Update(0);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Driver

double OptimizePanorama::Optimize()
{
    using OptimizePanoramaDetail::IdText;
    using OptimizePanoramaDetail::Shortest;
    using OptimizePanoramaDetail::StageTimer;
    using OptimizePanoramaDetail::TimerName;

    abortFlag.store(false);
    unknowns = OptimUnknowns();
    resetLabel.clear();
    Profiler::Start(TimerName("ALL"));

    if (options.CountEnabled() != 0)
    {
        Profiler::Start(TimerName("Prepare"));
        const bool prepared = Prepare();
        if (prepared)
        {
            Profiler::Stop(TimerName("Prepare"));
            Log(QStringLiteral("OPTIMIZATION %1 - optimizer used %2 \n").arg(movableImages.size()).arg(analytic ? 1 : 0));
            Log(QStringLiteral("  ID_movable : %1\n").arg(IdText(movableImages)));
            Log(QStringLiteral("  ID_fixed   : %1\n").arg(IdText(fixedImages)));
            Log(QStringLiteral("  ID_All     : %1\n").arg(IdText(optimisedImages)));
            Log(QStringLiteral("  Algo       : %1\n").arg(options.ToString()));
            Log(QStringLiteral("  MaxError   : %1\n").arg(Shortest(maxError, 3)));
            Log(QStringLiteral("  Fov        : %1 +/- %2 | AllExif %3 \n")
                    .arg(Shortest(lens.meanF))
                    .arg(Shortest(lens.spread))
                    .arg(lens.allExif ? 1 : 0));
            Log(QStringLiteral("  UKX        : %1 %2 %3 \n")
                    .arg(unknowns.sharedFocal ? 1 : 0)
                    .arg(unknowns.sharedDistortion ? 1 : 0)
                    .arg(unknowns.model));
            if (!resetLabel.isEmpty())
                Log(resetLabel + QStringLiteral("\n"));

            // With stageSO set the run goes straight to measuring; stageSOH below keeps the
            // placing step and drops the stages after it.
            if (!options.stageSO)
            {
                Q_EMIT ProgressOpen(QStringLiteral("%1x").arg(options.CountEnabled()), tr("Panorama optimization"));
                {
                    StageTimer t("LG");
                    const int movable = static_cast<int>(movableImages.size());
                    if (options.stageMLG && movable >= 2 && options.mlgRows >= 1 && options.mlgBrackets >= 1)
                    {
                        stageImages = MatrixLocalOptimize(analytic, movableImages, allImages, options.mlgParam,
                                                          options.mlgRows, options.mlgBrackets, options.mlgWrap360,
                                                          options.matLGLinks, maxError);
                        // All pictures go on to the later stages, whatever list the matrix step
                        // returned, and none of them is held fixed.
                        stageImages = allImages;
                        fixedImages.clear();
                        optimisedImages = movableImages;
                    }
                    else if (options.stageLG && movable >= 2)
                        stageImages = analytic ? LocalOptimize(movableImages, fixedImages, &unknowns, maxError)
                                               : Positioning(movableImages, fixedImages, &unknowns, maxError);
                    else if (options.stageGrid && movable >= 2)
                    {
                        pano->InitCamerasFromImages(options.fixFocal, options.focal, options.fixDistortion,
                                                    options.distortion1, options.distortion2, true,
                                                    std::vector<float>(options.optimPos.begin(), options.optimPos.end()));
                        // The reset changed the document's cameras, so the working copy is loaded
                        // anew. That also drops the flags Prepare had set, hence the loop after
                        // it.
                        LoadWorkingCopy();
                        for (int p : optimisedImages)
                        {
                            CCamera& c = cameras[size_t(p)];
                            c.polynomialForm = (unknowns.model & OptimUnknowns::Polynomial) != 0;
                            c.doKX = true;
                            c.useH = (unknowns.model & OptimUnknowns::MatrixH) != 0;
                            c.Update(0);
                        }
                        // Needs the freshly placed cameras, and must come after the load, which
                        // would overwrite the added points.
                        LinkGridNeighbours(analytic, movableImages, allImages, options.matLGLinks);
                        fixedImages.clear();
                        movableImages = allImages;
                        stageImages = movableImages;
                        // Switches off the turn back to picture 0's old rotation in RunStageChain,
                        // so the grid's own positions stand.
                        referencePicture = -1;
                    }
                    else
                        stageImages = movableImages;
                }
                if (!options.stageSOH)
                    RunStageChain();
                Q_EMIT ProgressClose();
            }
            // Also runs after an abort, because this is where the working copy goes back to the
            // document.
            RmsStage();
        }
    }
    FinishTiming();
    return pano->totalRMS;
}

// The stages run in a fixed order and ask Aborted() first. The turn back to the reference rotation
// and the copying of shared lens values to other pictures have no such test, so an aborted run
// gets them too.
void OptimizePanorama::RunStageChain()
{
    using OptimizePanoramaDetail::StageTimer;
    const auto lensTitle = [&]() {
        return (unknowns.model & OptimUnknowns::MatrixH) ? tr("Calculating multiple viewpoint")
                                                         : tr("Correcting lens distortion");
    };
    const auto finalStage = [&](const char* timer, const QString& title) {
        StageTimer t(timer);
        Q_EMIT ProgressNextStage(0, 100, title);
        Log(QStringLiteral("  OptimiseFinal - Robust\n"));
        OptimiseFinal(analytic, stageImages, fixedImages, &unknowns, true);
        DumpCameras(stageImages, 0);
        DumpRMS(analytic, stageImages, 0);
    };
    const auto lensStage = [&](const char* timer) {
        StageTimer t(timer);
        Q_EMIT ProgressNextStage(0, 100, lensTitle());
        Log(QStringLiteral("  OptimiseLensDistortion\n"));
        OptimiseLensDistortion(analytic, stageImages, fixedImages, &unknowns, true);
        // The lens stage reports the fixed pictures as well and measures with the fitted lens
        // terms, while the final stage reports stageImages with model 0.
        DumpCameras(optimisedImages, unknowns.model);
        DumpRMS(analytic, optimisedImages, unknowns.model);
    };

    if (!Aborted() && options.stageF1)
        finalStage("optFinal1", tr("Full optimize stage 1"));
    if (!Aborted() && options.stageL1)
        lensStage("optLens1");
    if (!Aborted() && options.stageGA)
    {
        StageTimer t("geoAnalyse");
        if (options.pictureIndexes.isEmpty())
            GeometryAnalysis(options.gaParam);
        else
            LocalGeometryAnalysis(analytic, movableImages, options.gaParam, &unknowns);
        pano->needsOptimization = true;
        // Once all pictures count as optimised, the copying of shared lens values at the end of
        // this method does not apply. Lowering the flag next lets the following stages run even if
        // it was raised during the analysis.
        optimisedImages = allImages;
        abortFlag.store(false);
    }
    if (!Aborted() && options.stageDP)
    {
        StageTimer t("geoDetectPair");
        if (movableImages.size() >= 2)
        {
            const int i = movableImages[0], j = movableImages[1];
            DetectPair(i, &options.rectA, j, &options.rectB);
            if (pairCounts[size_t(i)][size_t(j)] != 0)
            {
                MeasurePair(analytic, i, j, unknowns.model);
                // Marked after measuring, because the cameras have not been fitted to the new
                // points. RmsStage leaves the mark in place as long as needsOptimization is true.
                pairMatches[size_t(i)][size_t(j)].rmsOutdated = true;
                pairMatches[size_t(j)][size_t(i)].rmsOutdated = true;
                pano->needsOptimization = true;
            }
        }
    }
    if (!Aborted() && options.stageCBP)
    {
        StageTimer t("CleanBadPoint");
        Log(QStringLiteral("  PostCleanPairsAndPoints\n"));
        PostCleanPairsAndPoints(analytic, stageImages, unknowns.model, &options);
        pano->needsOptimization = true;
        DumpCameras(stageImages, 0);
        DumpRMS(analytic, stageImages, 0);
        Q_EMIT ProgressStep();
    }
    if (!Aborted() && options.stageF2)
        finalStage("optFinal2", tr("Full optimize stage 2"));
    if (!Aborted() && options.stageL2)
        lensStage("optLens2");
    // The made-up points have served the fits; dropping them here keeps them out of the totals in
    // RmsStage.
    if (!Aborted() && (options.stageGrid || options.stageMLG))
        RemoveGridLinks(stageImages);
    if (referencePicture >= 0 && size_t(referencePicture) < cameras.size())
    {
        // For rotation matrices, R times its transpose times the reference is the reference, so
        // picture 0 gets its old rotation back. The same right-hand factor on the other cameras
        // cancels when one rotation is multiplied by another's transpose, so the turned pictures
        // keep their place relative to each other.
        const CMatrix Q = cameras[size_t(referencePicture)].R.Transpose() * referenceRotation;
        const size_t m = std::min(movableImages.size(), stageImages.size());
        for (size_t i = 0; i < m; ++i)
        {
            CCamera& c = cameras[size_t(stageImages[i])];
            c.R = c.R * Q;
            c.Update(0);
        }
    }
    if (!Aborted() && options.stageHardlinks)
    {
        StageTimer t("hardLinking");
        const int n = static_cast<int>(cameras.size());
        for (const QList<qint32>& group : options.stackHardLinks)
        {
            if (group.isEmpty())
                continue;
            const int first = group[0];
            if (first < 0 || first >= n)
            {
                Log(QStringLiteral("  Invalid hard link %1 skipped\n").arg(first));
                continue;
            }
            for (int idx = 1; idx < group.size(); ++idx)
            {
                const int other = group[idx];
                if (other < 0 || other >= n)
                {
                    Log(QStringLiteral("  Invalid hard link %1 skipped\n").arg(other));
                    continue;
                }
                // The whole camera is copied, lens included, with the group's first picture as the
                // source. It comes after the turn above so that the group shares the final
                // rotation.
                cameras[size_t(other)] = cameras[size_t(first)];
            }
        }
    }
    // Clearing needsOptimization here makes RmsStage mark the links it measures as up to date.
    if (!Aborted() && options.IsConsistent())
    {
        pano->needsOptimization = false;
        pano->geometryDirty = true;
    }
    // Serves a partial run with sharing forced on: pictures outside it take F or the lens terms
    // from the first movable one and keep their rotation. Automatic sharing (-1) does not reach
    // them. If pictures 2 and 3 move and 1 is fixed out of six, then 0, 4 and 5 are updated.
    if (optimisedImages.size() != size_t(pano->ImageCount()) && !movableImages.empty()
        && (options.focalHandling == 1 || options.distortionHandling == 1))
    {
        const CCamera ref = cameras[size_t(movableImages[0])];
        for (int i = 0; i < static_cast<int>(cameras.size()); ++i)
        {
            if (OptimizePanoramaDetail::Contains(optimisedImages, i))
                continue;
            CCamera& c = cameras[size_t(i)];
            if (options.focalHandling == 1)
                c.F = ref.F;
            if (options.distortionHandling == 1)
            {
                c.K1 = ref.K1;
                c.K2 = ref.K2;
                c.K3 = ref.K3;
                c.OFFSET_X = ref.OFFSET_X;
                c.OFFSET_Y = ref.OFFSET_Y;
            }
        }
    }
}

void OptimizePanorama::RmsStage()
{
    Profiler::Start(OptimizePanoramaDetail::TimerName("RMS"));
    const int n = static_cast<int>(allImages.size());
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
        {
            // allImages holds 0 to n - 1, so i and j serve directly as picture numbers. Links
            // disabled by a negated count are skipped.
            if (pairCounts[size_t(i)][size_t(j)] <= 0)
                continue;
            MeasurePair(analytic, i, j, unknowns.model);
            if (!pano->needsOptimization)
            {
                pairMatches[size_t(i)][size_t(j)].rmsOutdated = false;
                pairMatches[size_t(j)][size_t(i)].rmsOutdated = false;
            }
        }
    const double total = ComputeRMS(analytic, allImages, unknowns.model, true, nullptr);
    if (total != 0.0)
        pano->totalRMS = total;
    Profiler::Stop(OptimizePanoramaDetail::TimerName("RMS"));
    // Must come after the last measurement, since it gives up the tables; the log line then reads
    // the total from the document.
    StoreWorkingCopy();
    Log(QStringLiteral("  RMS Total : %1\n").arg(OptimizePanoramaDetail::Shortest(pano->totalRMS)));
}

void OptimizePanorama::FinishTiming()
{
    using OptimizePanoramaDetail::TimerName;
    Profiler::Stop(TimerName("ALL"));
    const auto fmt = [](const char* stage) { return Profiler::FormatDuration(Profiler::TotalTicks(TimerName(stage))); };
    const auto calls = [](const char* stage) { return Profiler::CallCount(TimerName(stage)); };
    QString t = QStringLiteral("TIMING OptimizePanorama\n");
    t += QStringLiteral("  TOTAL               : %1\n").arg(fmt("ALL"));
    t += QStringLiteral("  Prepare             : %1\n").arg(fmt("Prepare"));
    t += QStringLiteral("  LG                  : %1\n").arg(fmt("LG"));
    t += QStringLiteral("  Final1              : %1\n").arg(fmt("optFinal1"));
    t += QStringLiteral("  Lens1               : %1\n").arg(fmt("optLens1"));
    t += QStringLiteral("  geoAnalyse          : %1\n").arg(fmt("geoAnalyse"));
    t += QStringLiteral("  geoDetectPair       : %1\n").arg(fmt("geoDetectPair"));
    t += QStringLiteral("  CleanBadPoint       : %1\n").arg(fmt("CleanBadPoint"));
    t += QStringLiteral("  Final2              : %1\n").arg(fmt("optFinal2"));
    t += QStringLiteral("  Lens2               : %1\n").arg(fmt("optLens2"));
    t += QStringLiteral("  hardLinking         : %1\n").arg(fmt("hardLinking"));
    t += QStringLiteral("  RMS                 : %1\n").arg(fmt("RMS"));
    t += QStringLiteral("  LM_Analytic_Dense   : %1 ( %2 calls )\n").arg(fmt("LM_Analytic_Dense")).arg(calls("LM_Analytic_Dense"));
    t += QStringLiteral("  LM_Analytic_Sparse  : %1 ( %2 calls )\n").arg(fmt("LM_Analytic_Sparse")).arg(calls("LM_Analytic_Sparse"));
    t += QStringLiteral("  LM_Diff_Sparse      : %1 ( %2 calls )\n").arg(fmt("LM_Diff_Sparse")).arg(calls("LM_Diff_Sparse"));
    // Holds what remains of the whole run after the stages. The LM kernels are not subtracted,
    // because the stages call them and their time is already in those. With 10 s in all and 9.2 s
    // in stages, 0.8 s shows here.
    int64_t others = Profiler::TotalTicks(TimerName("ALL"));
    for (const char* stage : {"Prepare", "LG", "optFinal1", "optLens1", "geoAnalyse", "geoDetectPair", "CleanBadPoint",
                              "optFinal2", "optLens2", "hardLinking", "RMS"})
        others -= Profiler::TotalTicks(TimerName(stage));
    t += QStringLiteral("    Autres          : %1\n").arg(Profiler::FormatDuration(others));
    timingReport = t;
    // The order is the slot order of optimTimes, with LG in slot 0 and the whole run in slot 5; a
    // shorter array takes just the leading ones.
    const char* const fields[] = {"LG", "optFinal1", "optLens1", "optFinal2", "optLens2", "ALL"};
    for (size_t i = 0; i < pano->optimTimes.size() && i < 6; ++i)
        pano->optimTimes[i] = Profiler::TotalTicks(TimerName(fields[i]));
    Log(t + QStringLiteral("\n"));
    // Comes last, after the report and optimTimes have read the ticks; without it the times of
    // successive runs would add up.
    for (const char* stage : OptimizePanoramaDetail::StageTimers)
        Profiler::Reset(TimerName(stage));
}
