/*
 * Carries the two durations to and from the settings store under one pair of keys, which Read and
 * Write must spell alike for a saved value to come back.
 */
#include "video/sync/ZVideoAudioSyncDatas.h"

#include "DAzido/ZSettingsManager.h"

void ZVideoAudioSyncDatas::Read(ZSettingsManager* store)
{
    *this = ZVideoAudioSyncDatas();
    // With a null store the defaults assigned above stay, 15000 and 3000.
    if (!store)
        return;
    ZSRFromZSettingsManager reader(store);
    searchDuration = reader.ReadInt(QStringLiteral("video/audioSync/searchDuration"), DefaultSearchDuration);
    matchDuration = reader.ReadInt(QStringLiteral("video/audioSync/matchDuration"), DefaultMatchDuration);
}

void ZVideoAudioSyncDatas::Write(ZSettingsManager* store) const
{
    if (!store)
        return;
    store->setValue(QStringLiteral("video/audioSync/searchDuration"), searchDuration);
    store->setValue(QStringLiteral("video/audioSync/matchDuration"), matchDuration);
}
