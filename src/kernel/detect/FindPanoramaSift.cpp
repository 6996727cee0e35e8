// Keypoint extraction of every picture of the group and matching of the keys
// within each picture group.
#include "kernel/detect/FindPanorama.h"

#include "DAzido/Profiler.h"
#include "DAzido/ToolkitModule.h"
#include "DAzido/ZException.h"
#include "DAzido/ZOmp.h"
#include "ZImage/ZImage.h"
#include "kernel/detect/FisheyeCircle.h"
#include "kernel/detect/PictureKeys.h"
#include "kernel/detect/SiftContext.h"
#include "kernel/document/EngineGlobals.h"
#include "kernel/document/GroupDef.h"
#include "kernel/document/ImageDef.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <new>
#include <set>

namespace FindPanoramaSiftDetail
{
// Falls back to a default-constructed set when no engine settings are installed. The fallback is
// static because a reference to it is returned and must outlive the call.
const EngineSettings& Settings()
{
    static const EngineSettings defaults;
    const EngineSettings* s = EngineGlobals::Settings();
    return s ? *s : defaults;
}

// Clamps the configured count to 1 through 32, so 0 becomes 1 and 64 becomes 32. The result is
// used both for num_threads and for sizing the per-thread jobs.
int StageThreads()
{
    const int t = ToolkitModule::threadCount > 0 ? ToolkitModule::threadCount : 1;
    return std::min(t, 32);
}

QString Timer(const char* label, const QString& name)
{
    return QStringLiteral("    Timing %1: %2 @ %3\n")
        .arg(QString::fromLatin1(label), Profiler::FormatDuration(Profiler::TotalTicks(name)))
        .arg(Profiler::ThreadCount(name));
}

// Total ticks add up the time of all threads, so they are averaged before being subtracted from an
// elapsed time: 8000 ticks over 4 threads count as 2000. A timer that no thread used divides by 1.
qint64 PerThread(const QString& name)
{
    const int c = Profiler::ThreadCount(name);
    return Profiler::TotalTicks(name) / (c > 0 ? c : 1);
}

// The groups that matching runs over: every group once, as its distinct pictures.
// Two listings of the same pictures would write the same pair entries twice (at
// once in the parallel plan); a group of fewer than two distinct pictures matches
// nothing.
QList<MatLGLink> DistinctGroups(const QList<MatLGLink>& groups)
{
    QList<MatLGLink> out;
    std::set<std::vector<qint32>> seen;
    // The sorted key identifies a group whatever its order, while the output keeps the order of
    // first appearance. For example (3, 1, 3) is stored as (3, 1) under the key {1, 3}, and a
    // later (1, 3) is dropped along with its own g.first.
    for (const MatLGLink& g : groups) {
        std::vector<qint32> key;
        QList<qint32> pictures;
        for (qint32 p : g.second) {
            if (std::find(key.begin(), key.end(), p) != key.end())
                continue;
            key.push_back(p);
            pictures.push_back(p);
        }
        if (pictures.size() < 2)
            continue;
        std::sort(key.begin(), key.end());
        if (!seen.insert(key).second)
            continue;
        out.push_back(MatLGLink(g.first, pictures));
    }
    return out;
}

} // namespace FindPanoramaSiftDetail

// Halves w and h in place and returns how often, which is what later leads keys back to full-size
// coordinates. With order 2, 4000x3000 goes to 2000x1500 and then 1000x750 and returns 2, the
// budget being spent. 1600x1200 is below 2000000 pixels and loses one halving of budget, so it
// stops at 800x600 and returns 1.
int FindPanorama::ReductionOf(int& w, int& h, int order, bool fisheye, double radius, QString& logText)
{
    int halvings = 0;
    int budget = order;
    int limit = 500000;
    if (float(w) * float(h) < 2000000.0f && budget > 0)
        --budget;
    // A circle larger than the frame lowers the pixel limit in proportion: with a circle area
    // twice the frame, the limit falls from 500000 to 250000. A radius of 0 gives area 0 and
    // leaves the limit alone.
    if (fisheye) {
        const qint64 area = qint64(radius * double(3.1415f) * radius);
        const qint64 frame = qint64(w) * h;
        if (area > 0 && area > frame)
            limit = int(float(limit) * (float(frame) / float(area)));
    }
    while (budget > 0 && qint64(w) * h > limit) {
        logText += QStringLiteral("( %1x%2 )").arg(w, 3).arg(h, 3);
        --budget;
        w /= 2;
        h /= 2;
        ++halvings;
    }
    // This cap ignores the budget, so it holds even for order 0: 12000x6000 becomes 6000x3000 and
    // then 3000x1500, two halvings.
    while (w > 5000 || h > 5000) {
        logText += QStringLiteral("( %1x%2 )").arg(w, 3).arg(h, 3);
        w /= 2;
        h /= 2;
        ++halvings;
    }
    return halvings;
}

