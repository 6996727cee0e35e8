/*
 * Estimates how far apart in time the videos of a rig are by comparing how their cameras turn, and
 * can also write the rotation track of one video to a text file. Both jobs, sync and stabilize,
 * set the shared fit options, open one reader per parallel task and run trackRotations, which
 * matches the keys of each frame against the frame before and fits a rotation. sync then passes
 * the angle sequences to findLags, where pairLags scores windows of motion against each other and
 * consensusShifts turns the lags into one correction per video. The fit options are global, so
 * they are set before the threads start and restored after they have finished. Readers are raw
 * pointers and have to be released through deleteReaders once the tracking is over.
 */
#include "video/workflow/VisualSync.h"

#include "DAzido/SaveFile.h"
#include "DAzido/ToolkitModule.h"
#include "DAzido/ZException.h"
#include "DAzido/ZOmp.h"
#include "ZImage/ZImage.h"
#include "ZMath/CCamera.h"
#include "kernel/detect/PairModels.h"
#include "kernel/detect/SiftContext.h"
#include "kernel/document/CMatch2D.h"
#include "video/VideoCodec.h"
#include "video/VideoModule.h"
#include "video/read/VideoReader.h"

#include <QtCore/QByteArray>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace VisualSyncDetail
{
// The camera-and-lens fit options are process-wide: the tracking changes them for
// its own run and puts back what it found, whatever way the run ends.
class FitOptionsScope
{
public:
    // Reads the old values before storing the new ones, so the destructor has something to
    // restore. Scopes must nest: two that overlap on different threads would restore each other's
    // values.
    FitOptionsScope(double fovDegrees, qint32 earlyReject, bool collect)
    {
        RansacCameraLensOptions& o = RansacCameraLensOptions::Global();
        m_fov = o.fixedFovDegrees.load();
        m_early = o.earlyReject.load();
        m_collect = o.collectInliers.load();
        o.fixedFovDegrees = fovDegrees;
        o.earlyReject = earlyReject;
        o.collectInliers = collect;
    }
    ~FitOptionsScope()
    {
        RansacCameraLensOptions& o = RansacCameraLensOptions::Global();
        o.fixedFovDegrees = m_fov;
        o.earlyReject = m_early;
        o.collectInliers = m_collect;
    }
    FitOptionsScope(const FitOptionsScope&) = delete;
    FitOptionsScope& operator=(const FitOptionsScope&) = delete;

private:
    double m_fov;
    qint32 m_early;
    bool m_collect;
};

constexpr double FieldOfViewDegrees = 170.0;
constexpr qint32 FitSelector = 1;

// At least 1, because num_threads needs a positive value and stabilize divides the frame count by
// a number derived from this one.
int ThreadCount() { return std::max(1, ToolkitModule::threadCount); }
} // namespace VisualSyncDetail

// Defined here because the header only forward-declares SiftKey, and constructing the vector of
// keys needs the complete type.
VisualSync::KeySlot::KeySlot() = default;

VisualSync::VisualSync()
{
    // Assigns the settings base alone; the QObject part cannot be copied. This is a snapshot, so
    // later changes to the shared settings do not reach this object.
    if (const ZVideoAudioSyncDatas* shared = VideoModule::SyncSettings())
        static_cast<ZVideoAudioSyncDatas&>(*this) = *shared;
}

VisualSync::~VisualSync() = default;

// ---------------------------------------------------------------------------
// Tracking

