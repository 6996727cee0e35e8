/*
 * Holds the process-wide defaults behind EngineGlobals as plain pointers, which point either at
 * records made here or at records a host handed in. Init picks one of the two sources, starts the
 * image module and then fills the EngineState that State() exposes; Release undoes this, apart
 * from the application name. The getters return the current pointers directly, while the panorama
 * counter goes through a mutex. Release must run before Init can switch from its own records to a
 * host's.
 */
#include "kernel/document/EngineGlobals.h"

#include "kernel/document/GroupDef.h"
#include "ZImage/ImageModule.h"
#include "kernel/document/PanoDatas.h"

#include <QtCore/QMutex>
#include <QtCore/QMutexLocker>

#include <memory>

namespace EngineGlobalsDetail
{
QString g_applicationName;
EngineSettings* g_settings = nullptr;
PanoDatas* g_preset = nullptr;
GroupDatas* g_group = nullptr;
bool g_ownsDefaults = false;
// The records made by Init when no host gave its own.
std::unique_ptr<EngineSettings> g_ownSettings;
std::unique_ptr<PanoDatas> g_ownPreset;
std::unique_ptr<GroupDatas> g_ownGroup;
EngineState g_state;
QMutex g_counterMutex;

// Takes a snapshot, so it has to run after the image module is started and the pointers are set;
// later changes to the pointers do not show in State() until it runs again.
void Publish()
{
    g_state.imageModule = ImageModule::State();
    g_state.settings = g_settings;
    g_state.defaultPreset = g_preset;
    g_state.defaultGroupOptions = g_group;
}
} // namespace EngineGlobalsDetail

// Counts in whichever settings record is current, so with adopted records the host's own counter
// moves. Without settings the call does nothing.
void EngineSettings::AddCounter(qint32 n)
{
    QMutexLocker lock(&EngineGlobalsDetail::g_counterMutex);
    if (EngineGlobalsDetail::g_settings)
        EngineGlobalsDetail::g_settings->panoramaCounter += n;
}

qint32 EngineSettings::GetCounter()
{
    QMutexLocker lock(&EngineGlobalsDetail::g_counterMutex);
    return EngineGlobalsDetail::g_settings ? EngineGlobalsDetail::g_settings->panoramaCounter : 0;
}

namespace EngineGlobals
{
void Init(const QString& applicationName, const EngineState* host)
{
    EngineGlobalsDetail::g_applicationName = applicationName;
    // Own records survive a repeated Init: only the name is renewed, and a host passed now is
    // ignored. After adopting a host's records the flag is false, so another Init replaces them.
    if (EngineGlobalsDetail::g_ownsDefaults)
        return;
    if (host)
    {
        ImageModule::Init(host->imageModule);
        EngineGlobalsDetail::g_settings = host->settings;
        EngineGlobalsDetail::g_preset = host->defaultPreset;
        EngineGlobalsDetail::g_group = host->defaultGroupOptions;
    }
    else
    {
        ImageModule::Init(nullptr);
        EngineGlobalsDetail::g_ownSettings = std::make_unique<EngineSettings>();
        EngineGlobalsDetail::g_ownPreset = std::make_unique<PanoDatas>();
        EngineGlobalsDetail::g_ownGroup = std::make_unique<GroupDatas>();
        EngineGlobalsDetail::g_settings = EngineGlobalsDetail::g_ownSettings.get();
        EngineGlobalsDetail::g_preset = EngineGlobalsDetail::g_ownPreset.get();
        EngineGlobalsDetail::g_group = EngineGlobalsDetail::g_ownGroup.get();
        EngineGlobalsDetail::g_ownsDefaults = true;
    }
    EngineGlobalsDetail::Publish();
}

void Release()
{
    ImageModule::Shutdown();
    if (EngineGlobalsDetail::g_ownsDefaults)
    {
        EngineGlobalsDetail::g_ownSettings.reset();
        EngineGlobalsDetail::g_ownPreset.reset();
        EngineGlobalsDetail::g_ownGroup.reset();
        EngineGlobalsDetail::g_ownsDefaults = false;
    }
    // Adopted records stay with their host; either way this module lets go of them.
    EngineGlobalsDetail::g_settings = nullptr;
    EngineGlobalsDetail::g_preset = nullptr;
    EngineGlobalsDetail::g_group = nullptr;
    EngineGlobalsDetail::g_state = EngineState();
}

QString ApplicationName() { return EngineGlobalsDetail::g_applicationName; }
EngineSettings* Settings() { return EngineGlobalsDetail::g_settings; }
PanoDatas* DefaultPreset() { return EngineGlobalsDetail::g_preset; }
GroupDatas* DefaultGroupOptions() { return EngineGlobalsDetail::g_group; }
const EngineState* State() { return &EngineGlobalsDetail::g_state; }
bool OwnsDefaults() { return EngineGlobalsDetail::g_ownsDefaults; }
}