// Extracts the keys of every picture in parallel, then hands them to Matching. Each iteration
// writes only its own slots in halvingCounts and pictureKeys, which are sized beforehand so that
// the loop never moves them. If a picture fails, its code is returned and no matching takes place.
int FindPanorama::SiftDo()
{
    using namespace FindPanoramaSiftDetail;
    const int n = int(pictures.size());
    if (n < 2)
        return NotEnoughImages;

    Profiler::Start(QStringLiteral("SIFTALL"));
    Log(QStringLiteral("SIFT EXTRACTION\n"));
    const int T = StageThreads();
    // One fisheye picture is enough to set this for the whole group; it then affects the reduction
    // and the circle search of every picture.
    bool fisheye = false;
    for (ImageDef* p : pictures)
        fisheye = fisheye || p->lensModel == 1;
    // The order is the budget of halvings: quality 2 allows one, quality 3 none, and any other
    // value two.
    const int order = group->siftQuality == 2 ? 1 : group->siftQuality == 3 ? 0 : 2;
    // Used for the log line only. ReductionOf has its own limit of the same value, so a change has
    // to be made in both places.
    const int pixelLimit = 500000;
    Log(QStringLiteral("  Sift order %1, pixel limit %2, core to use %3\n").arg(order).arg(pixelLimit).arg(T));

    Profiler::Start(QStringLiteral("SIFTDIV1"));
    AllocatePairTables(n);
    halvingCounts.assign(size_t(n), 0);
    pictureKeys = std::vector<PictureKeys>(static_cast<size_t>(n));
    std::vector<PictureKeys>& keys = pictureKeys;
    Profiler::Stop(QStringLiteral("SIFTDIV1"));

    Q_EMIT ProgressNextStage(0, n, ZTr("FindPanorama", "SIFT Key extraction"));
    std::atomic<qint64> pixelCount{0};
    Profiler::Start(QStringLiteral("SIFTDIV2"));
    std::atomic<bool> success{true};
    std::atomic<int> resultCode{0};
    // An exception must not leave the body of an OpenMP loop. Each iteration therefore runs inside
    // failure.Run, and ThrowIfFailed raises the problem after the loop, on the calling thread.
    ZOmpFailure failure("FindPanorama::SiftDo");

#pragma omp parallel for schedule(static) num_threads(T)
    for (int i = 0; i < n; ++i) {
        failure.Run([&] {
            ImageDef* picture = pictures[size_t(i)];
            const ZIImageDef* z = picture;
            int w = z->GetWidth(), h = z->GetHeight();
            SiftPictureJob job;
            job.logText = QStringLiteral("  Image %1").arg(i, 3);
            const int halvings = ReductionOf(w, h, order, fisheye, picture->fisheyeRadius, job.logText);
            halvingCounts[size_t(i)] = halvings;
            pixelCount += qint64(w) * h;
            job.picture = picture;
            job.pictureIndex = i;
            job.width = w;
            job.height = h;
            job.halvings = halvings;
            job.detectCircle = fisheye;
            job.keys = &keys[size_t(i)];
            const int code = SiftPicture(job);
            if (code != Done) {
                // Several pictures may fail at once; the code stored last is the one returned.
                resultCode.store(code);
                success.store(false);
            }
        });
    }
    failure.ThrowIfFailed();
    if (!success.load())
        return resultCode.load();

    Profiler::Stop(QStringLiteral("SIFTALL"));
    Log(QStringLiteral("    Timing TOTAL   : %1 @ %2\n")
            .arg(Profiler::FormatDuration(Profiler::TotalTicks(QStringLiteral("SIFTALL"))))
            .arg(Profiler::ThreadCount(QStringLiteral("SIFTALL"))));
    const qint64 siftTicks = Profiler::TotalTicks(QStringLiteral("SIFT"));
    if (siftTicks != 0) {
        const float rate = float(pixelCount.load()) * float(Profiler::TicksPerSecond()) / float(siftTicks);
        Log(QStringLiteral("    Timing SIFT    : %1, %2 pixels/s @ %3\n")
                .arg(Profiler::FormatDuration(siftTicks), QString::number(double(rate), 'g', 6))
                .arg(Profiler::ThreadCount(QStringLiteral("SIFT"))));
    }
    Log(Timer("READ    ", QStringLiteral("READ")));
    Log(Timer("DIV1    ", QStringLiteral("SIFTDIV1")));
    Log(Timer("DIV2    ", QStringLiteral("SIFTDIV2")));
    Log(Timer("DIV3    ", QStringLiteral("SIFTDIV3")));
    Log(Timer("DIV4    ", QStringLiteral("SIFTDIV4")));
    Log(Timer("DIV5    ", QStringLiteral("SIFTDIV5")));
    if (Profiler::ThreadCount(QStringLiteral("SIFT")) != 0 && Profiler::ThreadCount(QStringLiteral("READ")) != 0) {
        // Subtracts the per-thread averages of the two parallel stages from the elapsed time,
        // leaving what the rest took.
        const qint64 other = Profiler::TotalTicks(QStringLiteral("SIFTALL")) - PerThread(QStringLiteral("SIFT")) -
                             PerThread(QStringLiteral("READ"));
        Log(QStringLiteral("    Timing AUTRE   : %1\n").arg(Profiler::FormatDuration(other)));
    }
    Log(QStringLiteral("\n"));
    statistics[0] = n;
    statistics[1] = Profiler::TotalTicks(QStringLiteral("SIFTALL"));
    // The timers are addressed by name and shared, so they are reset only after the log lines and
    // statistics above have read them.
    for (const char* name : {"SIFTALL", "READ", "SIFT", "SIFTDIV1", "SIFTDIV2", "SIFTDIV3", "SIFTDIV4", "SIFTDIV5"})
        Profiler::Reset(QString::fromLatin1(name));

    Matching(keys, T);
    return Done;
}

