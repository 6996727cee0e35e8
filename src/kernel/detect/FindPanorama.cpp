/*
 * Runs panorama detection for one group of pictures and turns the outcome into documents. Detect
 * fixes an order of the pictures, and from then on a picture is known by its position in that
 * order: the pair tables, stack indexes and panorama lists all use it, so nothing may reorder the
 * pictures while a run is under way. The stages fill these shared members one after another, and
 * CreatePanoDef finally renumbers a panorama's share of them to the document's own positions.
 * Stage errors and aborts become exceptions through ThrowDetectionError, which Detect catches,
 * reports and cleans up after.
 */
#include "kernel/detect/FindPanorama.h"

#include "DAzido/Profiler.h"
#include "DAzido/ToolkitModule.h"
#include "DAzido/ZException.h"
#include "kernel/detect/PictureKeys.h"
#include "kernel/document/EngineGlobals.h"
#include "kernel/document/GroupDef.h"
#include "kernel/document/ImageDef.h"
#include "kernel/document/PanoDef.h"
#include "kernel/document/StackDef.h"

#include <QtCore/QMap>
#include <QtCore/QThread>

#include <algorithm>
#include <cmath>
#include <memory>

namespace FindPanoramaDetail
{
// Used when all pictures carry EXIF data and no two times are equal, so it never has to settle a
// tie.
bool CaptureTimeLess(const ImageDef* a, const ImageDef* b)
{
    return static_cast<const ZIImageDef*>(a)->GetCaptureTime() < static_cast<const ZIImageDef*>(b)->GetCaptureTime();
}

// The fallback order, for groups whose capture times are missing or not distinct.
bool FullPathLess(const ImageDef* a, const ImageDef* b)
{
    return static_cast<const ZIImageDef*>(a)->GetFullPath() < static_cast<const ZIImageDef*>(b)->GetFullPath();
}

// Owns the documents of a run until they are handed to the caller.
struct PanoList
{
    // Unique pointers, so an exception between making and handing out the documents destroys them
    // instead of leaking them.
    std::vector<std::unique_ptr<PanoDef>> items;
};
// Pictures of a panorama without any control point to another picture, nor a
// stack of which one picture has one (a stack is placed as a whole).
std::vector<int> UnlinkedPictures(const PanoDef& pano)
{
    const int n = pano.ImageCount();
    std::vector<char> linked(size_t(n), 0);
    // A count in either direction is enough to link a picture. The test asks for more than 0, so
    // neither 0 nor a negative mark makes a link.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n && !linked[size_t(i)]; ++j)
            linked[size_t(i)] = j != i && (pano.NbPoints[size_t(i)][size_t(j)] > 0 || pano.NbPoints[size_t(j)][size_t(i)] > 0);
    // Spreads a link over the whole stack: if 1 alone is linked in stack {0, 1, 2}, then 0 and 2
    // become linked too. Indexes outside 0..n-1 are ignored.
    for (const std::vector<qint32>& stack : pano.stacks) {
        const bool any = std::any_of(stack.begin(), stack.end(),
                                     [&](qint32 k) { return k >= 0 && k < n && linked[size_t(k)]; });
        for (qint32 k : stack)
            if (any && k >= 0 && k < n)
                linked[size_t(k)] = 1;
    }
    std::vector<int> out;
    for (int i = 0; i < n; ++i)
        if (!linked[size_t(i)])
            out.push_back(i);
    return out;
}
} // namespace FindPanoramaDetail

FindPanorama::FindPanorama(GroupDef* g, QObject* parent) : QObject(parent), group(g)
{
}

FindPanorama::~FindPanorama()
{
    Clear();
}

void FindPanorama::Log(const QString& text)
{
    Connector()->Log(text, QVariant());
}

void FindPanorama::Abort(bool abort)
{
    // Relaxed order is enough because the flag publishes no other data; the stages merely poll it
    // through IsAborted.
    abortRequested.store(abort, std::memory_order_relaxed);
}

