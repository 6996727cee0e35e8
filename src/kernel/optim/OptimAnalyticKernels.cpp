// Levenberg-Marquardt over rotation increments and focals of pinhole cameras, with
// analytic derivatives: the sparse kernel, its dense twin, and the shared schedule.

#include "DAzido/Profiler.h"
#include "kernel/optim/NormalEquations.h"
#include "kernel/optim/OptimEngine.h"

#include <cmath>

// Carries the damping and the stop decision for both kernels. They call Judge after each trial
// step and EndIteration once per outer iteration; a negative blockThreshold switches off the
// extension of the iteration limit.
LmSchedule::LmSchedule(int iterationLimit, float historyThreshold, float gainThreshold, float blockThreshold)
    : m_limit(iterationLimit), m_history(historyThreshold), m_gain(gainThreshold), m_block(blockThreshold)
{
}

// Success divides the damping by 5, failure multiplies it by 5. Past 1e10 it starts over at 1:
// counting from 1, fourteen failures give about 6.1e9 and the fifteenth resets it.
void LmSchedule::Judge(bool accepted)
{
    if (accepted)
    {
        m_lambda /= 5.0;
        return;
    }
    m_lambda *= 5.0;
    if (m_lambda > 1e10)
        m_lambda = 1.0;
}

int LmSchedule::EndIteration(int iteration, double I, double N, bool aborted)
{
    int code = None;
    if (N < 1.0)
        code = BelowOnePixel;
    m_rms.push_back(N);
    // The deque holds the last three errors, so the front popped here is N from three iterations
    // ago. For 5, 3, 2.5, 2.49 the fourth call sets m_S = 5 and compares a gain of 2.51.
    if (m_rms.size() > 3)
    {
        m_S = m_rms.front();
        m_rms.pop_front();
        if (m_S - N < static_cast<double>(m_history))
            code = HistoryGain;
    }
    // A start that is not a number cannot improve: end here rather than run to the limit.
    if (std::isnan(I) || I - N < static_cast<double>(m_gain))
        code = IterationGain;
    if (iteration >= m_limit)
    {
        // At the limit, a gain above m_block over those three iterations buys 50 more, for example
        // 100 becomes 150. This does not clear a stop code set above.
        if (m_block >= 0.0f && m_S - N > static_cast<double>(m_block))
            m_limit += 50;
        else
            code = IterationLimit;
    }
    if (aborted)
        code = Aborted;
    return code;
}

// Residuals below the threshold pass unchanged. From there on mode 2 is the Huber loss, with h * h
// = 2 t f - t * t and w = dh/df = t / h: t = 2 and f = 4 give h = 3.464 and w = 0.577. Other modes
// drop the point by zeroing both.
void OptimEngine::RobustReweight(const CMatrix& residuals, CMatrix& reweighted, CMatrix& weights,
                                 float threshold, int mode)
{
    const int n = residuals.cols;
    reweighted.Resize(2, n);
    weights.Resize(2, n);
    for (int k = 0; k < n; ++k)
    {
        const float a = static_cast<float>(residuals.Get(0, k));
        const float b = static_cast<float>(residuals.Get(1, k));
        const float f = std::sqrt(a * a + b * b);
        float h, w;
        if (f < threshold)
        {
            w = 1.0f;
            h = f;
        }
        else if (mode == 2)
        {
            h = std::sqrt(2.0f * threshold * f - threshold * threshold);
            w = threshold / h;
        }
        else
        {
            h = 0.0f;
            w = 0.0f;
        }
        const float ra = f != 0.0f ? a * h / f : 0.0f;
        const float rb = f != 0.0f ? b * h / f : 0.0f;
        MatrixElementAt(reweighted, 0, k) = ra;
        MatrixElementAt(reweighted, 1, k) = rb;
        MatrixElementAt(weights, 0, k) = w;
        MatrixElementAt(weights, 1, k) = w;
    }
}