// Reads one picture at its reduced size, finds the fisheye circle if needed, extracts the keys,
// filters them and stores the rest in job.keys. It runs on several threads at once, each with its
// own SiftContext, and reports through its return code. The context owns the memory of the keys
// and the float image, so it has to live until Store and the density line are done.
int FindPanorama::SiftPicture(SiftPictureJob& job)
{
    if (IsAborted())
        return Aborted;
    ImageDef* picture = job.picture;
    ZIImageDef* z = picture;
    const bool floatPicture = z->GetBitsPerComponent() == 32;
    const int w = job.width, h = job.height;
    // The scale from reduced to full size, 2 to the power of the halvings: 2 halvings give 4.
    const float d = std::ldexp(1.0f, job.halvings);
    SiftContext context;

    Profiler::Start(QStringLiteral("READ"));
    ZImage* locked = nullptr;
    try {
        locked = z->LockImage(w, h, floatPicture);
    } catch (const ZException& e) {
        Profiler::Stop(QStringLiteral("READ"));
        Connector()->Error(ZTr("FindPanorama", "Error reading %1\n%2").arg(z->GetFullPath(), e.Message()));
        return ReadError;
    } catch (const std::exception& e) {
        Profiler::Stop(QStringLiteral("READ"));
        Connector()->Error(
            ZTr("FindPanorama", "Error reading %1\n%2").arg(z->GetFullPath(), QString::fromLocal8Bit(e.what())));
        return ReadError;
    }
    Profiler::Stop(QStringLiteral("READ"));
    if (!locked || locked->IsEmpty()) {
        // A lock that returned an empty image still has to be given back, since the guard that
        // does this for later returns does not exist yet.
        if (locked)
            z->UnlockImage(w, h, floatPicture);
        Connector()->Error(ZTr("FindPanorama", "Error reading %1\n%2").arg(z->GetFullPath(), QString()));
        return NoMemory;
    }
    // Every return from here unlocks the picture once.
    struct Unlock
    {
        ZIImageDef* z;
        int w, h;
        bool f;
        // Lets Now() release the picture early while the destructor still covers the other
        // returns, without unlocking twice.
        bool done = false;
        void Now()
        {
            if (!done)
                z->UnlockImage(w, h, f);
            done = true;
        }
        ~Unlock() { Now(); }
    } unlock{z, w, h, floatPicture};
    if (IsAborted())
        return Aborted;

    job.logText += QStringLiteral(" %1x%2 ->").arg(w, 3).arg(h, 3);

    Profiler::Start(QStringLiteral("SIFTDIV3"));
    auto grey = std::make_unique<ZImage>();
    if (floatPicture) {
        // Tone mapping changes the pixels, so it works on a copy and leaves the locked image as it
        // was read.
        ZImage copy(*locked);
        copy.ToneMapHDR(3);
        copy.ConvertTo(*grey, ZImage::Grey, 8);
    } else {
        locked->ConvertTo(*grey, ZImage::Grey, 8);
    }
    // A stored radius under one reduced pixel counts as unknown: with d = 4, a radius of 3 gives
    // 0.75 and starts the search, while 1500 gives 375 and is kept. The search must come before
    // the key filter below, which uses the stored circle.
    if (job.detectCircle && picture->fisheyeRadius / d < 1.0) {
        double radius = 0.0, ox = 0.0, oy = 0.0;
        const double quality = grey->FindImageCircle(radius, ox, oy);
        // The search's best circle (0.2: none) sharpened to a fraction of a pixel.
        if (quality > 0.2)
            RefineImageCircle(*grey, radius, ox, oy);
        // Offsets from the centre move with the pixel centres (see FullSizeCoordinate).
        picture->fisheyeRadius = radius * d;
        // With d = 4, an offset of 10 reduced pixels becomes 10 * 4 + 0.5 * 3 = 41.5.
        picture->fisheyeCoffX = ox * d + 0.5 * (d - 1.0);
        picture->fisheyeCoffY = oy * d + 0.5 * (d - 1.0);
        picture->fisheyeCircleState = quality;
    }
    Profiler::Stop(QStringLiteral("SIFTDIV3"));

    SiftKey* head = nullptr;
    SiftImage* image = nullptr;
    try {
        image = context.CreateFloatImage(grey->Height(), grey->Width(), SiftContext::ImagePool);
        grey->GetGrey(*image);
        // The grey picture is no longer needed once its values are in the float image, so its
        // memory is freed before the extraction starts.
        grey.reset();
        Profiler::Start(QStringLiteral("SIFT"));
        head = context.ExtractKeys(image, 2, 5000, 0.9f);
        Profiler::Stop(QStringLiteral("SIFT"));
    } catch (const std::bad_alloc&) {
        Profiler::Stop(QStringLiteral("SIFT"));
        return NoMemory;
    }

    Profiler::Start(QStringLiteral("SIFTDIV4"));
    if (IsAborted()) {
        Profiler::Stop(QStringLiteral("SIFTDIV4"));
        return Aborted;
    }
    const float H = float(z->GetHeight()), W = float(z->GetWidth());
    const bool circle = picture->lensModel == 1;
    // Both the picture and the locked image must have four components, because the test below
    // reads a fourth one from the locked pixels.
    const bool alpha = z->GetComponents() == 4 && locked->Components() == 4;
    const int alphaBytes = locked->BitsPerComponent() / 8;
    // Skips three components to reach the alpha: 3 bytes for 8-bit pixels, 12 for 32-bit ones. One
    // nonzero byte is enough, so a nearly transparent pixel still keeps its key and only an alpha
    // with all bytes zero drops it.
    const auto opaque = [&](int rr, int cc) {
        const uint8_t* px = locked->Line(rr) + size_t(cc) * size_t(locked->BytesPerPixel()) + size_t(3 * alphaBytes);
        for (int b = 0; b < alphaBytes; ++b)
            if (px[b] != 0)
                return true;
        return false;
    };
    SiftKey* keptHead = nullptr;
    SiftKey* keptTail = nullptr;
    int kept = 0;
    // Stamps each key with its picture index and chains those that pass both filters. The chain
    // goes through link because this walk still needs next to reach the remaining keys.
    for (SiftKey* k = head; k; k = k->next) {
        k->picture = job.pictureIndex;
        bool keep = true;
        if (circle) {
            // In full-size pixel centres, as the circle is stored.
            const float dy = float(FullSizeCoordinate(k->row, job.halvings)) - H / 2 - float(picture->fisheyeCoffY);
            const float dx = float(FullSizeCoordinate(k->column, job.halvings)) - W / 2 - float(picture->fisheyeCoffX);
            keep = std::sqrt(dy * dy + dx * dx) < float(picture->fisheyeRadius);
        }
        if (keep && alpha) {
            // Rounds to the nearest pixel of the reduced image, so row 10.6 tests row 11. A key
            // that rounds to a place outside the image is kept untested.
            const int rr = int(k->row + 0.5), cc = int(k->column + 0.5);
            if (rr >= 0 && cc >= 0 && rr < locked->Height() && cc < locked->Width())
                keep = opaque(rr, cc);
        }
        if (!keep)
            continue;
        if (keptTail)
            keptTail->link = k;
        else
            keptHead = k;
        keptTail = k;
        ++kept;
    }
    // Relinked through `link` while walking, then through `next` in the same order.
    for (SiftKey* k = keptHead; k; k = (k == keptTail ? nullptr : k->link))
        k->next = (k == keptTail) ? nullptr : k->link;
    // The alpha test was the last reader of the locked pixels, so they can be released before the
    // keys are stored.
    unlock.Now();
    Profiler::Stop(QStringLiteral("SIFTDIV4"));

    Profiler::Start(QStringLiteral("SIFTDIV5"));
    job.keys->Store(keptHead, kept, job.pictureIndex);
    Profiler::Stop(QStringLiteral("SIFTDIV5"));

    // Keys per thousand pixels of the reduced image: 1500 keys in 1000x750 give 2.
    const float density = float(kept) * 1000.0f / (float(image->rows) * float(image->cols));
    job.logText += QStringLiteral("%1 Keys (d=%2)").arg(kept).arg(double(density), 6, 'g', -1);
    Log(job.logText + QStringLiteral("\n"));
    Q_EMIT ProgressStep();
    return Done;
}

