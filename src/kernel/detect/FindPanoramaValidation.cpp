// Pair validation, the symmetric pair tables and the raw decoding stage.
#include "kernel/detect/FindPanorama.h"

#include "DAzido/Profiler.h"
#include "DAzido/ToolkitModule.h"
#include "DAzido/ZException.h"
#include "DAzido/ZOmp.h"
#include "DAzido/ZSystemInfo.h"
#include "kernel/detect/PairJoin.h"
#include "kernel/document/EngineGlobals.h"
#include "kernel/document/GroupDef.h"
#include "kernel/document/ImageDef.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <array>
#include <map>

namespace FindPanoramaValidationDetail
{
const EngineSettings& Settings()
{
    static const EngineSettings defaults;
    const EngineSettings* s = EngineGlobals::Settings();
    return s ? *s : defaults;
}

// Empties both directions together, so that a rejected pair cannot survive as a count without
// matches or as a match list in one direction.
void RemovePair(PairMatchTable& matches, PairCountTable& counts, int i, int j)
{
    counts[size_t(i)][size_t(j)] = 0;
    counts[size_t(j)][size_t(i)] = 0;
    matches[size_t(i)][size_t(j)].Clear();
    matches[size_t(j)][size_t(i)].Clear();
}

// Key of a match for finding its mirror: both points at 1/64 pixel.
using MatchKeyType = std::array<qint64, 4>;
MatchKeyType MatchKey(double y1, double x1, double y2, double x2)
{
    const auto q = [](double v) { return qint64(std::llround(v * 64.0)); };
    return {q(y1), q(x1), q(y2), q(x2)};
}

QString TimerLine(const char* label, const QString& name, bool calls)
{
    const QString d = Profiler::FormatDuration(Profiler::TotalTicks(name));
    if (calls)
        return QStringLiteral("    Timing %1: %2 ( %3 calls ) @ %4\n")
            .arg(QString::fromLatin1(label), d)
            .arg(Profiler::CallCount(name))
            .arg(Profiler::ThreadCount(name));
    return QStringLiteral("    Timing %1: %2 @ %3\n").arg(QString::fromLatin1(label), d).arg(Profiler::ThreadCount(name));
}

// Estimates elapsed time from a total that several threads add to: 800 ticks on 4 threads give
// 200. The divisor 1 covers a timer without threads.
qint64 PerThread(const QString& name)
{
    const int c = Profiler::ThreadCount(name);
    return Profiler::TotalTicks(name) / (c > 0 ? c : 1);
}

bool InZone(double x, double y, int x0, int x1, int y0, int y1)
{
    return x >= x0 && x < x1 && y >= y0 && y < y1;
}
} // namespace FindPanoramaValidationDetail

// The matches of ij followed by those of ji seen from i, each match once: a key
// pair found from both sides (mirrored) is joined a single time.
CMatch2D JoinPairDirections(const CMatch2D& ij, const CMatch2D& ji, std::vector<char>* foundTwice)
{
    const int n = ij.Count();
    // Maps a match key to its position in the joined list. emplace keeps the first position when
    // ij itself repeats a key.
    std::map<FindPanoramaValidationDetail::MatchKeyType, int> seen;
    for (int c = 0; c < n; ++c)
        seen.emplace(FindPanoramaValidationDetail::MatchKey(ij.points1.Get(0, c), ij.points1.Get(1, c), ij.points2.Get(0, c), ij.points2.Get(1, c)), c);
    std::vector<int> extra;
    std::vector<char> twice(size_t(n), 0);
    for (int c = 0; c < ji.Count(); ++c) {
        // The points of ji are swapped here, so that its key reads i's point first, just as the
        // keys of ij do.
        const auto key = FindPanoramaValidationDetail::MatchKey(ji.points2.Get(0, c), ji.points2.Get(1, c), ji.points1.Get(0, c), ji.points1.Get(1, c));
        // A new match gets the position it will have after the append. With 3 matches in ij and 2
        // in ji, one of them mirroring match 1, the other becomes number 3 and the flags end as 0,
        // 1, 0, 0.
        const auto [at, added] = seen.emplace(key, n + int(extra.size()));
        if (added) {
            extra.push_back(c);
            twice.push_back(0);
        } else {
            twice[size_t(at->second)] = 1;
        }
    }
    if (foundTwice)
        *foundTwice = std::move(twice);
    CMatch2D out(ij);
    if (extra.empty())
        return out;
    // The extra matches are gathered in ji's own orientation; appending them with true is what
    // turns them to i's view, so swapping them here as well would undo it.
    CMatch2D reverse(int(extra.size()));
    for (size_t k = 0; k < extra.size(); ++k) {
        const int c = extra[k];
        for (int row = 0; row < 2; ++row) {
            MatrixElementAt(reverse.points1, row, int(k)) = ji.points1.Get(row, c);
            MatrixElementAt(reverse.points2, row, int(k)) = ji.points2.Get(row, c);
        }
        if (c < ji.distances.ElementCount())
            reverse.distances.ElementPtr(int(k)) = ji.distances[c];
    }
    out.Append(reverse, true);
    return out;
}