int VisualSync::extractFrameKeys(SiftContext& context, const uint8_t* plane, std::ptrdiff_t stride, int step,
                                 int width, int height, KeySlot& slot)
{
    // The list points into slot.keys, so it is emptied before anything below can reallocate that
    // vector. This also leaves an empty slot, not the keys of an older frame, on the early
    // returns.
    slot.list.clear();
    if (!plane || step < 1)
        return 0;
    const int rows = height / step;
    const int cols = width / step;
    // The extractor needs room for its border and pyramid; a thumbnail-sized frame
    // has nothing to offer.
    if (rows < 16 || cols < 16)
        return 0;

    // Takes one pixel out of every step in both directions, without averaging. With step 4, a 1920
    // x 1080 frame becomes 480 columns by 270 rows.
    SiftImage* image = context.CreateFloatImage(rows, cols, SiftContext::ImagePool);
    for (int r = 0; r < rows; ++r) {
        // The cast comes first so that the whole product is computed in pointer width and not in
        // int.
        const uint8_t* src = plane + std::ptrdiff_t(r) * step * stride;
        float* dst = image->pixels[r];
        for (int c = 0; c < cols; ++c)
            dst[c] = float(src[c * step]);
    }
    SiftKey* head = context.ExtractKeys(image, 2, 0, 0.0f);
    // The two pools are released at different times: the image is finished with here, but the
    // extracted keys live in KeyPool and must stay until they have been copied into the slot.
    context.FreePool(SiftContext::ImagePool);

    int found = 0;
    for (const SiftKey* k = head; k; k = k->next)
        ++found;
    const int kept = std::min(found, MaxKeys);
    // The buffers only grow, which spares an allocation on most frames once they are large enough.
    // Entries past kept may be left over from an earlier frame, so readers must go through
    // slot.list and not through keys.size(). Resizing has to be finished before the loop takes
    // addresses of keys and descriptors.
    if (int(slot.keys.size()) < kept) {
        slot.keys.resize(size_t(kept));
        slot.descriptors.resize(size_t(kept) * SiftContext::DescriptorSize);
    }
    slot.list.reserve(kept);
    int i = 0;
    for (const SiftKey* k = head; k && i < kept; k = k->next, ++i) {
        SiftKey& key = slot.keys[size_t(i)];
        key = *k;
        // Back to full-frame coordinates, which the camera centre is given in: with step 4, a key
        // at row 10.5 of the reduced image becomes row 42.
        key.row = k->row * step;
        key.column = k->column * step;
        quint8* descriptor = slot.descriptors.data() + size_t(i) * SiftContext::DescriptorSize;
        std::memcpy(descriptor, k->descriptor, SiftContext::DescriptorSize);
        // The copied record still points at pool memory, which is freed below. The descriptor is
        // redirected to the slot's own copy and the other links are cleared so that none of them
        // dangles.
        key.descriptor = descriptor;
        key.next = nullptr;
        key.link = nullptr;
        key.distances = nullptr;
        key.neighbourDistances = nullptr;
        key.neighbours = nullptr;
        key.neighbourCount = 0;
        slot.list.append(&key);
    }
    context.FreePool(SiftContext::KeyPool);
    // This is the extractor's count, which can exceed the MaxKeys entries stored in the slot.
    return found;
}

int VisualSync::matchFrameKeys(const KeySlot& current, const KeySlot& previous, CMatch2D& matches, int frame)
{
    Q_UNUSED(frame);
    const int capacity = matches.Count();
    int count = 0;
    if (previous.list.isEmpty())
        return 0;
    for (const SiftKey* q : current.list) {
        if (count >= capacity)
            break;
        // Distances are sums of squared differences, left without a square root. A distance equal
        // to best goes to second, so two identical candidates give a ratio of 1 and are rejected
        // as ambiguous.
        int best = INT_MAX;
        int second = INT_MAX;
        const SiftKey* bestKey = nullptr;
        const quint8* qd = q->descriptor;
        for (const SiftKey* p : previous.list) {
            const quint8* pd = p->descriptor;
            int d = 0;
            for (int b = 0; b < SiftContext::DescriptorSize; ++b) {
                const int e = int(qd[b]) - int(pd[b]);
                d += e * e;
            }
            if (d < best) {
                second = best;
                best = d;
                bestKey = p;
            } else if (d < second) {
                second = d;
            }
        }
        // The ratio is taken on squared distances, so 0.6 corresponds to about 0.77 on plain
        // distances: 50 against 100 passes, 70 against 100 does not. With a single previous key,
        // second is still INT_MAX and the ratio is close to 0, so the match passes. If both are 0
        // the division gives NaN, the comparison is false and the match is dropped.
        if (bestKey && float(best) / float(second) < 0.6f) {
            // Each match fills one column of the point matrices, row coordinate first; points1
            // holds the current frame and points2 the previous one. Several current keys may pair
            // with the same previous key.
            double* p1 = matches.points1.data + std::ptrdiff_t(count) * matches.points1.rows;
            double* p2 = matches.points2.data + std::ptrdiff_t(count) * matches.points2.rows;
            p1[0] = q->row;
            p1[1] = q->column;
            p2[0] = bestKey->row;
            p2[1] = bestKey->column;
            ++count;
        }
    }
    return count;
}

