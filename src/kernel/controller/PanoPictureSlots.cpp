// Slots of the controller that change which pictures the panorama holds, how they are
// grouped into layers and which of them are shown, merge other panoramas in and move
// or copy pictures out into a new panorama.
#include "kernel/controller/Pano.h"

#include "kernel/document/PanoDef.h"
#include "kernel/optim/OptimizePanorama.h"

#include <QtCore/QMutexLocker>
#include <QtCore/QStringList>

#include <algorithm>

namespace PanoPictureSlotsDetail
{
PanoUpdate Pieces()
{
    PanoUpdate request;
    request.RenderPieces = true;
    return request;
}

// Each call makes its own image, so two entries do not share one through the shared pointer. The
// state starts dirty because nothing has been rendered for it.
PreviewImageState NewState()
{
    PreviewImageState state;
    state.dirty = 1;
    state.image = std::make_shared<ZImage>();
    return state;
}

// Appends up to n entries and leaves a list that is already long enough alone; it does not shorten
// one.
void GrowStates(QVector<PreviewImageState>& states, int n)
{
    while (states.size() < n)
        states.append(NewState());
}

// Drops the entries of the removed pictures, from the highest index down; indexes
// without an entry and repeats are passed over.
void DropStates(QVector<PreviewImageState>& states, QList<int> indexes)
{
    // Removing from the top keeps the lower indexes valid. From five entries, {3, 1, 3} becomes
    // {1, 3}; entry 3 goes first, then 1, which leaves the old 0, 2 and 4. Without removing the
    // repeats, the second 3 would take out the old entry 4.
    if (states.isEmpty())
        return;
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    for (auto it = indexes.crbegin(); it != indexes.crend(); ++it)
        if (*it >= 0 && *it < states.size())
            states.remove(*it);
}

// The indexes of a list that name no picture of a document of n pictures.
template <class List>
QStringList Invalid(const List& indexes, int n)
{
    // Keeps the order and the repeats of the list, since the result is meant for the log. An empty
    // result means that all indexes are valid.
    QStringList bad;
    for (int index : indexes)
        if (index < 0 || index >= n)
            bad << QString::number(index);
    return bad;
}

// Layers without the entries that name no picture (they would reach every
// per-picture table through their index); a line for each one dropped.
QVector<BlendedLayerDef> CheckedLayers(QVector<BlendedLayerDef> layers, int n, const char* slot,
                                       QStringList& log)
{
    // Works on the copy passed by value, so the caller's layers stay as they are. The entries are
    // walked backwards because a removal shifts those behind it. A layer that loses all its
    // entries remains in the list.
    for (BlendedLayerDef& layer : layers)
        for (int k = static_cast<int>(layer.entries.size()) - 1; k >= 0; --k)
            if (layer.entries[k].imageIndex < 0 || layer.entries[k].imageIndex >= n)
            {
                log << QStringLiteral("%1: no picture %2 in layer %3")
                           .arg(QLatin1String(slot))
                           .arg(layer.entries[k].imageIndex)
                           .arg(layer.name);
                layer.entries.remove(k);
            }
    return layers;
}

// The removal shared by the removing slots: document, the controller's and the
// renderer's picture states; a line for the indexes that name no picture.
std::vector<int> Remove(PanoDef& document, QVector<PreviewImageState>& states,
                        QVector<PreviewImageState>& rendererStates, const QList<int>& indexes,
                        const char* slot, QStringList& log)
{
    // Has to be worked out before the removal, while the count still matches the indexes.
    const QStringList bad = Invalid(indexes, document.ImageCount());
    if (!bad.isEmpty())
        log << QStringLiteral("%1: no picture %2").arg(QLatin1String(slot), bad.join(QLatin1Char(' ')));
    // The document and both state lists receive the same index list, which keeps them in step. The
    // table returned by the document is what the callers send with DeleteReindexing.
    std::vector<int> reindex = document.RemovePictures(indexes);
    DropStates(states, indexes);
    DropStates(rendererStates, indexes);
    return reindex;
}
} // namespace PanoPictureSlotsDetail

// ---------------------------------------------------------------------------
// Adding and removing pictures