// Weighs a joined match by the number of directions that found it: inliers 0, 1 and 3 with flags
// 0, 1, 0, 0 count as 1 + 2 + 1 = 4. With an empty flag list an inlier counts once.
int CountFoundMatches(const QVector<qint32>& inliers, const std::vector<char>& foundTwice)
{
    int count = 0;
    for (qint32 k : inliers)
        count += (size_t(k) < foundTwice.size() && foundTwice[size_t(k)]) ? 2 : 1;
    return count;
}

// Narrows the raw matches in stages: a zone filter for links that state a direction, a ranking
// that keeps the strongest partners of a picture, then the model test of PairValidationThread on
// the surviving pairs in parallel. The tables must already be n by n; a different row count or
// fewer than two pictures ends it at once.
void FindPanorama::PointValidationDo()
{
    using namespace FindPanoramaValidationDetail;
    const int n = int(pictures.size());
    if (n < 2 || int(pairCounts.size()) != n)
        return;
    int N = group->siftQuality == 2 ? 15 : 10;
    N = std::min(N, n - 1);
    const int minMatches = Settings().minPairMatches;
    const int wanted = group->siftCpNumber;
    bool fisheye = false;
    for (ImageDef* p : pictures)
        fisheye = fisheye || p->lensModel == 1;
    // The setting is a percentage: 25 becomes 0.25, the share of width or height that counts as
    // overlap zone.
    const float p = group->panoDatas.optimOptions.reservedFloat / 100.0f;
    const int threads = ToolkitModule::threadCount > 0 ? ToolkitModule::threadCount : 1;

    Log(QStringLiteral("PICTURE PAIRS VALIDATION\n"));
    Profiler::Start(QStringLiteral("VALIDATIONALL"));
    // The counts as first found are saved before the zone filter shrinks them, because the ranking
    // further down reads initialNbPoints and not the current counts.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            pairMatches[size_t(i)][size_t(j)].initialNbPoints = pairCounts[size_t(i)][size_t(j)];

    if (!fisheye) {
        for (const MatLGLink& lg : linkGroups) {
            if (lg.first <= 0 || lg.second.size() < 2)
                continue;
            const int a = lg.second[0], b = lg.second[1];
            if (a < 0 || b < 0 || a >= n || b >= n || a == b)
                continue;
            if (pairCounts[size_t(a)][size_t(b)] == 0 && pairCounts[size_t(b)][size_t(a)] == 0)
                continue;
            const ZIImageDef* za = pictures[size_t(a)];
            const ZIImageDef* zb = pictures[size_t(b)];
            const int wa = za->GetWidth(), ha = za->GetHeight(), wb = zb->GetWidth(), hb = zb->GetHeight();
            int ax0 = 0, ax1 = wa, ay0 = 0, ay1 = ha, bx0 = 0, bx1 = wb, by0 = 0, by1 = hb;
            // Limits of the far and near bands: with p at 0.25 and a size of 4000, hi gives 3000
            // and lo gives 1000.
            const auto hi = [p](int size) { return int(float(size) * (1.0f - p)); };
            const auto lo = [p](int size) { return int(float(size) * p); };
            switch (lg.first) {
            // Row 0 of the points is y and grows downwards, so mode 1 expects the second picture
            // below the first: the bottom band of a against the top band of b.
            case 1:
                ay0 = hi(ha);
                by1 = lo(hb);
                break;
            case 2:
                ax0 = hi(wa);
                bx1 = lo(wb);
                break;
            case 3:
                ax0 = hi(wa);
                ay0 = hi(ha);
                bx1 = lo(wb);
                by1 = lo(hb);
                break;
            case 4:
                ax0 = hi(wa);
                ay1 = lo(ha);
                bx1 = lo(wb);
                by0 = hi(hb);
                break;
            default:
                break;
            }
            const CMatch2D& m = pairMatches[size_t(a)][size_t(b)];
            const int c = std::min(pairCounts[size_t(a)][size_t(b)], m.Count());
            std::vector<int> kept;
            for (int k = 0; k < c; ++k)
                if (InZone(m.points1.Get(1, k), m.points1.Get(0, k), ax0, ax1, ay0, ay1) &&
                    InZone(m.points2.Get(1, k), m.points2.Get(0, k), bx0, bx1, by0, by1))
                    kept.push_back(k);
            if (int(kept.size()) < minMatches) {
                RemovePair(pairMatches, pairCounts, a, b);
                continue;
            }
            CMatch2D r(int(kept.size()));
            for (size_t k = 0; k < kept.size(); ++k)
                for (int row = 0; row < 2; ++row) {
                    MatrixElementAt(r.points1, row, int(k)) = m.points1.Get(row, kept[k]);
                    MatrixElementAt(r.points2, row, int(k)) = m.points2.Get(row, kept[k]);
                }
            // Read before the next line replaces the count, so the ranking still sees the number
            // found before filtering.
            r.initialNbPoints = pairCounts[size_t(a)][size_t(b)];
            pairCounts[size_t(a)][size_t(b)] = int(kept.size());
            pairCounts[size_t(b)][size_t(a)] = int(kept.size());
            pairMatches[size_t(a)][size_t(b)] = r;
            pairMatches[size_t(b)][size_t(a)].Clear();
            pairMatches[size_t(b)][size_t(a)].Append(r, true);
        }
    }

    std::vector<qint32> first, second;
    for (int i = 0; i < n; ++i) {
        std::vector<std::pair<qint64, int>> scores;
        for (int j = 0; j < n; ++j)
            scores.push_back({qint64(pairMatches[size_t(i)][size_t(j)].initialNbPoints) +
                                  pairMatches[size_t(j)][size_t(i)].initialNbPoints,
                              j});
        // The strongest partner comes first, judged by the matches of both directions together.
        // The stable sort leaves equal scores in index order, which makes the choice repeatable.
        std::stable_sort(scores.begin(), scores.end(),
                         [](const auto& x, const auto& y) { return x.first > y.first; });
        for (int r = 0; r < n; ++r) {
            const int j = scores[size_t(r)].second;
            if (r < N) {
                // A pair is listed from the row of its lower index, which keeps it from being
                // validated twice; that picture's ranking therefore decides whether the pair goes
                // on.
                if (j <= i)
                    continue;
                if (scores[size_t(r)].first < minMatches)
                    RemovePair(pairMatches, pairCounts, i, j);
                else {
                    first.push_back(i);
                    second.push_back(j);
                }
            } else {
                // Just this direction is emptied, since the row of j makes its own choice. Remains
                // below the diagonal go away after the validation.
                pairCounts[size_t(i)][size_t(j)] = 0;
                pairMatches[size_t(i)][size_t(j)].Clear();
            }
        }
        if (IsAborted())
            return;
    }

    std::atomic<bool> success{true};
    // The listed pairs are distinct, so no two threads write the same table cells. An exception
    // may not leave an OpenMP region, so failure holds it until ThrowIfFailed after the loop.
    ZOmpFailure failure("FindPanorama::PointValidationDo");
    const int q = int(first.size());
#pragma omp parallel for schedule(static) num_threads(threads)
    for (int k = 0; k < q; ++k) {
        failure.Run([&] {
            if (!PairValidationThread(first[size_t(k)], second[size_t(k)], minMatches, wanted, fisheye))
                success.store(false, std::memory_order_relaxed);
        });
    }
    failure.ThrowIfFailed();
    if (!success.load())
        return;

    // The upper half alone carries the result from here on. The threads filled both directions,
    // and SymmetrizePairLinks can rebuild the lower half from the upper one.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < i; ++j) {
            pairCounts[size_t(i)][size_t(j)] = 0;
            pairMatches[size_t(i)][size_t(j)].Clear();
        }

    Profiler::Stop(QStringLiteral("VALIDATIONALL"));
    Log(TimerLine("TOTAL       ", QStringLiteral("VALIDATIONALL"), false));
    Log(TimerLine("PVThread    ", QStringLiteral("PairValidationThread"), true));
    Log(TimerLine("RANSAC      ", QStringLiteral("RANSAC"), true));
    Log(TimerLine("ISO         ", QStringLiteral("ISOPOINT"), true));
    const qint64 other = Profiler::TotalTicks(QStringLiteral("VALIDATIONALL")) - PerThread(QStringLiteral("RANSAC")) -
                         PerThread(QStringLiteral("ISOPOINT"));
    Log(QStringLiteral("    Timing AUTRE       : %1\n").arg(Profiler::FormatDuration(other)));
    Log(QStringLiteral("\n"));
    statistics[3] = Profiler::TotalTicks(QStringLiteral("VALIDATIONALL"));
    for (const char* name : {"VALIDATIONALL", "PairValidationThread", "RANSAC", "ISOPOINT"})
        Profiler::Reset(QString::fromLatin1(name));
}