CMatrix VisualSync::rotationAngles(const CMatrix& R)
{
    // Angles in radians for a matrix read as Rz * Ry * Rx, stored in the order z, y, x. The
    // identity gives three zeros; a quarter turn about z has R(1,0) = 1 and R(0,0) = 0, so the
    // first angle is pi/2. The square root is not negative, which keeps the middle angle within
    // plus or minus pi/2.
    CMatrix a(1, 3);
    a.ElementPtr(0) = std::atan2(R.Get(1, 0), R.Get(0, 0));
    a.ElementPtr(1) = std::atan2(-R.Get(2, 0), std::sqrt(R.Get(2, 1) * R.Get(2, 1) + R.Get(2, 2) * R.Get(2, 2)));
    a.ElementPtr(2) = std::atan2(R.Get(2, 1), R.Get(2, 2));
    return a;
}

void VisualSync::trackRotations(VideoReader* reader, CCamera camera, QVector<CMatrix>& rotations, int firstFrame,
                                int frames, int step)
{
    // Two slots take turns: frame k fills slot k % 2 and the other one still holds frame k - 1, so
    // each frame is extracted once although it takes part in two comparisons.
    KeySlot slots[2];
    SiftContext context;
    CMatch2D matches(MaxKeys);
    CMatrix identity(3, 3);
    identity.SetIdentity();
    ZImage grey;

    for (int k = 0; k < frames && !Aborted(); ++k) {
        // The sought frame is the window's first; each later one follows it.
        // The end of the video ends the window; it is no error.
        const int status = k == 0 ? reader->SeekFrame(firstFrame, 0) : reader->Pipe()->NextFrame();
        if (status == VideoStatus::EndOfStream)
            break;
        if (status != 0) {
            if (k > 0)
                reader->Error(VideoCodecErrorText(status));
            break;
        }
        // The converted frame has its own row length; the decoder's plane may be
        // padded or in another format.
        if (!reader->ReadCurrentFrame(grey))
            break;
        KeySlot& current = slots[k % 2];
        extractFrameKeys(context, grey.Data(), grey.BytesPerLine(), step, grey.Width(), grey.Height(), current);
        if (k == 0)
            continue;

        // A step without enough matches or without a usable fit counts as no rotation. It still
        // appends an entry, because the index in the sequence serves as time and a gap would shift
        // everything after it.
        CMatrix R = identity;
        const int C = matchFrameKeys(current, slots[(k + 1) % 2], matches, k);
        if (C >= MinMatches) {
            CMatrix fit;
            // C has to go along with matches: the object is reused for all frames, and its columns
            // past C still hold older pairs.
            const QVector<qint32> inliers =
                FindAlgorithms::RansacCameraLensModel(matches, C, fit, camera, camera, nullptr, true);
            if (inliers.size() >= MinMatches && fit.rows == 3 && fit.cols == 3)
                R = fit;
        }
        rotations.append(rotationAngles(R));
        Q_EMIT progress(1);
    }
    context.Free();
}

