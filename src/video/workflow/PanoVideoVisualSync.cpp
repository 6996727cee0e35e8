// The visual-synchronisation task of the video worker: offsets of the project's
// videos from the cameras' motion around the current time.
#include "video/workflow/PanoVideo.h"

#include "video/workflow/VisualSync.h"

#include <QtCore/QVariant>

void PanoVideo::RunVisualSync()
{
    const QStringList videos = m_project.GetVideos(); // path order
    if (videos.isEmpty())
        return;
    VisualSync sync;
    // Direct: the tracking threads emit; this worker's receivers choose how they get it.
    connect(&sync, &VisualSync::startProgress, this, &PanoVideo::startProgress, Qt::DirectConnection);
    connect(&sync, &VisualSync::endProgress, this, &PanoVideo::endProgress, Qt::DirectConnection);
    connect(&sync, &VisualSync::progress, this, &PanoVideo::progress, Qt::DirectConnection);
    sync.Connector()->ForwardErrors(Connector());
    sync.SetAbortFlag(&m_abort);

    QVector<int> offsets;
    const bool reliable = sync.sync(m_project.GetCurrentTime(), videos, &offsets);
    // An aborted run has no result; a video that did not open still gives the offsets
    // it started from, marked unreliable.
    if (Aborted() || offsets.size() != videos.size())
        return;
    QVariantList dt;
    for (int v : std::as_const(offsets))
        dt.append(v);
    Q_EMIT dtComputed(QVariant(dt), reliable);
}