void FindPanorama::Abort()
{
    Abort(true);
}

// Drops the working data of a run. The picture pointers are not owned, so the pictures themselves
// survive; stackIndexes, linkGroups and statistics keep their values.
void FindPanorama::Clear()
{
    pairMatches.clear();
    pairCounts.clear();
    panoramas.clear();
    pictures.clear();
    halvingCounts.clear();
    pictureKeys.clear();
}

void FindPanorama::AllocatePairTables(int n)
{
    pairCounts.assign(size_t(n), std::vector<qint32>(size_t(n), 0));
    // Emptied before resizing, since resize alone would keep the matches already stored in
    // surviving rows.
    pairMatches.clear();
    pairMatches.resize(size_t(n));
    for (auto& row : pairMatches)
        row.resize(size_t(n));
}

// Turns a stage's result code into an exception. Done and unlisted codes return quietly, so a
// caller can pass a result on without testing it first.
void FindPanorama::ThrowDetectionError(int code)
{
    const char* text = nullptr;
    switch (code) {
    case NotEnoughImages:
        text = "Not enough images";
        break;
    case ReadError:
        text = "Error reading file";
        break;
    case NoMemory:
        text = "Too few memory";
        break;
    case Aborted:
        text = "Aborted by user";
        break;
    default:
        return;
    }
    throw ZException(ZTr("FindPanorama", text), QStringLiteral(".\\FindPanorama"));
}

int FindPanorama::RawDecodingThreads(int cores, quint64 availableBytes)
{
    // A shift by 29 divides by 512 MiB. With 8 cores and 3 GiB available this gives 6 threads;
    // with 300 MiB it gives 0, which the last line raises to 1.
    const qint64 byMemory = qint64(availableBytes >> 29);
    qint64 t = std::min<qint64>(cores, byMemory);
    return t < 1 ? 1 : int(t);
}