// Fits the chosen model to one pair and stores the surviving matches in both directions, or
// removes the pair. It runs on several threads at once and touches no table cells but (i,j) and
// (j,i).
bool FindPanorama::PairValidationThread(int i, int j, int minMatches, int wanted, bool strict)
{
    using namespace FindPanoramaValidationDetail;
    // Model 5 works on the matches of i to j as they are; other models get both directions joined
    // and have their inliers thinned at the end.
    const bool thin = group->ransacModel != 5;
    // The caller sets strict when the set holds a fisheye picture, and the minimum is then 50
    // whatever the setting says.
    const int minInliers = strict ? 50 : minMatches;
    if (IsAborted())
        return false;
    Profiler::Start(QStringLiteral("PairValidationThread"));
    std::vector<char> foundTwice;
    CMatch2D P = thin ? JoinPairDirections(pairMatches[size_t(i)][size_t(j)], pairMatches[size_t(j)][size_t(i)],
                                           &foundTwice)
                      : pairMatches[size_t(i)][size_t(j)];
    const int m = P.Count();
    QVector<qint32> indices(m);
    for (int k = 0; k < m; ++k)
        indices[k] = k;
    // The count shown is that of the matches as found: 40 from i and 30 from j with 12 mirrored
    // join to 58, and adding the 12 flags gives 70 again.
    QString line = QStringLiteral("  Pair (%1,%2) %3 pts").arg(i, 3).arg(j, 3).arg(m + int(std::count(foundTwice.begin(), foundTwice.end(), 1)), 4);
    line += QStringLiteral(", Ransac 2(%1) ").arg(group->siftQuality);

    Profiler::Start(QStringLiteral("RANSAC"));
    CMatrix model(3, 3);
    QVector<qint32> inliers;
    try {
        // The minimum counts the matches as found, both directions apart; the model
        // sees each joined match once, so its own cut keeps whatever could reach it.
        inliers = RansacPairModel(group->ransacModel, indices, (minInliers + 1) / 2, P, m, model, group->siftQuality,
                                  pictures.front()->lensModel, *pictures[size_t(i)], *pictures[size_t(j)]);
    } catch (...) {
        Profiler::Stop(QStringLiteral("RANSAC"));
        Profiler::Stop(QStringLiteral("PairValidationThread"));
        throw;
    }
    Profiler::Stop(QStringLiteral("RANSAC"));
    const int r = CountFoundMatches(inliers, foundTwice);
    line += QStringLiteral("%1").arg(r, 4);

    // With a minimum of 15 the model cut is 8. Eight inliers found from both sides count 16 and
    // pass, while eight found from one side count 8 and lose the pair.
    if (r < minInliers) {
        RemovePair(pairMatches, pairCounts, i, j);
        line += QStringLiteral(" REMOVED");
    } else {
        Profiler::Start(QStringLiteral("ISOPOINT"));
        if (thin)
            P.IsoPointFilter(inliers, wanted);
        Profiler::Stop(QStringLiteral("ISOPOINT"));
        // Read after the thinning, so k is the number stored while r stays the number the model
        // accepted.
        const int k = int(inliers.size());
        line += QStringLiteral(", Iso %1").arg(k, 4);
        CMatch2D R(k);
        for (int l = 0; l < k; ++l)
            for (int row = 0; row < 2; ++row) {
                MatrixElementAt(R.points1, row, l) = P.points1.Get(row, inliers[l]);
                MatrixElementAt(R.points2, row, l) = P.points2.Get(row, inliers[l]);
            }
        R.initialNbPoints = r;
        pairCounts[size_t(i)][size_t(j)] = k;
        pairMatches[size_t(i)][size_t(j)] = R;
        pairCounts[size_t(j)][size_t(i)] = k;
        CMatch2D& back = pairMatches[size_t(j)][size_t(i)];
        back.Clear();
        back.Append(R, true);
        back.initialNbPoints = r;
    }
    Log(line + QStringLiteral("\n"));
    Q_EMIT ProgressStep();
    Profiler::Stop(QStringLiteral("PairValidationThread"));
    return true;
}