namespace OptimAnalyticDetail
{
// One ordered pair of pictures with matches. Positions p and q address the unknowns and the held
// flags; i and j address cameras and match tables.
struct Link
{
    int p, q;   // positions in the combined list
    int i, j;   // pictures
    int count;
};

// One column of the robust reweighting (same arithmetic as RobustReweight).
inline void Reweight(double ea, double eb, float t, int mode, double& ra, double& rb, double& w)
{
    // Narrowed to float before the arithmetic so the values agree with RobustReweight; double
    // would round differently and could put a point on the other side of t.
    const float a = static_cast<float>(ea);
    const float b = static_cast<float>(eb);
    const float f = std::sqrt(a * a + b * b);
    float h, wf;
    if (f < t)
    {
        wf = 1.0f;
        h = f;
    }
    else if (mode == 2)
    {
        h = std::sqrt(2.0f * t * f - t * t);
        wf = t / h;
    }
    else
    {
        h = 0.0f;
        wf = 0.0f;
    }
    ra = f != 0.0f ? static_cast<double>(a * h / f) : 0.0;
    rb = f != 0.0f ? static_cast<double>(b * h / f) : 0.0;
    w = wf;
}

// y = M x for a row-major 3x3.
inline void Mul3(const double* M, const double* x, double* y)
{
    y[0] = M[0] * x[0] + M[1] * x[1] + M[2] * x[2];
    y[1] = M[3] * x[0] + M[4] * x[1] + M[5] * x[2];
    y[2] = M[6] * x[0] + M[7] * x[1] + M[8] * x[2];
}

inline void RowMajor(const CMatrix& m, double* out)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[r * 3 + c] = m.Get(r, c);
}

// Sum of squared residuals of the prediction of picture j's points from picture i's:
// U plain, V of the reweighted residuals (when robust, threshold t).
void LinkError(const CMatch2D& m, const double* Ri, double Fi, double cxi, double cyi, const double* Rj,
               double Fj, double cxj, double cyj, bool singleFocals, bool robust, float t, int mode,
               double& U, double& V)
{
    double invFi = 1.0 / Fi;
    if (singleFocals)
    {
        const float fi = static_cast<float>(Fi);
        invFi = static_cast<double>(1.0f / fi);
        Fj = static_cast<double>(static_cast<float>(Fj));
    }
    // M = Kj Rj Ri^T Ki^-1.
    double RjRit[9];
    // Entry (r, c) is row r of Rj times row c of Ri, since Ri is used transposed.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            RjRit[r * 3 + c] = Rj[r * 3 + 0] * Ri[c * 3 + 0] + Rj[r * 3 + 1] * Ri[c * 3 + 1]
                               + Rj[r * 3 + 2] * Ri[c * 3 + 2];
    const int n = m.points1.cols;
    for (int k = 0; k < n; ++k)
    {
        // Row 0 of the points goes with cy and row 1 with cx; e0 and e1 below keep the same
        // pairing.
        const double h[3] = {(m.points1.Get(0, k) - cyi) * invFi, (m.points1.Get(1, k) - cxi) * invFi, 1.0};
        double g[3];
        Mul3(RjRit, h, g);
        const double e0 = m.points2.Get(0, k) - (Fj * g[0] / g[2] + cyj);
        const double e1 = m.points2.Get(1, k) - (Fj * g[1] / g[2] + cxj);
        const double sq = e0 * e0 + e1 * e1;
        // U and V accumulate across links, so the caller has to zero them before the first.
        U += sq;
        if (robust)
        {
            double r0, r1, w;
            Reweight(e0, e1, t, mode, r0, r1, w);
            V += r0 * r0 + r1 * r1;
        }
        else
            V += sq;
    }
}

