#include "DAzido/ZLog.h"

namespace
{
ZLog* g_log = nullptr;
bool g_ownLog = false; // the instance was made here, not handed in
}

ZLog::ZLog() : QObject(nullptr) {}

ZLog::~ZLog() = default;

void ZLog::InitInstance(ZLog* log)
{
    if (log) {
        g_log = log;
        g_ownLog = false;
        return;
    }
    // A log handed in earlier belongs to its host: this one is ours.
    if (!g_log || !g_ownLog) {
        g_log = new ZLog;
        g_ownLog = true;
    }
}

void ZLog::ReleaseInstance()
{
    delete g_log;
    g_log = nullptr;
    g_ownLog = false;
}

ZLog* ZLog::instance()
{
    return g_log;
}
