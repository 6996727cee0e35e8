#include "ZLog.h"

namespace
{
ZLog* g_log = nullptr;
}

ZLog::ZLog() : QObject(nullptr) {}

ZLog::~ZLog() = default;

void ZLog::InitInstance(ZLog* log)
{
    if (log) {
        g_log = log;
        return;
    }
    if (!g_log)
        g_log = new ZLog;
}

void ZLog::ReleaseInstance()
{
    delete g_log;
    g_log = nullptr;
}

ZLog* ZLog::instance()
{
    return g_log;
}
