// The undo history: bounds by count and memory, the snapshot list that survives
// trimming, selection, flattening and the labels shown to the user.

#include "kernel/controller/History.h"

#include <gtest/gtest.h>

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <vector>

namespace
{
// Being qint64, it makes products such as 4096 * MiB 64-bit; that one is 4294967296 and would not
// fit in an int.
constexpr qint64 MiB = 1048576;

// Wraps a history with weak pointers to the states pushed through it. A QPointer turns null when
// its object is deleted, so a test can see what the history dropped without touching freed memory.
struct Probe
{
    History history;
    std::vector<QPointer<QObject>> states;
    int changes = 0;
    Probe(int count, int mib) : history(count, mib)
    {
        // The lambda holds this, so a Probe has to stay where it was built.
        QObject::connect(&history, &History::changed, [this] { ++changes; });
    }
    // The weak pointer is stored before the history takes the state, so a state deleted during a
    // later trim is still tracked. The returned raw pointer serves for identity checks and dangles
    // once the history drops the state.
    QObject* Push(const QString& label, qint64 size)
    {
        auto* s = new QObject;
        s->setObjectName(label);
        states.emplace_back(s);
        history.Push(label, s, size);
        return s;
    }
    // Counts objects, not references: a state that is both entry and snapshot adds one.
    int Alive() const
    {
        int n = 0;
        for (const auto& s : states)
            n += s ? 1 : 0;
        return n;
    }
};
} // namespace

TEST(History, BudgetKeepsTheNewestEntriesStrictlyBelowIt)
{
    struct Case
    {
        std::vector<qint64> sizesMiB;
        int kept;
    };
    const Case cases[] = {
        {{80, 80, 80}, 2},   // 240 reaches 200 at the oldest
        {{100, 100}, 1},     // equal to the budget counts as over it
        {{300}, 1},          // the newest is always kept
        {{10, 10, 10, 10}, 4},
        {{150, 10, 300}, 1}, // the newest alone is over
    };
    for (const Case& c : cases)
    {
        // The budget is 200 MiB, and the count bound of 20 is out of reach here, so memory alone
        // decides what is dropped.
        Probe p(20, 200);
        for (size_t i = 0; i < c.sizesMiB.size(); ++i)
            p.Push(QStringLiteral("e%1").arg(i), c.sizesMiB[i] * MiB);
        EXPECT_EQ(p.history.Count(), c.kept) << c.sizesMiB.size();
        // A push selects the new entry, so the current index is the last one.
        EXPECT_EQ(p.history.Current(), c.kept - 1);
        // Dropped states are deleted, kept ones live.
        EXPECT_EQ(p.Alive(), c.kept);
        EXPECT_EQ(p.history.Entries().last().label,
                  QStringLiteral("e%1").arg(c.sizesMiB.size() - 1));
    }
}

// The three sizes add up to 3145728000 bytes, above the largest 32-bit signed value of 2147483647.
// They are just declared numbers; no such memory is allocated.
TEST(History, BudgetsOfTwoGibibytesAndMoreDoNotWrap)
{
    Probe p(20, 4096);
    EXPECT_EQ(p.history.MaxBytes(), 4096 * MiB);
    p.Push(QStringLiteral("a"), 1000 * MiB);
    p.Push(QStringLiteral("b"), 1000 * MiB);
    p.Push(QStringLiteral("c"), 1000 * MiB);
    EXPECT_EQ(p.history.Count(), 3);
}

TEST(History, CountBoundKeepsTheFirstSnapshotAlive)
{
    Probe p(20, 200);
    QObject* first = p.Push(QStringLiteral("first"), 1000);
    p.history.TakeSnapshot();
    // With "first" this makes 25 pushes against a bound of 20, so "first" and e1 to e4 leave and
    // e5 becomes the oldest entry.
    for (int i = 1; i < 25; ++i)
        p.Push(QStringLiteral("e%1").arg(i), 1000);
    EXPECT_EQ(p.history.Count(), 20);
    EXPECT_EQ(p.history.Current(), 19);
    EXPECT_EQ(p.history.Entries().first().label, QStringLiteral("e5"));
    // Trimmed from the history but still a snapshot.
    ASSERT_EQ(p.history.SnapshotCount(), 1);
    // Negative indices address snapshots, -1 being the first. The 21 live states are the 20
    // entries plus this one.
    EXPECT_EQ(p.history.Select(-1), first);
    EXPECT_EQ(p.Alive(), 21);
}

