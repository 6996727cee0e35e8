#pragma once
// The stitched panorama at the current time of the time line, rendered on a
// thread of its own at 800 pixels on its longer side. The reference panorama is
// loaded once per setPano, its pictures replaced by their videos; every pass then
// seeks each video to the requested time plus its offset and renders one frame.
// Requests that arrive during a pass are not queued: after the pass only the
// newest one is rendered, and the thread ends when the newest time is shown.
//
// Threads: construction, setPano, setSyncOffsets, needTime, onTerminated and
// destruction on the owner's (GUI) thread; run on the preview thread. The GUI
// thread only waits for a pass in the destructor. Signals leave the
// preview thread queued to receivers elsewhere. Errors of loading (the project,
// the controller, videos that do not open) and of the renderer go out through the
// message connector; seeks outside a video are not reported.

#include "DAzido/ZMessageConnector.h"
#include "video/workflow/VideoFrameSchedule.h"

#include <QtGui/QImage>
#include <QtCore/QMap>
#include <QtCore/QMutex>
#include <QtCore/QString>
#include <QtCore/QThread>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class Pano;
class PanoDef;
class VideoDef;
class VideoFrameRenderer;

class VideoStitcherPreview : public QThread, public ZMessageProvider
{
    Q_OBJECT
    Q_INTERFACES(ZMessageProvider)

public:
    static constexpr int PreviewSide = 800;

    explicit VideoStitcherPreview(QObject* parent = nullptr);
    // Stops the pass under way (also a frame render) and waits for the thread.
    ~VideoStitcherPreview() override;

    // The reference ".pano" to show (empty: nothing) and the time to show first.
    // Returns at once; the panorama is loaded by the next pass on the preview thread.
    void setPano(const QString& path, int time);
    // Offset (ms) per video path; the shown time is rendered again with them.
    // loop is the synchronisation dialog's and changes nothing here.
    void setSyncOffsets(const QMap<QString, int>& offsets, bool loop = false);

    // The time of the last completed render, -1 for none.
    int LastRenderedTime() const { return m_lastRendered.load(); }
    // The newest time asked for, -1 for none.
    int RequestedTime() const { return m_requested.load(); }
    // The offsets the next frames are sought with, keyed by canonical video path.
    QMap<QString, int> SyncOffsets() const
    {
        QMutexLocker lock(&m_offsetsLock);
        return m_offsets;
    }

    // Output size and percent of a panorama whose 100 % size is fullWidth x fullHeight.
    static void PreviewSize(int fullWidth, int fullHeight, int& width, int& height, float& percent);
    // The frame of a video shown at timeMs with its offset: trunc(((t + off) fps + 500) / 1000).
    static int FrameAt(int timeMs, int offsetMs, double fps);
    // The playable length (ms) of frames frames at fps.
    static qint64 TotalTime(int frames, double fps);

public Q_SLOTS:
    // Shows time (ms) as soon as possible; ignored while no panorama is set.
    void needTime(int time);
    // After the thread ended: starts it again when a newer time was asked for.
    void onTerminated();

Q_SIGNALS:
    // The rendered frame (32-bit ARGB), or an empty image when there is nothing to show.
    void previewDone(QImage image);
    // A pass starts (true) or ends (false).
    void isWorking(bool working);
    // The playable length in ms once a panorama is loaded.
    void totalTimeChanged(qint64 total);

protected:
    void run() override;

private:
    // The request step: start a pass now, or ask the busy one to give up its seeking.
    void Request(bool alwaysAbort);
    // Starts the thread when a pass is wanted and it does not run (or is about to run) passes.
    void StartPasses();
    // One pass: load when needed, then render the newest requested time.
    void Pass();
    // Under m_stateMutex: whether a pass is wanted (a panorama to load, or a time
    // other than the shown one).
    bool MorePasses();
    bool Load(const QString& path);
    // Under m_renderLock: adopts the panorama the last setPano named.
    void TakePendingPano();
    void Unload();
    void RenderFrame(int time);

    std::atomic<int> m_requested{-1};
    std::atomic<int> m_rendering{-1};
    std::atomic<int> m_lastRendered{-1};
    std::atomic<bool> m_abort{false};
    std::atomic<bool> m_closing{false};
    std::atomic<bool> m_hasPath{false};

    // The thread's decision to end and the owner's decision to start it, in one order:
    // a request is never left to a thread that is already on its way out.
    QMutex m_stateMutex;
    bool m_active = false; // the thread runs passes, or has been started to

    // Held for a whole pass; guards what follows up to the offsets.
    QMutex m_renderLock;
    QString m_path;
    bool m_reload = false;  // setPano came: the loaded panorama is stale
    bool m_loaded = false;  // a panorama is loaded and sized
    std::unique_ptr<Pano> m_controller; // owns the panorama
    PanoDef* m_pano = nullptr;
    std::vector<std::unique_ptr<VideoDef>> m_videos;
    // Per video, its frames' own times where they are uneven (else none).
    std::vector<VideoFrameSource> m_timing;
    std::unique_ptr<VideoFrameRenderer> m_renderer; // keeps the first frame's layout and seams
    std::mutex m_rendererGuard; // the renderer pointer against the destructor's abort
    bool m_gaveUp = false;      // the last pass stopped its seeking for a newer request

    // The panorama setPano named, until a pass takes it.
    QMutex m_pendingLock;
    QString m_pendingPath;
    bool m_pending = false;

    mutable QMutex m_offsetsLock;
    QMap<QString, int> m_offsets;
    int m_offsetsVersion = 0; // a frame sought with other offsets is not the one asked for
};
