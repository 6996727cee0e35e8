/*
 * Keeps one static record that the accessors read without checks or locks, so Init and Shutdown
 * must not overlap with their use. Init fills the record by building the objects or by taking over
 * another record's pointers. One flag blocks a second Init, the other tells Shutdown whether the
 * objects are its own to delete.
 */
#include "video/VideoModule.h"

#include "ZImage/ImageModule.h"
#include "video/VideoLibav.h"
#include "video/sync/ZVideoAudioSyncDatas.h"

#include <QtCore/QFile>

// The resource function lives in the global namespace.
static void VideoModuleRegisterPresets()
{
    // Qt does not register resources linked in from a static library by itself; without this the
    // presets file could not be opened.
    Q_INIT_RESOURCE(video_presets);
}

namespace VideoModuleDetail
{
bool g_started = false;      // any Init had its effect
bool g_initialised = false;  // Init created the objects below
VideoModuleState g_state;
}

const char* const VideoModule::PresetsResource = ":/video/outputpresets.xml";

void VideoModule::Init(const VideoModuleState* state)
{
    using namespace VideoModuleDetail;
    if (g_started)
        return;
    VideoModuleRegisterPresets();
    if (state)
    {
        g_state.codecPresets = state->codecPresets;
        // Must precede the State() call below: the image pointer kept is this image module's own,
        // not the one in the record.
        ImageModule::Init(state->image);
        g_state.presetTable = state->presetTable;
        g_state.rules = state->rules;
        g_state.syncSettings = state->syncSettings;
        g_state.image = ImageModule::State();
        g_started = true;
        return;
    }
    ImageModule::Init();
    // Failures reach the user through the readers' and writers' own messages.
    av_log_set_level(AV_LOG_FATAL);
    QFile file(QString::fromLatin1(PresetsResource));
    // If the resource cannot be opened, the codec presets stay empty and Init still completes.
    if (file.open(QIODevice::ReadOnly))
        VideoCodecPresets::Load(file, g_state.codecPresets);
    g_state.presetTable = new OutputPresetTable(OutputPresets::Build());
    g_state.rules = new VideoRules;
    g_state.syncSettings = new ZVideoAudioSyncDatas;
    g_state.image = ImageModule::State();
    g_initialised = true;
    g_started = true;
}

void VideoModule::Shutdown()
{
    using namespace VideoModuleDetail;
    ImageModule::Shutdown();
    if (g_initialised)
    {
        delete g_state.presetTable;
        delete g_state.rules;
        delete g_state.syncSettings;
    }
    // Drops adopted pointers undeleted and clears deleted ones, so the accessors return null and
    // Init can run again.
    g_state = VideoModuleState();
    g_initialised = false;
    g_started = false;
}

const VideoModuleState* VideoModule::State()
{
    return &VideoModuleDetail::g_state;
}

bool VideoModule::IsInitialised()
{
    // Stays false after adoption, although the accessors then return the adopted objects.
    return VideoModuleDetail::g_initialised;
}

const QList<VideoCodecPreset>& VideoModule::CodecPresets()
{
    return VideoModuleDetail::g_state.codecPresets;
}

OutputPresetTable* VideoModule::PresetTable()
{
    return VideoModuleDetail::g_state.presetTable;
}

VideoRules* VideoModule::Rules()
{
    return VideoModuleDetail::g_state.rules;
}

ZVideoAudioSyncDatas* VideoModule::SyncSettings()
{
    return VideoModuleDetail::g_state.syncSettings;
}
