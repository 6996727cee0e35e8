/*
 * Measures time in steady-clock ticks and keeps the sums in one concurrent table for the whole
 * run. Start stamps the calling thread's record, and Stop adds the time since that stamp; both ask
 * a small per-thread cache before the table. The cache holds plain pointers, so nothing may ever
 * be erased from the table. Reports and Reset walk the whole table and pick records by name. The
 * counters are atomic one by one but not as a group, so a report taken while timers run may see a
 * total without its call.
 */
#include "DAzido/Profiler.h"

#include <QtCore/QHashFunctions>

#include <tbb/concurrent_unordered_map.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <tuple>
#include <utility>

namespace
{
using Clock = std::chrono::steady_clock;

struct Key
{
    QString name;
    uint64_t thread;
    bool operator==(const Key& o) const { return thread == o.thread && name == o.name; }
};

struct KeyHash
{
    // Thread numbers are small and consecutive. The multiplication spreads them over the high
    // bits, so that one name on threads 1 and 2 gets clearly different hashes.
    size_t operator()(const Key& k) const { return size_t(qHash(k.name)) ^ size_t(k.thread * 0x9E3779B97F4A7C15ull); }
};

// Written by its own thread; Reset and the reports touch it from others.
struct Record
{
    std::atomic<int64_t> total{0};
    std::atomic<int64_t> calls{0};
    std::atomic<int64_t> start{0};
};

// Node-based: records never move, and walking the table while other threads insert is safe.
using Table = tbb::concurrent_unordered_map<Key, Record, KeyHash>;

Table& Timers()
{
    // Built at the first call, so static initialisers of other files can already use timers.
    static Table table;
    return table;
}

// Created before the program's entry runs.
const bool g_created = (Timers(), true);

// A number of its own for every thread, never reused within the run.
uint64_t ThreadNumber()
{
    // Relaxed order is enough, as only the uniqueness of the number matters.
    static std::atomic<uint64_t> next{1};
    thread_local const uint64_t mine = next.fetch_add(1, std::memory_order_relaxed);
    return mine;
}

// Whole ticks per second: a clock with a period of 1/1000000000 s gives 1000000000.
constexpr int64_t kTicksPerSecond = int64_t(Clock::period::den) / int64_t(Clock::period::num);

// The calling thread's most recent records, to skip the table on repeated names.
// Records are never removed, so a remembered one stays valid for the whole run.
struct RecentRecords
{
    static constexpr int Size = 4;
    QString names[Size];
    // Null marks an unused slot. Find tests it first, since an unused slot's empty name would
    // otherwise match an empty name asked for.
    Record* records[Size] = {};
    // The slot to overwrite next, in a circle: a fifth name takes the place of the first.
    int next = 0;

    Record* Find(const QString& name) const
    {
        // Cheapest tests first: the same literal passed again has the same character pointer, so
        // its characters are not compared.
        for (int i = 0; i < Size; ++i)
            if (records[i] && names[i].size() == name.size()
                && (names[i].constData() == name.constData() || names[i] == name))
                return records[i];
        return nullptr;
    }
    void Remember(const QString& name, Record* record)
    {
        // The copy shares the characters and keeps them alive, so their address cannot pass to
        // another string while it is remembered here.
        names[next] = name;
        records[next] = record;
        next = (next + 1) % Size;
    }
};

thread_local RecentRecords t_recent;

template <typename F>
void ForEachOf(const QString& name, F&& f)
{
    // Visits the records of all names, so the cost grows with names times threads; Start and Stop
    // do not use it.
    Table& t = Timers();
    for (auto it = t.begin(); it != t.end(); ++it)
        if (it->first.name == name)
            f(it->first, it->second);
}
}

int64_t Profiler::Now()
{
    return int64_t(Clock::now().time_since_epoch().count());
}

int64_t Profiler::TicksPerSecond()
{
    return kTicksPerSecond;
}

void Profiler::Start(const QString& name)
{
    Record* r = t_recent.Find(name);
    if (!r) {
        Table& t = Timers();
        const Key key{name, ThreadNumber()};
        auto it = t.find(key);
        // No other thread can insert this key, as it holds the caller's own number, so looking up
        // and then inserting cannot collide. The record is built in place because atomics can be
        // neither copied nor moved.
        if (it == t.end())
            it = t.emplace(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple()).first;
        r = &it->second;
        t_recent.Remember(name, r);
    }
    // The clock is read last, so the lookup is not timed. There is one stamp per name and thread,
    // so the same name does not nest: a second Start replaces the first stamp.
    r->start.store(Now(), std::memory_order_relaxed);
}

