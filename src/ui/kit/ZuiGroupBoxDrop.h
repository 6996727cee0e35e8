#pragma once
// A group box that takes local files dropped onto it when their suffix (any case) is in
// its list, and reports the existing regular files among them, sorted, in one signal;
// a second one reports every regular file of such a drop, so that the others can be named.

#include <QtCore/QStringList>
#include <QtWidgets/QGroupBox>

class QMimeData;

class ZuiGroupBoxDrop : public QGroupBox
{
    Q_OBJECT

public:
    explicit ZuiGroupBoxDrop(QWidget* parent = nullptr);

    // Suffixes without dots ("mp4"); empty refuses everything.
    void setExtensions(const QStringList& extensions);
    QStringList extensions() const { return suffixes; }

    // Local paths of the data's matching URLs that name existing regular files, sorted.
    QStringList AcceptedFiles(const QMimeData* data) const;
    // Local paths of all the data's URLs that name existing regular files, sorted.
    static QStringList DroppedFiles(const QMimeData* data);
    // Whether one URL of the data has an accepted suffix (folders included).
    bool HasMatch(const QMimeData* data) const;

Q_SIGNALS:
    void acceptedDrops(QStringList files);
    // Before acceptedDrops: all regular files of a drop that has a match.
    void droppedFiles(QStringList files);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool Matches(const QUrl& url) const;

    QStringList suffixes;
};
