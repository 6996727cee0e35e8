#pragma once
// Process-wide named stage timers. One record per name and thread, so stages timed
// inside parallel regions add up without contention; reports sum a name over all
// threads. Ticks come from std::chrono::steady_clock.
//
// In hot code pass a QStringLiteral (or a QString kept around): the name is only
// hashed and compared, never copied or built per call.

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstdint>

class Profiler
{
public:
    enum Unit
    {
        Nanoseconds = 1,
        Microseconds = 2,
        Milliseconds = 3,
        Seconds = 4,
        Minutes = 5,
        Hours = 6,
    };

    // Starts the calling thread's timer of that name.
    static void Start(const QString& name);
    // Stops it: adds and returns the ticks since its last Start; 0 (and nothing
    // created) when this thread never started the name.
    static int64_t Stop(const QString& name);
    // Zeroes the sums of the name on every thread; the keys stay.
    static void Reset(const QString& name);

    // Keys of the name, "name@thread".
    static QStringList KeysOf(const QString& name);
    static int64_t TotalTicks(const QString& name);
    static int64_t CallCount(const QString& name);
    // Threads that completed at least one Start/Stop of the name.
    static int ThreadCount(const QString& name);

    static QString FormatDuration(int64_t ticks);
    static QString FormatDuration(int64_t ticks, int64_t ticksPerSecond);
    // Ticks in the given unit; an unknown unit gives seconds.
    static double Convert(int unit, int64_t ticks);
    static int64_t Now();
    static int64_t TicksPerSecond();
};
