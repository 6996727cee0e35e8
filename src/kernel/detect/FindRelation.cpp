/*
 * Finds matching points between a zone of one picture and a zone of another. Analyse reads both
 * zones reduced, extracts SIFT keys, lets FilterZoneKeys drop those in useless places, and chains
 * both key lists into one kd-tree in which each key looks up its nearest neighbours. The hits fall
 * into a two by two table by picture; its two cross cells are joined, tested against a model and
 * thinned, and come back in full-size coordinates. The keys live in pools of the SIFT context, so
 * the matches have to be copied out before those pools are freed.
 */
#include "kernel/detect/FindRelation.h"

#include "DAzido/ToolkitModule.h"
#include "DAzido/ZException.h"
#include "DAzido/ZOmp.h"
#include "ZImage/ZImage.h"
#include "kernel/detect/PairJoin.h"
#include "kernel/detect/SiftContext.h"
#include "kernel/document/EngineGlobals.h"
#include "kernel/document/ImageDef.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <vector>

namespace FindRelationDetail
{
// The zone (x, y, w, h) of the picture read at 1/f of its size, as an 8-bit crop.
// The copied rectangle is clipped to the reduced picture.
void ReadZone(ImageDef& picture, int x, int y, int w, int h, int f, ZImage& crop)
{
    ZIImageDef* z = &picture;
    const int rw = z->GetWidth() / f, rh = z->GetHeight() / f;
    const bool floating = z->GetBitsPerComponent() == 32;
    ZImage* locked = z->LockImage(rw, rh, floating);
    if (!locked)
        ZTHROW(ZTr("FindRelation", "Error reading %1").arg(z->GetFullPath()));
    // Releases the picture on each way out, the throw just below included, with the same size and
    // format the lock was taken with.
    struct Unlock
    {
        ZIImageDef* z;
        int w, h;
        bool f;
        ~Unlock() { z->UnlockImage(w, h, f); }
    } unlock{z, rw, rh, floating};
    if (locked->IsEmpty())
        ZTHROW(ZTr("FindRelation", "Error reading %1").arg(z->GetFullPath()));
    ZImage converted;
    const ZImage* source = locked;
    if (floating) {
        // Tone mapping works on a copy, since the locked image belongs to the picture and must
        // keep its values.
        ZImage copy(*locked);
        copy.ToneMapHDR(2);
        copy.ConvertTo(converted, copy.Type(), 8);
        source = &converted;
    }
    crop.Create(w / f, h / f, source->Type(), 8, true);
    const int cx = x / f, cy = y / f;
    // The crop keeps the zone's full size even where the picture ends: a zone at x 900 and 400
    // wide in a picture of width 1000, read at f 2, copies 50 columns into a crop of 200.
    const int cw = std::min(w / f, source->Width() - cx), ch = std::min(h / f, source->Height() - cy);
    if (cw > 0 && ch > 0)
        source->CopyRect(cx, cy, cw, ch, crop, 0, 0);
}

const EngineSettings& Settings()
{
    static const EngineSettings defaults;
    const EngineSettings* s = EngineGlobals::Settings();
    return s ? *s : defaults;
}
} // namespace FindRelationDetail

FindRelation::FindRelation() : QObject(nullptr)
{
}

FindRelation::~FindRelation() = default;

void FindRelation::Abort(bool)
{
}

void FindRelation::Abort()
{
}

