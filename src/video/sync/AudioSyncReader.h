#pragma once
// Finds how much later each video shows the same moment than the earliest one,
// from their sound: a window of sound around a given time is taken from every
// video, every pair of windows is cross-correlated (through FFTs), and the best
// lags become one offset per video in milliseconds, with a flag saying whether
// the pairwise estimates agree (every video's estimates within 0.1 frame).
//
// The readers belong to the caller (opened, and used by no other thread while a
// computation runs). Every video's sound is read at the first video's sample rate
// and channel count, its channels mixed, and placed on its pictures' time line by the
// streams' start times.

#include "DAzido/ZMessageConnector.h"
#include "video/sync/ZVideoAudioSyncDatas.h"

#include <QtCore/QList>

class VideoReader;

class AudioSyncReader : public ZMessageConnector
{
public:
    // Copies the video module's settings (the defaults when it is not started).
    AudioSyncReader();
    explicit AudioSyncReader(const ZVideoAudioSyncDatas& settings);
    ~AudioSyncReader() override;

    // True when the estimates agree; offsets then hold one value per reader (also
    // filled when they disagree). A video without sound, or whose sound cannot be
    // decoded, is named in a message and left out: the others are synchronised, and its
    // offset is 0 (listed in withoutSound). False with offsets untouched when there is
    // no reader, fewer than two of several videos have sound, or a sound cannot be read.
    bool ComputeOffsets(int timeMs, QList<int>& offsets);

    ZVideoAudioSyncDatas settings;
    QList<VideoReader*> readers;
    // Indexes in readers of the videos the last computation left out for want of sound.
    QList<qsizetype> withoutSound;
};
