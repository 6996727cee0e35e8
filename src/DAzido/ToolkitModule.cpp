/*
 * Sets up the process-wide services, either creating them or adopting those of a host, and
 * publishes them in one record that State() returns. Only creation sets g_initialised: it makes
 * later Init calls return at once and lets Shutdown release things. After an adoption both stay
 * open to another Init, and Shutdown leaves the host's services alone.
 */
#include "DAzido/ToolkitModule.h"

#include "DAzido/TempFileManager.h"
#include "DAzido/ZLog.h"
#include "DAzido/ZPoolMemManager.h"
#include "DAzido/ZSystemInfo.h"

#include <omp.h>

#include <QtCore/QDir>
#include <QtCore/QtGlobal>

int ToolkitModule::threadCount = 1;
int ToolkitModule::coreCount = 1;

namespace
{
ToolkitModuleState g_state;
bool g_initialised = false;
ZMessageSink** g_sinkCell = nullptr;
bool g_ownSinkCell = false;
// Services were last adopted from a host: a creation must not take them over,
// or its shut-down would release what the host owns.
bool g_adopted = false;
}

ToolkitModule::Counts ToolkitModule::CountsFor(int cores, int logical)
{
    Counts c;
    c.cores = cores > 0 ? cores : 1;
    // The raw core count goes to ThreadsPerCore, while the product uses the corrected one; the
    // test below lifts any result under 1.
    c.threads = c.cores * ZSystemInfo::ThreadsPerCore(logical, cores);
    if (c.threads < 1)
        c.threads = 1;
    return c;
}

void ToolkitModule::Init(ToolkitModuleState* state)
{
    if (g_initialised)
        return;
    RegisterToolkitResources();

    if (state) {
        ZLog::InitInstance(state->log);
        ZSystemInfo::InitTopology(state->topology);
        // The host's values are copied once, so later changes on its side do not arrive here. A
        // null pointer leaves the present count, and a 0 becomes 1.
        if (state->threadCount)
            threadCount = qMax(1, *state->threadCount);
        if (state->coreCount)
            coreCount = qMax(1, *state->coreCount);
        ZPoolMemManager::InitInstance(state->pool);
        // Without the ownership argument the manager stays the host's, and a later replacement
        // does not delete it.
        TempFileManager::InitInstance(state->tempFiles);
        if (g_ownSinkCell)
            delete g_sinkCell;
        g_sinkCell = state->sink;
        g_ownSinkCell = false;
        g_adopted = true;
        // Nothing adopted is ours to release: a later Init adopts again.
    } else {
        ZLog::InitInstance(nullptr);
        ZSystemInfo::InitTopology(nullptr);
        // Keeps the OpenMP runtime from reducing the number of threads in a parallel region by
        // itself.
        omp_set_dynamic(0);
        (void)omp_get_max_threads();
        const Counts c = CountsFor(ZSystemInfo::CoreCount(), ZSystemInfo::LogicalCount());
        threadCount = c.threads;
        coreCount = c.cores;
        ZPoolMemManager::InitInstance(g_adopted ? new ZPoolMemManager : nullptr);
        // After an adoption, null would keep the host's manager as the instance and Shutdown would
        // delete it, so a new one takes its place.
        TempFileManager::InitInstance(g_adopted ? new TempFileManager : nullptr, true);
        g_adopted = false;
        if (g_ownSinkCell)
            delete g_sinkCell;
        // The cell is shared by address: a sink put into it later is seen by everyone holding the
        // record.
        g_sinkCell = new ZMessageSink*(nullptr);
        g_ownSinkCell = true;
        g_initialised = true;
    }

    // Filled from the live instances on both paths, so the record can in turn be handed to another
    // module's Init.
    g_state.log = ZLog::instance();
    g_state.topology = ZSystemInfo::Topology();
    g_state.pool = ZPoolMemManager::instance();
    g_state.tempFiles = TempFileManager::instance();
    g_state.sink = g_sinkCell;
    g_state.threadCount = &threadCount;
    g_state.coreCount = &coreCount;
}

void ToolkitModule::Shutdown()
{
    if (!g_initialised)
        return;
    ZPoolMemManager::ReleaseInstance();
    TempFileManager::ReleaseInstance();
    ZSystemInfo::ReleaseTopology();
    // The log goes last, so it still exists while the other services are released.
    ZLog::ReleaseInstance();
    if (g_ownSinkCell)
        delete g_sinkCell;
    g_sinkCell = nullptr;
    g_ownSinkCell = false;
    // The address State() gave out stays valid, but its pointers are now null rather than
    // dangling.
    g_state = ToolkitModuleState();
    g_initialised = false;
}

const ToolkitModuleState* ToolkitModule::State()
{
    return &g_state;
}

bool ToolkitModule::IsInitialised()
{
    return g_initialised;
}

ZMessageSink* ToolkitModule::Sink()
{
    return g_sinkCell ? *g_sinkCell : nullptr;
}

void RegisterToolkitResources()
{
    // Registered once by a static initialiser already; registering again has no effect.
    Q_INIT_RESOURCE(DAzido_translations);
}
