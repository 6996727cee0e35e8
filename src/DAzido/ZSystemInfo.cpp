/*
 * Reads facts about a Linux machine from sysfs, procfs, cgroup files, CPUID and system calls.
 * Processor counts go through Counts(), which enumerates on first use under a mutex and returns a
 * copy of the record; that record is the one InitTopology() installed, or a local fallback when
 * none is installed. Enumeration takes the affinity list, looks up package and core ids for it and
 * counts distinct pairs. Free memory is the kernel's estimate, lowered to the room left under a
 * cgroup limit where one is set.
 */
#include "DAzido/ZSystemInfo.h"
#include "DAzido/ZWide.h"

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QStringList>

#include <algorithm>
#include <cerrno>
#include <cpuid.h>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include <sched.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
ZTopologyRecord* g_topology = nullptr;
bool g_ownTopology = false;

// An unreadable file and an empty one both give an empty array, which the number parsers here then
// report as a failure. Content past 1 MiB (1 << 20 bytes) is cut off.
QByteArray ReadSmallFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.read(1 << 20);
}

int ReadIntFile(const QString& path, bool* ok)
{
    return ReadSmallFile(path).trimmed().toInt(ok);
}

void Enumerate(ZTopologyRecord& rec)
{
    // Set whatever the outcome, so a failed affinity query stays recorded as 0 processors and is
    // not repeated.
    rec.enumerated = true;
    const std::vector<int> cpus = ZSystemInfo::AffinityCpus();
    rec.logical = int(cpus.size());
    rec.cores = rec.logical > 0
                    ? ZSystemInfo::CountCores(ZSystemInfo::ReadTopology(QStringLiteral("/sys/devices/system/cpu"), cpus))
                    : 0;
}

// Workers may ask before the module has enumerated (or after it released its record):
// the first query of a record enumerates under this lock, the others wait for it.
std::mutex g_enumerateMutex;

ZTopologyRecord Counts()
{
    // Static, so queries without an installed record also enumerate just once. These counts are
    // not carried over into a record installed later.
    static ZTopologyRecord unmanaged;
    std::lock_guard<std::mutex> lock(g_enumerateMutex);
    ZTopologyRecord* rec = g_topology ? g_topology : &unmanaged;
    if (!rec->enumerated)
        Enumerate(*rec);
    return *rec;
}
}

std::vector<int> ZSystemInfo::AffinityCpus()
{
    std::vector<int> cpus;
    // Large enough for any machine this runs on; retried bigger if the kernel asks for it.
    for (int n = 1024; n <= 65536; n *= 4) {
        cpu_set_t* set = CPU_ALLOC(n);
        if (!set)
            return cpus;
        // The size is in bytes and must be the same for every _S macro and the system call; 1024
        // processors need 128 bytes.
        const size_t size = CPU_ALLOC_SIZE(n);
        CPU_ZERO_S(size, set);
        if (sched_getaffinity(0, size, set) == 0) {
            for (int i = 0; i < n; ++i)
                if (CPU_ISSET_S(i, size, set))
                    cpus.push_back(i);
            CPU_FREE(set);
            return cpus;
        }
        // Saved before CPU_FREE, which may change errno. EINVAL means the mask is too small for
        // the kernel, so the next size (4096, 16384, 65536) is tried; another error would not be
        // cured by more room.
        const int err = errno;
        CPU_FREE(set);
        if (err != EINVAL)
            break;
    }
    return cpus;
}

std::vector<ZSystemInfo::CpuId> ZSystemInfo::ReadTopology(const QString& cpuRoot, const std::vector<int>& cpus)
{
    std::vector<CpuId> out;
    out.reserve(cpus.size());
    for (int cpu : cpus) {
        const QString dir = QStringLiteral("%1/cpu%2/topology/").arg(cpuRoot).arg(cpu);
        CpuId id;
        bool okPackage = false, okCore = false;
        const int package = ReadIntFile(dir + QStringLiteral("physical_package_id"), &okPackage);
        const int core = ReadIntFile(dir + QStringLiteral("core_id"), &okCore);
        if (okPackage && okCore) {
            id.package = package;
            id.core = core;
        } else {
            // Unknown topology: this processor stands for a core of its own.
            id.package = -1;
            // The processor number keeps such entries distinct: processors 4 and 5 without ids
            // become (-1, 4) and (-1, 5), two cores.
            id.core = cpu;
        }
        out.push_back(id);
    }
    return out;
}