// Runs the whole detection. The group's detectionState becomes the number of panoramas on success
// and -2 on failure or abort; with fewer than two pictures it is left as it was. A failure before
// the hand-out loop gives an empty list.
QVector<PanoDef*> FindPanorama::Detect(bool keepAbortRequest)
{
    using namespace FindPanoramaDetail;
    QVector<PanoDef*> result;
    if (!keepAbortRequest)
        abortRequested.store(false, std::memory_order_relaxed);
    Profiler::Start(QStringLiteral("DETECTIONFULL"));
    const int coresUsed = ToolkitModule::threadCount > 0 ? ToolkitModule::threadCount : 1;

    pictures.clear();
    bool allExif = true;
    // Keyed by time, so pictures taken at the same time share one entry. Five pictures with two
    // equal times give a size of 4, which tells the sort below that time cannot order them.
    QMap<qint64, ImageDef*> byTime;
    for (StackDef* stack : group->stacks) {
        if (!stack)
            continue;
        for (const QPointer<ImageDef>& p : stack->pictures) {
            if (!p)
                continue;
            pictures.push_back(p.data());
            const ZIImageDef* z = p.data();
            allExif = allExif && z->HasExif();
            byTime.insert(z->GetCaptureTime(), p.data());
        }
    }
    // With resetLocations set, the pictures stay in the order of the group's stacks.
    if (!group->panoDatas.optimOptions.resetLocations) {
        if (allExif && byTime.size() == int(pictures.size()))
            std::sort(pictures.begin(), pictures.end(), CaptureTimeLess);
        else
            std::sort(pictures.begin(), pictures.end(), FullPathLess);
    }
    const int n = int(pictures.size());
    // Returns before ProgressOpen has been emitted, hence without a ProgressClose.
    if (n < 2) {
        Profiler::Stop(QStringLiteral("DETECTIONFULL"));
        Profiler::Reset(QStringLiteral("DETECTIONFULL"));
        pictures.clear();
        return result;
    }

    // Built after the sort, because the entries are positions in the sorted list.
    stackIndexes.clear();
    for (StackDef* stack : group->stacks) {
        if (!stack)
            continue;
        QVector<qint32> entry;
        for (const QPointer<ImageDef>& p : stack->pictures) {
            const auto it = std::find(pictures.begin(), pictures.end(), p.data());
            if (p && it != pictures.end())
                entry.push_back(qint32(it - pictures.begin()));
        }
        if (!entry.isEmpty())
            stackIndexes.push_back(entry);
    }

    // Marks the pictures that end up in a panorama; the others are released at the end.
    std::vector<char> used(size_t(n), 0);
    qint64 pixels = 0;
    bool anyRaw = false;
    for (ImageDef* p : pictures) {
        const ZIImageDef* z = p;
        // Widened before multiplying, so a large picture cannot overflow a 32-bit product.
        pixels += qint64(z->GetWidth()) * z->GetHeight();
        anyRaw = anyRaw || z->IsRaw();
    }
    const qint64 megapixels = pixels / 1000000;

    // Declared outside the try block so that both handlers can destroy the documents already made.
    PanoList made;
    try {
        Templating();
        Q_EMIT ProgressOpen(anyRaw ? QStringLiteral("100 100 100 100") : QStringLiteral("100 100 100"),
                            ZTr("FindPanorama", "Panorama detection"));
        // A false result means either an abort or an unreadable picture. The abort is thrown to
        // the common handler; the other case ends here, without a second error message.
        if (anyRaw && !RawDecoding()) {
            if (IsAborted())
                ThrowDetectionError(Aborted);
            // The stage has named the picture it could not read.
            group->detectionState = -2;
            Q_EMIT ProgressClose();
            Clear();
            return result;
        }
        if (IsAborted())
            ThrowDetectionError(Aborted);
        const int code = SiftDo();
        // Tested before the stage's code, so an abort takes precedence over whatever SiftDo
        // returned.
        if (IsAborted())
            ThrowDetectionError(Aborted);
        ThrowDetectionError(code);
        FisheyeCircleConsensus(pictures);
        PointValidationDo();
        if (IsAborted())
            ThrowDetectionError(Aborted);
        // Needs the validated pairs to place the pictures, and the keys to match them. It leaves
        // its result in the [i][j] direction with i < j and empties the reverse, so it has to
        // precede SymmetrizePairLinks.
        GuidedPairMatching();
        // The keys have had their last use; dropping them frees their memory before the documents
        // are built.
        pictureKeys.clear();
        if (IsAborted())
            ThrowDetectionError(Aborted);
        SymmetrizePairLinks(n, pairMatches, pairCounts);
        if (IsAborted())
            ThrowDetectionError(Aborted);
        FindIndependentPanoramas();
        if (IsAborted())
            ThrowDetectionError(Aborted);

        Profiler::Stop(QStringLiteral("DETECTIONFULL"));
        // Read before the documents are made, since CreatePanoDef copies the statistics into them.
        statistics[4] = Profiler::TotalTicks(QStringLiteral("DETECTIONFULL"));
        Profiler::Reset(QStringLiteral("DETECTIONFULL"));

        // Every document is made before any is handed out, so that an abort
        // leaves none half-made and announces none.
        const qint32 firstId = EngineSettings::GetCounter();
        for (size_t i = 0; i < panoramas.size(); ++i) {
            if (IsAborted())
                ThrowDetectionError(Aborted);
            std::unique_ptr<PanoDef> pano(CreatePanoDef(panoramas[i]));
            // Replaces the number set by CreatePanoDef, which would be the same for all, as the
            // counter advances only during the hand-out. Starting at 7, three documents get 7, 8
            // and 9.
            pano->PanoID = firstId + qint32(i);
            pano->ResizeImageGeometry();
            pano->hdriAvailable = pano->IsHDR();
            // A picture forced into a panorama without any control point would be
            // drawn at a guessed orientation over the pictures that are placed: it is
            // left out of the render (the user can show it again) and named below.
            const std::vector<int> unlinked = FindPanoramaDetail::UnlinkedPictures(*pano);
            // When no picture at all is linked, none is hidden, as that would leave an empty
            // render.
            if (!unlinked.empty() && int(unlinked.size()) < pano->ImageCount())
                pano->SetImagesVisible(unlinked, false);
            made.items.push_back(std::move(pano));
        }
        // The last point where an abort counts; the hand-out below does not test for it.
        if (IsAborted())
            ThrowDetectionError(Aborted);
        group->detectionState = qint32(panoramas.size());
        for (size_t i = 0; i < made.items.size(); ++i) {
            EngineSettings::AddCounter(1);
            // Ownership passes to the caller's list here, before the signal announces the
            // document.
            PanoDef* pano = made.items[i].release();
            result.push_back(pano);
            for (int k = 0; k < pano->ImageCount(); ++k)
                if (!pano->IsImageVisible(k))
                    Connector()->Error(tr("No control point links %1 to the other pictures: it is left out of the "
                                          "render.")
                                           .arg(pano->Image(k)->GetFileName()));
            Q_EMIT PanoramaDetected(pano);
            // Documents and index lists were filled in the same order, so i names the same
            // panorama in both.
            for (qint32 index : panoramas[i])
                used[size_t(index)] = 1;
        }
        made.items.clear();
        // Pictures placed in a panorama are skipped, because the new documents refer to them.
        for (int i = 0; i < n; ++i)
            if (!used[size_t(i)])
                ImageDef::Release(pictures[size_t(i)]);

        const qint64 total = statistics[4];
        // Core time per megapixel: 12000 ticks on 4 cores for 96 megapixels give 500. Groups under
        // one megapixel truncate to 0 and skip the division.
        const qint64 perMegapixel = megapixels > 0 ? total * coresUsed / megapixels : 0;
        Log(QStringLiteral("DETECTION TOTAL\n"));
        Log(QStringLiteral("  Nb pictures     : %1\n").arg(n));
        Log(QStringLiteral("  Nb cores used   : %1 / %2 max\n").arg(coresUsed).arg(QThread::idealThreadCount()));
        Log(QStringLiteral("  Timing TOTAL   : %1, %2*core/megapixels\n")
                .arg(Profiler::FormatDuration(total), Profiler::FormatDuration(perMegapixel)));
    } catch (const ZException& e) {
        // Aborts arrive here too, so they are reported and set the state like any other error.
        made.items.clear();
        Clear();
        group->detectionState = -2;
        Profiler::Reset(QStringLiteral("DETECTIONFULL"));
        Connector()->Error(ZTr("FindPanorama", "Error during detection") +
                           QStringLiteral("\n%1\n%2").arg(e.Message(), e.Context()));
        Q_EMIT ProgressClose();
        return result;
    } catch (const std::exception& e) {
        // Standard exceptions such as a failed allocation; their text is in the local 8-bit
        // encoding.
        made.items.clear();
        Clear();
        group->detectionState = -2;
        Profiler::Reset(QStringLiteral("DETECTIONFULL"));
        Connector()->Error(ZTr("FindPanorama", "Error during detection") +
                           QStringLiteral(" %1").arg(QString::fromLocal8Bit(e.what())));
        Q_EMIT ProgressClose();
        return result;
    }
    Q_EMIT ProgressClose();
    Clear();
    return result;
}

