// Placement of a rig whose pictures form rows and columns (with brackets at every
// position): small fits of neighbouring positions give one focal, one yaw step and
// one pitch step, and every picture is put on that grid.

#include "kernel/optim/OptimizePanorama.h"

#include <QtCore/QLocale>
#include <QtCore/QRandomGenerator>

#include <algorithm>
#include <cmath>

namespace OptimMatrixPlacementDetail
{
// Double precision, used below to turn degrees into radians and to divide a full turn by the
// column count.
constexpr double Pi = 3.14159265358979323846;

// FloatingPointShortest writes the fewest digits that still read back as the same double, so a
// logged value can be reused exactly; a positive width pads the text on the left.
QString Shortest(double v, int width = 0)
{
    return QStringLiteral("%1").arg(v, width, 'g', QLocale::FloatingPointShortest);
}

// Mean and standard deviation of one set of fit results; both stay 0 when the set is empty.
struct Spread
{
    double mean = 0.0;
    double sigma = 0.0;
};

Spread MeanAndSigma(const std::vector<double>& v)
{
    Spread s;
    OptimizePanorama::MeanAndSpread(v, s.mean, s.sigma);
    return s;
}

// Replaces only the rotation. The focal and the other lens values stay as the camera has them.
void ResetRotation(CCamera& c)
{
    c.R.Resize(3, 3);
    c.R.SetIdentity();
}
} // namespace OptimMatrixPlacementDetail

// Divides by the count, not by count - 1: for 1 and 3 the mean is 2 and the spread is sqrt(5 - 4)
// = 1. An empty list gives 0 for both, which avoids a division by zero.
void OptimizePanorama::MeanAndSpread(const std::vector<double>& values, double& mean, double& spread)
{
    mean = spread = 0.0;
    if (values.empty())
        return;
    double sum = 0.0, sq = 0.0;
    for (double x : values)
    {
        sum += x;
        sq += x * x;
    }
    const double count = static_cast<double>(values.size());
    mean = sum / count;
    // Equal values can round to a variance slightly below zero.
    spread = std::sqrt(std::max(0.0, sq / count - mean * mean));
}