// ---------------------------------------------------------------------------
// Readers

bool VisualSync::openReaders(const QStringList& videos, std::vector<VideoReader*>& readers)
{
    Q_EMIT startProgress(int(videos.size()));
    for (const QString& path : videos) {
        auto* reader = new VideoReader(VideoFourCC::Y800);
        reader->ForwardErrors(Connector());
        if (!reader->Open(path, 0)) {
            // This reader is not in the vector yet, so it is deleted on its own; the ones opened
            // before it go with deleteReaders, and the caller gets an empty vector back.
            VideoReader::Delete(reader);
            deleteReaders(readers);
            return false;
        }
        readers.push_back(reader);
        Q_EMIT progress(1);
    }
    return true;
}

void VisualSync::deleteReaders(std::vector<VideoReader*>& readers)
{
    for (VideoReader* r : readers)
        VideoReader::Delete(r);
    readers.clear();
}

// ---------------------------------------------------------------------------
// Synchronisation

bool VisualSync::sync(qint64 timeMs, const QStringList& videos, QVector<int>* offsets)
{
    const int n = int(videos.size());
    offsets->resize(n);
    // The recorded offsets, 0 for an unknown path, are filled in before anything can fail, so the
    // early returns below leave them as the answer.
    for (int i = 0; i < n; ++i)
        (*offsets)[i] = this->offsets.value(videos[i], 0);
    if (n == 0)
        return false;

    const VisualSyncDetail::FitOptionsScope fitOptions(VisualSyncDetail::FieldOfViewDegrees,
                                                       VisualSyncDetail::FitSelector, false);
    std::vector<VideoReader*> readers;
    if (!openReaders(videos, readers))
        return false;

    const float fps0 = float(readers[0]->Framerate(0));
    // Without a frame rate no frame number means anything.
    if (!(fps0 > 0.0f)) {
        deleteReaders(readers);
        return false;
    }
    const int S = searchDuration;
    std::vector<int> start(size_t(n), 0);
    for (int i = 0; i < n; ++i) {
        const float fps = float(readers[size_t(i)]->Framerate(0));
        // First frame of a window reaching S ms to either side of the requested time, rounded by
        // the added 500. With timeMs 10000, offset 0, S 5000 and 30 fps this is (150000 + 500) /
        // 1000 = 150.
        start[size_t(i)] = int((float(timeMs + (*offsets)[i] - S) * fps + 500.0f) / 1000.0f);
    }
    // If a window would begin before its video does, all of them move by the same amount, which
    // keeps their differences: starts of -20 and 10 become 0 and 30.
    const int lowest = *std::min_element(start.begin(), start.end());
    if (lowest < 0)
        for (int& s : start)
            s -= lowest;

    const int W = int((2.0f * float(S) * fps0 + 500.0f) / 1000.0f);
    // A window longer than a video ends with it: no frame past its end is asked for.
    std::vector<int> frames(size_t(n), W);
    int steps = 0;
    for (int i = 0; i < n; ++i) {
        const int count = readers[size_t(i)]->FrameCount(0);
        // A video of 400 frames with start 150 and W 300 gets 250 frames, and one that ends before
        // its start gets none. When no frame count is known, W stays and the end of the stream
        // limits the tracking.
        if (count > 0)
            frames[size_t(i)] = std::clamp(count - start[size_t(i)], 0, W);
        steps += std::max(0, frames[size_t(i)] - 1);
    }
    Q_EMIT startProgress(steps);

    QVector<QVector<CMatrix>> rotations(n);
    ZOmpFailure failure("VisualSync::sync");
#pragma omp parallel for schedule(static) num_threads(VisualSyncDetail::ThreadCount())
    for (int i = 0; i < n; ++i) {
        // An exception must not leave the body of an OpenMP loop, so the work runs inside failure
        // and any error is raised after the region. Each iteration uses only its own reader and
        // its own rotations[i].
        failure.Run([&] {
            VideoReader* reader = readers[size_t(i)];
            const int w = reader->FrameWidth();
            const int h = reader->FrameHeight();
            CCamera camera;
            camera.Model = LensModel_fisheye;
            camera.cx = w / 2;
            camera.cy = h / 2;
            camera.OFFSET_X = 0.0;
            camera.OFFSET_Y = 0.0;
            // Half the frame diagonal: 2500 pixels for 4000 x 3000.
            camera.fisheye_radius = std::sqrt(float(w) * float(w) + float(h) * float(h)) * 0.5f;
            trackRotations(reader, camera, rotations[i], start[size_t(i)], frames[size_t(i)], 4);
        });
    }
    // Comes before ThrowIfFailed, which would otherwise skip the release of the readers.
    deleteReaders(readers);
    failure.ThrowIfFailed();
    if (Aborted())
        return false; // offsets still hold the record's

    QVector<float> v;
    const bool reliable = findLags(rotations, v);

    offsets->resize(n);
    // Start frame plus correction, in milliseconds: at 30 fps, start 30 and correction 5 give 35 *
    // 1000 / 30, rounded to 1167. This also runs when findLags returned false; if the sequences
    // were too short, the corrections are all 0 and the result rests on the start frames alone.
    for (int d = 0; d < n; ++d)
        (*offsets)[d] = int(double((float(start[size_t(d)]) + v[d]) * 1000.0f / fps0) + 0.5);
    const int smallest = *std::min_element(offsets->begin(), offsets->end());
    for (int& o : *offsets)
        o -= smallest;
    return reliable;
}

