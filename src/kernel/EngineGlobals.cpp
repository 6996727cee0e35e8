/*
 * Holds the engine's shared default records and publishes them as one EngineState. Init either
 * creates the records or adopts a host's, Publish copies the pointers into g_state, and the
 * accessors hand them out until Release. Before Init and after Release the record pointers are
 * null.
 */
#include "kernel/EngineGlobals.h"

#include "kernel/GroupDef.h"
#include "ZImage/ImageModule.h"
#include "kernel/PanoDatas.h"

#include <QtCore/QMutex>
#include <QtCore/QMutexLocker>

namespace
{
QString g_applicationName;
EngineSettings* g_settings = nullptr;
PanoDatas* g_preset = nullptr;
GroupDatas* g_group = nullptr;
bool g_ownsDefaults = false;
EngineState g_state;
QMutex g_counterMutex;

void Publish()
{
    g_state.imageModule = ImageModule::State();
    g_state.settings = g_settings;
    g_state.defaultPreset = g_preset;
    g_state.defaultGroupOptions = g_group;
}
} // namespace

void EngineSettings::AddCounter(qint32 n)
{
    // The lock guards the counter between callers. Init and Release do not take it, so neither may
    // run alongside these calls.
    QMutexLocker lock(&g_counterMutex);
    if (g_settings)
        g_settings->panoramaCounter += n;
}

qint32 EngineSettings::GetCounter()
{
    QMutexLocker lock(&g_counterMutex);
    return g_settings ? g_settings->panoramaCounter : 0;
}

namespace EngineGlobals
{
void Init(const QString& applicationName, const EngineState* host)
{
    g_applicationName = applicationName;
    // A module that already owns its records takes only the new name; creating or adopting again
    // would lose the owned ones.
    if (g_ownsDefaults)
        return;
    if (host)
    {
        ImageModule::Init(host->imageModule);
        g_settings = host->settings;
        g_preset = host->defaultPreset;
        g_group = host->defaultGroupOptions;
    }
    else
    {
        ImageModule::Init(nullptr);
        g_settings = new EngineSettings();
        g_preset = new PanoDatas();
        g_group = new GroupDatas();
        g_ownsDefaults = true;
    }
    Publish();
}

void Release()
{
    ImageModule::Shutdown();
    if (g_ownsDefaults)
    {
        delete g_settings;
        delete g_preset;
        delete g_group;
        // With the flag cleared, a later Init can create or adopt records again.
        g_ownsDefaults = false;
    }
    // Adopted records stay with their host; either way this module lets go of them.
    g_settings = nullptr;
    g_preset = nullptr;
    g_group = nullptr;
    g_state = EngineState();
}

QString ApplicationName() { return g_applicationName; }
EngineSettings* Settings() { return g_settings; }
PanoDatas* DefaultPreset() { return g_preset; }
GroupDatas* DefaultGroupOptions() { return g_group; }
const EngineState* State() { return &g_state; }
bool OwnsDefaults() { return g_ownsDefaults; }
}
