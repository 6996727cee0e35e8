// Optimiser runs on control points, the automatic stitch and lens-value changes.
#include "kernel/controller/Pano.h"

#include "kernel/document/PanoDef.h"
#include "kernel/optim/OptimizePanorama.h"

#include <QtCore/QMutexLocker>

namespace PanoOptimSlotsDetail
{
// Of the final stages only the last enabled one runs; F1 when none is.
void KeepOneFinalStage(OptimOptions& o)
{
    // The stages are tested in the order L2, F2, L1, and the first one found clears those after
    // it. With F2 and L1 both set, F2 stays. With none set, F1 is switched on, so one final stage
    // is left in any case.
    if (o.stageL2)
        o.stageL1 = o.stageF2 = o.stageF1 = false;
    else if (o.stageF2)
        o.stageL1 = o.stageF1 = false;
    else if (o.stageL1)
        o.stageF1 = false;
    else
        o.stageF1 = true;
}

QList<qint32> ToList(const std::vector<int>& indexes)
{
    return QList<qint32>(indexes.begin(), indexes.end());
}
} // namespace PanoOptimSlotsDetail

// Starts from the initial options and takes over just the four handling choices of the document,
// so stages enabled there do not leak into a run meant for one stage. Callers switch on that stage
// themselves and hold the document lock.
OptimOptions Pano::FreshOptions() const
{
    OptimOptions o;
    o.Init();
    const OptimOptions& d = document->optimOptions;
    o.focalHandling = d.focalHandling;
    o.distortionHandling = d.distortionHandling;
    o.modelHandling = d.modelHandling;
    o.multipleVPHandling = d.multipleVPHandling;
    return o;
}

// Stops at the first index refused, so later ones are not examined. An empty list passes.
bool Pano::CheckPictures(const std::vector<int>& indexes, const char* slot)
{
    for (int i : indexes)
        if (!CheckIndex(i, slot))
            return false;
    return true;
}

// Common end of the optimiser slots, which call it with the lock held. The label and the options
// are set before the request is posted. Without pieces, rendering is skipped altogether unless
// rtpMode is 1.
void Pano::OptimiserEdit(const char* label, const OptimOptions& options, bool pieces)
{
    pendingLabel = tr(label);
    HandOver(options);
    PanoUpdate request;
    if (pieces)
        request.RenderPieces = true;
    else
        request.SkipAll = rtpMode != 1;
    Request(request);
}

void Pano::CtrlPointOptimize()
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    // These two stages are cleared in the document itself before the copy is taken, so they stay
    // off after this run. The quick and local variants change just their own copy.
    document->optimOptions.stageSO = false;
    document->optimOptions.stageSOH = false;
    OptimOptions o;
    o = document->optimOptions;
    OptimiserEdit(QT_TRANSLATE_NOOP("Pano", "Optimize control points"), o, true);
}

void Pano::CtrlPointQuickOptimize()
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    OptimOptions o;
    o = document->optimOptions;
    // Works on the copy, so the stages chosen in the document are kept for the next full run.
    o.stageSO = o.stageSOH = o.stageMLG = o.stageLG = o.stageCBP = false;
    PanoOptimSlotsDetail::KeepOneFinalStage(o);
    OptimiserEdit(QT_TRANSLATE_NOOP("Pano", "Quick optimize control points"), o, true);
}

void Pano::CtrlPointLocalOptimize(std::vector<int> indexes, int neightboorhood)
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    // One bad index gives up the whole run rather than optimising the remaining pictures.
    if (!CheckPictures(indexes, "CtrlPointLocalOptimize"))
        return;
    OptimOptions o;
    o = document->optimOptions;
    o.stageCBP = o.stageLG = false;
    PanoOptimSlotsDetail::KeepOneFinalStage(o);
    // These two fields confine the run to the given pictures and the chosen neighbourhood.
    o.pictureIndexes = PanoOptimSlotsDetail::ToList(indexes);
    o.neighbourhood = neightboorhood;
    OptimiserEdit(QT_TRANSLATE_NOOP("Pano", "Local optimize control points"), o, true);
}