bool VisualSync::findLags(const QVector<QVector<CMatrix>>& rotations, QVector<float>& corrections)
{
    const qsizetype n = rotations.size();
    corrections = QVector<float>(n, 0.0f);
    if (n == 0)
        return false;
    // The shortest sequence sets the common length, so one video that ended early limits all of
    // them. LagWindow entries take LagWindow + 1 frames, as the first frame yields none.
    int N = INT_MAX;
    for (const QVector<CMatrix>& r : rotations)
        N = std::min(N, int(r.size()));
    if (N < LagWindow)
        return false;

    QVector<QVector<double>> signals(n, QVector<double>(N));
    for (int i = 0; i < n; ++i)
        for (int t = 0; t < N; ++t) {
            const CMatrix& a = rotations[i][t];
            // For small turns this is close to the rotation angle itself, which is the same for
            // all cameras fixed to one rig whichever way they point.
            signals[i][t] = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
        }
    QVector<QVector<int>> L = pairLags(signals, N);
    // Makes the smallest lag of each row 0. A constant taken from a whole row cancels in the
    // differences that consensusShifts forms.
    for (QVector<int>& row : L) {
        const int m = *std::min_element(row.begin(), row.end());
        for (int& e : row)
            e -= m;
    }
    return consensusShifts(L, corrections);
}