void Pano::LinkAddPicture(QVector<ImageDef*> pIDs, int layer)
{
    {
        QMutexLocker<QRecursiveMutex> lock(&document->mutex);
        pendingLabel = tr("Add images");
        // An unknown layer is just logged; the number is passed on unchanged, and the choice of
        // the first layer is left to AddPicture.
        if (layer < 0 || layer >= static_cast<int>(document->BlendedLayers.size()))
            _Log(QStringLiteral("LinkAddPicture: no layer %1, the first layer is used").arg(layer),
                 QVariant());
        QVector<PreviewImageState>& own = preview->ImageStates();
        // Taken before the loop, because the picture count changes with the additions. The
        // renderer's list is extended only if it matched the pictures beforehand; appending to one
        // out of step would tie new entries to the wrong pictures.
        const bool ownAligned = own.size() == document->ImageCount();
        for (ImageDef* picture : pIDs)
        {
            if (!picture)
            {
                _Log(QStringLiteral("LinkAddPicture: no picture definition"), QVariant());
                continue;
            }
            // A picture the document already holds is passed over, so it gets neither a second
            // entry nor a second state.
            bool present = false;
            for (const QPointer<ImageDef>& held : document->images)
                present = present || held.data() == picture;
            if (present)
                continue;
            // The document and the controller's states grow together, so that one index serves
            // both.
            document->AddPicture(picture, layer);
            imageStates.append(PanoPictureSlotsDetail::NewState());
            if (ownAligned)
                own.append(PanoPictureSlotsDetail::NewState());
        }
        document->dirty = true;
        Request(PanoPictureSlotsDetail::Pieces());
    }
    if (rtpMode == 1)
        Q_EMIT Updated();
}

void Pano::LinkAddPicture(QVector<ImageDef*> pIDs)
{
    LinkAddPicture(pIDs, 0);
}

void Pano::LinkRemovePictures(QList<int> indexes)
{
    // Declared outside the locked block so that the signal can carry it once the mutex is
    // released.
    std::vector<int> reindex;
    {
        QMutexLocker<QRecursiveMutex> lock(&document->mutex);
        // Leaves the whole method, so an empty list makes no history label, no request and no
        // signal.
        if (indexes.isEmpty())
            return;
        pendingLabel = tr("Remove images");
        QStringList log;
        reindex = PanoPictureSlotsDetail::Remove(*document, imageStates, preview->ImageStates(),
                                                 indexes, "LinkRemovePictures", log);
        for (const QString& line : log)
            _Log(line, QVariant());
        document->dirty = true;
        // The indexes of the pictures have just shifted, so the colour constraints are dropped
        // under the same lock, before the next pass is requested.
        preview->DiscardColourConstraints();
        Request(PanoPictureSlotsDetail::Pieces());
    }
    Q_EMIT DeleteReindexing(QVector<int>(reindex.cbegin(), reindex.cend()));
}

void Pano::LinkRemovePicturesLayers(QList<int> indexes, QVector<BlendedLayerDef> layers)
{
    // With one of the two lists empty, the slot for the other job takes over. What remains below
    // does both under a single label and a single request.
    if (indexes.isEmpty())
    {
        SetLayersValidate(layers);
        return;
    }
    if (layers.isEmpty())
    {
        LinkRemovePictures(indexes);
        return;
    }
    std::vector<int> reindex;
    {
        QMutexLocker<QRecursiveMutex> lock(&document->mutex);
        pendingLabel = tr("Remove images and layers");
        // The layers name the pictures as they are before the removal.
        QStringList log;
        // With four pictures of which number 1 is removed, a layer entry for picture 3 is valid
        // here. Checked after the removal, against a count of three, it would be dropped.
        document->SetLayers(PanoPictureSlotsDetail::CheckedLayers(
            layers, document->ImageCount(), "LinkRemovePicturesLayers", log));
        reindex = PanoPictureSlotsDetail::Remove(*document, imageStates, preview->ImageStates(),
                                                 indexes, "LinkRemovePicturesLayers", log);
        for (const QString& line : log)
            _Log(line, QVariant());
        document->dirty = true;
        preview->DiscardColourConstraints();
        Request(PanoPictureSlotsDetail::Pieces());
    }
    Q_EMIT DeleteReindexing(QVector<int>(reindex.cbegin(), reindex.cend()));
}

// ---------------------------------------------------------------------------
// Layers and visibility

void Pano::SetLayersValidate(QVector<BlendedLayerDef> layers)
{
    // Entries that name no picture are dropped and logged, and the remaining layers are still
    // applied.
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    QStringList log;
    document->SetLayers(PanoPictureSlotsDetail::CheckedLayers(layers, document->ImageCount(),
                                                              "SetLayersValidate", log));
    for (const QString& line : log)
        _Log(line, QVariant());
    pendingLabel = tr("Layers");
    document->dirty = true;
    Edited();
}

void Pano::RegroupLayersBy(int layerMode)
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    // Another mode would leave the panorama without a layer.
    if (layerMode < 0 || layerMode > 5)
    {
        _Log(QStringLiteral("RegroupLayersBy: no layer mode %1").arg(layerMode), QVariant());
        return;
    }
    document->RegroupLayersBy(layerMode);
    pendingLabel = tr("Layers");
    document->dirty = true;
    Edited();
}

bool Pano::IsImageVisible(int index)
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    // An unknown picture is logged and reported as not visible, without asking the document.
    if (index < 0 || index >= document->ImageCount())
    {
        _Log(QStringLiteral("IsImageVisible: no picture %1").arg(index), QVariant());
        return false;
    }
    return document->IsImageVisible(index);
}

