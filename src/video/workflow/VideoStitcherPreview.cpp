#include "video/workflow/VideoStitcherPreview.h"

#include "DAzido/ZException.h"
#include "ZImage/ZImage.h"
#include "ZImage/cache/ZImageCached.h"
#include "kernel/controller/Pano.h"
#include "kernel/document/GroupDef.h"
#include "kernel/document/ImageDef.h"
#include "kernel/document/PanoDef.h"
#include "video/read/VideoDef.h"
#include "video/read/VideoReader.h"
#include "video/workflow/PanoVideo.h"
#include "video/workflow/VideoFrameRenderer.h"
#include "video/workflow/VideoFrameSchedule.h"

#include <QtCore/QMutexLocker>

#include <algorithm>
#include <climits>


VideoStitcherPreview::VideoStitcherPreview(QObject* parent) : QThread(parent)
{
    connect(this, &QThread::finished, this, &VideoStitcherPreview::onTerminated);
}

VideoStitcherPreview::~VideoStitcherPreview()
{
    m_closing = true;
    m_abort = true;
    {
        std::lock_guard<std::mutex> guard(m_rendererGuard);
        if (m_renderer)
            m_renderer->Abort();
    }
    // The members belong to the pass until it has ended, however long a frame takes.
    wait();
    Unload();
}

void VideoStitcherPreview::PreviewSize(int fullWidth, int fullHeight, int& width, int& height, float& percent)
{
    width = height = 0;
    percent = 0.0f;
    if (fullWidth <= 0 || fullHeight <= 0)
        return;
    const float s = float(PreviewSide) / float(std::max(fullWidth, fullHeight));
    width = int(float(fullWidth) * s);
    height = int(s * float(fullHeight));
    percent = float((width * 100) / fullWidth);
}

int VideoStitcherPreview::FrameAt(int timeMs, int offsetMs, double fps)
{
    return int((double(offsetMs + timeMs) * fps + 500.0) / 1000.0);
}

qint64 VideoStitcherPreview::TotalTime(int frames, double fps)
{
    return fps > 0.0 ? qint64(double(frames * 1000) / fps) : 0;
}

void VideoStitcherPreview::setPano(const QString& path, int time)
{
    // Never waits for a pass: loading a panorama opens every video and may take seconds.
    // The next pass takes the new path; a busy one gives up its seeking.
    {
        QMutexLocker lock(&m_pendingLock);
        m_pendingPath = path;
        m_pending = true;
    }
    m_hasPath = !path.isEmpty();
    m_requested = time;
    m_lastRendered = -1;
    m_abort = true;
    StartPasses();
}

void VideoStitcherPreview::TakePendingPano()
{
    QMutexLocker lock(&m_pendingLock);
    if (!m_pending)
        return;
    m_pending = false;
    m_path = m_pendingPath;
    m_reload = true;
    m_loaded = false;
    m_rendering = m_requested.load();
}

void VideoStitcherPreview::setSyncOffsets(const QMap<QString, int>& offsets, bool loop)
{
    Q_UNUSED(loop);
    // The newest requested time is drawn again with the new offsets (a time asked for
    // while a pass ran stays the one to show).
    if (m_requested.load() < 0)
        m_requested = m_lastRendered.load();
    {
        QMutexLocker lock(&m_offsetsLock);
        // Keyed as the videos are looked up: one file under any spelling of its path.
        m_offsets = PanoVideo::CanonicalOffsets(offsets);
        ++m_offsetsVersion;
        m_lastRendered = -1;
    }
    Request(true);
}

void VideoStitcherPreview::needTime(int time)
{
    if (!m_hasPath.load())
        return;
    m_requested = time;
    Request(false);
}

void VideoStitcherPreview::Request(bool alwaysAbort)
{
    if (m_renderLock.tryLock())
    {
        m_renderLock.unlock();
    }
    else if (alwaysAbort || m_requested.load() != m_rendering.load())
    {
        // A pass is busy: it gives up its seeking and the next one takes the newest
        // time. A request for the frame under way changes nothing.
        m_abort = true;
    }
    StartPasses();
}

