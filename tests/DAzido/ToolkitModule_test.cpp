#include <gtest/gtest.h>

#include "DAzido/TempFileManager.h"
#include "DAzido/ToolkitModule.h"
#include "DAzido/ZLog.h"
#include "DAzido/ZPoolMemManager.h"
#include "DAzido/ZSystemInfo.h"

TEST(ToolkitModule, CountsFromTopology)
{
    const struct
    {
        int cores, logical, threads, outCores;
    } cases[] = {
        {6, 12, 12, 6},
        {4, 6, 4, 4}, // 6 / 4 gives one thread per core
        {4, 8, 8, 4},
        {1, 1, 1, 1},
        {0, 0, 1, 1}, // nothing known: never below 1, never a division by zero
        {0, 8, 1, 1},
    };
    for (const auto& c : cases) {
        const ToolkitModule::Counts r = ToolkitModule::CountsFor(c.cores, c.logical);
        EXPECT_EQ(r.threads, c.threads) << c.cores << "/" << c.logical;
        EXPECT_EQ(r.cores, c.outCores) << c.cores << "/" << c.logical;
    }
}

// The module is process-wide, so its whole life runs in one test.
TEST(ToolkitModule, CreationAdoptionAndShutdown)
{
    // Shut-down without a start does nothing.
    ToolkitModule::Shutdown();
    EXPECT_FALSE(ToolkitModule::IsInitialised());

    ToolkitModule::Init();
    ASSERT_TRUE(ToolkitModule::IsInitialised());
    const ToolkitModuleState first = *ToolkitModule::State();
    EXPECT_NE(first.log, nullptr);
    EXPECT_NE(first.topology, nullptr);
    EXPECT_EQ(first.pool, ZPoolMemManager::instance());
    EXPECT_EQ(first.pool->BlockSize(), 0);
    EXPECT_EQ(first.tempFiles, TempFileManager::instance());
    ASSERT_NE(first.sink, nullptr);
    EXPECT_EQ(*first.sink, nullptr);
    EXPECT_EQ(first.threadCount, &ToolkitModule::threadCount);
    EXPECT_GE(ToolkitModule::threadCount, 1);
    EXPECT_GE(ToolkitModule::coreCount, 1);
    const ToolkitModule::Counts expected = ToolkitModule::CountsFor(ZSystemInfo::CoreCount(), ZSystemInfo::LogicalCount());
    EXPECT_EQ(ToolkitModule::threadCount, expected.threads);
    EXPECT_EQ(ToolkitModule::coreCount, expected.cores);

    // A second start changes nothing.
    ToolkitModule::threadCount = 3;
    ToolkitModule::Init();
    const ToolkitModuleState second = *ToolkitModule::State();
    EXPECT_EQ(second.pool, first.pool);
    EXPECT_EQ(second.tempFiles, first.tempFiles);
    EXPECT_EQ(second.log, first.log);
    EXPECT_EQ(second.sink, first.sink);
    EXPECT_EQ(ToolkitModule::threadCount, 3);

    ToolkitModule::Shutdown();
    EXPECT_FALSE(ToolkitModule::IsInitialised());
    EXPECT_EQ(ZLog::instance(), nullptr);
    EXPECT_EQ(ZSystemInfo::Topology(), nullptr);
    EXPECT_EQ(ToolkitModule::Sink(), nullptr);
    ToolkitModule::Shutdown(); // a second shut-down does nothing

    // Adoption of a host's services: nothing of them is released by our shut-down.
    ZLog hostLog;
    ZTopologyRecord hostTopology;
    ZPoolMemManager hostPool;
    TempFileManager hostFiles;
    ZMessageSink* hostCell = nullptr;
    int hostThreads = 7, hostCores = 5;
    ToolkitModuleState host;
    host.log = &hostLog;
    host.topology = &hostTopology;
    host.pool = &hostPool;
    host.tempFiles = &hostFiles;
    host.sink = &hostCell;
    host.threadCount = &hostThreads;
    host.coreCount = &hostCores;

    ToolkitModule::Init(&host);
    EXPECT_FALSE(ToolkitModule::IsInitialised());
    EXPECT_EQ(ZLog::instance(), &hostLog);
    EXPECT_EQ(ZSystemInfo::Topology(), &hostTopology);
    EXPECT_EQ(ZPoolMemManager::instance(), &hostPool);
    EXPECT_EQ(TempFileManager::instance(), &hostFiles);
    EXPECT_EQ(ToolkitModule::State()->sink, &hostCell);
    EXPECT_EQ(ToolkitModule::threadCount, 7);
    EXPECT_EQ(ToolkitModule::coreCount, 5);
    ToolkitModule::Shutdown();
    EXPECT_EQ(ZPoolMemManager::instance(), &hostPool);
    EXPECT_EQ(TempFileManager::instance(), &hostFiles);
    EXPECT_EQ(ZLog::instance(), &hostLog);

    // A creation after an adoption makes services of its own, and its shut-down
    // releases only those (the host's objects live on the stack here).
    ToolkitModule::Init();
    ASSERT_TRUE(ToolkitModule::IsInitialised());
    EXPECT_NE(ZLog::instance(), nullptr);
    EXPECT_NE(ZLog::instance(), &hostLog);
    EXPECT_NE(ZPoolMemManager::instance(), &hostPool);
    EXPECT_NE(TempFileManager::instance(), &hostFiles);
    EXPECT_NE(ToolkitModule::State()->sink, &hostCell);
    ToolkitModule::Shutdown();
    EXPECT_EQ(ZLog::instance(), nullptr);
    EXPECT_EQ(ZSystemInfo::Topology(), nullptr);
    hostPool.Init(1, 1, 1); // still usable
    EXPECT_EQ(hostPool.BlockCount(), 1);
    EXPECT_TRUE(hostFiles.Subfolders().isEmpty());
}
