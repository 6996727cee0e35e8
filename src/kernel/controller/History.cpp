/*
 * Keeps an undo list and a list of snapshots that share state objects by pointer, and deletes a
 * state once neither list holds it. One signed index, current, marks the position: 0 and up is an
 * entry, -1 is the first snapshot, -2 the second. Push cuts off what follows the current position,
 * appends and then trims the oldest entries; Select only moves the index.
 */
#include "kernel/controller/History.h"

#include <QtCore/QSet>

#include <algorithm>

// The count is at least 1 so that trimming cannot drop the newest entry. The cast comes before the
// product because 4096 MiB is already past the range of an int.
History::History(int maxCount, int maxMiB)
    : QObject(nullptr), maxCount(std::max(1, maxCount)),
      maxBytes(static_cast<qint64>(maxMiB) * 1048576)
{
}

History::~History()
{
    // A state can sit in both lists, or several times in one, and must be deleted once.
    QSet<QObject*> deleted;
    for (const QVector<Entry>* list : {&entries, &snapshots})
        for (const Entry& e : *list)
        {
            QObject* s = e.state.data();
            if (s && !deleted.contains(s))
            {
                deleted.insert(s);
                delete s;
            }
        }
}

bool History::InSnapshots(const QObject* state) const
{
    return std::any_of(snapshots.begin(), snapshots.end(),
                       [state](const Entry& e) { return e.state.data() == state; });
}

bool History::InEntries(const QObject* state) const
{
    return std::any_of(entries.begin(), entries.end(),
                       [state](const Entry& e) { return e.state.data() == state; });
}

const History::Entry* History::CurrentEntry() const
{
    if (current < 0)
    {
        const int s = -current - 1;
        return s < snapshots.size() ? &snapshots[s] : nullptr;
    }
    return current < entries.size() ? &entries[current] : nullptr;
}

// Makes the current position the last entry, ready for an append. With a snapshot selected, a copy
// of it becomes entry 0 and all older entries go.
void History::Prepare()
{
    if (current < 0)
    {
        const int s = -current - 1;
        if (s < snapshots.size())
        {
            Entry copy = snapshots[s];
            copy.label = tr("Snapshot %1").arg(s);
            entries.insert(0, copy);
        }
        current = 0;
    }
    const int k = std::max(current, 0);
    while (entries.size() > k + 1)
    {
        // Taken off the list before the test, so InEntries finds only other holders of the state.
        Entry e = entries.takeLast();
        QObject* s = e.state.data();
        if (s && !InSnapshots(s) && !InEntries(s))
            delete s;
    }
}

// Walks back from the newest entry until the sum reaches maxBytes, and drops the entry that
// reached it with all older ones. With a limit of 100 and sizes 40, 50, 30 from oldest to newest,
// the sums are 30, 80, 120, so one entry goes. Snapshot sizes do not count.
void History::Trim()
{
    const int n = entries.size();
    if (n == 0)
        return;
    qint64 total = entries[n - 1].size;
    int budgetDrop = 0;
    if (total >= maxBytes)
        budgetDrop = n - 1;
    else
        for (int i = n - 2; i >= 0; --i)
        {
            total += entries[i].size;
            if (total >= maxBytes)
            {
                budgetDrop = i + 1;
                break;
            }
        }
    const int drop = std::max(n - maxCount, budgetDrop);
    if (drop <= 0)
        return;
    QVector<Entry> dropped = entries.mid(0, drop);
    entries.remove(0, drop);
    for (const Entry& e : dropped)
    {
        QObject* s = e.state.data();
        if (s && !InSnapshots(s) && !InEntries(s))
            delete s;
    }
    // Relies on current being the newest entry, as Push sets it; a smaller index could turn
    // negative and be read as a snapshot.
    current -= drop;
}

void History::Push(const QString& label, QObject* state, qint64 size)
{
    Prepare();
    entries.append(Entry{label, state, size});
    current = entries.size() - 1;
    Trim();
    Q_EMIT changed();
}

void History::TakeSnapshot()
{
    if (entries.isEmpty())
        return;
    const Entry* e = CurrentEntry();
    if (!e)
        return;
    // Copies the entry but not the state, which both lists then share.
    snapshots.append(*e);
    Q_EMIT changed();
}

QObject* History::Select(int index)
{
    const Entry* e = nullptr;
    if (index < 0)
    {
        if (-index - 1 >= snapshots.size())
            return nullptr;
        e = &snapshots[-index - 1];
    }
    else
    {
        if (index >= entries.size())
            return nullptr;
        e = &entries[index];
    }
    // Read before the signal, because a slot that changes the lists could leave e dangling. The
    // history still owns the returned state.
    QObject* state = e->state.data();
    if (current != index)
    {
        current = index;
        Q_EMIT changed();
    }
    return state;
}

void History::Flatten()
{
    if (entries.isEmpty())
    {
        Q_EMIT changed();
        return;
    }
    const Entry* cur = CurrentEntry();
    // A copy, since both lists are cleared below.
    Entry kept = cur ? *cur : entries.last();
    QSet<QObject*> deleted;
    for (const QVector<Entry>* list : {&entries, &snapshots})
        for (const Entry& e : *list)
        {
            QObject* s = e.state.data();
            if (s && s != kept.state.data() && !deleted.contains(s))
            {
                deleted.insert(s);
                delete s;
            }
        }
    entries.clear();
    snapshots.clear();
    entries.append(Entry{tr("Flattened history"), kept.state, kept.size});
    current = 0;
    TakeSnapshot();
    Q_EMIT changed();
}

QVector<QString> History::Labels() const
{
    QVector<QString> out;
    out.reserve(entries.size());
    // With a snapshot selected current is negative, so no label gets the marker.
    for (int i = 0; i < entries.size(); ++i)
        out.append(i == current ? QStringLiteral(">>>%1").arg(entries[i].label) : entries[i].label);
    return out;
}