int64_t Profiler::Stop(const QString& name)
{
    // Read before the lookup, to keep its cost out of the result.
    const int64_t now = Now();
    Record* found = t_recent.Find(name);
    if (!found) {
        Table& t = Timers();
        const auto it = t.find(Key{name, ThreadNumber()});
        if (it == t.end())
            return 0;
        found = &it->second;
        t_recent.Remember(name, found);
    }
    Record& r = *found;
    const int64_t elapsed = now - r.start.load(std::memory_order_relaxed);
    r.total.fetch_add(elapsed, std::memory_order_relaxed);
    r.calls.fetch_add(1, std::memory_order_relaxed);
    return elapsed;
}

void Profiler::Reset(const QString& name)
{
    // Needs the name to be stopped on every thread: the stamp is zeroed too, and a pending Stop
    // would then measure from tick 0.
    ForEachOf(name, [](const Key&, Record& r) {
        r.total.store(0, std::memory_order_relaxed);
        r.calls.store(0, std::memory_order_relaxed);
        r.start.store(0, std::memory_order_relaxed);
    });
}

QStringList Profiler::KeysOf(const QString& name)
{
    QStringList keys;
    ForEachOf(name, [&](const Key& k, Record&) { keys << QStringLiteral("%1@%2").arg(k.name).arg(k.thread); });
    return keys;
}

int64_t Profiler::TotalTicks(const QString& name)
{
    int64_t sum = 0;
    ForEachOf(name, [&](const Key&, Record& r) { sum += r.total.load(std::memory_order_relaxed); });
    return sum;
}

int64_t Profiler::CallCount(const QString& name)
{
    int64_t sum = 0;
    ForEachOf(name, [&](const Key&, Record& r) { sum += r.calls.load(std::memory_order_relaxed); });
    return sum;
}

int Profiler::ThreadCount(const QString& name)
{
    int n = 0;
    ForEachOf(name, [&](const Key&, Record& r) { n += r.calls.load(std::memory_order_relaxed) > 0; });
    return n;
}

QString Profiler::FormatDuration(int64_t ticks)
{
    return FormatDuration(ticks, kTicksPerSecond);
}

QString Profiler::FormatDuration(int64_t ticks, int64_t ticksPerSecond)
{
    // A rate of zero or less counts as 1. With s = 3725, h is 1, m is trunc(62.08 - 60) = 2 and r
    // is 3725 - 3600 - 120 = 5, giving "1 h:2 min:5 s". The limits are strict, so exactly 60 s is
    // shown as "60.00 s"; zero and negative times end up in the nanosecond form.
    const double s = double(ticks) / double(ticksPerSecond > 0 ? ticksPerSecond : 1);
    if (s / 3600.0 > 1.0) {
        const double h = std::floor(s / 3600.0);
        const double m = std::trunc(s / 60.0 - 60.0 * h);
        const double r = std::trunc(s - 3600.0 * h - 60.0 * m);
        return QStringLiteral("%1 h:%2 min:%3 s").arg(qint64(h)).arg(qint64(m)).arg(qint64(r));
    }
    if (s / 60.0 > 1.0) {
        const double m = std::floor(s / 60.0);
        const double r = std::trunc(s - 60.0 * m);
        return QStringLiteral("%1 min:%2 s").arg(qint64(m)).arg(qint64(r));
    }
    if (s > 1.0)
        return QStringLiteral("%1 s").arg(QString::number(s, 'f', 2));
    if (s * 1000.0 > 1.0)
        return QStringLiteral("%1 ms").arg(QString::number(s * 1000.0, 'f', 2));
    if (s * 1000000.0 > 1.0)
        return QStringLiteral("%1 us").arg(QString::number(s * 1000000.0, 'f', 2));
    return QStringLiteral("%1 ns").arg(QString::number(s * 1000000000.0, 'f', 2));
}

double Profiler::Convert(int unit, int64_t ticks)
{
    const double s = double(ticks) / double(kTicksPerSecond);
    switch (unit) {
    case Nanoseconds:
        return s * 1e9;
    case Microseconds:
        return s * 1e6;
    case Milliseconds:
        return s * 1000.0;
    case Minutes:
        return s / 60.0;
    case Hours:
        return s / 3600.0;
    // Seconds has no case of its own and is served here.
    default:
        return s;
    }
}