// Gives the two directions of a pair the same matches, mirrored, and the same counts. Unlike
// JoinPairDirections it treats points under 2 pixels apart as equal, so slightly shifted finds
// merge as well.
void SymmetrizePairLinks(int n, PairMatchTable& matches, PairCountTable& counts)
{
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            if (counts[size_t(i)][size_t(j)] + counts[size_t(j)][size_t(i)] < 1)
                continue;
            const CMatch2D& ij = matches[size_t(i)][size_t(j)];
            const CMatch2D& ji = matches[size_t(j)][size_t(i)];
            const qint32 s = ij.initialNbPoints + ji.initialNbPoints;
            std::vector<float> xi, yi, xj, yj;
            for (int c = 0; c < ij.Count(); ++c) {
                yi.push_back(float(ij.points1.Get(0, c)));
                xi.push_back(float(ij.points1.Get(1, c)));
                yj.push_back(float(ij.points2.Get(0, c)));
                xj.push_back(float(ij.points2.Get(1, c)));
            }
            // Fixed before the loop adds to the vectors: matches of ji are compared with those of
            // ij and not with one another.
            const size_t L = xi.size();
            for (int c = 0; c < ji.Count(); ++c) {
                const float pyi = float(ji.points2.Get(0, c)), pxi = float(ji.points2.Get(1, c));
                const double pyj = ji.points1.Get(0, c), pxj = ji.points1.Get(1, c);
                bool duplicate = false;
                for (size_t f = 0; f < L; ++f) {
                    const float dx = xi[f] - pxi, dy = yi[f] - pyi;
                    // The first ij match near enough in picture i settles the question. Points
                    // (100,50) and (101,51) are 1.41 pixels apart, so the match is dropped if the
                    // ends in picture j are also under 2 pixels apart, and added if not.
                    if (std::sqrt(dx * dx + dy * dy) < 2.0f) {
                        const double ex = double(xj[f]) - pxj, ey = double(yj[f]) - pyj;
                        duplicate = float(std::sqrt(ex * ex + ey * ey)) < 2.0f;
                        break;
                    }
                }
                if (duplicate)
                    continue;
                xi.push_back(pxi);
                yi.push_back(pyi);
                xj.push_back(float(pxj));
                yj.push_back(float(pyj));
            }
            const int m = int(xi.size());
            CMatch2D R(m), Q(m);
            for (int k = 0; k < m; ++k) {
                MatrixElementAt(R.points1, 0, k) = yi[size_t(k)];
                MatrixElementAt(R.points1, 1, k) = xi[size_t(k)];
                MatrixElementAt(R.points2, 0, k) = yj[size_t(k)];
                MatrixElementAt(R.points2, 1, k) = xj[size_t(k)];
                MatrixElementAt(Q.points1, 0, k) = yj[size_t(k)];
                MatrixElementAt(Q.points1, 1, k) = xj[size_t(k)];
                MatrixElementAt(Q.points2, 0, k) = yi[size_t(k)];
                MatrixElementAt(Q.points2, 1, k) = xi[size_t(k)];
            }
            R.initialNbPoints = s;
            Q.initialNbPoints = s;
            counts[size_t(i)][size_t(j)] = m;
            counts[size_t(j)][size_t(i)] = m;
            matches[size_t(i)][size_t(j)] = R;
            matches[size_t(j)][size_t(i)] = Q;
        }
    }
}