// Core ids may repeat in another package, so the pair is the key: (0,0), (0,0), (1,0) makes 2
// cores.
int ZSystemInfo::CountCores(const std::vector<CpuId>& cpus)
{
    std::set<std::pair<int, int>> cores;
    for (const CpuId& c : cpus)
        cores.insert({c.package, c.core});
    return int(cores.size());
}

int ZSystemInfo::LogicalCount()
{
    return Counts().logical;
}

int ZSystemInfo::CoreCount()
{
    return Counts().cores;
}

int ZSystemInfo::ThreadsPerCore(int logical, int cores)
{
    if (cores <= 0 || logical <= 0)
        return 1;
    // Integer division rounds down: 16 logical on 8 cores gives 2, but 12 on 8 gives 1.
    return std::max(1, logical / cores);
}

int ZSystemInfo::ThreadsPerCore()
{
    // One copy supplies both numbers, so they belong to the same record.
    const ZTopologyRecord rec = Counts();
    return ThreadsPerCore(rec.logical, rec.cores);
}

bool ZSystemInfo::HasAvx2()
{
#ifdef QUILLIS_WIDE
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
#else
    return false;
#endif
}

QString ZSystemInfo::ProcessorName()
{
    // Three leaves of 16 bytes fill 48; the last byte stays zero and ends the string.
    char name[49] = {};
    unsigned int a = 0, b = 0, c = 0, d = 0;
    // Leaf 0x80000000 returns the highest extended leaf in a; the name needs leaves up to
    // 0x80000004.
    if (__get_cpuid(0x80000000u, &a, &b, &c, &d) && a >= 0x80000004u) {
        for (unsigned int leaf = 0; leaf < 3; ++leaf) {
            unsigned int r[4] = {};
            __get_cpuid(0x80000002u + leaf, &r[0], &r[1], &r[2], &r[3]);
            std::memcpy(name + 16 * leaf, r, 16);
        }
        return QString::fromLatin1(name);
    }
    // No brand leaves: take what the kernel knows.
    const QList<QByteArray> lines = ReadSmallFile(QStringLiteral("/proc/cpuinfo")).split('\n');
    for (const QByteArray& line : lines) {
        if (line.startsWith("model name")) {
            const int colon = line.indexOf(':');
            if (colon >= 0)
                return QString::fromLatin1(line.mid(colon + 1).trimmed());
        }
    }
    return QString();
}

uint64_t ZSystemInfo::ParseMemAvailable(const QByteArray& meminfo)
{
    for (const QByteArray& line : meminfo.split('\n')) {
        if (!line.startsWith("MemAvailable:"))
            continue;
        // 13 is the length of "MemAvailable:". From "MemAvailable: 2048 kB" the unit is chopped,
        // 2048 is parsed and the result is 2048 * 1024 = 2097152.
        QByteArray v = line.mid(13).trimmed();
        uint64_t scale = 1;
        if (v.endsWith("kB")) {
            scale = 1024;
            v.chop(2);
        }
        bool ok = false;
        const qulonglong n = v.trimmed().toULongLong(&ok);
        return ok ? uint64_t(n) * scale : 0;
    }
    return 0;
}

uint64_t ZSystemInfo::ParseCgroupLimit(const QByteArray& text)
{
    bool ok = false;
    const qulonglong n = text.trimmed().toULongLong(&ok);
    return ok ? uint64_t(n) : 0;
}

// With a limit of 1000, usage of 900 and 300 of inactive cache, 600 count as used and 400 are
// left.
uint64_t ZSystemInfo::CgroupRoom(const QByteArray& max, const QByteArray& current, const QByteArray& stat)
{
    const uint64_t limit = ParseCgroupLimit(max);
    if (limit == 0)
        return UINT64_MAX;
    bool ok = false;
    uint64_t used = current.trimmed().toULongLong(&ok);
    // Without a readable usage the whole limit is taken as free.
    if (!ok)
        return limit;
    // The group's usage includes file cache, which stays charged after the files are
    // closed; its inactive part is given back on demand, so it does not count as used.
    for (const QByteArray& line : stat.split('\n')) {
        if (!line.startsWith("inactive_file "))
            continue;
        bool okCache = false;
        const uint64_t cache = line.mid(14).trimmed().toULongLong(&okCache);
        // The min keeps the unsigned subtraction from wrapping when the cache figure exceeds the
        // usage.
        if (okCache)
            used -= std::min(used, cache);
        break;
    }
    return used < limit ? limit - used : 0;
}