// Makes a document, owned by the caller, from positions in the detector's picture list. Everything
// stored in it is renumbered to 0..m-1 in the order of the given indexes.
PanoDef* FindPanorama::CreatePanoDef(std::vector<qint32> indexes)
{
    auto pano = std::make_unique<PanoDef>(group->groupId);
    // Copies the group's settings part alone. It has to come first, because the link options set
    // further down would be overwritten by it.
    static_cast<PanoDatas&>(*pano) = group->panoDatas;
    for (size_t k = 0; k < statistics.size(); ++k)
        pano->detectionTimes[k] = statistics[k];
    pano->dirty = true;
    pano->PanoID = EngineSettings::GetCounter();

    const int m = int(indexes.size());
    // Detector position to document position: for indexes {4, 7, 9} it maps 4 to 0, 7 to 1 and 9
    // to 2.
    QMap<qint32, qint32> toPano;
    pano->AllocatePairTables(m);
    pano->images.clear();
    for (int j = 0; j < m; ++j) {
        const qint32 g = indexes[size_t(j)];
        pano->images.emplace_back(pictures[size_t(g)]);
        toPano.insert(g, j);
        for (int k = 0; k < m; ++k) {
            const qint32 h = indexes[size_t(k)];
            // Counts of 0 and the -1 mark of stacked pictures are both skipped, leaving the entry
            // as allocated. Empty tables give a document without matches.
            const qint32 c = pairCounts.empty() ? 0 : pairCounts[size_t(g)][size_t(h)];
            if (c < 1)
                continue;
            pano->NbPoints[size_t(j)][size_t(k)] = c;
            pano->matches[size_t(j)][size_t(k)] = pairMatches[size_t(g)][size_t(h)];
        }
    }

    std::vector<std::vector<qint32>> stacks;
    // Rebuilds the stacks in document positions. A stack partly inside the panorama keeps just the
    // members found there, and one wholly outside is dropped.
    for (StackDef* stack : group->stacks) {
        if (!stack)
            continue;
        std::vector<qint32> list;
        for (const QPointer<ImageDef>& p : stack->pictures) {
            for (int j = 0; j < m; ++j)
                if (p && pano->images[size_t(j)].data() == p.data()) {
                    list.push_back(j);
                    break;
                }
        }
        if (!list.empty())
            stacks.push_back(list);
    }
    pano->stacks = stacks;

    pano->BlendedLayers.resize(1);
    for (int i = 0; i < m; ++i)
        pano->BlendedLayers[0].entries.push_back(ImageLayerRecord(i, 1, 1, 1));

    pano->optim_sift_quality = group->siftQuality;
    pano->optim_sift_cpnumber = group->siftCpNumber;
    pano->ransacModel = group->ransacModel;
    if (group->stackOption == 0) {
        pano->optimOptions.stageHardlinks = true;
        QList<QList<qint32>> links;
        for (const auto& s : stacks)
            links.push_back(QList<qint32>(s.begin(), s.end()));
        pano->optimOptions.stackHardLinks = links;
    }
    // Link groups are renumbered as well, and kept if at least two members remain. With pictures
    // {4, 7, 9}, the group {7, 8, 9} becomes {1, 2}, while {8, 9} shrinks to one member and is
    // dropped.
    for (const MatLGLink& lg : linkGroups) {
        QList<qint32> mapped;
        for (qint32 index : lg.second) {
            const auto it = toPano.constFind(index);
            if (it != toPano.constEnd())
                mapped.push_back(it.value());
        }
        if (mapped.size() > 1)
            pano->optimOptions.matLGLinks.push_back(MatLGLink(lg.first, mapped));
    }
    return pano.release();
}