TEST(History, PushAfterUndoDropsTheRedoTail)
{
    Probe p(20, 200);
    p.Push(QStringLiteral("a"), 10);
    p.history.TakeSnapshot();
    p.Push(QStringLiteral("b"), 10);
    p.Push(QStringLiteral("c"), 10);
    // Going back to entry 0 turns b and c into the redo tail, which the next push deletes.
    ASSERT_NE(p.history.Select(0), nullptr);
    p.Push(QStringLiteral("d"), 10);
    ASSERT_EQ(p.history.Count(), 2);
    EXPECT_EQ(p.history.Labels(), (QVector<QString>{QStringLiteral("a"), QStringLiteral(">>>d")}));
    EXPECT_EQ(p.Alive(), 2); // b and c are gone, a is entry and snapshot at once
}

// A new state cannot follow entries it was not made from, so the push replaces them with the
// selected snapshot, labelled "Snapshot 0", and the new entry. The first entry reuses the
// snapshot's state object instead of a copy.
TEST(History, PushFromASnapshotStartsTheHistoryAgain)
{
    Probe p(20, 200);
    QObject* a = p.Push(QStringLiteral("a"), 10);
    p.history.TakeSnapshot();
    p.Push(QStringLiteral("b"), 10);
    p.Push(QStringLiteral("c"), 10);
    EXPECT_EQ(p.history.Select(-1), a);
    EXPECT_EQ(p.history.Current(), -1);
    // No entry is marked while a snapshot is selected.
    EXPECT_EQ(p.history.Labels(), (QVector<QString>{QStringLiteral("a"), QStringLiteral("b"),
                                                     QStringLiteral("c")}));
    p.Push(QStringLiteral("d"), 10);
    EXPECT_EQ(p.history.Labels(),
              (QVector<QString>{QStringLiteral("Snapshot 0"), QStringLiteral(">>>d")}));
    EXPECT_EQ(p.history.Entries().first().state.data(), a);
}

TEST(History, SelectOutOfRangeChangesNothing)
{
    Probe p(20, 200);
    EXPECT_EQ(p.history.Select(0), nullptr);
    EXPECT_EQ(p.history.Select(-1), nullptr);
    p.Push(QStringLiteral("a"), 10);
    const int changes = p.changes;
    // With one entry and no snapshot, 0 is the one valid index.
    for (int index : {1, 7, -1, -3})
    {
        EXPECT_EQ(p.history.Select(index), nullptr) << index;
        EXPECT_EQ(p.history.Current(), 0);
    }
    EXPECT_EQ(p.changes, changes);
    // Selecting the current entry again emits nothing.
    EXPECT_NE(p.history.Select(0), nullptr);
    EXPECT_EQ(p.changes, changes);
}

TEST(History, FlattenKeepsOnlyTheCurrentState)
{
    Probe empty(20, 200);
    // Flattening an empty history still emits changed once, but makes neither an entry nor a
    // snapshot.
    empty.history.Flatten();
    EXPECT_EQ(empty.changes, 1);
    EXPECT_EQ(empty.history.Count(), 0);
    EXPECT_EQ(empty.history.SnapshotCount(), 0);

    Probe p(20, 200);
    p.Push(QStringLiteral("a"), 10);
    p.history.TakeSnapshot();
    QObject* b = p.Push(QStringLiteral("b"), 10);
    p.Push(QStringLiteral("c"), 10);
    // Makes b current, so a is dropped although it was a snapshot, and c although it was newer.
    // One live state remains because b is shared by the single entry and the single snapshot.
    p.history.Select(1);
    p.history.Flatten();
    ASSERT_EQ(p.history.Count(), 1);
    ASSERT_EQ(p.history.SnapshotCount(), 1);
    EXPECT_EQ(p.history.Labels(), (QVector<QString>{QStringLiteral(">>>Flattened history")}));
    EXPECT_EQ(p.history.Select(-1), b);
    EXPECT_EQ(p.Alive(), 1);
}

// The inner block ends the history's life while the weak pointers outlive it. Each state is held
// twice, so deleting per reference would free it twice.
TEST(History, DestructionDeletesSharedStatesOnce)
{
    std::vector<QPointer<QObject>> states;
    {
        History h(20, 200);
        for (int i = 0; i < 3; ++i)
        {
            states.emplace_back(new QObject);
            h.Push(QStringLiteral("e"), states.back(), 10);
            h.TakeSnapshot(); // every entry is also a snapshot
        }
    }
    for (const auto& s : states)
        EXPECT_TRUE(s.isNull());
}