QVector<QVector<int>> VisualSync::pairLags(const QVector<QVector<double>>& signals, int N)
{
    const int n = int(signals.size());
    if (N < LagWindow)
        return QVector<QVector<int>>(n, QVector<int>(n, 0));
    const int positions = N - LagWindow + 1;
    // sum (a b - (a - b)^2) = 3 sum a b - sum a^2 - sum b^2: the squares come from
    // running sums, only the products are summed per window pair.
    QVector<QVector<double>> energy(n, QVector<double>(positions));
    for (int i = 0; i < n; ++i) {
        const double* a = signals[i].constData();
        double e = 0.0;
        for (int t = 0; t < LagWindow; ++t)
            e += a[t] * a[t];
        energy[i][0] = e;
        for (int k = 1; k < positions; ++k) {
            // Slides the window by one: the entering square is added and the leaving one
            // subtracted, so no window is summed afresh.
            e += a[k + LagWindow - 1] * a[k + LagWindow - 1] - a[k - 1] * a[k - 1];
            energy[i][k] = e;
        }
    }
    // The threads write one plain array: the rows of a QVector of rows start out
    // sharing one block, and two threads writing one row would both copy it.
    std::vector<int> lags(size_t(n) * size_t(n), 0);
#pragma omp parallel for schedule(dynamic) num_threads(VisualSyncDetail::ThreadCount())
    // One flat loop over all ordered pairs gives the scheduler single pairs to hand out; with n =
    // 3, pair 7 is i = 2, l = 1.
    for (int pair = 0; pair < n * n; ++pair) {
        const int i = pair / n;
        const int l = pair % n;
        const double* a = signals[i].constData();
        const double* b = signals[l].constData();
        // at() is used because energy is not const here: operator[] could detach the vector, which
        // must not happen while other threads read it.
        const double* ea = energy.at(i).constData();
        const double* eb = energy.at(l).constData();
        double best = -1e10;
        int lag = 0;
        for (int k = 0; k < positions; ++k)
            for (int m = positions - 1; m >= 0; --m) {
                double ab0 = 0.0, ab1 = 0.0;
                const double* x = a + k;
                const double* y = b + m;
                // Two sums per pass, which requires LagWindow to be even; an odd value would read
                // one element past the window.
                for (int t = 0; t < LagWindow; t += 2) {
                    ab0 += x[t] * y[t];
                    ab1 += x[t + 1] * y[t + 1];
                }
                const double score = 3.0 * (ab0 + ab1) - ea[k] - eb[m];
                // Strictly greater, so a tie keeps the pair visited first: the smallest k and, for
                // it, the largest m.
                if (score > best) {
                    best = score;
                    // Positive when the motion comes later in video i than in video l:
                    // video l must then move on by that many frames.
                    lag = k - m;
                }
            }
        lags[size_t(pair)] = lag;
    }
    QVector<QVector<int>> L(n);
    for (int i = 0; i < n; ++i)
        L[i] = QVector<int>(lags.begin() + std::ptrdiff_t(i) * n, lags.begin() + std::ptrdiff_t(i + 1) * n);
    return L;
}

bool VisualSync::consensusShifts(const QVector<QVector<int>>& L, QVector<float>& corrections)
{
    const qsizetype n = L.size();
    corrections = QVector<float>(n, 0.0f);
    if (n == 0)
        return false;
    // Each row k is one reference video's estimate of how much later the motion comes in video j +
    // 1 than in video j. For motion at frames 50, 60 and 55, row 0 of L is 0, -10, -5 and its
    // differences are 10, -5, -5; the last one wraps round to video 0.
    QVector<QVector<int>> D(n, QVector<int>(n));
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            D[k][j] = L[k][j] - L[k][(j + 1) % n];

    bool reliable = true;
    QVector<float> s(n, 0.0f);
    // Votes needed for a shift, counting the row's own: 2 for three videos, 3 for six. A single
    // video can reach only 1, so its result is reported as unreliable.
    const int needed = std::max(2, int(n / 2));
    for (int j = 0; j < n; ++j) {
        int bestRow = 0, bestCount = -1;
        // Picks the estimate with the most others within one frame of it, the first one on a tie.
        // For 10, 11, 10, 40 the first row gets 3 votes, and the mean taken below is 31 / 3 =
        // 10.33, so outliers do not pull it and fractions of a frame survive.
        for (int r = 0; r < n; ++r) {
            int count = 0;
            for (int q = 0; q < n; ++q)
                if (std::abs(D[r][j] - D[q][j]) <= 1)
                    ++count;
            if (count > bestCount) {
                bestCount = count;
                bestRow = r;
            }
        }
        if (bestCount < needed) {
            // The shift stays 0, and the remaining pairs are still evaluated so that the
            // corrections are complete.
            reliable = false;
            continue;
        }
        float sum = 0.0f;
        int taken = 0;
        for (int q = 0; q < n; ++q)
            if (std::abs(D[q][j] - D[bestRow][j]) <= 1) {
                sum += float(D[q][j]);
                ++taken;
            }
        s[j] = sum / float(taken);
    }
    // Chains the neighbour shifts from video 0, which keeps 0: shifts of 10 and -5 give 0, 10, 5.
    // The wrap-around shift s[n - 1] is not added; it only counts towards reliable.
    for (int b = 1; b < n; ++b)
        corrections[b] = corrections[b - 1] + s[b - 1];
    return reliable;
}

