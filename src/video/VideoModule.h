#pragma once
// Process-wide state of video input and output: the codec presets from the
// presets resource, the output preset table, a default rules record and the sound
// synchronisation settings. Init runs once on the GUI thread after the engine
// module; Shutdown after the widget kit's shut-down. Another library's instance can
// adopt this state through the record.

#include "video/write/OutputPresets.h"

#include <QtCore/QList>

struct ImageModuleState;
class ZVideoAudioSyncDatas;

struct VideoModuleState
{
    const ImageModuleState* image = nullptr;
    OutputPresetTable* presetTable = nullptr;
    VideoRules* rules = nullptr;
    ZVideoAudioSyncDatas* syncSettings = nullptr;
    QList<VideoCodecPreset> codecPresets;
};

namespace VideoModule
{
// Resource path of the presets file.
extern const char* const PresetsResource;

// Without a record: starts the image module, checks the encoders, loads the codec
// presets and builds the table, rules and settings. With one: adopts them. Only
// the first call has an effect.
void Init(const VideoModuleState* state = nullptr);
// Stops the image module always; frees what Init created (nothing after adoption).
void Shutdown();
const VideoModuleState* State();
bool IsInitialised();

// Null / empty when the module is not started.
const QList<VideoCodecPreset>& CodecPresets();
OutputPresetTable* PresetTable();
VideoRules* Rules();
ZVideoAudioSyncDatas* SyncSettings();
}