void VideoStitcherPreview::onTerminated()
{
    StartPasses();
}

void VideoStitcherPreview::StartPasses()
{
    QMutexLocker state(&m_stateMutex);
    // A running thread looks at the newest request before it ends.
    if (m_active || !MorePasses())
        return;
    m_active = true;
    // A thread that has given up its passes may still be on its way out.
    wait();
    start();
}

bool VideoStitcherPreview::MorePasses()
{
    if (m_closing.load())
        return false;
    {
        QMutexLocker pending(&m_pendingLock);
        if (m_pending)
            return true;
    }
    QMutexLocker lock(&m_renderLock);
    return m_reload || (m_loaded && m_requested.load() != m_lastRendered.load());
}

void VideoStitcherPreview::run()
{
    for (;;)
    {
        Pass();
        QMutexLocker state(&m_stateMutex);
        if (!MorePasses())
        {
            m_active = false;
            return;
        }
    }
}

void VideoStitcherPreview::Pass()
{
    QMutexLocker lock(&m_renderLock);
    if (m_closing.load())
        return;
    m_abort = false;
    TakePendingPano();
    if (m_reload)
    {
        m_reload = false;
        Unload();
    }
    if (m_path.isEmpty())
    {
        Q_EMIT previewDone(QImage());
        return;
    }
    Q_EMIT isWorking(true);
    bool failed = true;
    try
    {
        if (m_loaded || Load(m_path))
        {
            m_rendering = m_requested.load();
            RenderFrame(m_rendering.load());
        }
        else
        {
            Unload();
            Q_EMIT previewDone(QImage());
        }
        failed = false;
    }
    ZCATCH_AND_REPORT(Connector())
    if (failed)
    {
        // Not tried again before the next request.
        m_lastRendered = m_rendering.load();
        Q_EMIT previewDone(QImage());
    }
    Q_EMIT isWorking(false);
}

void VideoStitcherPreview::Unload()
{
    {
        std::lock_guard<std::mutex> guard(m_rendererGuard);
        m_renderer.reset();
    }
    m_videos.clear();
    m_timing.clear();
    m_controller.reset();
    m_pano = nullptr;
    m_loaded = false;
}

bool VideoStitcherPreview::Load(const QString& path)
{
    std::unique_ptr<PanoDef> pano = PanoVideo::ReadPanorama(path, Connector());
    if (!pano || m_closing.load())
        return false;
    m_pano = pano.get();
    m_controller = std::make_unique<Pano>(pano.release(), 0);
    m_controller->Connector()->ForwardErrors(Connector());

    int frames = INT_MAX;
    double firstFps = 0.0;
    QStringList known; // the project's videos, for pictures kept away from theirs
    {
        QMutexLocker lock(&m_offsetsLock);
        known = m_offsets.keys();
    }
    for (int i = 0; i < m_pano->ImageCount(); ++i)
    {
        const ImageDef* picture = m_pano->Image(i);
        if (!picture)
            continue;
        auto video = std::make_unique<VideoDef>();
        // Only the opening is reported: a later seek outside the video shows what
        // the reader holds.
        const QMetaObject::Connection errors = QObject::connect(
            video->Reader(), &ZMessageConnector::errorMessage, Connector(), &ZMessageConnector::errorMessage);
        const bool opened = video->Open(*picture, PanoVideo::VideoOfPicture(picture->GetFullPath(), known));
        QObject::disconnect(errors);
        if (!opened)
            continue; // the picture stays
        frames = std::min(frames, video->Reader()->FrameCount(0));
        if (m_videos.empty())
            firstFps = video->Reader()->Framerate(0);
        m_pano->images[size_t(i)] = video.get();
        VideoFrameSource timing;
        timing.frameCount = video->Reader()->FrameCount(0);
        VideoFrameSchedule::TakeFrameTimes(*video->Reader(), timing);
        m_timing.push_back(std::move(timing));
        m_videos.push_back(std::move(video));
    }
    if (!m_videos.empty())
        Q_EMIT totalTimeChanged(TotalTime(frames, firstFps));
    // A newer time asked for meanwhile does not stop the load: the next pass needs it.
    if (m_closing.load())
        return false;

    m_controller->run();
    PanoDef& doc = *m_pano;
    int fullWidth = 0, fullHeight = 0;
    doc.ComputeOptimalSize(fullWidth, fullHeight);
    int width = 0, height = 0;
    float percent = 0.0f;
    PreviewSize(fullWidth, fullHeight, width, height, percent);
    if (width <= 0 || height <= 0)
    {
        Connector()->Error(ZTr("VideoStitcherPreview", "The panorama has no size: %1").arg(path));
        return false;
    }
    doc.render_fileDepth = 8;
    doc.NCols = doc.FrameWidth = width;
    doc.NRows = doc.FrameHeight = height;
    doc.render_percent = percent;
    doc.render_overwrite = false;

    std::unique_ptr<VideoFrameRenderer> renderer = VideoFrameRenderer::Create();
    if (!renderer)
    {
        Connector()->Error(ZTr("VideoStitcherPreview", "No frame renderer is available"));
        return false;
    }
    renderer->ForwardErrors(Connector());
    {
        std::lock_guard<std::mutex> guard(m_rendererGuard);
        m_renderer = std::move(renderer);
    }
    m_loaded = true;
    return true;
}