// ---------------------------------------------------------------------------
// Rotation file

void VisualSync::stabilize(const QStringList& videos)
{
    if (videos.isEmpty())
        return;
    const VisualSyncDetail::FitOptionsScope fitOptions(VisualSyncDetail::FieldOfViewDegrees,
                                                       VisualSyncDetail::FitSelector, true);
    // The same file is opened once per chunk, so each thread seeks and decodes through a reader of
    // its own.
    const int chunks = std::min(8, VisualSyncDetail::ThreadCount());
    QStringList same;
    for (int c = 0; c < chunks; ++c)
        same.append(videos.first());
    std::vector<VideoReader*> readers;
    if (!openReaders(same, readers))
        return;

    const int total = readers[0]->FrameCount(0);
    std::vector<int> first(static_cast<size_t>(chunks), 0);
    std::vector<int> length(static_cast<size_t>(chunks), 0);
    first[0] = 0;
    length[0] = total / chunks;
    // Each chunk starts on the last frame of the one before, because the rotation between two
    // chunks would otherwise be lost. For 100 frames in 4 chunks the starts are 0, 24, 48, 73 and
    // the lengths 25, 25, 26, 27, which yields 24 + 24 + 25 + 26 = 99 rotations, one per step.
    for (int k = 0; k + 1 < chunks; ++k) {
        first[size_t(k) + 1] = first[size_t(k)] + length[size_t(k)] - 1;
        length[size_t(k) + 1] = (total - first[size_t(k) + 1]) / (chunks - 1 - k);
    }
    // A video shorter than its chunk count leaves nothing to share out.
    for (int k = 0; k < chunks; ++k)
        if (first[size_t(k)] < 0 || length[size_t(k)] < 0)
            first[size_t(k)] = length[size_t(k)] = 0;

    Q_EMIT startProgress(total);
    QVector<QVector<CMatrix>> parts(chunks);
    ZOmpFailure failure("VisualSync::stabilize");
#pragma omp parallel for schedule(static) num_threads(chunks)
    for (int k = 0; k < chunks; ++k) {
        failure.Run([&] {
            VideoReader* reader = readers[size_t(k)];
            CCamera camera;
            camera.Model = LensModel_equirectangular;
            camera.cx = reader->FrameWidth() / 2;
            camera.cy = reader->FrameHeight() / 2;
            camera.OFFSET_X = 0.0;
            camera.OFFSET_Y = 0.0;
            trackRotations(reader, camera, parts[k], first[size_t(k)], length[size_t(k)], 4);
        });
    }
    deleteReaders(readers);
    failure.ThrowIfFailed();

    QByteArray text;
    int number = 0;
    // Joining the parts in chunk order, not in the order the threads finished, restores the time
    // order; the numbering starts at 1 and runs on across the parts.
    for (const QVector<CMatrix>& part : parts)
        for (const CMatrix& a : part) {
            char line[128];
            // snprintf with %f follows the C locale of the process (Qt keeps LC_NUMERIC "C").
            std::snprintf(line, sizeof line, "%d %f %f %f\n", ++number, a[0], a[1], a[2]);
            text.append(line);
        }
    const QString path = videos.first() + QStringLiteral(".rotations");
    QString why;
    if (!SaveFile::Write(path, text, &why))
        Connector()->Error(ZTr("VisualSync", "Cannot write %1: %2").arg(path, why));
}
