/*
 * Checks ZSystemInfo, mostly on made-up input: byte counts, a scratch tree of processor topology
 * files, and memory and cgroup texts, for which exact results can be compared. Values of the real
 * machine are only held to bounds. Core and thread counts come from one shared topology record,
 * which InitTopology sets, a first count query fills and ReleaseTopology drops. The record
 * outlives a single test, so the tests that depend on its state release it before they start and
 * again when they end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <QtCore/QDir>
#include <QtCore/QFile>

#include "TestSupport.h"
#include "DAzido/ZSystemInfo.h"

TEST(ZSystemInfo, FormatBytesTable)
{
    // Fractions are cut in these rows: 1000000 / 1024 is 976.56 and gives 976, 5000000000 / 2^30
    // is 4.657 and gives 4.65. The unit changes at the exact power of 1024, so 1048575 still reads
    // 1024 KB and one byte more reads 1 MB. TB is the last unit, hence 1024 TB for 2^50.
    const struct
    {
        uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 Bytes"},
        {512, "512 Bytes"},
        {1023, "1023 Bytes"},
        {1024, "1 KB"},
        {1536, "1.5 KB"},
        {1000000, "976 KB"},
        {1048575, "1024 KB"},
        {1048576, "1 MB"},
        {1073741824ull, "1 GB"},
        {5000000000ull, "4.65 GB"},
        {1ull << 40, "1 TB"},
        {1ull << 50, "1024 TB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZSystemInfo::FormatBytes(c.bytes).toStdString(), c.text) << c.bytes;
}

TEST(ZSystemInfo, DiskInfoOfMissingFolderIsZero)
{
    ScratchDir dir;
    // Both start at 1, so the zeros expected after the first call can only have been written by
    // it.
    uint64_t free = 1, total = 1;
    ZSystemInfo::DiskInfo(dir.File("no/such/folder"), free, total);
    EXPECT_EQ(free, 0u);
    EXPECT_EQ(total, 0u);
    ZSystemInfo::DiskInfo(QString(), free, total);
    EXPECT_EQ(total, 0u);

    ZSystemInfo::DiskInfo(dir.Path(), free, total);
    EXPECT_GT(total, 0u);
    EXPECT_LE(free, total);
}

TEST(ZSystemInfo, ThreadsPerCoreNeverZero)
{
    // Whole division with a floor of 1: 6 / 4 gives 1, 2 / 4 would give 0 and is raised to 1, and
    // a core count of 0 answers 1 instead of dividing.
    const struct
    {
        int logical, cores, expect;
    } cases[] = {{8, 4, 2}, {12, 6, 2}, {6, 4, 1}, {4, 4, 1}, {8, 0, 1}, {0, 0, 1}, {2, 4, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(ZSystemInfo::ThreadsPerCore(c.logical, c.cores), c.expect) << c.logical << "/" << c.cores;
}

namespace
{
// A fake /sys/devices/system/cpu with the given (package, core) per processor; an id
// of -1 leaves out that file (both -1: a processor without topology files).
QString MakeCpuTree(const ScratchDir& dir, const std::vector<std::pair<int, int>>& ids)
{
    // ASSERT_TRUE needs a function that returns void, which the lambda is and MakeCpuTree is not.
    // A failed open leaves only the lambda; the rest of the tree is still built.
    const auto writeId = [](const QString& path, int id) {
        if (id < 0)
            return;
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
        f.write(QByteArray::number(id) + "\n");
    };
    for (size_t i = 0; i < ids.size(); ++i) {
        // The position in ids is the processor number, the same number that the allowed lists of
        // the cases refer to.
        const QString topo = dir.Path() + QStringLiteral("/cpu%1/topology").arg(i);
        // Made even when both ids are -1, so such a processor has a topology folder with nothing
        // in it.
        QDir().mkpath(topo);
        writeId(topo + "/physical_package_id", ids[i].first);
        writeId(topo + "/core_id", ids[i].second);
    }
    return dir.Path();
}
}

TEST(ZSystemInfo, CountsCoresFromTopology)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<int, int>> ids;
        // Processor numbers to look at; the others in the tree must not count.
        std::vector<int> allowed;
        int cores;
    };
    // Cores are distinct (package, core) pairs. In the first row the ids skip 3, so counting pairs
    // gives 6 where the highest id plus one would give 7. With processors 0, 4 and 1 allowed the
    // pairs are (0,0), (0,0) and (0,1), so 2. In the last row two processors share (0,0) and the
    // third, lacking a core id, counts by itself, again 2.
    const Case cases[] = {
        {"6 cores with 2 threads each", {{0, 0}, {0, 1}, {0, 2}, {0, 4}, {0, 5}, {0, 6}, {0, 0}, {0, 1}, {0, 2}, {0, 4}, {0, 5}, {0, 6}}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 6},
        {"two packages reuse core ids", {{0, 0}, {0, 1}, {1, 0}, {1, 1}}, {0, 1, 2, 3}, 4},
        {"affinity limits the processors", {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 0}, {0, 1}, {0, 2}, {0, 3}}, {0, 4, 1}, 2},
        {"no topology files", {{-1, -1}, {-1, -1}, {-1, -1}}, {0, 1, 2}, 3},
        // Some virtual machines and containers expose only one of the two files: the
        // topology is unknown, each processor its own core.
        {"package id only", {{0, -1}, {0, -1}, {0, -1}}, {0, 1, 2}, 3},
        {"core id only", {{-1, 0}, {-1, 0}, {-1, 0}}, {0, 1, 2}, 3},
        {"one processor with package id only", {{0, 0}, {0, 0}, {0, -1}}, {0, 1, 2}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder per case; files left by an earlier case with more ids would otherwise fill
        // in those a later case leaves out.
        ScratchDir dir;
        const QString root = MakeCpuTree(dir, c.ids);
        EXPECT_EQ(ZSystemInfo::CountCores(ZSystemInfo::ReadTopology(root, c.allowed)), c.cores);
    }
}

TEST(ZSystemInfo, ParsesMemoryTexts)
{
    // The figure is in kB and comes back in bytes. Without a MemAvailable line the answer is 0,
    // not a guess from the other lines.
    EXPECT_EQ(ZSystemInfo::ParseMemAvailable("MemTotal:       16000000 kB\nMemFree:  100 kB\nMemAvailable:    8000000 kB\n"),
              8000000ull * 1024);
    EXPECT_EQ(ZSystemInfo::ParseMemAvailable("MemTotal: 1 kB\n"), 0u);
    EXPECT_EQ(ZSystemInfo::ParseCgroupLimit("max\n"), 0u);
    EXPECT_EQ(ZSystemInfo::ParseCgroupLimit("2147483648\n"), 2147483648ull);
    EXPECT_EQ(ZSystemInfo::ParseCgroupLimit(""), 0u);

    // Room under a cgroup limit: file cache left behind by earlier work is not "used".
    const QByteArray stat = "anon 1073741824\nfile 6442450944\nactive_file 1073741824\ninactive_file 5368709120\n";
    // Room is the limit less the usage, where inactive_file does not count as usage. For the full
    // group that is 8589934592 - (8589934592 - 5368709120) = 5368709120; active_file still counts
    // as used. Unreadable usage is taken as 0, and 50 inactive bytes against a usage of 10 also
    // make it 0 rather than wrapping around, so both leave the whole 1000.
    const struct
    {
        const char* name;
        QByteArray max, current, stat;
        uint64_t room;
    } cases[] = {
        {"no limit", "max\n", "123\n", stat, UINT64_MAX},
        {"plain usage", "8589934592\n", "2147483648\n", "", 6442450944ull},
        {"cache fills the group", "8589934592\n", "8589934592\n", stat, 5368709120ull},
        {"usage above the limit", "1000\n", "5000\n", "", 0},
        {"unreadable usage", "1000\n", "", "", 1000},
        {"more inactive cache than usage", "1000\n", "10\n", "inactive_file 50\n", 1000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZSystemInfo::CgroupRoom(c.max, c.current, c.stat), c.room) << c.name;
}

TEST(ZSystemInfo, ThisMachine)
{
    // Only bounds are possible here, as the real figures differ from machine to machine.
    EXPECT_GE(ZSystemInfo::LogicalCount(), 1);
    EXPECT_GE(ZSystemInfo::CoreCount(), 1);
    EXPECT_LE(ZSystemInfo::CoreCount(), ZSystemInfo::LogicalCount());
    EXPECT_GE(ZSystemInfo::ThreadsPerCore(), 1);
    EXPECT_GT(ZSystemInfo::AvailablePhysicalMemory(), 0u);
    EXPECT_FALSE(ZSystemInfo::ProcessorName().isEmpty());
}

TEST(ZSystemInfo, TopologyRecordIsAdoptedOrCreatedOnce)
{
    // An earlier test can have left a record behind, and InitTopology keeps a record that is
    // already set.
    ZSystemInfo::ReleaseTopology();
    ZTopologyRecord host;
    // Marks the counts as final, so the queries below take 8 and 4 as they stand and do not look
    // at the machine.
    host.enumerated = true;
    host.logical = 8;
    host.cores = 4;
    // The address itself is kept, not a copy, so the record must be released before host goes out
    // of scope.
    ZSystemInfo::InitTopology(&host);
    ZSystemInfo::InitTopology(nullptr); // later calls do nothing
    EXPECT_EQ(ZSystemInfo::Topology(), &host);
    EXPECT_EQ(ZSystemInfo::CoreCount(), 4);
    EXPECT_EQ(ZSystemInfo::LogicalCount(), 8);
    EXPECT_EQ(ZSystemInfo::ThreadsPerCore(), 2);
    ZSystemInfo::ReleaseTopology();
    EXPECT_EQ(ZSystemInfo::Topology(), nullptr);

    ZSystemInfo::InitTopology(nullptr);
    ASSERT_NE(ZSystemInfo::Topology(), nullptr);
    // A record made by InitTopology itself starts unfilled; the CoreCount() call that follows is
    // what fills it.
    EXPECT_FALSE(ZSystemInfo::Topology()->enumerated);
    EXPECT_GE(ZSystemInfo::CoreCount(), 1);
    EXPECT_TRUE(ZSystemInfo::Topology()->enumerated);
    ZSystemInfo::ReleaseTopology();
    // Releasing again with no record set must be harmless.
    ZSystemInfo::ReleaseTopology();
}

// The first query enumerates; threads asking at the same moment must see the finished
// counts, never a record that is marked done but not yet filled.
TEST(ZSystemInfo, ConcurrentFirstQueriesAgree)
{
    ZSystemInfo::ReleaseTopology();
    // Reference counts taken on one thread, before any others compete for the record.
    const int expectedCores = ZSystemInfo::CoreCount();
    const int expectedLogical = ZSystemInfo::LogicalCount();
    for (int round = 0; round < 20; ++round) {
        ZSystemInfo::InitTopology(nullptr);
        std::atomic<bool> go{false};
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&] {
                // Starting a thread can take longer than a query. Held back here, the eight
                // threads ask at nearly the same moment instead of one after another.
                while (!go.load())
                    std::this_thread::yield();
                if (ZSystemInfo::CoreCount() != expectedCores || ZSystemInfo::LogicalCount() != expectedLogical)
                    wrong.fetch_add(1);
            });
        go.store(true);
        // All threads must be done before the record is released below, as they read it.
        for (std::thread& th : threads)
            th.join();
        EXPECT_EQ(wrong.load(), 0) << "round " << round;
        // Dropping the filled record lets the next round's InitTopology begin with an unfilled
        // one.
        ZSystemInfo::ReleaseTopology();
    }
}