// Chooses where the parallelism goes. When no group exceeds two pictures, whole groups are spread
// over the threads, each matched by a single thread. Otherwise the groups run one after another
// and the queries inside each are spread, because larger groups may share a pair and would then
// write the same table entry together.
void FindPanorama::Matching(std::vector<PictureKeys>& keys, int T)
{
    using namespace FindPanoramaSiftDetail;
    Profiler::Start(QStringLiteral("MATCHINGALL"));
    Log(QStringLiteral("KDTREE MATCHING\n"));
    const QList<MatLGLink> groups = DistinctGroups(linkGroups);
    const int G = int(groups.size());
    // Stays -1 when there are no groups; the first branch is then taken and its loop has nothing
    // to do.
    int M = -1;
    for (const MatLGLink& g : groups)
        M = std::max(M, int(g.second.size()));
    Q_EMIT ProgressNextStage(0, G * 100, ZTr("FindPanorama", "Keypoint matching"));
    if (M <= 2) {
        // One job per thread, picked by thread number, so no two threads share one. DistinctGroups
        // has removed repeated pairs, so no two threads write the same pair entry either.
        std::vector<GroupMatchJob> jobs(size_t(T > 0 ? T : 1));
        for (auto& j : jobs)
            j.keys = &keys;
        ZOmpFailure failure("FindPanorama::SiftDo");
#pragma omp parallel for schedule(static) num_threads(T)
        for (int g = 0; g < G; ++g) {
            failure.Run([&] {
                GroupMatchJob& job = jobs[size_t(OmpThreadNumber())];
                job.group = groups[g];
                KdTreeMatch(job);
            });
        }
        failure.ThrowIfFailed();
    } else {
        for (const MatLGLink& g : groups)
            KdTreeMTMatch(keys, g, T);
    }
    Profiler::Stop(QStringLiteral("MATCHINGALL"));
    Log(Timer("TOTAL   ", QStringLiteral("MATCHINGALL")));
    Log(Timer("INIT    ", QStringLiteral("KDTREE_INIT")));
    Log(Timer("CREATE  ", QStringLiteral("KDTREE_CREATE")));
    Log(Timer("MATCHES ", QStringLiteral("KDTREE_MATCHES")));
    const qint64 other = Profiler::TotalTicks(QStringLiteral("MATCHINGALL")) - PerThread(QStringLiteral("KDTREE_INIT")) -
                         PerThread(QStringLiteral("KDTREE_CREATE")) - PerThread(QStringLiteral("KDTREE_MATCHES"));
    Log(QStringLiteral("    Timing AUTRE  : %1\n").arg(Profiler::FormatDuration(other)));
    Log(QStringLiteral("\n"));
    statistics[2] = Profiler::TotalTicks(QStringLiteral("MATCHINGALL"));
    for (const char* name : {"MATCHINGALL", "KDTREE_INIT", "KDTREE_CREATE", "KDTREE_MATCHES"})
        Profiler::Reset(QString::fromLatin1(name));
}