// Normal-equation terms of one link: 8x8 block (row-major) and 8 right-hand entries,
// over the unknowns (rx, ry, rz, F) of picture i then of picture j. Returns the
// (reweighted) squared error.
double LinkTerms(const CMatch2D& m, const CCamera& ci, const CCamera& cj, bool rotHeldI, bool focHeldI,
                 bool rotHeldJ, bool focHeldJ, int robustMode, float t, double* A8, double* g8)
{
    double Ri[9], Rj[9];
    RowMajor(ci.R, Ri);
    RowMajor(cj.R, Rj);
    const double Fi = ci.F, Fj = cj.F;
    const int n = m.points1.cols;
    double E = 0.0;
    // Both outputs are cleared here, so the caller can reuse its buffers from link to link.
    for (int a = 0; a < 64; ++a)
        A8[a] = 0.0;
    for (int a = 0; a < 8; ++a)
        g8[a] = 0.0;
    for (int k = 0; k < n; ++k)
    {
        const double h0 = m.points1.Get(0, k) - ci.cy;
        const double h1 = m.points1.Get(1, k) - ci.cx;
        const double hk[3] = {h0 / Fi, h1 / Fi, 1.0};
        // W = Ri^T Ki^-1 h (world direction), V = Rj W, g = Kj V.
        const double W[3] = {Ri[0] * hk[0] + Ri[3] * hk[1] + Ri[6] * hk[2],
                             Ri[1] * hk[0] + Ri[4] * hk[1] + Ri[7] * hk[2],
                             Ri[2] * hk[0] + Ri[5] * hk[1] + Ri[8] * hk[2]};
        double V[3];
        Mul3(Rj, W, V);
        const double g[3] = {Fj * V[0], Fj * V[1], V[2]};
        double e0 = m.points2.Get(0, k) - (g[0] / g[2] + cj.cy);
        double e1 = m.points2.Get(1, k) - (g[1] / g[2] + cj.cx);
        double w = 1.0;
        // In mode 2 the rescaled residual has length h and the derivatives get the factor w = t /
        // h, so their product has length t whatever the error, which bounds an outlier's pull. A
        // point dropped in another mode has w = 0 and adds nothing to the sums.
        if (robustMode != 0)
        {
            double r0, r1;
            Reweight(e0, e1, t, robustMode, r0, r1, w);
            e0 = r0;
            e1 = r1;
        }
        E += e0 * e0 + e1 * e1;

        // Derivatives of g (3-vectors), then projected onto the image plane.
        double D[8][3];
        // The increment multiplies R from the right, R * (I + Ga), which is how both kernels apply
        // the solved step; the two must stay in agreement. For axis 0 and W = (0, 0, 1) the cross
        // product is (0, -1, 0).
        for (int ax = 0; ax < 3; ++ax)
        {
            // Ga W = unit axis a cross W.
            double GW[3] = {0.0, 0.0, 0.0};
            if (ax == 0)
            {
                GW[1] = -W[2];
                GW[2] = W[1];
            }
            else if (ax == 1)
            {
                GW[0] = W[2];
                GW[2] = -W[0];
            }
            else
            {
                GW[0] = -W[1];
                GW[1] = W[0];
            }
            double RG[3];
            Mul3(Rj, GW, RG);
            // Picture j: Kj Rj Ga W; picture i: Kj Rj Ga^T W = the negative.
            D[4 + ax][0] = Fj * RG[0];
            D[4 + ax][1] = Fj * RG[1];
            D[4 + ax][2] = RG[2];
            D[ax][0] = -D[4 + ax][0];
            D[ax][1] = -D[4 + ax][1];
            D[ax][2] = -D[4 + ax][2];
        }
        {
            // Derivative by Fi: h0 / Fi changes by -h0 / Fi^2, and the constant third component
            // gives 0. The change is then carried through both rotations.
            const double dh[3] = {-h0 / (Fi * Fi), -h1 / (Fi * Fi), 0.0};
            const double dW[3] = {Ri[0] * dh[0] + Ri[3] * dh[1], Ri[1] * dh[0] + Ri[4] * dh[1],
                                  Ri[2] * dh[0] + Ri[5] * dh[1]};
            double dV[3];
            Mul3(Rj, dW, dV);
            D[3][0] = Fj * dV[0];
            D[3][1] = Fj * dV[1];
            D[3][2] = dV[2];
            D[7][0] = V[0];
            D[7][1] = V[1];
            D[7][2] = 0.0;
        }
        // A held unknown gets a zero derivative but keeps its row and column. The damping on the
        // diagonal keeps the system solvable, and the solved step for it is 0.
        if (rotHeldI)
            for (int ax = 0; ax < 3; ++ax)
                D[ax][0] = D[ax][1] = D[ax][2] = 0.0;
        if (focHeldI)
            D[3][0] = D[3][1] = D[3][2] = 0.0;
        if (rotHeldJ)
            for (int ax = 4; ax < 7; ++ax)
                D[ax][0] = D[ax][1] = D[ax][2] = 0.0;
        if (focHeldJ)
            D[7][0] = D[7][1] = D[7][2] = 0.0;

        double J0[8], J1[8];
        const double g2 = g[2], g22 = g[2] * g[2];
        for (int u = 0; u < 8; ++u)
        {
            // Quotient rule for g[0] / g[2]. With g[0] = 2, g[2] = 4 and D = (1, 0, 1) the first
            // entry is 1/4 - 2/16 = 0.125, times w.
            J0[u] = (D[u][0] / g2 - g[0] * D[u][2] / g22) * w;
            J1[u] = (D[u][1] / g2 - g[1] * D[u][2] / g22) * w;
        }
        for (int u = 0; u < 8; ++u)
        {
            for (int v = u; v < 8; ++v)
                A8[u * 8 + v] += J0[u] * J0[v] + J1[u] * J1[v];
            // e is measured minus predicted and J differentiates the prediction, so the solution
            // is added to the parameters without a sign change.
            g8[u] += J0[u] * e0 + J1[u] * e1;
        }
    }
    // The block is symmetric: the lower triangle mirrors the upper one.
    for (int u = 1; u < 8; ++u)
        for (int v = 0; v < u; ++v)
            A8[u * 8 + v] = A8[v * 8 + u];
    return E;
}

