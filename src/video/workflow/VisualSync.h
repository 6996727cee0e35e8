#pragma once
// Brings the videos of a rig into step from the cameras' motion: the camera
// rotation between consecutive frames of each video, reduced to a rotation
// magnitude signal, is compared between every two videos; the lags agreed by most
// reference videos give one offset per video.
//
// Threads: sync runs on the caller's thread and tracks each video on one thread of
// an OpenMP region; progress leaves those threads as (queued) signals.

#include "DAzido/ZMessageConnector.h"
#include "ZMath/CMatrix.h"
#include "video/sync/ZVideoAudioSyncDatas.h"

#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QVector>

#include <atomic>
#include <cstdint>
#include <vector>

class CCamera;
class CMatch2D;
class SiftContext;
class VideoReader;
struct SiftKey;

class VisualSync : public QObject, public ZMessageProvider, public ZVideoAudioSyncDatas
{
    Q_OBJECT
    Q_INTERFACES(ZMessageProvider)

public:
    static constexpr int MaxKeys = 200000;
    static constexpr int MinMatches = 30;
    static constexpr int LagWindow = 250;

    // Keys of one frame: records, their descriptors and the list in extractor order.
    struct KeySlot
    {
        KeySlot();
        std::vector<SiftKey> keys;
        std::vector<quint8> descriptors;
        QVector<SiftKey*> list;
    };

    // Copies the process-wide synchronisation settings (defaults without a module).
    VisualSync();
    ~VisualSync() override;

    // One offset (ms) per video into offsets, smallest 0; true when every
    // neighbouring pair of videos found an agreed lag.
    bool sync(qint64 timeMs, const QStringList& videos, QVector<int>* offsets);

    // A flag another thread sets to stop the run: tracking ends at the next frame and
    // sync answers false with the offsets it started from. Null (the default): none.
    void SetAbortFlag(const std::atomic<bool>* abort) { m_abort = abort; }
    bool Aborted() const { return m_abort && m_abort->load(); }

    // Rotations of the whole first video, written to "<video>.rotations".
    void stabilize(const QStringList& videos);

    // Appends (a0, a1, a2) for each step between the frames [first, first + frames)
    // delivered by reader (at most frames - 1 entries).
    void trackRotations(VideoReader* reader, CCamera camera, QVector<CMatrix>& rotations, int firstFrame,
                        int frames, int step);

    // Keys of a grey frame sampled every `step` pixels; returns the extractor's key count.
    static int extractFrameKeys(SiftContext& context, const uint8_t* plane, std::ptrdiff_t stride, int step,
                                int width, int height, KeySlot& slot);
    // Exhaustive ratio-test matching of current against previous; returns the count.
    static int matchFrameKeys(const KeySlot& current, const KeySlot& previous, CMatch2D& matches, int frame);

    // Angles of a rotation matrix, as appended by the tracking.
    static CMatrix rotationAngles(const CMatrix& R);

    // Lag search on rotation sequences: corrections (frames) per video; false when
    // the sequences are too short or a pair has no agreement.
    static bool findLags(const QVector<QVector<CMatrix>>& rotations, QVector<float>& corrections);
    // Lags between every two magnitude signals of length N (row i against video i),
    // before normalisation. lag[i][l] > 0: a motion comes that many frames earlier in
    // video l than in video i.
    static QVector<QVector<int>> pairLags(const QVector<QVector<double>>& signals, int N);
    // Agreed shift per neighbouring pair of the normalised lags; corrections v.
    static bool consensusShifts(const QVector<QVector<int>>& lags, QVector<float>& corrections);

Q_SIGNALS:
    void startProgress(int nbSteps);
    void endProgress();
    void progress(int nbSteps);

private:
    bool openReaders(const QStringList& videos, std::vector<VideoReader*>& readers);
    static void deleteReaders(std::vector<VideoReader*>& readers);

    const std::atomic<bool>* m_abort = nullptr;
};
