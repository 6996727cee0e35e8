#pragma once
// The worker thread of the video workflow. One task per start: audio or visual
// synchronisation, creation of a reference panorama from frames of the videos
// (stitch-as), preparation of a batch job, rendering of the panoramic video, and
// running a batch of prepared jobs one after another on this thread. Each task
// works on a copy of the video project taken when the task is set; progress and
// results leave as signals (queued to receivers on other threads), errors through
// the message connector. Nothing thrown leaves the thread.
//
// Threads: setters on the owner's thread while the thread is not running; Abort
// from any thread at any time.

#include "DAzido/ZMessageConnector.h"
#include "video/workflow/VideoFrameSchedule.h"
#include "video/workflow/VideoProject.h"

#include <QtCore/QList>
#include <QtCore/QMutex>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QThread>
#include <QtCore/QVariant>

#include <atomic>
#include <memory>
#include <vector>

class Pano;
class PanoDef;
class VideoDefAhead;

class PanoVideo : public QThread, public ZMessageProvider
{
    Q_OBJECT
    Q_INTERFACES(ZMessageProvider)

public:
    enum TaskType
    {
        TaskNone = 0,
        TaskSoundSync = 1,
        TaskVisualSync = 2,
        TaskStitchAs = 3,
        TaskBatchPrepare = 4,
        TaskRender = 5,
        TaskRunBatch = 6,
    };

    // source: the project the setters copy; null for a batch job.
    explicit PanoVideo(const VideoProject* source, QObject* parent = nullptr);
    // Aborts the running task and waits for the thread to end.
    ~PanoVideo() override;

    void SetTaskSoundSync();
    void SetTaskVisualSync();
    // templatePath: a ".pano" whose geometry is applied to the frames; empty: detect.
    // folder: where the frame pictures and the ".pano" go; empty: beside the first video.
    void SetTaskStitchAs(const QString& templatePath, const QString& folder = QString());
    void SetTaskBatchPrepare();
    void SetTaskRender();
    // Takes over the jobs (oldest first); the project is not copied.
    void SetTaskRunBatch(const QList<PanoVideo*>& jobs);

    // During a batch, aborts the job that runs (the batch goes on with the next job);
    // otherwise the task under way.
    void Abort();
    // Ends the task under way; during a batch, the job that runs and the batch.
    void Stop();

    int TaskType() const { return m_taskType.load(); }
    const VideoProject& Project() const { return m_project; }
    // The panorama a batch job renders (loaded at preparation); null otherwise.
    const PanoDef* PreparedPano() const { return m_prepared.get(); }
    int PendingJobs() const;

    // The video a reference panorama picture was saved from: its folder and its
    // file name without ".tif" and without the frame number and dash in front.
    static QString VideoOfPicture(const QString& picturePath);
    // The same, for pictures that may have been kept away from their videos (a folder
    // that could not be written): when no such video is beside the picture, the one of
    // videos with that file name; with none or several, the path beside the picture.
    static QString VideoOfPicture(const QString& picturePath, const QStringList& videos);
    // The first panorama of the project file, loaded through the importer; null
    // after the importer's error, which goes to errors.
    static std::unique_ptr<PanoDef> ReadPanorama(const QString& path, ZMessageConnector* errors);
    // The shared part of the base names: common characters kept, differing digits
    // of the first name as "0", other differences dropped; "-" in front unless empty.
    static QString CommonName(const QStringList& baseNames);
    // A video's path as offsets are looked up by: the real file's path when it exists
    // ("a/../b/cam.mp4" and "b/cam.mp4" are one video), else the cleaned absolute path.
    static QString CanonicalVideoPath(const QString& path);
    // The offsets keyed by CanonicalVideoPath.
    static QMap<QString, int> CanonicalOffsets(const QMap<QString, int>& offsets);
    // trunc((offsetMs * fps + 500) / 1000) in single precision.
    static int OffsetFrames(int offsetMs, float fps);
    // The folder a render saves its numbered pictures in: named by the output file's base
    // name beside it (where the user said the render goes), or that name and "-2", "-3" ...
    // when it already holds files. Ends in "/".
    static QString FramesFolder(const QString& outputFile);
    // The progress line of the render: percent, elapsed and remaining time, rate.
    static QString ProgressLine(int i, int n, int rendered, qint64 elapsedTicks);

Q_SIGNALS:
    void startProgress(int nbSteps);
    void endProgress();
    void progress(int nbSteps);
    void progressMessage(QString message);
    void statusMsg(QString message, int timeout);
    void dtComputed(QVariant dt, bool ok);
    void panoCreated(QString pano);
    void batchJobCreated(PanoVideo* pano);
    // A render has ended: what holds its frames (the MP4, or the "-partial" file kept
    // beside an earlier one, and the pictures' folder; empty when no frame was written),
    // and whether every frame of its range was written.
    void renderEnded(QStringList written, bool complete);

protected:
    void run() override;

private:
    void RunTask(int type);
    void RunSoundSync();
    void RunVisualSync();
    void RunStitchAs();
    void RunBatchPrepare();
    void RunRender();
    void RunBatchJob();
    bool Aborted() const { return m_abort.load(); }

    // A picture of the reference panorama replaced by its video for the render.
    struct RenderVideo
    {
        std::unique_ptr<VideoDefAhead> def;
        VideoFrameSource source;
    };
    // The videos of a panorama's pictures being opened, each on a thread of its own.
    struct OpeningVideos;
    // Starts opening the video of every picture saved from a video (the picture list
    // is read now, the pictures themselves only by OpenVideos).
    std::unique_ptr<OpeningVideos> StartOpeningVideos(const PanoDef& doc);
    // Replaces every picture saved from a video by that video, in picture order. False
    // (after a message naming the video) when one is missing, unreadable or empty.
    bool OpenVideos(PanoDef& doc, OpeningVideos& opening, std::vector<RenderVideo>& videos);
    // Brings every video to its frame for output frame n; false (after one message
    // naming the video) when a video cannot give it.
    bool PositionVideos(std::vector<RenderVideo>& videos, const VideoFrameSchedule& schedule, int n);
    std::unique_ptr<PanoDef> LoadPanorama(const QString& path);
    // The editing controller over a panorama made or loaded by a task, after its
    // optimise-and-preview pass; it owns the panorama.
    std::unique_ptr<Pano> PreparePanorama(std::unique_ptr<PanoDef> pano);

    std::atomic<bool> m_abort{false};
    std::atomic<bool> m_closing{false}; // set by the destructor: no further batch job starts
    std::atomic<bool> m_stopBatch{false}; // set by Stop: no further job of this batch starts
    std::atomic<int> m_taskType{TaskNone};
    mutable QMutex m_jobsMutex; // the job list against Abort from another thread
    QList<PanoVideo*> m_jobs;   // owned
    const VideoProject* m_source;
    VideoProject m_project;
    std::unique_ptr<PanoDef> m_prepared;
    QString m_templatePath;
    QString m_stitchFolder;
};
