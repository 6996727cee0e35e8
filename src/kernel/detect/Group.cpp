/*
 * Runs the detection for one group and keeps the group's detectionState in step with it. The
 * constructor wires the detector's log, errors, progress and panoramas to the job's own signals.
 * Detect does the work on the calling thread; StartCalculation starts the job's own thread, whose
 * run calls Detect and drops the returned list, so a listener there depends on the relayed
 * signals.
 */
#include "kernel/detect/Group.h"

#include "DAzido/ZException.h"
#include "kernel/detect/FindPanorama.h"
#include "kernel/document/GroupDef.h"
#include "kernel/document/PanoDef.h"

Group::Group(GroupDef* g) : QThread(nullptr), group(g), detector(new FindPanorama(g, nullptr))
{
    setObjectName(QStringLiteral("Group"));
    setStackSize(1048576);
    detector->Connector()->ConnectLog(this, &Group::_Log);
    detector->Connector()->ForwardErrors(Connector());
    connect(detector, qOverload<QString, QString>(&FindPanorama::ProgressOpen), this, &Group::ProgressOpen);
    connect(detector, qOverload<int, int, QString>(&FindPanorama::ProgressNextStage), this, &Group::ProgressNextStage);
    connect(detector, &FindPanorama::ProgressStep, this, &Group::ProgressStep);
    connect(detector, &FindPanorama::ProgressClose, this, &Group::ProgressClose);
    connect(detector, &FindPanorama::PanoramaDetected, this, &Group::PanoramaDetected);
}

Group::~Group()
{
    // run uses the detector, so it may be deleted only after the thread has ended.
    while (isRunning())
        QThread::msleep(100);
    delete detector;
}

void Group::Detect(QVector<PanoDef*>& list)
{
    Q_EMIT DetectionStart(this);
    try {
        // On the job's own thread the flag was cleared before the thread started.
        const bool ownThread = QThread::currentThread() == this;
        const QVector<PanoDef*> found =
            group->groupType == 2 ? detector->ImportPanoToolsProject() : detector->Detect(ownThread);
        list += found;
    } catch (const ZException& e) {
        Connector()->Error(QStringLiteral("Exception %1 in %2").arg(e.Message(), e.Context()));
        return;
    } catch (const std::exception& e) {
        Connector()->Error(QStringLiteral("Exception %1 in %2")
                               .arg(QString::fromLocal8Bit(e.what()), QStringLiteral("File: \".\\\\Group\" Line: 115")));
        return;
    } catch (...) {
        Connector()->Error(QStringLiteral("Unknown exception in %1").arg(QStringLiteral("File: \".\\\\Group\" Line: 115")));
        return;
    }
    // A state that is still negative, such as the -1 set by StartCalculation, ends as -2; a state
    // of 0 or more is kept.
    if (group->detectionState < 0)
        group->detectionState = -2;
    Q_EMIT GroupChanged();
    Q_EMIT DetectionDone(this);
}

void Group::run()
{
    QVector<PanoDef*> scratch;
    Detect(scratch);
}

void Group::StartCalculation()
{
    // A call while the thread runs cancels that run instead of starting another.
    if (isRunning()) {
        group->detectionState = -2;
        Q_EMIT GroupChanged();
        detector->Abort(true);
        return;
    }
    group->detectionState = -1;
    Q_EMIT GroupChanged();
    // Cleared before start, so that an abort requested once the thread runs is not wiped out.
    detector->Abort(false);
    start(QThread::LowPriority);
}

void Group::Abort()
{
    group->detectionState = -2;
    Q_EMIT GroupChanged();
    detector->Abort(true);
}

void Group::_Log(QString text, QVariant)
{
    Connector()->Log(text, QVariant(int(group->groupId)));
}
