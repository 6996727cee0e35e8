// Mask-point slots of the controller.
#include "kernel/controller/Pano.h"

#include "kernel/document/PanoDef.h"

#include <QtCore/QMutexLocker>

// The edit is noted only for a valid picture index, but the signal is sent in both cases. It is
// sent after the inner block so that the lock is released by then.
void Pano::AddMaskPoint(QPointF position, int index, MaskData::Type type)
{
    {
        QMutexLocker<QRecursiveMutex> lock(&document->mutex);
        if (CheckIndex(index, "AddMaskPoint"))
        {
            document->AddMaskPoint(position, index, type);
            NoteEdit();
        }
    }
    Q_EMIT Updated();
}

QVector<MaskData> Pano::GetMaskPoints()
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    return document->GetMaskPoints();
}

// The index of the point is passed on unchecked, and the edit is noted whatever the document makes
// of it.
void Pano::RemoveMaskPoint(int pointIndex)
{
    {
        QMutexLocker<QRecursiveMutex> lock(&document->mutex);
        document->RemoveMaskPoint(pointIndex);
        NoteEdit();
    }
    Q_EMIT Updated();
}

// The overload without an argument passes -1 in place of a picture index. The index is therefore
// not checked with CheckIndex here, which lets -1 through to the document.
void Pano::RemoveAllMaskPoints(int imageIndex)
{
    {
        QMutexLocker<QRecursiveMutex> lock(&document->mutex);
        document->RemoveAllMaskPoints(imageIndex);
        NoteEdit();
    }
    Q_EMIT Updated();
}

void Pano::RemoveAllMaskPoints()
{
    RemoveAllMaskPoints(-1);
}

// Same course as RemoveAllMaskPoints, limited to the keep points; -1 again comes from the overload
// without an argument.
void Pano::RemoveAllKeepMaskPoints(int imageIndex)
{
    {
        QMutexLocker<QRecursiveMutex> lock(&document->mutex);
        document->RemoveAllKeepMaskPoints(imageIndex);
        NoteEdit();
    }
    Q_EMIT Updated();
}

void Pano::RemoveAllKeepMaskPoints()
{
    RemoveAllKeepMaskPoints(-1);
}

// The counterpart for the remove points, with the same use of -1.
void Pano::RemoveAllRemoveMaskPoints(int imageIndex)
{
    {
        QMutexLocker<QRecursiveMutex> lock(&document->mutex);
        document->RemoveAllRemoveMaskPoints(imageIndex);
        NoteEdit();
    }
    Q_EMIT Updated();
}

void Pano::RemoveAllRemoveMaskPoints()
{
    RemoveAllRemoveMaskPoints(-1);
}

void Pano::MoveMaskPoint(int pointIndex, QPointF newPosition)
{
    {
        QMutexLocker<QRecursiveMutex> lock(&document->mutex);
        document->MoveMaskPoint(pointIndex, newPosition);
        NoteEdit();
    }
    Q_EMIT Updated();
}

// The index is checked before the search, so the document is not asked about an unknown picture.
// All three arguments are references handed on to the document.
bool Pano::FoundClosestMaskPoint(QPointF& position, int& pointIndex, int& layerIndex)
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    if (!CheckIndex(layerIndex, "FoundClosestMaskPoint"))
        return false;
    return document->FoundClosestMaskPoint(position, pointIndex, layerIndex);
}

void Pano::MaskValidation()
{
    ValidationStep(QT_TRANSLATE_NOOP("Pano", "Mask edition"));
}