// What both kernels derive once from the picture lists. Position k in list owns the unknowns 4k to
// 4k + 3, three rotation components then the focal. C is the divisor of the RMS values.
struct Setup
{
    std::vector<int> list;       // fixed then free
    std::vector<char> rotHeld;
    std::vector<char> focHeld;
    std::vector<Link> links;
    long long C = 0;
    double E0 = 0.0;
};

Setup Prepare(const std::vector<int>& freeImages, const std::vector<int>& fixedImages, bool fixedFocalHeld,
              const std::vector<std::vector<int>>& counts, const std::vector<std::vector<CMatch2D>>& matches,
              const std::vector<CCamera>& cameras)
{
    Setup s;
    s.list = fixedImages;
    s.list.insert(s.list.end(), freeImages.begin(), freeImages.end());
    s.rotHeld.assign(fixedImages.size(), 1);
    s.rotHeld.resize(s.list.size(), 0);
    // Fixed pictures hold their focal in the dense kernel; the sparse kernel passes false and
    // keeps refining it.
    s.focHeld.assign(fixedImages.size(), fixedFocalHeld ? 1 : 0);
    s.focHeld.resize(s.list.size(), 0);
    const int n = static_cast<int>(s.list.size());
    // Ordered pairs are visited, so (i, j) and (j, i) become two links when both have matches.
    // Matches with a picture outside the two lists play no part.
    for (int p = 0; p < n; ++p)
        for (int q = 0; q < n; ++q)
        {
            const int i = s.list[size_t(p)], j = s.list[size_t(q)];
            const int c = counts[size_t(i)][size_t(j)];
            if (c <= 0)
                continue;
            const CMatch2D& m = matches[size_t(i)][size_t(j)];
            double Ri[9], Rj[9];
            RowMajor(cameras[size_t(i)].R, Ri);
            RowMajor(cameras[size_t(j)].R, Rj);
            const CCamera& ci = cameras[size_t(i)];
            const CCamera& cj = cameras[size_t(j)];
            double U = 0.0, V = 0.0;
            LinkError(m, Ri, ci.F, ci.cx, ci.cy, Rj, cj.F, cj.cx, cj.cy, false, false, 0.0f, 0, U, V);
            s.E0 += U;
            // C adds up the count table while the error sums run over points1.cols, so the two
            // must agree for a true mean per match.
            s.C += c;
            s.links.push_back({p, q, i, j, c});
        }
    return s;
}

