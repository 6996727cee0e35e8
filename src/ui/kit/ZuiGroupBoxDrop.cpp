/*
 * Filters dragged URLs by suffix and reports the files on drop. While the drag moves, HasMatch
 * looks at names alone; the disk is consulted only in dropEvent, through AcceptedFiles.
 */
#include "ui/kit/ZuiGroupBoxDrop.h"

#include <QtCore/QFileInfo>
#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDropEvent>

ZuiGroupBoxDrop::ZuiGroupBoxDrop(QWidget* parent) : QGroupBox(parent)
{
    setAcceptDrops(true);
}

void ZuiGroupBoxDrop::setExtensions(const QStringList& extensions)
{
    suffixes = extensions;
}

bool ZuiGroupBoxDrop::Matches(const QUrl& url) const
{
    if (!url.isLocalFile())
        return false;
    // The suffix is the part after the last dot, so "a.tar.gz" is looked up as "gz".
    const QString suffix = QFileInfo(url.toLocalFile()).suffix();
    return suffixes.contains(suffix, Qt::CaseInsensitive);
}

bool ZuiGroupBoxDrop::HasMatch(const QMimeData* data) const
{
    if (!data || !data->hasUrls())
        return false;
    for (const QUrl& url : data->urls())
        if (Matches(url))
            return true;
    return false;
}

QStringList ZuiGroupBoxDrop::AcceptedFiles(const QMimeData* data) const
{
    QStringList files;
    if (!data || !data->hasUrls())
        return files;
    for (const QUrl& url : data->urls())
        if (Matches(url) && QFileInfo(url.toLocalFile()).isFile())
            files.append(url.toLocalFile());
    // Sorting makes the result independent of the order in which the source lists its URLs.
    files.sort();
    return files;
}

QStringList ZuiGroupBoxDrop::DroppedFiles(const QMimeData* data)
{
    QStringList files;
    if (!data || !data->hasUrls())
        return files;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile())
            files.append(url.toLocalFile());
    files.sort();
    return files;
}

void ZuiGroupBoxDrop::dragEnterEvent(QDragEnterEvent* event)
{
    // Without a match the event is left unaccepted. A folder named "x.mp4" does pass here, and is
    // dropped later by the isFile check.
    if (HasMatch(event->mimeData())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }
}

void ZuiGroupBoxDrop::dragMoveEvent(QDragMoveEvent* event)
{
    if (HasMatch(event->mimeData()))
        event->acceptProposedAction();
}

void ZuiGroupBoxDrop::dragLeaveEvent(QDragLeaveEvent* event)
{
    event->accept();
}

void ZuiGroupBoxDrop::dropEvent(QDropEvent* event)
{
    const QStringList files = AcceptedFiles(event->mimeData());
    event->setDropAction(Qt::CopyAction);
    event->accept();
    if (files.isEmpty())
        return;
    // With "mp4" as the list, dropping b.txt and a.mp4 reports both files here and then a.mp4
    // alone below. Had b.txt come alone, neither signal would be sent.
    Q_EMIT droppedFiles(DroppedFiles(event->mimeData()));
    Q_EMIT acceptedDrops(files);
}