void FindPanorama::KdTreeMatch(GroupMatchJob& job)
{
    MatchPass(*job.keys, job.group, 1, false);
}

void FindPanorama::KdTreeMTMatch(std::vector<PictureKeys>& keys, MatLGLink g, int threads)
{
    MatchPass(keys, g, threads, true);
}

// Matches the keys of one group against each other through a single tree. It copies the keys,
// queries the tree for each copy while counting matches per ordered pair, sizes the records from
// those counts, fills them and adds them to the shared pair tables. Only the queries run in
// parallel; everything from the records on is serial and follows the order of the list, so the
// order of the matches does not depend on thread timing.
void FindPanorama::MatchPass(std::vector<PictureKeys>& keys, const MatLGLink& g, int threads, bool parallelQueries)
{
    using namespace FindPanoramaSiftDetail;
    // The number of query threads, and with it the number of distance slots in each key and of key
    // pools.
    const int S = parallelQueries ? std::max(1, threads) : 1;
    const QList<qint32>& members = g.second;
    const int m = int(members.size());
    SiftContext context;
    Profiler::Start(QStringLiteral("KDTREE_INIT"));
    QString text = QStringLiteral("  Matching (");
    for (qint32 p : members)
        text += QStringLiteral("%1,").arg(p);
    text.chop(1);
    text += QStringLiteral(") ");

    const EngineSettings& settings = Settings();
    int nb = settings.neighbourCount;
    // Qualities 1 and 2 fix the neighbour count at 7 and 10; other values keep the one from the
    // settings.
    if (group->siftQuality == 1)
        nb = 7;
    else if (group->siftQuality == 2)
        nb = 10;
    const int k = settings.candidateCount;
    const double ratio = settings.matchRatio;

    // Copies of every key of the group, chained in group order.
    std::vector<SiftKey*> list;
    int empty = 0;
    SiftKey* head = nullptr;
    SiftKey* tail = nullptr;
    for (qint32 p : members) {
        const PictureKeys& set = keys[size_t(p)];
        if (set.Count() == 0)
            ++empty;
        // The same picture can belong to groups being matched at the same time, so the links and
        // results of this pass go into copies and the stored keys stay unchanged.
        for (SiftKey* key : set.keys) {
            auto* copy = static_cast<SiftKey*>(context.AllocFromPool(sizeof(SiftKey), SiftContext::KeyPool));
            *copy = *key;
            copy->next = nullptr;
            copy->link = nullptr;
            copy->neighbours = nullptr;
            copy->neighbourCount = 0;
            copy->neighbourDistances = nullptr;
            // One distance slot per thread. Two queries may reach the same key together, and each
            // leaves its distance in its own slot.
            copy->distances =
                static_cast<double*>(context.AllocFromPool(int(sizeof(double)) * S, SiftContext::KeyPool));
            std::fill(copy->distances, copy->distances + S, 0.0);
            if (tail)
                tail->next = copy;
            else
                head = copy;
            tail = copy;
            list.push_back(copy);
        }
    }
    const int F = int(list.size());
    // Fewer than two pictures have keys, so there is nothing to match: in a group of 3, this holds
    // from 2 empty pictures on.
    if (empty >= m - 1) {
        Profiler::Stop(QStringLiteral("KDTREE_INIT"));
        Log(text + QStringLiteral("Neighbours %1").arg(0) + QStringLiteral("\n"));
        Q_EMIT ProgressStep();
        return;
    }
    Profiler::Stop(QStringLiteral("KDTREE_INIT"));
    text += QStringLiteral(" kdTree : Features %1, ").arg(F);

    Profiler::Start(QStringLiteral("KDTREE_CREATE"));
    context.BuildKdTree(head);
    // A key accepts at most as many neighbours as there are other pictures in the group. The query
    // asks for at least one more, because its last neighbour serves as the yardstick for the
    // others. A pair has nbp = 1 and so asks for at least 2.
    const int nbp = std::min(nb, m - 1);
    const int kp = std::max(nbp + 1, k);
    context.SetThreadCount(S);
    Profiler::Stop(QStringLiteral("KDTREE_CREATE"));

    // Counts of this pass per ordered pair of group positions.
    std::vector<int> position(pictures.size(), -1);
    for (int a = 0; a < m; ++a)
        position[size_t(members[a])] = a;
    std::vector<std::atomic<qint32>> counts(size_t(m) * m);
    for (auto& c : counts)
        c.store(0, std::memory_order_relaxed);

    // Finds the neighbours of one key and keeps the leading ones that are clearly nearer than the
    // last one found. It allocates only from the pool of thread t and reads only distance slot t,
    // which is what lets the queries run side by side.
    const auto query = [&](SiftKey* q, int t) {
        q->neighbours =
            static_cast<SiftKey**>(context.AllocFromPool(int(sizeof(SiftKey*)) * kp, SiftContext::KeyPool + t));
        const int found = context.QueryKdTree(q->neighbours, kp, q, t);
        q->neighbourCount = 0;
        // Without a full set there is no last distance to compare with, so the key ends with no
        // neighbours.
        if (found < kp)
            return;
        const double dk = double(float(q->neighbours[kp - 1]->distances[t]));
        int accepted = 0;
        // With ratio 0.5 and a last distance of 0.8 the bound is 0.4, so distances 0.1, 0.3 and
        // 0.5 accept two neighbours. The test is strict, and the first neighbour to fail it ends
        // the search.
        while (accepted < nbp && dk * ratio > q->neighbours[accepted]->distances[t])
            ++accepted;
        q->neighbourCount = accepted;
        if (accepted == 0)
            return;
        q->neighbourDistances =
            static_cast<double*>(context.AllocFromPool(int(sizeof(double)) * accepted, SiftContext::KeyPool + t));
        for (int i = 0; i < accepted; ++i) {
            q->neighbourDistances[i] = q->neighbours[i]->distances[t];
            const int a = position[size_t(q->picture)], b = position[size_t(q->neighbours[i]->picture)];
            // Other threads may count the same pair. Relaxed order is enough because the sums are
            // read only after the loop has ended.
            counts[size_t(a) * m + size_t(b)].fetch_add(1, std::memory_order_relaxed);
        }
    };

    if (!parallelQueries) {
        qint64 counter = 0, sum = 0;
        for (SiftKey* q : list) {
            if (IsAborted())
                continue;
            query(q, 0);
            counter += 100;
            // Spreads about 100 steps over the list: 1000 keys give one step every tenth key. With
            // fewer than 100 keys each one gives a single step.
            if (counter > sum) {
                Q_EMIT ProgressStep();
                sum += F;
            }
        }
    } else {
        std::atomic<int> done{0};
        std::atomic<int> steps{0};
        ZOmpFailure failure("FindPanorama::KdTreeMTMatch");
#pragma omp parallel for schedule(static) num_threads(S)
        for (int i = 0; i < F; ++i) {
            // An OpenMP loop cannot be left with break, so after an abort the remaining iterations
            // pass without work.
            if (IsAborted())
                continue;
            failure.Run([&] { query(list[size_t(i)], OmpThreadNumber()); });
            const int now = ++done;
            int s = steps.load(std::memory_order_relaxed);
            // With 1000 keys and 3 steps made, the next is due once more than 30 keys are done.
            // The exchange lets only one of the competing threads take it.
            if (float(now) > float(F * s) / 100.0f && steps.compare_exchange_strong(s, s + 1))
                Q_EMIT ProgressStep();
        }
        failure.ThrowIfFailed();
    }
    // Leaves before the pair tables are touched, so an aborted pass adds no partial matches.
    if (IsAborted())
        return;

    Profiler::Start(QStringLiteral("KDTREE_MATCHES"));
    // This pass's records, added behind what an earlier group put into the same pair.
    std::vector<CMatch2D> records(size_t(m) * m);
    std::vector<int> fill(size_t(m) * m, 0);
    for (int a = 0; a < m; ++a)
        for (int b = 0; b < m; ++b)
            if (a != b)
                records[size_t(a) * m + size_t(b)].Allocate(counts[size_t(a) * m + size_t(b)].load());
    qint64 total = 0;
    for (SiftKey* q : list) {
        const int a = position[size_t(q->picture)];
        for (int i = 0; i < q->neighbourCount; ++i) {
            const SiftKey* r = q->neighbours[i];
            const int b = position[size_t(r->picture)];
            CMatch2D& rec = records[size_t(a) * m + size_t(b)];
            int& c = fill[size_t(a) * m + size_t(b)];
            if (c >= rec.Count())
                continue;
            // The two pictures may have been reduced by different amounts, so each point is scaled
            // back with the halvings of its own picture.
            const int ha = halvingCounts[size_t(q->picture)], hb = halvingCounts[size_t(r->picture)];
            rec.distances.ElementPtr(c) = q->neighbourDistances[i];
            MatrixElementAt(rec.points1, 0, c) = FullSizeCoordinate(q->row, ha);
            MatrixElementAt(rec.points1, 1, c) = FullSizeCoordinate(q->column, ha);
            MatrixElementAt(rec.points2, 0, c) = FullSizeCoordinate(r->row, hb);
            MatrixElementAt(rec.points2, 1, c) = FullSizeCoordinate(r->column, hb);
            ++c;
            ++total;
        }
    }
    for (int a = 0; a < m; ++a) {
        for (int b = 0; b < m; ++b) {
            const qint32 c = counts[size_t(a) * m + size_t(b)].load();
            if (a == b || c == 0)
                continue;
            // Goes back from group places to picture indexes, which the shared tables use. Matches
            // found from a to b and from b to a come from separate queries and are stored
            // separately, not mirrored.
            const size_t pa = size_t(members[a]), pb = size_t(members[b]);
            CMatch2D& target = pairMatches[pa][pb];
            if (target.Count() == 0)
                target = records[size_t(a) * m + size_t(b)];
            else
                target.Append(records[size_t(a) * m + size_t(b)], false);
            // Must grow by the same number as the records just added, so that the count and the
            // match list of a pair agree.
            std::atomic_ref<qint32>(pairCounts[pa][pb]).fetch_add(c, std::memory_order_relaxed);
        }
    }
    // The key copies and their neighbour arrays live in these pools, so they are freed only after
    // the records have taken over the coordinates and distances.
    for (int t = 0; t < S; ++t)
        context.FreePool(SiftContext::KeyPool + t);
    text += QStringLiteral("Neighbours %1").arg(total);
    Profiler::Stop(QStringLiteral("KDTREE_MATCHES"));
    Log(text + QStringLiteral("\n"));
    Q_EMIT ProgressStep();
}
