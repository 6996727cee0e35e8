#pragma once
// Settings of the sound synchronisation: how far to search for an offset and how
// long a stretch of sound to compare (milliseconds), plus per-video offsets that
// are not stored. Read and changed on the GUI thread; copied by each sync run.

#include <QtCore/QMap>
#include <QtCore/QString>

class ZSettingsManager;

class ZVideoAudioSyncDatas
{
public:
    static constexpr int DefaultSearchDuration = 15000;
    static constexpr int DefaultMatchDuration = 3000;

    ZVideoAudioSyncDatas() = default;

    // Back to the defaults (offsets emptied), then both durations from the store.
    void Read(ZSettingsManager* store);
    void Write(ZSettingsManager* store) const;

    int searchDuration = DefaultSearchDuration;
    int matchDuration = DefaultMatchDuration;
    QMap<QString, int> offsets;
};
