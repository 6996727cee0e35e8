#include "ToolkitModule.h"

int ToolkitModule::threadCount = 1;
int ToolkitModule::coreCount = 1;

namespace
{
ToolkitModuleState g_state;
}

void ToolkitModule::Init(ToolkitModuleState*)
{
}

void ToolkitModule::Shutdown()
{
}

const ToolkitModuleState* ToolkitModule::State()
{
    return &g_state;
}