// Trial error over the links with trial rotations / focals per position.
void TrialError(const Setup& s, const std::vector<std::vector<CMatch2D>>& matches,
                const std::vector<CCamera>& cameras, const std::vector<CMatrix>& R, const std::vector<double>& F,
                int robustMode, bool robustSum, float t, double& U, double& V)
{
    U = V = 0.0;
    for (const Link& l : s.links)
    {
        double Ri[9], Rj[9];
        RowMajor(R[size_t(l.p)], Ri);
        RowMajor(R[size_t(l.q)], Rj);
        const CCamera& ci = cameras[size_t(l.i)];
        const CCamera& cj = cameras[size_t(l.j)];
        LinkError(matches[size_t(l.i)][size_t(l.j)], Ri, F[size_t(l.p)], ci.cx, ci.cy, Rj, F[size_t(l.q)],
                  cj.cx, cj.cy, true, robustSum, t, robustMode, U, V);
    }
}

// Normal equations of the sparse kernel over the link list; returns the error sum.
double Assemble(const Setup& s, const std::vector<std::vector<CMatch2D>>& matches,
                const std::vector<CCamera>& cameras, int robustMode, float t, bool gridMode, CSparseMatrix& A,
                CMatrix& g)
{
    // Adds to A and g, which must therefore arrive zeroed. Derivatives are taken at the cameras'
    // current values, not at trial ones.
    double E = 0.0;
    double A8[64], g8[8];
    for (const Link& l : s.links)
    {
        E += LinkTerms(matches[size_t(l.i)][size_t(l.j)], cameras[size_t(l.i)], cameras[size_t(l.j)],
                       s.rotHeld[size_t(l.p)] != 0, s.focHeld[size_t(l.p)] != 0, s.rotHeld[size_t(l.q)] != 0,
                       s.focHeld[size_t(l.q)] != 0, robustMode, t, A8, g8);
        const int base[2] = {4 * l.p, 4 * l.q};
        for (int u = 0; u < 8; ++u)
        {
            // u / 4 picks the picture and u % 4 the unknown in it: with p = 0 and q = 2, u = 5
            // lands in row 8 + 1 = 9.
            const int iu = base[u / 4] + u % 4;
            for (int v = 0; v < 8; ++v)
                A.Element(iu, base[v / 4] + v % 4) += A8[u * 8 + v];
            g.data[iu] += g8[u];
        }
        // Stiffens the rotations of both pictures once per link, so a picture in three links gets
        // 12000000 on each rotation diagonal. The right-hand side is untouched, so a zero gradient
        // still gives a zero step.
        if (gridMode)
            for (int b = 0; b < 2; ++b)
                for (int ax = 0; ax < 3; ++ax)
                    A.Element(base[b] + ax, base[b] + ax) += 4000000.0;
    }
    return E;
}

bool FiniteRotation(const CMatrix& R)
{
    return R.IsFinite();
}
} // namespace OptimAnalyticDetail

double OptimEngine::AnalyticNormalEquations(const std::vector<int>& freeImages, const std::vector<int>& fixedImages,
                                            int robustMode, float threshold, CSparseMatrix& A, CMatrix& g)
{
    using namespace OptimAnalyticDetail;
    // Fixed focals stay free here, as in the sparse kernel. The system comes out without the
    // schedule's damping, the threshold is taken as an absolute value and the cameras are not
    // changed.
    const Setup s = Prepare(freeImages, fixedImages, false, pairCounts, pairMatches, cameras);
    const int N4 = 4 * static_cast<int>(s.list.size());
    A.Clear();
    A.Init(N4, N4);
    g.Resize(N4, 1);
    return Assemble(s, pairMatches, cameras, robustMode, threshold, gridMode, A, g);
}