// Relinks the list in place, keeping its order, and returns the new head or null if nothing is
// left. Dropped keys are unlinked and not freed here. x and y are the crop's origin in full-size
// pixels.
SiftKey* FindRelation::FilterZoneKeys(SiftKey* head, const ImageDef& picture, int x, int y, int f, const ZImage& crop)
{
    const ZIImageDef* z = &picture;
    const float W = float(z->GetWidth()), H = float(z->GetHeight());
    const float R = float(picture.fisheyeRadius);
    const float cx = float(picture.fisheyeCoffX), cy = float(picture.fisheyeCoffY);
    const bool fisheye = picture.lensModel == 1;
    const bool alpha = z->GetComponents() == 4 && !crop.IsEmpty() && crop.Components() == 4;
    qint64 valid = 0, total = 0;
    SiftKey* outHead = nullptr;
    SiftKey* outTail = nullptr;
    for (SiftKey* k = head; k;) {
        SiftKey* next = k->next;
        ++total;
        bool keep = true;
        if (fisheye) {
            // Back to full size, then relative to the circle's centre, which is the picture centre
            // plus an offset: column 50 at f 2 with x 100 is 200, or -300 in a picture 1000 wide
            // without offset.
            const float dx = float(k->column) * float(f) + float(x) - W * 0.5f - cx;
            const float dy = float(k->row) * float(f) + float(y) - H * 0.5f - cy;
            keep = std::sqrt(dx * dx + dy * dy) < R;
        }
        if (keep && alpha) {
            // A key that rounds to a pixel outside the crop is kept; otherwise a zero fourth byte,
            // the alpha, drops it.
            const int c = int(k->column + 0.5), r = int(k->row + 0.5);
            if (c >= 0 && r >= 0 && c < crop.Width() && r < crop.Height())
                keep = crop.Line(r)[size_t(c) * size_t(crop.BytesPerPixel()) + 3] != 0;
        }
        if (keep) {
            k->next = nullptr;
            if (outTail)
                outTail->next = k;
            else
                outHead = k;
            outTail = k;
            ++valid;
        }
        k = next;
    }
    Connector()->Log(QStringLiteral("   Zone 0 stats : valid( %1 ) / total( %2 )\n").arg(valid).arg(total), QVariant());
    return outHead;
}