// Samples neighbouring positions at random in three rounds (focal, pitch step, yaw step), rejects
// outliers from each, then writes a regular grid of rotations into the cameras. The links between
// grid neighbours are handled last, once every grid camera has its rotation and focal. The
// returned list is `all`, unchanged.
std::vector<int> OptimizePanorama::MatrixLocalOptimize(bool analyticRig, std::vector<int> movable,
                                                       std::vector<int> all, int layout, int rows, int brackets,
                                                       bool fullCircle, QList<MatLGLink> links, double maxErr)
{
    using namespace OptimMatrixPlacementDetail;
    if (!analyticRig || rows < 1 || brackets < 1)
        return all;
    const int D = static_cast<int>(all.size());
    if (D == 0 || pairCounts.empty())
        return all;
    // Layouts 1 and 2 number the positions along the rows; any other value numbers them down the
    // columns.
    const bool byRows = layout == 1 || layout == 2;
    // Integer division: the count should be rows * brackets * cols. 24 pictures in 2 rows with 3
    // brackets give 4 columns and 8 positions.
    const int cols = D / (rows * brackets);
    const int P = D / brackets;
    // Fits per round: twice the rows, but at least 20 and no more than the pictures. 3 rows and 60
    // pictures give 20, 15 rows give 30, and 12 pictures in all give 12.
    const int K = std::min(std::max(2 * rows, 20), D);
    // Brackets vary fastest. With 3 brackets, 2 rows and 4 columns, bracket 1 at row 1, column 2
    // is picture 1 + 3 * (2 + 4) = 19 by rows, or 1 + 3 * (1 + 4) = 16 by columns.
    const auto pictureAt = [&](int b, int r, int c) {
        return byRows ? b + brackets * (c + r * cols) : b + brackets * (r + rows * c);
    };

    // The fixed seed makes every run draw the same sequence, so the same input samples the same
    // pairs.
    QRandomGenerator random(1);
    const auto draw = [&random](size_t count) { return size_t(random.bounded(0x7fffffff)) % count; };
    Log(QStringLiteral("    Structure : %1 row x %2 col, %3 bracket, 360:%4\n")
            .arg(rows)
            .arg(cols)
            .arg(brackets)
            .arg(fullCircle ? 1 : 0));

    // Pairs the first bracket of each position with the first bracket of its neighbour. By rows,
    // with 3 brackets and 4 columns, picture 0 meets 12 vertically and 3 horizontally.
    const auto pairList = [&](bool vertical) {
        std::vector<std::pair<int, int>> out;
        for (int i = 0; i < P; ++i)
        {
            const int a = brackets * i;
            int b;
            if (vertical)
                b = byRows ? a + brackets * cols : a + brackets;
            else
                b = byRows ? a + brackets : a + brackets * rows;
            // Wraps past the last picture so that the index stays inside the tables; the test
            // below then drops pairs whose count is zero.
            b %= D;
            if (pairCounts[size_t(a)][size_t(b)] != 0)
                out.emplace_back(a, b);
        }
        return out;
    };
    const auto fitLine = [&](int a, int b, double rms) {
        Log(QStringLiteral("    (%1, %2) LO rms=%3\n").arg(a).arg(b).arg(Shortest(rms, 8)));
    };

    std::vector<double> focals, pitches, yaws;
    const std::vector<std::pair<int, int>> vertical = pairList(true);
    // Three rounds of K fits are the upper limit. Only accepted fits report a step, so the stage
    // can end before reaching it.
    Q_EMIT ProgressNextStage(1, 3 * K, tr("Matrix Local optimizing"));

    // Focal from pairs fitted freely from the same start.
    if (!vertical.empty())
        for (int t = 0; t < K; ++t)
        {
            // Draws with replacement: one pair can be fitted several times in a round.
            const auto [a, b] = vertical[draw(vertical.size())];
            ResetRotation(cameras[size_t(a)]);
            ResetRotation(cameras[size_t(b)]);
            const double rms = static_cast<double>(LM_Analytic_Sparse({a, b}, {}, 0, 3.0f, 1, true, false));
            fitLine(a, b, rms);
            DumpCameras({a, b}, 0);
            // A negative rms is rejected as well as one at or above maxErr, so a failed fit cannot
            // pull the mean focal.
            if (rms >= 0.0 && rms < maxErr)
            {
                focals.push_back(cameras[size_t(a)].F);
                Q_EMIT ProgressStep();
            }
        }
    // Averages again over the values within one sigma of the mean. For 1000, 1010, 1020 and 1400
    // the mean is 1107.5 and sigma about 169, so 1400 drops out and the focal becomes 1010.
    const Spread fs = MeanAndSigma(focals);
    double focal = 0.0;
    int inside = 0;
    for (double f : focals)
        if (f > fs.mean - fs.sigma && f < fs.mean + fs.sigma)
        {
            focal += f;
            ++inside;
        }
    // 10000 stands in when no value lies inside the band, which includes the case of no accepted
    // fit.
    focal = inside > 0 ? focal / inside : 10000.0;
    // Set before the step fits below, so that they start from one common focal.
    for (int p : all)
        cameras[size_t(p)].F = focal;

    // Pitch step from the vertical pairs, one picture against the other.
    const auto stepFits = [&](const std::vector<std::pair<int, int>>& list, bool yawAngle, std::vector<double>& out) {
        for (int t = 0; t < K; ++t)
        {
            const auto [a, b] = list[draw(list.size())];
            ResetRotation(cameras[size_t(a)]);
            ResetRotation(cameras[size_t(b)]);
            // Only b is free while a stays fixed at the identity, so the angles read from b's
            // rotation are the step from a to b.
            const double rms = static_cast<double>(LM_Analytic_Sparse({b}, {a}, 0, 3.0f, 1, true, false));
            fitLine(a, b, rms);
            DumpCameras({b}, 0);
            if (rms < 0.0)
                continue;
            double yaw, pitch, roll;
            CMatrix::ToAngles(cameras[size_t(b)].R, yaw, pitch, roll);
            if (rms < maxErr)
            {
                out.push_back(yawAngle ? yaw : pitch);
                Q_EMIT ProgressStep();
            }
        }
    };
    if (!vertical.empty())
        stepFits(vertical, false, pitches);
    Spread ps = MeanAndSigma(pitches);
    double pitchStep = 0.0;
    if (!pitches.empty())
    {
        double sum = 0.0;
        int in = 0;
        for (double v : pitches)
            if (v > ps.mean - ps.sigma && v < ps.mean + ps.sigma)
            {
                sum += v;
                ++in;
            }
        // The band is strict, so identical pitches (sigma 0) can leave nothing inside; the plain
        // mean then stands in.
        pitchStep = in > 0 ? sum / in : ps.mean;
    }

    const std::vector<std::pair<int, int>> horizontal = pairList(false);
    if (!horizontal.empty())
        stepFits(horizontal, true, yaws);
    else if (!vertical.empty())
        yaws = pitches;
    else
    {
        // With no neighbour pair in either direction, 160 degrees are shared out along the longer
        // side: 2 rows by 8 columns give 20 degrees, about 0.349 rad.
        const double step = rows > cols ? static_cast<double>(160.0f / static_cast<float>(rows))
                                        : 160.0 / static_cast<double>(cols);
        yaws = {step * Pi / 180.0};
        ps.mean = yaws[0];
    }
    const Spread ys = MeanAndSigma(yaws);
    double yawEstimate = 0.0, maxYaw = 0.0;
    int yawInside = 0;
    if (!yaws.empty())
    {
        double sum = 0.0;
        // The bounds are inclusive here, so a single yaw, whose sigma is 0, still counts as
        // inside.
        for (double v : yaws)
            if (v >= ys.mean - ys.sigma && v <= ys.mean + ys.sigma)
            {
                sum += v;
                ++yawInside;
                // Compares magnitudes but keeps the sign, so a rig that turns the negative way
                // keeps a negative step.
                if (std::abs(v) > std::abs(maxYaw))
                    maxYaw = v;
            }
        yawEstimate = yawInside > 0 ? sum / yawInside : ys.mean;
    }

    Log(QStringLiteral("    focal    = %1,  ( m=%2, s/m=%3 )\n")
            .arg(Shortest(focal))
            .arg(Shortest(fs.mean))
            .arg(Shortest(fs.sigma / fs.mean)));
    Log(QStringLiteral("    dYaw     = %1,  ( m=%2, s/m=%3 )\n")
            .arg(Shortest(yawEstimate))
            .arg(Shortest(ys.mean))
            .arg(Shortest(ys.sigma / ys.mean)));
    Log(QStringLiteral("    dPitch   = %1,  ( m=%2, s/m=%3 )\n")
            .arg(Shortest(pitchStep))
            .arg(Shortest(ps.mean))
            .arg(Shortest(ps.sigma / ps.mean)));
    Log(QStringLiteral("    max(yaw) = %1,                  \n").arg(Shortest(maxYaw)));

    // A full circle has to close, so the column count alone sets the step: 8 columns give 45
    // degrees, whatever was measured. Otherwise the largest yaw inside the band is used, not the
    // average: 0.50, 0.51, 0.52 and 0.80 give 0.52.
    const double yawStep = fullCircle ? 2.0 * Pi / cols : (yawInside > 0 ? maxYaw : yawEstimate);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            for (int b = 0; b < brackets; ++b)
            {
                const int p = pictureAt(b, r, c);
                // Centres the grid on zero yaw and pitch: 4 columns get offsets -1.5, -0.5, 0.5
                // and 1.5. All brackets of a position get the same rotation.
                const float colOffset = static_cast<float>(c) - static_cast<float>(cols - 1) * 0.5f;
                const float rowOffset = static_cast<float>(r) - static_cast<float>(rows - 1) * 0.5f;
                CCamera& cam = cameras[size_t(p)];
                cam.R = CMatrix::RotationFromAngles(static_cast<double>(colOffset) * yawStep,
                                                    static_cast<double>(rowOffset) * pitchStep, 0.0);
                cam.F = focal;
                // Must follow the writes to R and F, so that the update works from the new values.
                cam.Update(0);
            }

    // `all` is passed without a move because it is returned just below.
    LinkGridNeighbours(analyticRig, std::move(movable), all, std::move(links));
    return all;
}