// Each outer iteration linearises at the accepted cameras, then tries steps with changing damping
// until one lowers the error or the trials run out. Cameras change in place on acceptance, so an
// aborted run keeps its last accepted state. Returns -1 without pictures or matches.
float OptimEngine::LM_Analytic_Sparse(std::vector<int> freeImages, std::vector<int> fixedImages, int robustMode,
                                      float robustThreshold, int relativeThreshold, bool fast,
                                      bool reportProgress)
{
    using namespace OptimAnalyticDetail;
    const QString timer = QStringLiteral("OptimizePanorama::LM_Analytic_Sparse");
    LmSchedule schedule(fast ? 10 : 100, fast ? 0.1f : 0.001f, fast ? 0.01f : 0.0001f, fast ? 0.1f : 0.02f);
    Setup s = Prepare(freeImages, fixedImages, false, pairCounts, pairMatches, cameras);
    const int n = static_cast<int>(s.list.size());
    // Leaves before the profiler starts, which keeps Start and Stop paired, and before C is used
    // as a divisor.
    if (n == 0 || s.C == 0)
        return -1.0f;
    Profiler::Start(timer);
    const double C = static_cast<double>(s.C);
    const double rms0 = std::sqrt(s.E0 / C);
    double result = rms0;
    // In relative mode the threshold is a multiple of the RMS: 1.5 with a starting RMS of 4 gives
    // t = 6.
    float t = relativeThreshold == 1 ? static_cast<float>(robustThreshold * rms0) : robustThreshold;
    LogLine(QStringLiteral("      LM_Analytic_Sparse : vMatches %1 - totalNMatches %2 | Huber %3, dst %4 |\n")
                .arg(s.links.size())
                .arg(s.C)
                .arg(robustMode == 2 ? 1 : 0)
                .arg(static_cast<double>(robustThreshold)));

    const int N4 = 4 * n;
    // If no trial runs in the first iteration, this huge value makes the gain negative and
    // EndIteration stops the loop.
    double lastN = 1e12;
    double firstI = 0.0;
    int iteration = 0;
    int code = LmSchedule::None;
    std::vector<CMatrix> trialR(static_cast<size_t>(n));
    std::vector<double> trialF(static_cast<size_t>(n));
    while (code < 0)
    {
        ++iteration;
        CSparseMatrix A(N4, N4);
        CMatrix g(N4, 1);
        const double E = Assemble(s, pairMatches, cameras, robustMode, t, gridMode, A, g);
        const double I = std::sqrt(E / C);
        if (iteration == 1)
            firstI = I;
        for (int k = 0; k < n; ++k)
        {
            trialR[size_t(k)] = cameras[size_t(s.list[size_t(k)])].R;
            trialF[size_t(k)] = cameras[size_t(s.list[size_t(k)])].F;
        }
        int trials = 0;
        bool accepted = false;
        bool solveFailed = false;
        double Kprev = 0.0;
        double lastP = -1.0;
        CMatrix d;
        while (trials < LmSchedule::MaxTrials && !accepted && !std::isnan(I))
        {
            if (Aborted())
                break;
            const double K = schedule.Damping();
            // A is built once per iteration, so the old damping is swapped for the new by adding
            // the difference: going from 1 to 5 adds 4. Adding K itself would pile up damping.
            for (int r = 0; r < N4; ++r)
                A.Element(r, r) += K - Kprev;
            Kprev = K;
            // The diagonal has changed, so the compressed rows need a refresh before each solve.
            A.BuildCompressed();
            const CSparseMatrix::SolveStatus status = SolveNormalEquationsKeepSeed(A, g, d);
            if (status != CSparseMatrix::SolveStatus::Success)
            {
                lastSolveStatus = status;
                solveFailed = true;
                break;
            }
            if (d.IsFinite())
            {
                for (int k = 0; k < n; ++k)
                {
                    const CCamera& cam = cameras[size_t(s.list[size_t(k)])];
                    if (!s.rotHeld[size_t(k)])
                    {
                        CMatrix r = cam.R * CMatrix::RotationFromComponents(d.data[4 * k], d.data[4 * k + 1],
                                                                            d.data[4 * k + 2]);
                        if (FiniteRotation(r))
                            trialR[size_t(k)] = r;
                    }
                    // Steps start from the accepted focal, not from the previous trial. The floor
                    // of 100 keeps the focal positive: 120 with a step of -50 becomes 100.
                    if (!s.focHeld[size_t(k)])
                        trialF[size_t(k)] = std::max(100.0, cam.F + d.data[4 * k + 3]);
                }
            }
            double U, V;
            TrialError(s, pairMatches, cameras, trialR, trialF, robustMode, robustMode == 2, t, U, V);
            const double Nt = std::sqrt(V / C);
            lastP = std::sqrt(U / C);
            lastN = Nt;
            ++trials;
            // Strict, so an equal error or a NaN is rejected and raises the damping.
            accepted = Nt < I;
            schedule.Judge(accepted);
            if (accepted)
            {
                for (int k = 0; k < n; ++k)
                {
                    CCamera& cam = cameras[size_t(s.list[size_t(k)])];
                    cam.R = trialR[size_t(k)];
                    cam.F = trialF[size_t(k)];
                }
                result = Nt;
            }
        }
        if (relativeThreshold == 1 && lastP >= 0.0)
            t = static_cast<float>(robustThreshold * lastP);
        LogLine(QStringLiteral("      iteration %1 (LM %2) : Init %3 => %4\n").arg(iteration).arg(trials).arg(I).arg(lastN));
        if (reportProgress)
            StepProgress();
        code = schedule.EndIteration(iteration, I, lastN, Aborted());
        // A failed solve outranks the other codes, an abort included, and ends the run.
        if (solveFailed)
            code = LmSchedule::SolveFailed;
    }
    // The loop reads just R, F, cx and cy, so one Update at the end is enough for it. Fixed
    // pictures are included since their focal may have moved.
    for (int k = 0; k < n; ++k)
        cameras[size_t(s.list[size_t(k)])].Update(0);
    LogLine(QStringLiteral("      LM_Analytic_Sparse : Init_RMS %1 - Final_RMS %2 - iterations %3 - stop %4\n")
                .arg(firstI)
                .arg(result)
                .arg(iteration)
                .arg(code));
    Profiler::Stop(timer);
    return static_cast<float>(result);
}

