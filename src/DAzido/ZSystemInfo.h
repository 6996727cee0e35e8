#pragma once
// Questions about the machine: processors, memory, disk space, byte counts as text.

#include <QtCore/QString>
#include <QtCore/QCoreApplication>
#include <cstdint>
#include <vector>

// Processor counts, enumerated once and kept for the rest of the run.
struct ZTopologyRecord
{
    bool enumerated = false;
    int logical = 0;
    int cores = 0;
};

class ZSystemInfo
{
    Q_DECLARE_TR_FUNCTIONS(ZSystemInfo)

public:
    // Logical processors this process may run on; 0 when unknown.
    static int LogicalCount();
    // Physical cores among them; 0 when unknown.
    static int CoreCount();
    // Logical / cores, never below 1.
    static int ThreadsPerCore();
    static int ThreadsPerCore(int logical, int cores);

    static QString ProcessorName();
    // Whether the processor runs AVX2 (the wide paths of the pixel loops); asked once.
    static bool HasAvx2();
    static uint64_t AvailablePhysicalMemory();
    // Bytes available to the caller and the volume's total size; both 0 on failure.
    static void DiskInfo(const QString& folder, uint64_t& free, uint64_t& total);
    static QString FormatBytes(uint64_t bytes);
    // Lowers the calling thread's scheduling priority by `steps` nice levels; the threads
    // it starts afterwards inherit it. It cannot be raised back. False where refused.
    static bool LowerThreadPriority(int steps);

    // Module start: null creates a fresh record, a given handle is adopted; later calls do nothing.
    static void InitTopology(ZTopologyRecord* handle);
    static void ReleaseTopology();
    static ZTopologyRecord* Topology();

    // Building blocks of the enumeration, open for tests.
    struct CpuId
    {
        int package = -1;
        int core = -1;
    };
    // Distinct (package, core) pairs; a processor without topology counts as its own core.
    static int CountCores(const std::vector<CpuId>& cpus);
    // Reads package and core ids of the given processors below a sysfs cpu folder
    // ("/sys/devices/system/cpu").
    static std::vector<CpuId> ReadTopology(const QString& cpuRoot, const std::vector<int>& cpus);
    static std::vector<int> AffinityCpus();
    // MemAvailable of a /proc/meminfo text in bytes, 0 when absent.
    static uint64_t ParseMemAvailable(const QByteArray& meminfo);
    // A cgroup v2 memory.max text: the limit in bytes, or 0 for "max" or garbage.
    static uint64_t ParseCgroupLimit(const QByteArray& text);
    // Room left under a cgroup v2 limit, from memory.max, memory.current and memory.stat
    // texts; the inactive file cache counts as free. UINT64_MAX when there is no limit.
    static uint64_t CgroupRoom(const QByteArray& max, const QByteArray& current, const QByteArray& stat);
};
