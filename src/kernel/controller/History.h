#pragma once
// Undo history of one panorama document as whole-document snapshots. Bounded by an
// entry count and a memory budget; a second list of snapshots survives trimming.
// The history owns every state object; an object shared by an entry of each list
// is deleted once, when the last list that refers to it drops it.

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QVector>

class History : public QObject
{
    Q_OBJECT

public:
    struct Entry
    {
        QString label;
        QPointer<QObject> state;
        qint64 size = 0;
    };

    History(int maxCount, int maxMiB);
    ~History() override;

    void Push(const QString& label, QObject* state, qint64 size);
    void TakeSnapshot();
    // Makes index current (negative: snapshot -index-1) and returns its state; null
    // and nothing changed when out of range.
    QObject* Select(int index);
    void Flatten();
    QVector<QString> Labels() const;

    int Count() const { return entries.size(); }
    int SnapshotCount() const { return snapshots.size(); }
    int Current() const { return current; }
    int MaxCount() const { return maxCount; }
    qint64 MaxBytes() const { return maxBytes; }
    const QVector<Entry>& Entries() const { return entries; }
    const QVector<Entry>& Snapshots() const { return snapshots; }

Q_SIGNALS:
    void changed();

private:
    void Prepare();
    void Trim();
    bool InSnapshots(const QObject* state) const;
    bool InEntries(const QObject* state) const;
    const Entry* CurrentEntry() const;

    int maxCount;
    qint64 maxBytes; // 64 bits: budgets of 2 GiB and more do not wrap
    int current = 0;
    QVector<Entry> entries;
    QVector<Entry> snapshots;
};
