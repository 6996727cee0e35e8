#pragma once
// The toolkit module: process-wide services and the thread and core counts that
// size every parallel region of the system.

class ZLog;
class ZPoolMemManager;
class TempFileManager;
class ZMessageSink;

struct ToolkitModuleState
{
    ZLog* log = nullptr;
    void* topology = nullptr;
    ZPoolMemManager* pool = nullptr;
    TempFileManager* tempFiles = nullptr;
    ZMessageSink** sink = nullptr;
    int* threadCount = nullptr;
    int* coreCount = nullptr;
};

namespace ToolkitModule
{
// Never below 1; lowered by the application to its CPU setting.
extern int threadCount;
extern int coreCount;

void Init(ToolkitModuleState* state = nullptr);
void Shutdown();
const ToolkitModuleState* State();
}
