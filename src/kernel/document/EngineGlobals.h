#pragma once
// Start and end of the panorama engine and its process-wide defaults: the engine
// settings, the default panorama preset and the default group options.

#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include <limits>

struct ImageModuleState;
class PanoDatas;
struct GroupDatas;

struct EngineSettings
{
    EngineSettings() = default;

    qint32 neighbourCount = 5;
    qint32 candidateCount = 9;
    double matchRatio = double(0.8f);
    double maxOffsetX = std::numeric_limits<double>::max();
    double maxOffsetY = std::numeric_limits<double>::max();
    qint32 minPairMatches = 35;
    qint32 historySteps = 20;
    qint32 historyMiB = 200;
    qint32 stackMode = 1;
    qint32 stackCount = 3;
    qint32 importMinPictures = 1;
    qint32 importGroupSize = 20;
    qint32 importTimeGap = 120;
    bool importSubfolders = true;
    qint32 importGroupFlag = 0;
    bool importSplitByOrientation = false;
    bool importGroupingOption2 = false;
    qint32 panoramaCounter = 0; // under the counter lock: use AddCounter / GetCounter
    qint32 previewMode = 0;
    qint32 minPieceStep = 1;

    // The panorama counter of the engine's current settings, under its lock.
    static void AddCounter(qint32 n);
    static qint32 GetCounter();
};

// Published by Init; a host hands a record of this layout to adopt its records.
struct EngineState
{
    const ImageModuleState* imageModule = nullptr;
    EngineSettings* settings = nullptr;
    PanoDatas* defaultPreset = nullptr;
    GroupDatas* defaultGroupOptions = nullptr;
};

namespace EngineGlobals
{
void Init(const QString& applicationName, const EngineState* host = nullptr);
void Release();

QString ApplicationName();
// Null before Init and after Release.
EngineSettings* Settings();
PanoDatas* DefaultPreset();
GroupDatas* DefaultGroupOptions();
const EngineState* State();
bool OwnsDefaults();
}
