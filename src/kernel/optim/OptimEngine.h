#pragma once
// The optimiser's working state and everything that runs on it without knowing the
// document: control-point residuals and RMS, the Levenberg-Marquardt kernels, the
// final and lens fits, bad point cleaning and the relaxation. OptimizePanorama loads
// the state from a document, runs the stages and writes the state back.

#include "ZMath/CCamera.h"
#include "ZMath/CMatrix.h"
#include "ZMath/CSparseMatrix.h"
#include "kernel/document/CMatch2D.h"
#include "kernel/optim/OptimTypes.h"

#include <QtCore/QString>

#include <atomic>
#include <deque>
#include <vector>

class OptimOptions;

// Huber cost of a residual (dx, dy) with corner c: d^2 inside, 2 c d - c^2 outside.
double HuberCost(double dx, double dy, double c);

// Damping, trial judgement and stop tests shared by every kernel.
class LmSchedule
{
public:
    enum StopCode
    {
        None = -1,
        BelowOnePixel = 0,
        HistoryGain = 1,
        IterationGain = 2,
        IterationLimit = 3,
        Aborted = 4,
        // The normal equations could not be solved (CSparseMatrix::SolveStatus kept).
        SolveFailed = 5,
    };
    static constexpr int MaxTrials = 21;

    // blockThreshold < 0: the limit is final.
    LmSchedule(int iterationLimit, float historyThreshold, float gainThreshold, float blockThreshold);

    double Lambda() const { return m_lambda; }
    double Damping() const { return m_lambda * m_lambda; }
    // Divides lambda by 5 after an accepted trial; multiplies it by 5 (back to 1 above 1e10) otherwise.
    void Judge(bool accepted);
    // Stop tests after an iteration with start RMS I and result N; a code >= 0 ends the loop.
    int EndIteration(int iteration, double I, double N, bool aborted);
    int Limit() const { return m_limit; }

private:
    double m_lambda = 1.0;
    int m_limit;
    float m_history;
    float m_gain;
    float m_block;
    std::deque<double> m_rms;
    double m_S = 1e12;
};

class OptimEngine
{
public:
    OptimEngine() = default;
    virtual ~OptimEngine() = default;
    OptimEngine(const OptimEngine&) = delete;
    OptimEngine& operator=(const OptimEngine&) = delete;

    // Empty n x n pair tables.
    void AllocateTables(int n);
    void ReleaseTables();
    // Links both directions of a pair with the given points (2 x N, row 0 y, row 1 x).
    void SetPair(int a, int b, const CMatrix& pointsA, const CMatrix& pointsB);

    // Residual model, sphere form (every lens model).
    double PairResiduals(const MatchLink& link, int model, bool robust, double* out) const;
    double LinksRms(const std::vector<MatchLink>& links, int model, bool robust, double* out) const;
    double ImagesRms(const std::vector<int>& images, int model, bool robust, double* out) const;
    // Residual model, matrix form (standard lenses).
    double PairResidualsByMatches(const MatchLink& link, int model, bool robust, double* out);
    double LinksRmsByMatches(const std::vector<MatchLink>& links, int model, bool robust, double* out);
    double ImagesRmsByMatches(const std::vector<int>& images, int model, bool robust, double* out);
    double ComputeRMS(bool analytic, const std::vector<int>& images, int model, bool robust, double* out);
    // Links with a count >= 1 among the pictures, in list order (both orders).
    std::vector<MatchLink> LinksAmong(const std::vector<int>& images) const;