// Has the pictures decoded ahead of use by several threads, one picture per call of DecodePicture.
// It answers false if a picture failed or the work was aborted, and true for an empty list.
bool FindPanorama::RawDecoding()
{
    const int n = int(pictures.size());
    if (n == 0)
        return true;
    Profiler::Start(QStringLiteral("RAWALL"));
    Log(QStringLiteral("RAW DECODING\n"));
    Q_EMIT ProgressNextStage(0, n, ZTr("FindPanorama", "Raw decoding"));
    const int cores = ToolkitModule::threadCount > 0 ? ToolkitModule::threadCount : 1;
    // The thread number is worked out from the free memory as well as from the cores, as pictures
    // decoded at the same time take up memory together.
    const int T = RawDecodingThreads(cores, quint64(ZSystemInfo::AvailablePhysicalMemory()));
    std::atomic<bool> success{true};
    ZOmpFailure failure("FindPanorama::RawDecoding");
#pragma omp parallel for schedule(static) num_threads(T)
    for (int i = 0; i < n; ++i) {
        failure.Run([&] {
            if (!DecodePicture(pictures[size_t(i)], QStringLiteral("  Image %1").arg(i, 3)))
                success.store(false, std::memory_order_relaxed);
        });
    }
    failure.ThrowIfFailed();
    const qint64 ticks = Profiler::Stop(QStringLiteral("RAWALL"));
    Log(QStringLiteral("    Timing TOTAL   : %1 ( %2 used / %3 cores )\n")
            .arg(Profiler::FormatDuration(ticks))
            .arg(T)
            .arg(ZSystemInfo::LogicalCount()));
    return success.load();
}