// Cuts the pictures into connected sets of linked pictures, largest first, or takes them all as
// one panorama when the group asks for it. The single panorama ignores the links, so it can hold
// pictures without any match.
void FindPanorama::FindIndependentPanoramas()
{
    Log(QStringLiteral("FINDING INDEPENDANT PANORAMAS\n"));
    const int n = int(pictures.size());
    int found = 0;
    if (group->singlePanorama == 1) {
        panoramas.clear();
        std::vector<qint32> all(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            all[size_t(i)] = i;
        panoramas.push_back(all);
        found = 1;
    } else {
        if (group->stackOption == 0) {
            for (const QVector<qint32>& s : stackIndexes) {
                if (s.size() < 2)
                    continue;
                // The first picture serves as the hub of its stack: for {2, 3, 5} the pairs 2-3
                // and 2-5 are marked. The mark replaces any count found for the pair, so
                // CreatePanoDef copies no matches for it.
                const qint32 f = s[0];
                for (int k = 1; k < s.size(); ++k) {
                    pairCounts[size_t(f)][size_t(s[k])] = -1;
                    pairCounts[size_t(s[k])][size_t(f)] = -1;
                }
            }
        }
        std::vector<QList<qint32>> components;
        ImageSet remaining(n);
        ImageSetFill(remaining, true);
        while (ImageSetAny(remaining, false)) {
            ImageSet component(n);
            component.setBit(ImageSetFirst(remaining));
            // Repeated until nothing changes, since a picture just reached may link to further
            // ones.
            for (;;) {
                const ImageSet before = component;
                component = ImageSetExpandByLinks(component, pairCounts, n);
                if (component == before)
                    break;
            }
            ImageSetRemove(remaining, component);
            const QList<qint32> indexes = ImageSetToIndexes(component);
            // A picture linked to no other forms no panorama; it stays unused and Detect releases
            // it.
            if (indexes.size() >= 2)
                components.push_back(indexes);
        }
        std::vector<QPair<qint32, qint32>> order;
        for (size_t k = 0; k < components.size(); ++k)
            order.push_back({qint32(components[k].size()), qint32(k)});
        // Stable, so components the comparison ranks equal stay in the order they were found.
        std::stable_sort(order.begin(), order.end(), ComponentSizeGreater);
        for (const auto& o : order) {
            const QList<qint32>& c = components[size_t(o.second)];
            panoramas.push_back(std::vector<qint32>(c.begin(), c.end()));
        }
        found = int(components.size());
    }
    Log(QStringLiteral("  Found %1 panoramas\n").arg(found));
    for (int j = 0; j < found && j < int(panoramas.size()); ++j) {
        const auto& p = panoramas[size_t(j)];
        Log(QStringLiteral("    Panorama %1: %2 pictures : \n").arg(j).arg(p.size()));
        for (qint32 index : p)
            Log(QStringLiteral("%1 ").arg(index));
        Log(QStringLiteral("\n"));
    }
    Log(QStringLiteral("\n"));
}

// Gives fisheye pictures of the same size one common image circle, landscape and portrait shots
// together. It works in place on the pictures' radius, centre offsets and quality
// (fisheyeCircleState).
void FindPanorama::FisheyeCircleConsensus(const std::vector<ImageDef*>& list)
{
    struct SizeClass
    {
        int w0 = 0, h0 = 0;
        std::vector<ImageDef*> members;
    };
    std::vector<SizeClass> classes;
    for (ImageDef* p : list) {
        if (!p || p->lensModel != 1)
            continue;
        const ZIImageDef* z = p;
        const int w = z->GetWidth(), h = z->GetHeight();
        bool placed = false;
        for (size_t k = 0; k < classes.size() && !placed; ++k) {
            SizeClass& c = classes[k];
            // The flag holds the class number counted from 1, so that its sign can tell the
            // orientation even for the first class. If that class is 4000x3000, a 3000x4000
            // picture gets -1. Square pictures match here and stay positive.
            if (w == c.w0 && h == c.h0) {
                p->fisheyeCircleFlag = qint32(k) + 1;
                placed = true;
            } else if (w == c.h0 && h == c.w0) {
                p->fisheyeCircleFlag = -(qint32(k) + 1);
                placed = true;
            }
            if (placed)
                c.members.push_back(p);
        }
        if (!placed) {
            SizeClass c;
            c.w0 = w;
            c.h0 = h;
            c.members.push_back(p);
            classes.push_back(c);
            p->fisheyeCircleFlag = qint32(classes.size());
        }
    }

    // Slightly above the default quality, so a circle that merely got the default counts as poor.
    const double poor = double(0.200001f);
    const double defaultQuality = double(0.2f);
    for (const SizeClass& c : classes) {
        const int count = int(c.members.size());
        int poorCount = 0;
        for (ImageDef* p : c.members)
            if (p->fisheyeCircleState < poor)
                ++poorCount;
        double R = 0.0, X = 0.0, Y = 0.0, Q = 0.0;
        // At least half the circles must be better than poor. Of five pictures, two poor ones
        // still allow a mean (5 >= 4), three do not (5 < 6).
        if (count >= 2 * poorCount) {
            struct Entry
            {
                double key, radius, x, y;
                int position;
            };
            std::vector<Entry> entries;
            for (int k = 0; k < count; ++k) {
                const ImageDef* p = c.members[size_t(k)];
                const bool same = p->fisheyeCircleFlag > 0;
                // The key is 1 minus the quality, so the best circle sorts first. Offsets of
                // turned pictures are swapped to the class's orientation, which makes them
                // comparable.
                entries.push_back({1.0 - p->fisheyeCircleState, p->fisheyeRadius,
                                   same ? p->fisheyeCoffX : p->fisheyeCoffY,
                                   same ? p->fisheyeCoffY : p->fisheyeCoffX, k});
            }
            // A quality that is not a number sorts last.
            std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
                // Handled apart because comparing with NaN is always false, which would break the
                // strict ordering std::sort requires.
                const bool na = std::isnan(a.key), nb = std::isnan(b.key);
                if (na != nb)
                    return nb;
                if (!na && a.key != b.key)
                    return a.key < b.key;
                return a.position > b.position;
            });
            const Entry best = entries.front();
            double sw = 0.0;
            int accepted = 0;
            for (const Entry& e : entries) {
                const double dx = e.x - best.x, dy = e.y - best.y;
                // Accepts circles close to the best: quality within 0.1, radius within 10 and
                // centre less than 10 away (squared, 100). If the best quality is itself NaN,
                // nothing passes and the best circle is taken as it is.
                if (e.key - best.key < 0.1 && std::abs(e.radius - best.radius) < 10.0 && dx * dx + dy * dy < 100.0) {
                    // The weight is the quality. Radii 1000 at 0.9 and 1004 at 0.85 give (900 +
                    // 853.4) / 1.75, about 1001.9, with a resulting quality of 0.875.
                    const double wgt = 1.0 - e.key;
                    sw += wgt;
                    R += wgt * e.radius;
                    X += wgt * e.x;
                    Y += wgt * e.y;
                    ++accepted;
                }
            }
            if (sw != 0.0) {
                R /= sw;
                X /= sw;
                Y /= sw;
            }
            Q = accepted > 0 ? sw / accepted : 0.0;
            // Weights summing to nothing (every accepted circle of quality 0) would
            // give no mean: keep the best circle.
            if (sw == 0.0) {
                R = best.radius;
                X = best.x;
                Y = best.y;
            }
        } else {
            // Too few good circles: assumes a centred circle through the picture's corners, such
            // as radius 2500 for 4000x3000.
            R = 0.5 * std::sqrt(double(c.w0) * c.w0 + double(c.h0) * c.h0);
            X = Y = 0.0;
            Q = defaultQuality;
        }
        for (ImageDef* p : c.members) {
            // A quality of exactly 1 keeps its own circle, though it took part in the mean.
            if (p->fisheyeCircleState == 1.0)
                continue;
            p->fisheyeRadius = R;
            // Turns the common centre back to the picture's own orientation, undoing the swap made
            // for the mean.
            if (p->fisheyeCircleFlag > 0) {
                p->fisheyeCoffX = X;
                p->fisheyeCoffY = Y;
            } else {
                p->fisheyeCoffX = Y;
                p->fisheyeCoffY = X;
            }
            p->fisheyeCircleState = Q;
        }
    }
}