void Pano::SetImagesVisible(std::vector<int> indexes, bool visible)
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    // Unknown indexes are logged but remain in the list handed to the document.
    const QStringList bad = PanoPictureSlotsDetail::Invalid(indexes, document->ImageCount());
    if (!bad.isEmpty())
        _Log(QStringLiteral("SetImagesVisible: no picture %1").arg(bad.join(QLatin1Char(' '))),
             QVariant());
    // When the document answers false the slot ends here, so no label is set, the document is not
    // marked dirty and no edit follows.
    if (!document->SetImagesVisible(indexes, visible))
        return;
    pendingLabel = tr("Set image visibility");
    document->dirty = true;
    Edited();
}

// Asks for the pieces to be rendered again and for the optimiser stage SO. The colour step is
// added if a correction mode is active.
void Pano::RefreshImageDef()
{
    bool colour;
    {
        QMutexLocker<QRecursiveMutex> lock(&document->mutex);
        // Read while the lock is held, because the request that uses it is built after the
        // release.
        colour = document->colorEqMode != 0;
        document->colorDirty = true;
        // The stage is switched on in a copy, so this line does not alter the options kept in the
        // document.
        OptimOptions options = document->optimOptions;
        options.stageSO = true;
        HandOver(options);
    }
    Q_EMIT Updated();
    PanoUpdate request = PanoPictureSlotsDetail::Pieces();
    request.ColorEq = colour;
    Request(request);
}

// ---------------------------------------------------------------------------
// Merging, moving and copying

void Pano::MergePanoramas(QVector<PanoDef*> pano2merge)
{
    {
        // Merges the panoramas one after another under one lock and one label; the signal and the
        // request follow after the release.
        QMutexLocker<QRecursiveMutex> lock(&document->mutex);
        pendingLabel = tr("Merge panorama");
        for (const PanoDef* other : pano2merge)
        {
            // Merging the document into itself would read from the object being changed, so it is
            // skipped like a null pointer, each with its own log line.
            if (!other || other == document)
            {
                _Log(other ? QStringLiteral("MergePanoramas: the panorama itself is skipped")
                           : QStringLiteral("MergePanoramas: no panorama"),
                     QVariant());
                continue;
            }
            // The count before each merge shows whether the renderer's list matched the pictures.
            // With 4 pictures, 4 states and 3 merged in, it grows to 7; a list of another size is
            // left alone.
            const int before = document->ImageCount();
            document->MergePanorama(*other);
            // The renderer's states follow the pictures when they did so far.
            if (preview->ImageStates().size() == before)
                PanoPictureSlotsDetail::GrowStates(preview->ImageStates(), document->ImageCount());
        }
        // The controller's own list is filled up once after the loop, whatever its size was
        // before.
        PanoPictureSlotsDetail::GrowStates(imageStates, document->ImageCount());
        document->dirty = true;
    }
    if (rtpMode == 1)
        Q_EMIT Updated();
    Request(PanoPictureSlotsDetail::Pieces());
}

void Pano::MoveToNewPanorama(QList<int> indexes, PanoDef*& newPano)
{
    std::vector<int> reindex;
    {
        QMutexLocker<QRecursiveMutex> lock(&document->mutex);
        pendingLabel = tr("Move images to new panorama");
        // The copy has to come before the removal, since the indexes name the pictures by their
        // old positions and the pictures must still be there.
        document->CopyToNewPanorama(indexes, newPano);
        QStringList log;
        reindex = PanoPictureSlotsDetail::Remove(*document, imageStates, preview->ImageStates(),
                                                 indexes, "MoveToNewPanorama", log);
        for (const QString& line : log)
            _Log(line, QVariant());
        // The pictures left behind may all be hidden ones, so visibility is settled after the
        // removal and before the render is requested.
        document->EnsureSomeImageVisible();
        preview->DiscardColourConstraints();
        Request(PanoPictureSlotsDetail::Pieces());
    }
    Q_EMIT DeleteReindexing(QVector<int>(reindex.cbegin(), reindex.cend()));
}

// Copies pictures without taking them out, so unlike the move it leaves the picture states alone,
// posts no render request and sends no signal. It ends with a history step.
void Pano::CopyToNewPanorama(QList<int> indexes, PanoDef*& newPano)
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    pendingLabel = tr("Copy images to new panorama");
    const QStringList bad = PanoPictureSlotsDetail::Invalid(indexes, document->ImageCount());
    if (!bad.isEmpty())
        _Log(QStringLiteral("CopyToNewPanorama: no picture %1").arg(bad.join(QLatin1Char(' '))),
             QVariant());
    document->CopyToNewPanorama(indexes, newPano);
    CommitHistory();
}
