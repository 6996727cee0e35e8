// Link and control-point slots of the controller.
#include "kernel/controller/Pano.h"

#include "kernel/document/PanoDef.h"

#include <QtCore/QMutexLocker>

// Qt copies the arguments of queued signals by type name, so these types have to be registered,
// under the names used in the signatures, before such a connection carries them.
void Pano::RegisterLinkMetaTypes()
{
    qRegisterMetaType<CMatch2D>("CMatch2D");
    qRegisterMetaType<LinkAB>("LinkAB");
    qRegisterMetaType<QList<LinkAB>>("QList<LinkAB>");
    qRegisterMetaType<MaskData>("MaskData");
    qRegisterMetaType<MaskData::Type>("MaskData::Type");
    qRegisterMetaType<QVector<MaskData>>("QVector<MaskData>");
    qRegisterMetaType<OptimizePanorama::RunAndValidateOptimizerFct>(
        "OptimizePanorama::RunAndValidateOptimizerFct");
}

// Common end of the slots that change links, called after their lock is released. The advisor is
// refreshed before the signal, so that listeners find its new texts.
void Pano::LinkStepTail(bool advisor)
{
    if (advisor)
        RefreshAdvisor();
    Q_EMIT UpdatedCtrlPoints();
}

// A pair that is not found is logged and the rest of the list is still processed. The list makes
// one history step, which is committed even if no pair was removed.
void Pano::LinkRemoveLinks(QList<LinkAB> links)
{
    {
        QMutexLocker<QRecursiveMutex> lock(&document->mutex);
        pendingLabel = tr("Remove links");
        for (const LinkAB& link : links)
            if (!document->RemoveLink(link.first, link.second))
                _Log(QStringLiteral("LinkRemoveLinks: no pair %1, %2").arg(link.first).arg(link.second));
        document->dirty = true;
        CommitHistory();
    }
    LinkStepTail(true);
}

void Pano::LinkGetControlPoints(int im1, int im2, CMatch2D& pts)
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    if (!document->GetControlPoints(im1, im2, pts))
        _Log(QStringLiteral("LinkGetControlPoints: no pair %1, %2").arg(im1).arg(im2));
}

// On failure the return comes before the edit is noted and before the signal, so listeners hear
// nothing of a refused change. On success the edit is noted, not committed, and the advisor is not
// refreshed here.
void Pano::LinkSetControlPoints(int im1, int im2, CMatch2D pts)
{
    {
        QMutexLocker<QRecursiveMutex> lock(&document->mutex);
        if (!document->SetControlPoints(im1, im2, pts))
        {
            _Log(QStringLiteral("LinkSetControlPoints: no pair %1, %2 or points of unequal sets").arg(im1).arg(im2));
            return;
        }
        NoteEdit();
    }
    Q_EMIT UpdatedCtrlPoints();
}

void Pano::Link(int im1, int im2, int& NbPts, double& RMS)
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    if (!document->GetLink(im1, im2, NbPts, RMS))
        _Log(QStringLiteral("Link: no pair %1, %2").arg(im1).arg(im2));
}

double Pano::RMS()
{
    return document->totalRMS;
}

void Pano::CtrlPointDelete(std::vector<int> cp_2_delete)
{
    {
        QMutexLocker<QRecursiveMutex> lock(&document->mutex);
        pendingLabel = tr("Delete control points");
        // The document returns how many of the given points belong to no pair; these are reported
        // as a count and do not stop the deletion of the others.
        const int invalid = document->DeleteControlPoints(cp_2_delete);
        if (invalid > 0)
            _Log(QStringLiteral("CtrlPointDelete: %1 points of no pair ignored").arg(invalid));
        CommitHistory();
    }
    LinkStepTail(true);
}

// The candidates are requested even for an unknown picture; the check afterwards serves the log.
void Pano::CtrlPointLocalHardLinkGetList(int id_ref, std::vector<int>& indexes)
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    document->GetHardLinkCandidates(id_ref, indexes);
    if (!document->HasPicture(id_ref))
        _Log(QStringLiteral("CtrlPointLocalHardLinkGetList: no picture %1").arg(id_ref));
}

void Pano::CtrlPointLocalHardLinkSet(int id_ref, int index)
{
    {
        // An unknown pair goes to the log, while points that are not visible are reported as an
        // error, with pictures numbered from 1. All outcomes commit the history and send the
        // signal, but none refreshes the advisor.
        QMutexLocker<QRecursiveMutex> lock(&document->mutex);
        pendingLabel = tr("Create hard link");
        if (!document->HasPair(id_ref, index))
            _Log(QStringLiteral("CtrlPointLocalHardLinkSet: no pair %1, %2").arg(id_ref).arg(index));
        else if (document->CreateHardLink(id_ref, index) == PanoDef::HardLink::NotVisible)
            Connector()->Error(
                tr("The hard link between pictures %1 and %2 was not created: its points are not "
                   "visible in both pictures.")
                    .arg(id_ref + 1)
                    .arg(index + 1));
        CommitHistory();
    }
    LinkStepTail(false);
}

void Pano::AddLinksToManuallyLocatedPictures() {}