// Dense counterpart of the sparse kernel with the same two loops. Fixed pictures keep their focal
// as well, and the first picture in the list keeps rotation and focal even when it is free.
float OptimEngine::DenseBundleAdjustLM(std::vector<int> freeImages, std::vector<int> fixedImages, int robustMode,
                                       float robustThreshold, int relativeThreshold, bool fast,
                                       bool reportProgress)
{
    using namespace OptimAnalyticDetail;
    const QString timer = QStringLiteral("OptimizePanorama::LM_Analytic_Dense");
    LmSchedule schedule(fast ? 5 : 100, fast ? 0.1f : 0.001f, fast ? 0.01f : 0.0001f, -1.0f);
    Setup s = Prepare(freeImages, fixedImages, true, pairCounts, pairMatches, cameras);
    const int n = static_cast<int>(s.list.size());
    if (n == 0 || s.C == 0)
        return -1.0f;
    Profiler::Start(timer);
    const double C = static_cast<double>(s.C);
    const double rms0 = std::sqrt(s.E0 / C);
    double result = rms0;
    float t = relativeThreshold == 1 ? static_cast<float>(robustThreshold * rms0) : robustThreshold;
    const int N4 = 4 * n;
    // Pair errors depend on Rj Ri^T, so turning every camera by one common rotation leaves them
    // unchanged. Dropping the three rotation unknowns of position 0 removes that freedom.
    const int M = N4 - 3;
    double lastN = 1e12;
    double firstI = 0.0;
    int iteration = 0;
    int code = LmSchedule::None;
    std::vector<CMatrix> trialR(static_cast<size_t>(n));
    std::vector<double> trialF(static_cast<size_t>(n));
    while (code < 0)
    {
        ++iteration;
        CMatrix A(N4, N4);
        CMatrix g(N4, 1);
        double E = 0.0;
        double A8[64], g8[8];
        for (const Link& l : s.links)
        {
            const bool hp = s.rotHeld[size_t(l.p)] != 0, hq = s.rotHeld[size_t(l.q)] != 0;
            // One flag serves rotation and focal: Prepare was given true, so focHeld equals
            // rotHeld in this kernel.
            E += LinkTerms(pairMatches[size_t(l.i)][size_t(l.j)], cameras[size_t(l.i)], cameras[size_t(l.j)], hp,
                           hp, hq, hq, robustMode, t, A8, g8);
            const int base[2] = {4 * l.p, 4 * l.q};
            for (int u = 0; u < 8; ++u)
            {
                const int iu = base[u / 4] + u % 4;
                for (int v = 0; v < 8; ++v)
                    MatrixElementAt(A, iu, base[v / 4] + v % 4) += A8[u * 8 + v];
                g.data[iu] += g8[u];
            }
        }
        const double I = std::sqrt(E / C);
        if (iteration == 1)
            firstI = I;
        // Both bounds are inclusive. Two pictures give N4 = 8, and rows 3 to 7 remain, M = 5;
        // index 0 is then the focal of position 0.
        CMatrix L = M > 0 ? A.SubMatrix(3, N4 - 1, 3, N4 - 1) : CMatrix();
        CMatrix h = M > 0 ? g.SubMatrix(3, N4 - 1, 0, 0) : CMatrix();
        for (int k = 0; k < n; ++k)
        {
            trialR[size_t(k)] = cameras[size_t(s.list[size_t(k)])].R;
            trialF[size_t(k)] = cameras[size_t(s.list[size_t(k)])].F;
        }
        int trials = 0;
        bool accepted = false;
        double lastP = -1.0;
        while (trials < LmSchedule::MaxTrials && !accepted && !Aborted() && !std::isnan(I))
        {
            ++trials;
            // Solving on copies leaves L undamped, so the full damping is added on every trial,
            // unlike the differences used in the sparse kernel.
            CMatrix P = L;
            CMatrix rhs = h;
            for (int r = 0; r < M; ++r)
                MatrixElementAt(P, r, r) += schedule.Damping();
            const CMatrix d = M > 0 ? CMatrix::Solve(P, rhs) : CMatrix();
            if (d.IsFinite())
            {
                // Shifts the solution back by three so that unknown 4k + c can be read directly;
                // the dropped entries stay 0.
                std::vector<double> full(size_t(N4), 0.0);
                for (int r = 0; r < M; ++r)
                    full[size_t(r + 3)] = d.data[r];
                for (int k = 0; k < n; ++k)
                {
                    if (s.rotHeld[size_t(k)])
                        continue;
                    const CCamera& cam = cameras[size_t(s.list[size_t(k)])];
                    CMatrix r = cam.R * CMatrix::RotationFromComponents(full[size_t(4 * k)], full[size_t(4 * k + 1)],
                                                                        full[size_t(4 * k + 2)]);
                    if (FiniteRotation(r))
                        trialR[size_t(k)] = r;
                    // Position 0 keeps its focal; the others move from the accepted value with the
                    // same floor of 100.
                    if (k > 0)
                        trialF[size_t(k)] = std::max(100.0, cam.F + full[size_t(4 * k + 3)]);
                }
            }
            double U, V;
            TrialError(s, pairMatches, cameras, trialR, trialF, robustMode, robustMode != 0, t, U, V);
            const double Nt = std::sqrt(V / C);
            lastP = std::sqrt(U / C);
            lastN = Nt;
            accepted = Nt < I;
            schedule.Judge(accepted);
            if (accepted)
            {
                for (int k = 0; k < n; ++k)
                {
                    CCamera& cam = cameras[size_t(s.list[size_t(k)])];
                    cam.R = trialR[size_t(k)];
                    cam.F = trialF[size_t(k)];
                }
                result = Nt;
            }
        }
        if (reportProgress)
            StepProgress();
        code = schedule.EndIteration(iteration, I, lastN, Aborted());
        // Comes after EndIteration, which does not read t; the new threshold takes effect in the
        // next assembly.
        if (relativeThreshold == 1 && lastP >= 0.0)
            t = static_cast<float>(robustThreshold * lastP);
    }
    for (int k = 0; k < n; ++k)
        cameras[size_t(s.list[size_t(k)])].Update(0);
    LogLine(QStringLiteral("      DenseBundleAdjustLM : Init_RMS %1 - Final_RMS %2 - iterations %3 - stop %4\n")
                .arg(firstI)
                .arg(result)
                .arg(iteration)
                .arg(code));
    Profiler::Stop(timer);
    // Still the starting RMS when no trial was accepted.
    return static_cast<float>(result);
}
