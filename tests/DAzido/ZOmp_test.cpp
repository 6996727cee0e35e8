/*
 * Checks the helpers for parallel loops: carrying an exception out of a region, locking,
 * per-thread buffers and running rows on a team of limited size. RunRegion feeds failing and
 * succeeding iterations to one shared failure object, which the tests then query or rethrow from
 * on the calling thread.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <atomic>

#include "DAzido/ZOmp.h"

TEST(ZException, KeepsMessageAndContextApart)
{
    ZException e("Not enough memory", "File: \"x.cpp\" Line: 3");
    EXPECT_EQ(e.Message(), "Not enough memory");
    EXPECT_EQ(e.Context(), "File: \"x.cpp\" Line: 3");
    ZException copy = e;
    EXPECT_EQ(copy.Message(), e.Message());
}

TEST(ZException, LocationQuotesTheFileName)
{
    const QString loc = QStringLiteral(ZLOCATION);
    EXPECT_TRUE(loc.startsWith("File: \"")) << loc.toStdString();
    EXPECT_TRUE(loc.contains("ZOmp_test.cpp\" Line: ")) << loc.toStdString();
}

// Throws at each multiple of failAt, 0 included, and counts the other iterations. An exception may
// not leave an OpenMP loop body, so each iteration runs inside failure.Run; failAt must not be 0.
static void RunRegion(int n, int failAt, bool stdFailure, ZOmpFailure& failure, std::atomic<int>& done)
{
#pragma omp parallel for num_threads(4)
    for (int i = 0; i < n; ++i) {
        failure.Run([&] {
            if (i % failAt == 0) {
                if (stdFailure)
                    throw std::runtime_error("bad thing");
                throw ZException(QString("failed %1").arg(i), "ctx");
            }
            done++;
        });
    }
}

TEST(ZOmpFailure, ExactlyOneExceptionLeavesTheRegionAndOthersComplete)
{
    ZOmpFailure failure("Test::Region");
    std::atomic<int> done{0};
    RunRegion(100, 10, false, failure, done);
    // Iterations 0, 10, up to 90 fail, which leaves 100 - 10 = 90. A failure does not stop the
    // remaining iterations.
    EXPECT_EQ(done.load(), 90);
    try {
        failure.ThrowIfFailed();
        FAIL() << "expected a ZException";
    } catch (const ZException& e) {
        // Which of the ten failures is kept depends on thread timing, so only the common start of
        // the text is checked.
        EXPECT_TRUE(e.Message().startsWith("failed "));
        EXPECT_EQ(e.Context(), "ctx");
    }
}

TEST(ZOmpFailure, ForeignExceptionTakesTheMethodName)
{
    ZOmpFailure failure("Test::Region");
    std::atomic<int> done{0};
    RunRegion(8, 4, true, failure, done);
    ASSERT_TRUE(failure.Failed());
    EXPECT_EQ(failure.Message(), "bad thing");
    // A standard exception brings no context, so the name given to the constructor fills in.
    EXPECT_EQ(failure.Context(), "Test::Region");
}

TEST(ZOmpFailure, EmptyMessageStillCountsAsFailure)
{
    ZOmpFailure failure("Test::Region");
    // Failure has to be recorded apart from the text, because an empty message is allowed.
    failure.Run([] { throw ZException(QString(), QString()); });
    EXPECT_TRUE(failure.Failed());
    EXPECT_THROW(failure.ThrowIfFailed(), ZException);
}

TEST(ZOmp, GuardReleasesOnExceptionAndTryLockDoesNotWait)
{
    ZOmpMutex m;
    try {
        OmpLockGuard g(&m);
        throw 1;
    } catch (int) {
    }
    ASSERT_TRUE(m.TryLock());
    // Starts as true so that the false below can only come from the thread. Had TryLock waited,
    // join would never return, since the unlock comes after it.
    bool other = true;
    std::thread t([&] { other = m.TryLock(); });
    t.join();
    EXPECT_FALSE(other);
    m.Unlock();
    EXPECT_EQ(OmpThreadNumber(), 0);
}

TEST(ZOmpBuffers, CountZeroAllocatesNothing)
{
    ZOmpBuffers<float> b(16, 0);
    EXPECT_EQ(b.Table(), nullptr);
    // Freeing is allowed with nothing allocated and leaves the table null.
    b.Free();
    EXPECT_EQ(b.Table(), nullptr);
    ZOmpBuffers<unsigned char> c(32, 3);
    ASSERT_NE(c.Table(), nullptr);
    // The last element of the last buffer: three buffers of 32.
    c[2][31] = 7;
    EXPECT_EQ(c[2][31], 7);
}

TEST(ZParallelRows, RunsEveryRowOnATeamOfTheGivenSize)
{
    // Per-thread scratch is sized by the team: no row may run on a thread number beyond it.
    for (int threads : {-2, 0, 1, 3}) {
        std::atomic<int> visits{0}, outside{0};
        // Team sizes of -2 and 0 act as 1, so all 64 rows then have to run on thread number 0. The
        // counters are atomic because rows run at the same time.
        ZParallelRows("Test::Rows", 64, threads, [&](int) {
            visits++;
            if (OmpThreadNumber() >= std::max(1, threads))
                outside++;
        });
        EXPECT_EQ(visits.load(), 64) << threads;
        EXPECT_EQ(outside.load(), 0) << threads;
    }
}