void VideoStitcherPreview::RenderFrame(int time)
{
    // Requests that come faster than the videos can be sought would stop every pass
    // and leave the preview frozen while the time line is dragged: a pass that
    // follows a stopped one ignores them.
    const bool yielding = !m_gaveUp;
    const auto overtaken = [&] { return m_closing.load() || (yielding && m_abort.load()); };
    int version = 0;
    {
        QMutexLocker lock(&m_offsetsLock);
        version = m_offsetsVersion;
        for (size_t v = 0; v < m_videos.size(); ++v)
        {
            if (overtaken())
                break;
            VideoReader* reader = m_videos[v]->Reader();
            const int offset = m_offsets.value(PanoVideo::CanonicalVideoPath(m_videos[v]->VideoPath()), 0);
            // Unevenly timed frames: the one whose own time is the latest at or before, as
            // the render shows it.
            int frame = 0;
            if (m_timing[v].times)
            {
                VideoFrameSource timing = m_timing[v];
                timing.offsetMs = offset;
                frame = VideoFrameSchedule(time, 1, 1, {timing}).SourceFrame(0, 0);
            }
            else
                frame = FrameAt(time, offset, reader->Framerate(0));
            // A camera that has run out keeps its last frame, one not started yet its first:
            // the panorama has no hole where a camera has no frame for this time.
            const int last = reader->FrameCount(0) - 1;
            frame = std::max(0, frame);
            // While the videos play the next time is a few frames on: decoding on is far
            // cheaper than a seek to the keyframe before it.
            VideoFrameSchedule::MoveTo(*reader, last >= 0 ? std::min(frame, last) : frame);
        }
    }
    // Overtaken by a newer request (or closing): no frame for this time.
    m_gaveUp = overtaken();
    if (m_gaveUp)
        return;
    ZImageCached image;
    m_renderer->Render(*m_pano, image);
    // Also after a failed render: the same time is not tried again until asked for.
    // Offsets that changed since the seeking ask for this time once more.
    {
        QMutexLocker lock(&m_offsetsLock);
        m_lastRendered = version == m_offsetsVersion ? time : -1;
    }
    QImage shown;
    if (image.IsValid())
    {
        ZImage* locked = image.Lock(false);
        if (locked)
            locked->ToQImage(shown);
        image.Unlock();
    }
    Q_EMIT previewDone(shown);
}