// The early returns, for a bad zone, a crop under 16 pixels or a picture without keys, leave count
// and out as the caller passed them. A run that ends with too few matches sets count to 0 and
// hands back an empty list.
void FindRelation::Analyse(ImageDef& A, int xA, int yA, int wA, int hA, ImageDef& B, int xB, int yB, int wB, int hB,
                           int goal, int quality, int modelId, int& count, CMatch2D& out)
{
    using namespace FindRelationDetail;
    Q_EMIT ProgressOpen(QStringLiteral("%1x").arg(5), ZTr("FindRelation", "Pictures analysis"));
    const ZIImageDef* za = &A;
    const ZIImageDef* zb = &B;
    // The corner must lie inside the picture, but the zone may reach past the far edges, which
    // ReadZone clips.
    if (wA < 1 || hA < 1 || wB < 1 || hB < 1 || xA < 0 || xA >= za->GetWidth() || yA < 0 || yA >= za->GetHeight() ||
        xB < 0 || xB >= zb->GetWidth() || yB < 0 || yB >= zb->GetHeight())
        return;
    const auto log = [this](const QString& t) { Connector()->Log(t, QVariant()); };
    log(QStringLiteral("  Pictures analysis : %1, %2, quality=%3, goal=%4\n")
            .arg(za->GetFileName(), zb->GetFileName())
            .arg(quality)
            .arg(goal));
    log(QStringLiteral("   Zone 0 : %1, %2, %3, %4\n").arg(xA).arg(yA).arg(wA).arg(hA));
    log(QStringLiteral("   Zone 1 : %1, %2, %3, %4\n").arg(xB).arg(yB).arg(wB).arg(hB));
    SiftContext context;
    ZImage cropA, cropB;
    Q_EMIT ProgressNextStage(0, 2, ZTr("FindRelation", "Pictures analysis - reading"));
    const int f = quality == 1 ? 2 : quality == 2 ? 1 : 4;
    // The crops start at whole reduced pixels: their full-size origin is that
    // pixel's, not the zone's own corner.
    const int oxA = (xA / f) * f, oyA = (yA / f) * f, oxB = (xB / f) * f, oyB = (yB / f) * f;
    ReadZone(A, xA, yA, wA, hA, f, cropA);
    ReadZone(B, xB, yB, wB, hB, f, cropB);
    Q_EMIT ProgressStep();
    log(QStringLiteral("   Zone 0 cropped : %1, %2\n").arg(cropA.Width()).arg(cropA.Height()));
    log(QStringLiteral("   Zone 1 cropped : %1, %2\n").arg(cropB.Width()).arg(cropB.Height()));
    if (cropA.Width() < 16 || cropA.Height() < 16 || cropB.Width() < 16 || cropB.Height() < 16)
        return;
    const int T = std::max(1, std::min(ToolkitModule::threadCount > 0 ? ToolkitModule::threadCount : 1, 32));
    context.SetThreadCount(T);

    Q_EMIT ProgressNextStage(0, 2, ZTr("FindRelation", "Pictures analysis - sift extraction"));
    SiftImage* images[2] = {nullptr, nullptr};
    const ZImage* crops[2] = {&cropA, &cropB};
    for (int p = 0; p < 2; ++p) {
        ZImage grey;
        crops[p]->ConvertTo(grey, ZImage::Grey, 8);
        images[p] = context.CreateFloatImage(grey.Height(), grey.Width(), SiftContext::ImagePool);
        grey.GetGrey(*images[p]);
    }
    Q_EMIT ProgressStep();
    SiftKey* keysA = context.ExtractKeys(images[0], 2, 8000, 0.9f);
    SiftKey* keysB = context.ExtractKeys(images[1], 2, 8000, 0.9f);
    keysA = FilterZoneKeys(keysA, A, oxA, oyA, f, cropA);
    keysB = FilterZoneKeys(keysB, B, oxB, oyB, f, cropB);
    Q_EMIT ProgressStep();
    context.FreePool(SiftContext::ImagePool);

    Q_EMIT ProgressNextStage(0, 1, ZTr("FindRelation", "Pictures analysis - matching"));
    if (!keysA || !keysB)
        return;

    std::vector<SiftKey*> all;
    SiftKey* tail = nullptr;
    for (int p = 0; p < 2; ++p) {
        for (SiftKey* k = p == 0 ? keysA : keysB; k; k = k->next) {
            k->picture = p;
            // One distance slot per thread, so several queries can measure against the same key at
            // once without a clash.
            k->distances = static_cast<double*>(context.AllocFromPool(int(sizeof(double)) * T, SiftContext::KeyPool));
            std::fill(k->distances, k->distances + T, 0.0);
            k->neighbours = nullptr;
            k->neighbourCount = 0;
            k->neighbourDistances = nullptr;
            all.push_back(k);
            tail = k;
        }
        // B's keys are hooked onto A's last key, so the tree built from keysA holds both pictures;
        // the picture mark tells them apart.
        if (p == 0)
            tail->next = keysB;
    }
    context.BuildKdTree(keysA);
    const int N = int(all.size());
    std::atomic<qint32> counts[2][2];
    for (auto& row : counts)
        for (auto& c : row)
            c.store(0);
    const EngineSettings& settings = Settings();
    // Here maxOffsetX serves as the tolerance on scale and, below, maxOffsetY as the one on
    // orientation.
    const double scaleTolerance = settings.maxOffsetX;
    const double orientationTolerance = settings.maxOffsetY;
    ZOmpFailure failure("FindRelation::Analyse");
#pragma omp parallel for schedule(static) num_threads(T)
    for (int i = 0; i < N; ++i) {
        failure.Run([&] {
            const int t = OmpThreadNumber();
            SiftKey* K = all[size_t(i)];
            K->neighbours =
                static_cast<SiftKey**>(context.AllocFromPool(int(sizeof(SiftKey*)) * 4, SiftContext::KeyPool + t));
            const int found = context.QueryKdTree(K->neighbours, 4, K, t);
            K->neighbourCount = 0;
            // The fourth neighbour is the yardstick for the others, so a key with fewer gives no
            // match.
            if (found < 4)
                return;
            // Neighbours clearly nearer than the fourth are accepted: with d at 100 the limit is
            // 80, so distances 50, 70, 90 accept two. The fourth cannot beat its own limit, which
            // keeps accepted at 3 or less.
            const double d = double(float(K->neighbours[3]->distances[t]));
            int accepted = 0;
            while (accepted < 4 && d * double(0.8f) > K->neighbours[accepted]->distances[t])
                ++accepted;
            int kept = 0;
            double distances[4];
            for (int r = 0; r < accepted; ++r) {
                SiftKey* R = K->neighbours[r];
                if (std::abs(K->scale - R->scale) <= scaleTolerance &&
                    std::abs(K->orientation - R->orientation) <= orientationTolerance) {
                    // Slot t is used again by this thread's next query, so the value is taken now.
                    // kept does not exceed r, so packing the list cannot overwrite an unread
                    // neighbour.
                    distances[kept] = R->distances[t];
                    K->neighbours[kept++] = R;
                }
            }
            K->neighbourCount = kept;
            if (kept == 0)
                return;
            K->neighbourDistances =
                static_cast<double*>(context.AllocFromPool(int(sizeof(double)) * kept, SiftContext::KeyPool + t));
            for (int r = 0; r < kept; ++r) {
                K->neighbourDistances[r] = distances[r];
                counts[K->picture][K->neighbours[r]->picture].fetch_add(1);
            }
        });
    }
    failure.ThrowIfFailed();

    CMatch2D matches[2][2];
    int fill[2][2] = {{0, 0}, {0, 0}};
    for (int p = 0; p < 2; ++p)
        for (int q = 0; q < 2; ++q)
            matches[p][q].Allocate(counts[p][q].load());
    // A zone at x 103 read at f 4 starts at reduced column 25, so its origin is 100 and a key at
    // column 10.5 lands on 142.
    const int ox[2] = {oxA, oxB}, oy[2] = {oyA, oyB};
    for (SiftKey* K : all) {
        const int p = K->picture;
        for (int r = 0; r < K->neighbourCount; ++r) {
            const SiftKey* R = K->neighbours[r];
            const int q = R->picture;
            CMatch2D& m = matches[p][q];
            const int c = fill[p][q];
            if (c >= m.Count())
                continue;
            MatrixElementAt(m.points1, 0, c) = double(float(oy[p]) + float(f) * float(K->row));
            MatrixElementAt(m.points1, 1, c) = double(float(ox[p]) + float(f) * float(K->column));
            MatrixElementAt(m.points2, 0, c) = double(float(oy[q]) + float(f) * float(R->row));
            MatrixElementAt(m.points2, 1, c) = double(float(ox[q]) + float(f) * float(R->column));
            m.distances.ElementPtr(c) = K->neighbourDistances[r];
            ++fill[p][q];
        }
    }
    Q_EMIT ProgressStep();
    for (int t = 0; t < T; ++t)
        context.FreePool(SiftContext::KeyPool + t);
    qint32 c01 = counts[0][1].load(), c10 = counts[1][0].load();
    log(QStringLiteral("  nMatches(0,1) = %1\n").arg(c01));

    Q_EMIT ProgressNextStage(0, 2, ZTr("FindRelation", "Pictures analysis - cleaning"));
    const int Z = c01 + c10;
    // Both directions count here, so 22 is twice the 11 joined matches asked of the model.
    if (Z >= 22) {
        std::vector<char> foundTwice;
        CMatch2D M = JoinPairDirections(matches[0][1], matches[1][0], &foundTwice);
        const int m = M.Count();
        QVector<qint32> list(m);
        for (int k = 0; k < m; ++k)
            list[k] = k;
        CMatrix model(3, 3);
        // Matches both pictures agree on count twice against the minimum (see the
        // pair validation of the detector).
        list = RansacPairModel(modelId, list, 11, M, m, model, quality, A.lensModel, A, B);
        // Eleven inliers found from both sides count 22 and pass; 15 inliers of which 5 were found
        // twice count 20 and the result is emptied.
        const int n = CountFoundMatches(list, foundTwice);
        if (n >= 22) {
            // Thinned after the count was taken, so initialNbPoints holds the inliers as found and
            // not the number left.
            M.IsoPointFilter(list, goal);
            KeepSelectedMatches(M, list);
            M.initialNbPoints = n;
            matches[1][0].initialNbPoints = n;
            matches[0][1] = M;
            c01 = M.Count();
        } else {
            c01 = c10 = 0;
            matches[0][1].Clear();
            matches[1][0].Clear();
        }
    } else if (Z > 0) {
        c01 = c10 = 0;
        matches[0][1].Clear();
        matches[1][0].Clear();
    }
    Q_EMIT ProgressStep();
    // The join has already merged the reverse matches into matches[0][1], which alone goes back to
    // the caller.
    c10 = 0;
    matches[1][0].Clear();
    Q_EMIT ProgressStep();
    count = c01;
    out = matches[0][1];
    context.Free();
}
