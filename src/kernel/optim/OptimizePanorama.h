#pragma once
// The geometric optimiser of one panorama document: loads the document's cameras and
// control points into its working state, runs the stages that its one-shot settings
// enable, measures the RMS of every linked pair and of the panorama, and writes the
// state back. Runs on the caller's thread; Abort() may come from any thread.

#include "DAzido/ZMessageConnector.h"
#include "kernel/document/OptimOptions.h"
#include "kernel/optim/OptimEngine.h"

#include <QtCore/QObject>
#include <QtCore/QString>

#include <vector>

class FindRelation;
class PanoDef;
class QRect;

class OptimizePanorama : public QObject, public ZMessageProvider, public OptimEngine
{
    Q_OBJECT
    Q_INTERFACES(ZMessageProvider)

public:
    using RunAndValidateOptimizerFct = double (*)(OptimizePanorama*);

    explicit OptimizePanorama(PanoDef* pano);
    ~OptimizePanorama() override;

    void SetSettings(OptimOptions settings);
    const OptimOptions& Settings() const { return options; }
    static double DefaultRunAndValidate(OptimizePanorama* optimizer);
    // One pass; the document's RMS afterwards (-1 when no picture could be optimised).
    double Optimize();

    // Picture sets.
    static std::vector<int> SelectLinkedImages(std::vector<int> pictures, const PanoDef* pano);
    static std::vector<int> NeighbourImages(const PanoDef* pano, std::vector<int> pictures);

    // Working copy of the document's cameras and pair tables.
    void LoadWorkingCopy();
    void StoreWorkingCopy();
    std::vector<int> LinkGridNeighbours(bool analytic, std::vector<int> movable, std::vector<int> all,
                                        QList<MatLGLink> links);
    void RemoveGridLinks(std::vector<int> pictures);

    // Placement one picture after the other from a reference (standard lenses), and
    // its variant for fisheye and mixed rigs that places one picture per stack first.
    std::vector<int> LocalOptimize(std::vector<int> movable, std::vector<int> fixed, OptimUnknowns* vars,
                                   double maxError);
    std::vector<int> Positioning(std::vector<int> movable, std::vector<int> fixed, OptimUnknowns* vars,
                                 double maxError);
    std::vector<int> StackRepresentatives(std::vector<int> list) const;
    // Placement of a rig of rows and columns on a grid of common focal, yaw and pitch steps.
    std::vector<int> MatrixLocalOptimize(bool analytic, std::vector<int> movable, std::vector<int> all,
                                         int layout, int rows, int brackets, bool fullCircle,
                                         QList<MatLGLink> links, double maxError);

    // Mean and standard deviation of the grid fits' values (both 0 for an empty list).
    static void MeanAndSpread(const std::vector<double>& values, double& mean, double& spread);

    // Building blocks of the placement.
    double SolvePair(bool analytic, int partner, int next, OptimUnknowns* vars);
    double SolveGlobal(bool analytic, std::vector<int> freeImages, std::vector<int> fixed, OptimUnknowns* vars,
                       bool saveCameras);
    double RobustLocalStep(bool analytic, int partner, int next, OptimUnknowns* vars, double maxError);
    std::vector<int> StartPlacement(const std::vector<int>& candidates, const std::vector<int>& fixed, int& h);
    bool PlaceFromPartner(bool analytic, int partner, int next, int rank, int total, OptimUnknowns* vars,
                          double maxErr);
    void ChooseReferencePair(std::vector<int> list, int& first, int& second) const;
    void ChooseNextLink(std::vector<int> list, int& partner, int& next, std::vector<int> placed) const;
    void EstimatePairRotation(int partner, int next);
    void PositionPairAcrossModels(int partner, int next);
    bool FitPairRotationToRays(int partner, int next);
    void PurgeRemovedPairs(std::vector<int> list);

    // New control points in the overlap zones of the current cameras: between every
    // pair of pictures, between each listed picture and every other, or between two
    // zones given by the user. mode 0 analyses only pairs without points, 1 adds to
    // them, 2 replaces them, below 0 analyses nothing.
    void GeometryAnalysis(int mode);
    void LocalGeometryAnalysis(bool analytic, std::vector<int> pictures, int mode, OptimUnknowns* vars);
    void DetectPair(int pictA, const QRectF* rectA, int pictB, const QRectF* rectB);

    // The error bound of the placement steps and the lens record of the last pass.
    double MaxError() const { return maxError; }
    const OptimUnknowns& Unknowns() const { return unknowns; }
    bool Analytic() const { return analytic; }

    PanoDef* pano;
    OptimOptions options;
    QString timingReport;
    RunAndValidateOptimizerFct runFct = &OptimizePanorama::DefaultRunAndValidate;
    std::vector<int> stageImages;

public Q_SLOTS:
    void Abort();

Q_SIGNALS:
    void ProgressOpen(QString pr, QString str = QString());
    void ProgressNextStage(int mini, int maxi, QString str = QString());
    void ProgressStep();
    void ProgressClose();

protected:
    void LogLine(const QString& text) override;
    void ErrorLine(const QString& text) override;
    void StepProgress() override;

private:
    struct LensStatistics
    {
        bool allExif = true;
        bool mixedModels = false;
        bool allFisheye = true;
        bool lensValueFlag = true;
        bool measuredCircles = true; // every circle found by detection, with confidence
        float meanF = 0.0f;
        float spread = 0.0f;
        float meanFocal35 = 0.0f;
    };

    bool Prepare();
    void RunStageChain();
    void RmsStage();
    void FinishTiming();
    int AnalysePairZones(FindRelation& finder, int a, const QRect& zoneA, int b, const QRect& zoneB, int mode,
                         int goal, int quality, int model);
    // RMS and residuals of one pair into both of its records.
    void MeasurePair(bool analytic, int a, int b, int model);
    void Log(const QString& text) { LogLine(text); }

    std::vector<int> allImages;
    std::vector<int> movableImages;
    std::vector<int> fixedImages;
    std::vector<int> optimisedImages;
    OptimUnknowns unknowns;
    LensStatistics lens;
    bool analytic = true;
    double maxError = 4.0;
    int referencePicture = -1;
    CMatrix referenceRotation;
    QString resetLabel;
};
