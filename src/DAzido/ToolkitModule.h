#pragma once
// The toolkit module: process-wide services and the thread and core counts that
// size every parallel region of the system.

class ZLog;
class ZPoolMemManager;
class TempFileManager;
class ZMessageSink;
struct ZTopologyRecord;

// What the toolkit publishes, and what a host passes in to share its services.
struct ToolkitModuleState
{
    ZLog* log = nullptr;
    ZTopologyRecord* topology = nullptr;
    ZPoolMemManager* pool = nullptr;
    TempFileManager* tempFiles = nullptr;
    ZMessageSink** sink = nullptr; // the sink cell: holds a sink or null
    int* threadCount = nullptr;
    int* coreCount = nullptr;
};

namespace ToolkitModule
{
// Never below 1; lowered by the application to its CPU setting.
extern int threadCount;
extern int coreCount;

struct Counts
{
    int threads = 1;
    int cores = 1;
};
// Thread and core counts for a machine with the given cores and logical processors:
// cores x (logical / cores), so the logical count cut to a multiple of the cores.
// Unknown (0) counts give 1.
Counts CountsFor(int cores, int logical);

// With null: creates the services (once). With a host's record: adopts its services.
void Init(ToolkitModuleState* state = nullptr);
// Releases what Init created; does nothing after adoption or when not initialised.
void Shutdown();
const ToolkitModuleState* State();
bool IsInitialised();

// The sink installed in the current sink cell, or null.
ZMessageSink* Sink();
}

// Registers the toolkit's compiled-in resources (safe to call more than once).
void RegisterToolkitResources();