// Locks the picture at three sizes and lets go again without reading a pixel: the point is that
// LockImage has to deliver each size. Errors are reported to the connector and become false
// instead of an exception.
bool FindPanorama::DecodePicture(ImageDef* picture, const QString& label)
{
    ZIImageDef* z = picture;
    const int W = z->GetWidth(), H = z->GetHeight();
    const int sizes[3][2] = {{W, H}, {W / 2, H / 2}, {W / 4, H / 4}};
    // Counts the locks that succeeded, and lives outside the try block so the handlers can release
    // exactly those. If the half size fails, it is 1 and the full size alone is released.
    int locked = 0;
    try {
        for (; locked < 3; ++locked) {
            ZImage* image = z->LockImage(sizes[locked][0], sizes[locked][1], false);
            if (!image) {
                // Nothing to unlock for a lock that gave nothing.
                throw ZException(QString(), QString());
            }
        }
        for (int k = 2; k >= 0; --k)
            z->UnlockImage(sizes[k][0], sizes[k][1], false);
        ImageDef::Release(picture);
    } catch (const ZException& e) {
        for (int k = locked - 1; k >= 0; --k)
            z->UnlockImage(sizes[k][0], sizes[k][1], false);
        Connector()->Error(ZTr("FindPanorama", "Error reading %1\n%2").arg(z->GetFullPath(), e.Message()));
        return false;
    } catch (const std::exception& e) {
        for (int k = locked - 1; k >= 0; --k)
            z->UnlockImage(sizes[k][0], sizes[k][1], false);
        Connector()->Error(
            ZTr("FindPanorama", "Error reading %1\n%2").arg(z->GetFullPath(), QString::fromLocal8Bit(e.what())));
        return false;
    }
    Log(label + QStringLiteral("\n"));
    Q_EMIT ProgressStep();
    return !IsAborted();
}