    // Kernels. Lists are fixed images (anchors) and free images (adjusted).
    float LM_Analytic_Sparse(std::vector<int> freeImages, std::vector<int> fixedImages, int robustMode,
                             float robustThreshold, int relativeThreshold, bool fast, bool reportProgress);
    float DenseBundleAdjustLM(std::vector<int> freeImages, std::vector<int> fixedImages, int robustMode,
                              float robustThreshold, int relativeThreshold, bool fast, bool reportProgress);
    float LM_Diff_Sparse(std::vector<int> freeImages, std::vector<int> fixedImages, OptimUnknowns* vars,
                         int robustMode, float robustThreshold, int relativeThreshold, bool fast,
                         bool reportProgress);
    float LM_fisheye_Diff_Sparse(std::vector<int> freeImages, std::vector<int> fixedImages,
                                 OptimUnknowns* vars, int robustMode, float robustThreshold,
                                 int relativeThreshold, bool fast, bool reportProgress);
    // The sparse kernel's normal equations A (4n x 4n, unknowns rx, ry, rz, F per picture
    // of fixed-then-free) and right-hand side g at the current cameras; returns the error sum.
    double AnalyticNormalEquations(const std::vector<int>& freeImages, const std::vector<int>& fixedImages,
                                   int robustMode, float threshold, CSparseMatrix& A, CMatrix& g);
    static void RobustReweight(const CMatrix& residuals, CMatrix& reweighted, CMatrix& weights,
                               float threshold, int mode);
    // Forward-difference Jacobian (C x P) of the matrix-form / sphere-form residuals.
    void DiffJacobian(const std::vector<MatchLink>& links, const std::vector<int>& freeImages,
                      const std::vector<int>& fixedImages, const double* x, int P, int C,
                      const OptimUnknowns& u, bool robust, CSparseMatrix& J);
    void FisheyeDiffJacobian(const std::vector<MatchLink>& links, const std::vector<int>& freeImages,
                             const std::vector<int>& fixedImages, const double* x, int P, int C,
                             const OptimUnknowns& u, bool robust, CSparseMatrix& J);

    // Whole-panorama fits.
    double OptimiseFinal(bool analytic, std::vector<int> freeImages, std::vector<int> fixedImages,
                         OptimUnknowns* unknowns, bool robust);
    double OptimiseLensDistortion(bool analytic, std::vector<int> freeImages,
                                  std::vector<int> fixedImages, OptimUnknowns* unknowns, bool robust);

    // Bad point cleaning.
    void PostCleanPairsAndPoints(bool analytic, std::vector<int> pictures, int model,
                                 const OptimOptions* options);
    void CleanPairPoints(bool analytic, int row, int col, int mode, double threshold, int limit, int model);

    // Relaxation.
    void RelaxationShake(std::vector<int> pictures, int first, int p, int q);
    float FindWorstPair(bool analytic, std::vector<int> pictures, int& p, int& q);
    double GlobalRelaxation(bool analytic, std::vector<int> freeImages, std::vector<int> fixedImages,
                            int added, OptimUnknowns* unknowns, double maxError);

    // Report lines.
    void DumpCameras(std::vector<int> pictures, int model);
    void DumpRMS(bool analytic, std::vector<int> pictures, int model);

    // Status of the last failed sparse solve of a kernel (Success when none failed).
    CSparseMatrix::SolveStatus lastSolveStatus = CSparseMatrix::SolveStatus::Success;

    std::vector<CCamera> cameras;
    std::vector<CCamera> savedCameras;
    std::vector<std::vector<CMatch2D>> pairMatches;
    std::vector<std::vector<int>> pairCounts;
    int maxLinkCount = 0;
    bool gridMode = false;
    std::atomic<bool> abortFlag{false};

protected:
    virtual void LogLine(const QString& text) { (void)text; }
    virtual void ErrorLine(const QString& text) { (void)text; }
    virtual void StepProgress() {}

    bool Aborted() const { return abortFlag.load(std::memory_order_relaxed); }

private:
    float DiffKernel(bool fisheye, std::vector<int> freeImages, std::vector<int> fixedImages,
                     OptimUnknowns* vars, int robustMode, float robustThreshold, bool reportProgress);
    void BuildDiffJacobian(bool fisheye, const std::vector<MatchLink>& links,
                           const std::vector<int>& freeImages, const std::vector<int>& fixedImages,
                           const double* x, int P, int C, const OptimUnknowns& u, bool robust,
                           CSparseMatrix& J);
    double LinkResiduals(bool fisheye, const MatchLink& link, int model, bool robust, double* out);
    double LinksResiduals(bool fisheye, const std::vector<MatchLink>& links, int model, bool robust,
                          double* out);
    void EmptyRecord(int a, int b);
};
