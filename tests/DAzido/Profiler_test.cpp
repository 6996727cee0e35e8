/*
 * Checks the profiler's time formatting, unit conversion and per-name bookkeeping. Timings go in
 * through Start and Stop under a name, and the queries then read back ticks, calls, threads and
 * keys for that name. The table behind those calls is shared by the whole process, so each test
 * uses names of its own and can compare exact counts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "DAzido/Profiler.h"

TEST(Profiler, FormatDurationTable)
{
    // At 10000000 ticks per second one tick is 100 ns, so 5000 ticks are 500 us. The unit changes
    // only above a limit: 600000000 ticks are 60 s and stay in seconds, while 610000000 become 1
    // min:1 s.
    const struct
    {
        int64_t ticks;
        const char* text;
    } cases[] = {
        {5000, "500.00 us"},
        {10000, "1000.00 us"}, // exactly 1 ms is written in microseconds
        {10001, "1.00 ms"},
        {5, "500.00 ns"},
        {15000000, "1.50 s"},
        {600000000, "60.00 s"},          // exactly one minute
        {36000000000, "60 min:0 s"},     // exactly one hour
        {37230000000, "1 h:2 min:3 s"},
        {610000000, "1 min:1 s"},
        {0, "0.00 ns"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Profiler::FormatDuration(c.ticks, 10000000).toStdString(), c.text) << c.ticks;
    EXPECT_EQ(Profiler::FormatDuration(Profiler::TicksPerSecond() * 3 / 2).toStdString(), "1.50 s");
}

TEST(Profiler, ConvertUnits)
{
    const int64_t second = Profiler::TicksPerSecond();
    EXPECT_DOUBLE_EQ(Profiler::Convert(Profiler::Seconds, 2 * second), 2.0);
    // Unit values 0 and 7 must both give seconds.
    EXPECT_DOUBLE_EQ(Profiler::Convert(0, 2 * second), 2.0);
    EXPECT_DOUBLE_EQ(Profiler::Convert(7, 2 * second), 2.0);
    EXPECT_DOUBLE_EQ(Profiler::Convert(Profiler::Milliseconds, second), 1000.0);
    EXPECT_DOUBLE_EQ(Profiler::Convert(Profiler::Microseconds, second), 1e6);
    EXPECT_DOUBLE_EQ(Profiler::Convert(Profiler::Nanoseconds, second), 1e9);
    EXPECT_DOUBLE_EQ(Profiler::Convert(Profiler::Minutes, 90 * second), 1.5);
    EXPECT_DOUBLE_EQ(Profiler::Convert(Profiler::Hours, 5400 * second), 1.5);
}

TEST(Profiler, StopWithoutStartCreatesNothing)
{
    EXPECT_EQ(Profiler::Stop("Test::NeverStarted"), 0);
    EXPECT_TRUE(Profiler::KeysOf("Test::NeverStarted").isEmpty());
    EXPECT_EQ(Profiler::CallCount("Test::NeverStarted"), 0);
}

TEST(Profiler, TwoThreadsAddUpAndResetKeepsKeys)
{
    const QString name = QStringLiteral("Test::Stage");
    // Atomic because both threads add their own result to it.
    std::atomic<int64_t> sum{0};
    auto work = [&] {
        Profiler::Start(name);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        sum += Profiler::Stop(name);
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(Profiler::CallCount(name), 2);
    EXPECT_EQ(Profiler::ThreadCount(name), 2);
    // Exact equality holds because Stop returns the very ticks it adds to the total.
    EXPECT_EQ(Profiler::TotalTicks(name), sum.load());
    // Each thread sleeps at least 2 ms, so the sum reaches 4 ms even when the two overlap.
    EXPECT_GE(Profiler::Convert(Profiler::Milliseconds, sum.load()), 4.0);

    const QStringList keys = Profiler::KeysOf(name);
    ASSERT_EQ(keys.size(), 2);
    for (const QString& k : keys)
        EXPECT_TRUE(k.startsWith(name + "@")) << k.toStdString();
    EXPECT_NE(keys[0], keys[1]);
    // A name is matched exactly, not as a prefix.
    EXPECT_TRUE(Profiler::KeysOf("Test::Stag").isEmpty());

    // Reset clears the figures, but both threads' keys stay listed.
    Profiler::Reset(name);
    EXPECT_EQ(Profiler::TotalTicks(name), 0);
    EXPECT_EQ(Profiler::CallCount(name), 0);
    EXPECT_EQ(Profiler::ThreadCount(name), 0);
    EXPECT_EQ(Profiler::KeysOf(name).size(), 2);
}

// Stop does not consume the start time. If the first Stop gives 3 ticks and the second 5, the
// total is 8, with the first stretch counted twice.
TEST(Profiler, EachStopAddsTheTimeSinceTheLastStart)
{
    const QString name = QStringLiteral("Test::DoubleStop");
    Profiler::Start(name);
    const int64_t first = Profiler::Stop(name);
    const int64_t second = Profiler::Stop(name);
    EXPECT_GE(second, first);
    EXPECT_EQ(Profiler::CallCount(name), 2);
    EXPECT_EQ(Profiler::TotalTicks(name), first + second);
    EXPECT_EQ(Profiler::ThreadCount(name), 1);
}

// Reports walk the table while other threads create keys of other names.
TEST(Profiler, ReportsWhileOthersInsert)
{
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value, since the loop changes it while the threads run.
        writers.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                const QString n = QStringLiteral("Test::Insert%1_%2").arg(t).arg(i);
                Profiler::Start(n);
                Profiler::Stop(n);
                Profiler::Start(QStringLiteral("Test::Shared"));
                Profiler::Stop(QStringLiteral("Test::Shared"));
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        (void)Profiler::TotalTicks(QStringLiteral("Test::Shared"));
        (void)Profiler::KeysOf(QStringLiteral("Test::Insert0_0"));
    }
    for (auto& w : writers)
        w.join();
    // Threads are counted once each, however often they stop the name: 4, not 1200.
    EXPECT_EQ(Profiler::ThreadCount(QStringLiteral("Test::Shared")), 4);
}