void Pano::CtrlPointGeometryAnalysis()
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    OptimOptions o = FreshOptions();
    o.stageGA = true;
    // FreshOptions does not carry this parameter over, so it is copied separately.
    o.gaParam = document->optimOptions.gaParam;
    OptimiserEdit(QT_TRANSLATE_NOOP("Pano", "Geometry analysis"), o, false);
}

void Pano::CtrlPointLocalGeometryAnalysis(std::vector<int> indexes)
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    if (!CheckPictures(indexes, "CtrlPointLocalGeometryAnalysis"))
        return;
    OptimOptions o = FreshOptions();
    o.pictureIndexes = PanoOptimSlotsDetail::ToList(indexes);
    // A neighbourhood of 0 adds no surrounding pictures to the given list.
    o.neighbourhood = 0;
    o.stageGA = true;
    o.gaParam = document->optimOptions.gaParam;
    OptimiserEdit(QT_TRANSLATE_NOOP("Pano", "Local geometry analysis"), o, false);
}

void Pano::CtrlPointCreate(int pictA, QRectF rectA, int pictB, QRectF rectB)
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    // An index of -1 on either side ends the call without a log line; other invalid indexes are
    // logged by the check that follows.
    if (pictA == -1 || pictB == -1)
        return;
    if (!CheckPictures({pictA, pictB}, "CtrlPointCreate"))
        return;
    if (pictA == pictB)
    {
        _Log(QStringLiteral("CtrlPointCreate: picture %1 with itself").arg(pictA));
        return;
    }
    // Just the detection stage is added to the fresh options, with each rectangle belonging to the
    // picture of the same letter.
    OptimOptions o = FreshOptions();
    o.pictureIndexes = {pictA, pictB};
    o.neighbourhood = 0;
    o.stageDP = true;
    o.rectA = rectA;
    o.rectB = rectB;
    OptimiserEdit(QT_TRANSLATE_NOOP("Pano", "Create control points"), o, false);
}

// The four limits go into the options of this run and are not stored in the document here.
void Pano::CtrlPointCleanBadPoint(int mode, float Threshold, int Limit, float LinkThreshold)
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    OptimOptions o = FreshOptions();
    o.stageCBP = true;
    o.cbpMode = mode;
    o.cbpThreshold = Threshold;
    o.cbpLimit = Limit;
    o.cbpLinkThreshold = LinkThreshold;
    OptimiserEdit(QT_TRANSLATE_NOOP("Pano", "Clean bad control points"), o, false);
}

// Automatic stitch from scratch, built from the other slots. The lock is held just to read the
// count, since each of those slots takes it for itself.
void Pano::StitchAs()
{
    int n;
    {
        QMutexLocker<QRecursiveMutex> lock(&document->mutex);
        n = document->ImageCount();
    }
    std::vector<int> indexes;
    for (int i = 0; i < n; ++i)
        indexes.push_back(i);
    QList<LinkAB> pairs;
    // With j below i, each pair appears once: three pictures give (1,0), (2,0) and (2,1). Fewer
    // than two pictures give an empty list.
    for (int i = 1; i < n; ++i)
        for (int j = 0; j < i; ++j)
            pairs.append(LinkAB{i, j});
    // The order matters: old links go first so that the analysis starts without them, and the
    // optimiser then works on the points it found. The slots merely post their requests, so run()
    // follows each before the next is posted.
    LinkRemoveLinks(pairs);
    CtrlPointLocalGeometryAnalysis(indexes);
    run();
    CtrlPointOptimize();
    run();
    PanoramaFitOn();
    run();
}

// The document applies the changed lens values first, so that the pieces requested afterwards are
// rendered with them.
void Pano::ValidateExifChange(bool focaleChanged, bool lensmodelChanged)
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    document->ApplyExifChange(focaleChanged, lensmodelChanged);
    PanoUpdate request;
    request.RenderPieces = true;
    Request(request);
}

void Pano::OptimizationSetValidator(OptimizePanorama::RunAndValidateOptimizerFct fct)
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    // No function would leave the pass nothing to call: the default runs then.
    optimizer->runFct = fct ? fct : &OptimizePanorama::DefaultRunAndValidate;
}