uint64_t ZSystemInfo::AvailablePhysicalMemory()
{
    uint64_t avail = ParseMemAvailable(ReadSmallFile(QStringLiteral("/proc/meminfo")));

    // A cgroup v2 limit caps what this process may use.
    const QList<QByteArray> lines = ReadSmallFile(QStringLiteral("/proc/self/cgroup")).split('\n');
    for (const QByteArray& line : lines) {
        // The cgroup v2 entry has the form "0::/some/group"; the path after the prefix is appended
        // to the mount point /sys/fs/cgroup.
        if (!line.startsWith("0::"))
            continue;
        const QString group = QStringLiteral("/sys/fs/cgroup") + QString::fromUtf8(line.mid(3).trimmed());
        const QByteArray limit = ReadSmallFile(group + QStringLiteral("/memory.max"));
        if (ParseCgroupLimit(limit) > 0)
            avail = std::min(avail, CgroupRoom(limit, ReadSmallFile(group + QStringLiteral("/memory.current")),
                                               ReadSmallFile(group + QStringLiteral("/memory.stat"))));
        break;
    }
    return avail;
}

void ZSystemInfo::DiskInfo(const QString& folder, uint64_t& free, uint64_t& total)
{
    // Cleared first, so that each early return reports failure as two zeros.
    free = 0;
    total = 0;
    if (folder.isEmpty())
        return;
    struct statvfs st;
    if (statvfs(QFile::encodeName(folder).constData(), &st) != 0)
        return;
    // f_bavail leaves out blocks reserved for privileged users. Both counts are in units of
    // f_frsize and are widened before the multiplication.
    free = uint64_t(st.f_bavail) * uint64_t(st.f_frsize);
    total = uint64_t(st.f_blocks) * uint64_t(st.f_frsize);
}

QString ZSystemInfo::FormatBytes(uint64_t bytes)
{
    const QStringList units = {tr("Bytes"), tr("KB"), tr("MB"), tr("GB"), tr("TB")};
    float v = float(bytes);
    int u = 0;
    while (v >= 1024.0f && u < 4) {
        v = v * (1.0f / 1024.0f);
        ++u;
    }
    // Digits are cut, not rounded: 1000000 bytes become 976.5625 KB, printed as "976.562" and cut
    // to "976.". The point is then last, at index 3, and is dropped, giving "976 KB".
    QString s = QString::number(double(v), 'g', 6).left(4);
    int last = -1;
    for (int i = 0; i < s.size(); ++i)
        if (s[i] == u'.' || s[i] == u',' || s[i] == u' ')
            last = i;
    if (last == 3)
        s.truncate(3);
    return QStringLiteral("%1 %2").arg(s, units[u]);
}

// The first call wins until ReleaseTopology(). An adopted record stays the caller's and must
// outlive its use here; nothing is enumerated yet.
void ZSystemInfo::InitTopology(ZTopologyRecord* handle)
{
    if (g_topology)
        return;
    if (handle) {
        g_topology = handle;
        g_ownTopology = false;
    } else {
        g_topology = new ZTopologyRecord;
        g_ownTopology = true;
    }
}

void ZSystemInfo::ReleaseTopology()
{
    if (!g_topology)
        return;
    // An adopted record is left to its owner, with any counts already written into it.
    if (g_ownTopology)
        delete g_topology;
    g_topology = nullptr;
    g_ownTopology = false;
}

ZTopologyRecord* ZSystemInfo::Topology()
{
    return g_topology;
}

bool ZSystemInfo::LowerThreadPriority(int steps)
{
    if (steps <= 0)
        return true;
    // On Linux the nice value of PRIO_PROCESS with a thread id is that thread's alone.
    const id_t thread = id_t(syscall(SYS_gettid));
    // -1 is also a valid nice value, so only errno, cleared beforehand, tells an error from a
    // result.
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, thread);
    if (current == -1 && errno != 0)
        return false;
    // 19 is the weakest nice level: from 10, 15 steps end at 19, not 25.
    return setpriority(PRIO_PROCESS, thread, std::min(current + steps, 19)) == 0;
}
