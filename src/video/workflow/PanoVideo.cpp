#include "video/workflow/PanoVideo.h"

#include "DAzido/Profiler.h"
#include "DAzido/ZException.h"
#include "ZImage/ImageStore.h"
#include "ZImage/ZImage.h"
#include "ZImage/cache/ZImageCached.h"
#include "ZMath/ZProjection.h"
#include "kernel/document/GroupDef.h"
#include "kernel/document/ImageDef.h"
#include "kernel/document/PanoDef.h"
#include "kernel/detect/Group.h"
#include "kernel/controller/Pano.h"
#include "kernel/project/Cmd.h"
#include "video/sync/AudioSyncReader.h"
#include "video/read/VideoDef.h"
#include "video/read/VideoReader.h"
#include "video/write/VideoWriter.h"
#include "video/workflow/VideoFrameRenderer.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QMetaMethod>
#include <QtCore/QMutexLocker>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <vector>

namespace PanoVideoDetail
{
QString SixDigits(int n)
{
    return QStringLiteral("%1").arg(n, 6, 10, QLatin1Char('0'));
}

QString BaseName(const QString& path)
{
    return QFileInfo(path).fileName().section(QLatin1Char('.'), 0, 0);
}

// Owns what an import run hands back.
struct ImportResult
{
    std::vector<GroupDef*> groups;
    std::vector<PanoDef*> panos;
    ~ImportResult()
    {
        for (GroupDef* g : groups)
            delete g;
        for (PanoDef* p : panos)
            delete p;
    }
};

// Whether any two pictures share a control point.
bool AnyLink(const PanoDef& pano)
{
    for (size_t i = 0; i < pano.NbPoints.size(); ++i)
        for (size_t j = 0; j < pano.NbPoints[i].size(); ++j)
            if (i != j && pano.NbPoints[i][j] > 0)
                return true;
    return false;
}

// Whether the cameras together see every direction around the horizon band (every
// 10 degrees of longitude, within 60 degrees of the horizon).
bool SeesAllAround(const PanoDef& pano)
{
    constexpr int Bins = 36;
    constexpr int Grid = 33;
    constexpr double Pi = 3.141592653589793;
    std::vector<bool> seen(Bins, false);
    for (int i = 0; i < pano.ImageCount() && i < int(pano.cameras.size()); ++i)
    {
        const ImageDef* picture = pano.Image(i);
        if (!picture || picture->GetWidth() <= 0 || picture->GetHeight() <= 0)
            continue;
        const double w = picture->GetWidth(), h = picture->GetHeight();
        for (int gy = 0; gy < Grid; ++gy)
            for (int gx = 0; gx < Grid; ++gx)
            {
                // Inside the ellipse the picture spans, which a fisheye circle also fills.
                const double u = 2.0 * gx / (Grid - 1) - 1.0, v = 2.0 * gy / (Grid - 1) - 1.0;
                if (u * u + v * v > 1.0)
                    continue;
                double lon = 0.0, lat = 0.0;
                pano.cameras[size_t(i)].PixelToSphere((u + 1.0) * 0.5 * (w - 1), (v + 1.0) * 0.5 * (h - 1), lon, lat);
                if (!std::isfinite(lon) || !std::isfinite(lat) || std::fabs(lat) > Pi / 3)
                    continue;
                const int bin = int(std::floor((lon + Pi) / (2 * Pi) * Bins));
                seen[size_t(((bin % Bins) + Bins) % Bins)] = true;
            }
    }
    return std::all_of(seen.begin(), seen.end(), [](bool b) { return b; });
}

// The whole sphere in the equirectangular projection at 2:1, the frame 360-degree
// video players expect; the resolution stays the one the pictures give.
void FitWholeSphere(PanoDef& pano)
{
    pano.SetProjection(ProjectionType_Equirect);
    pano.projection = ProjectionType_Equirect;
    pano.geo_fitMode = 2;
    pano.XnMin = 0.0;
    pano.XnMax = 1.0;
    pano.YnMin = 0.0;
    pano.YnMax = 1.0;
    int width = 0, height = 0;
    pano.ComputeOptimalSize(width, height);
    width &= ~1;
    if (width <= 0)
        return;
    pano.MaxWidth = width;
    pano.MaxHeight = width / 2;
    // Heights the encoder keeps as they are (a multiple of 4 for interlaced presets).
    pano.NCols = int(float(width) * pano.render_percent / 100.0f) & ~7;
    pano.NRows = pano.NCols / 2;
    pano.FrameWidth = pano.NCols;
    pano.FrameHeight = pano.NRows;
}
} // namespace PanoVideoDetail

PanoVideo::PanoVideo(const VideoProject* source, QObject* parent) : QThread(parent), m_source(source) {}

PanoVideo::~PanoVideo()
{
    m_closing = true;
    Abort();
    // A frame render or a detection may take long: the worker is never released while it runs.
    wait();
    QMutexLocker lock(&m_jobsMutex);
    qDeleteAll(m_jobs);
    m_jobs.clear();
}

void PanoVideo::SetTaskSoundSync()
{
    if (m_source)
        m_project = *m_source;
    m_taskType = TaskSoundSync;
}

void PanoVideo::SetTaskVisualSync()
{
    if (m_source)
        m_project = *m_source;
    m_taskType = TaskVisualSync;
}

void PanoVideo::SetTaskStitchAs(const QString& templatePath, const QString& folder)
{
    if (m_source)
        m_project = *m_source;
    m_templatePath = templatePath;
    m_stitchFolder = folder;
    m_taskType = TaskStitchAs;
}

void PanoVideo::SetTaskBatchPrepare()
{
    if (m_source)
        m_project = *m_source;
    m_taskType = TaskBatchPrepare;
}

void PanoVideo::SetTaskRender()
{
    if (m_source)
        m_project = *m_source;
    m_taskType = TaskRender;
}

void PanoVideo::SetTaskRunBatch(const QList<PanoVideo*>& jobs)
{
    QMutexLocker lock(&m_jobsMutex);
    for (PanoVideo* job : std::as_const(m_jobs))
        if (!jobs.contains(job))
            delete job;
    m_jobs = jobs;
    m_stopBatch = false;
    m_taskType = TaskRunBatch;
}

void PanoVideo::Abort()
{
    // Under the lock: the batch loop cannot delete the job while it is told to stop.
    QMutexLocker lock(&m_jobsMutex);
    if (m_taskType.load() == TaskRunBatch && !m_jobs.isEmpty())
        m_jobs.first()->Abort();
    else
        m_abort = true;
}

void PanoVideo::Stop()
{
    m_stopBatch = true;
    Abort();
}

int PanoVideo::PendingJobs() const
{
    QMutexLocker lock(&m_jobsMutex);
    return int(m_jobs.size());
}

void PanoVideo::run()
{
    for (;;)
    {
        const int type = m_taskType.load();
        if (type == TaskNone)
            return;
        m_abort = false;
        if (type == TaskRunBatch)
        {
            RunBatchJob();
        }
        else
        {
            try
            {
                RunTask(type);
            }
            ZCATCH_AND_REPORT(Connector())
            m_taskType = TaskNone;
        }
        Q_EMIT endProgress();
    }
}

void PanoVideo::RunTask(int type)
{
    switch (type)
    {
    case TaskSoundSync:
        RunSoundSync();
        break;
    case TaskVisualSync:
        RunVisualSync();
        break;
    case TaskStitchAs:
        RunStitchAs();
        break;
    case TaskBatchPrepare:
        RunBatchPrepare();
        break;
    case TaskRender:
        RunRender();
        break;
    default:
        break;
    }
}

void PanoVideo::RunBatchJob()
{
    PanoVideo* job = nullptr;
    {
        QMutexLocker lock(&m_jobsMutex);
        if (m_jobs.isEmpty() || m_closing.load() || m_stopBatch.load())
        {
            m_taskType = TaskNone;
            return;
        }
        job = m_jobs.first();
    }
    // Direct: the job runs on this thread; this worker's own receivers decide how they get it.
    connect(job, &PanoVideo::startProgress, this, &PanoVideo::startProgress, Qt::DirectConnection);
    connect(job, &PanoVideo::endProgress, this, &PanoVideo::endProgress, Qt::DirectConnection);
    connect(job, &PanoVideo::progress, this, &PanoVideo::progress, Qt::DirectConnection);
    connect(job, &PanoVideo::progressMessage, this, &PanoVideo::progressMessage, Qt::DirectConnection);
    connect(job, &PanoVideo::renderEnded, this, &PanoVideo::renderEnded, Qt::DirectConnection);
    job->Connector()->ForwardErrors(Connector());
    job->Connector()->ForwardLog(Connector());
    try
    {
        job->run();
    }
    ZCATCH_AND_REPORT(Connector())
    {
        QMutexLocker lock(&m_jobsMutex);
        m_jobs.removeOne(job);
        if (m_jobs.isEmpty())
            m_taskType = TaskNone;
    }
    delete job;
}

void PanoVideo::RunSoundSync()
{
    const QStringList videos = m_project.GetVideos();
    if (videos.isEmpty())
        return;
    Q_EMIT startProgress(2);
    std::vector<std::unique_ptr<VideoReader>> readers;
    bool allOpen = true;
    for (const QString& path : videos)
    {
        auto reader = std::make_unique<VideoReader>();
        reader->ForwardErrors(Connector());
        reader->ForwardLog(Connector());
        if (reader->Open(path, 0))
            readers.push_back(std::move(reader));
        else
            allOpen = false;
    }
    Q_EMIT progress(1);
    if (!allOpen)
        return;

    AudioSyncReader sync;
    sync.ForwardErrors(Connector());
    for (const auto& reader : readers)
        sync.readers.append(reader.get());
    QList<int> offsets;
    const bool ok = sync.ComputeOffsets(int(m_project.GetCurrentTime()), offsets);
    Q_EMIT progress(1);
    // A sound that could not be read gives no offsets: no result rather than a short list.
    if (offsets.size() != qsizetype(readers.size()))
        return;
    // A camera without sound keeps the offset it has: the others are synchronised.
    const QMap<QString, int> current = m_project.GetVideoOffsets();
    for (qsizetype r : std::as_const(sync.withoutSound))
        offsets[r] = current.value(videos[r], 0);
    QVariantList dt;
    for (int v : std::as_const(offsets))
        dt.append(v);
    Q_EMIT dtComputed(QVariant(dt), ok);
}

std::unique_ptr<PanoDef> PanoVideo::LoadPanorama(const QString& path)
{
    return ReadPanorama(path, Connector());
}

std::unique_ptr<PanoDef> PanoVideo::ReadPanorama(const QString& path, ZMessageConnector* errors)
{
    CmdDef command;
    command.AddPanoProject(path);
    Cmd importer(&command);
    importer.Connector()->ForwardErrors(errors);
    PanoVideoDetail::ImportResult result;
    importer.Execute(result.groups, result.panos);
    if (result.panos.empty() || !result.panos.front())
        return nullptr;
    auto pano = std::make_unique<PanoDef>();
    *pano = *result.panos.front();
    return pano;
}

std::unique_ptr<Pano> PanoVideo::PreparePanorama(std::unique_ptr<PanoDef> pano)
{
    auto controller = std::make_unique<Pano>(pano.release(), 0);
    controller->Connector()->ForwardErrors(Connector());
    controller->run();
    PanoDef& document = *controller->Document();
    // A panorama that was never shown (just detected) may have no output size yet:
    // the 100 % size scaled by the render percentage.
    if (document.NCols <= 0 || document.NRows <= 0)
    {
        int width = 0, height = 0;
        document.ComputeOptimalSize(width, height);
        document.MaxWidth = width;
        document.MaxHeight = height;
        document.NCols = int(float(width) * document.render_percent / 100.0f);
        document.NRows = int(float(height) * document.render_percent / 100.0f);
    }
    return controller;
}

void PanoVideo::RunBatchPrepare()
{
    Q_EMIT startProgress(2);
    const QString reference = m_project.GetCurrentPano();
    if (reference.isEmpty())
    {
        Connector()->Error(ZTr("PanoVideo", "No reference panorama is selected"));
        return;
    }
    std::unique_ptr<PanoDef> pano = LoadPanorama(reference);
    Q_EMIT progress(1);
    if (!pano)
        return;

    auto* job = new PanoVideo(nullptr);
    job->m_project = m_project;
    job->m_prepared = std::move(pano);
    job->m_taskType = TaskRender;
    // Made on this thread, which ends with the task: the job lives where this worker lives.
    job->moveToThread(thread());
    job->Connector()->moveToThread(thread());
    if (!isSignalConnected(QMetaMethod::fromSignal(&PanoVideo::batchJobCreated)))
    {
        delete job; // nobody would take it over
        return;
    }
    Q_EMIT batchJobCreated(job);
    Q_EMIT progress(1);
}

QString PanoVideo::VideoOfPicture(const QString& picturePath)
{
    const QFileInfo info(picturePath);
    QString name = info.fileName();
    name.remove(QStringLiteral(".tif"));
    return info.absolutePath() + QLatin1Char('/') + name.mid(7);
}

QString PanoVideo::VideoOfPicture(const QString& picturePath, const QStringList& videos)
{
    const QString beside = VideoOfPicture(picturePath);
    if (QFileInfo::exists(beside))
        return beside;
    const QString name = QFileInfo(beside).fileName();
    QString found;
    for (const QString& video : videos)
    {
        if (QFileInfo(video).fileName() != name)
            continue;
        // Two videos of one name (cards of the same make) cannot be told apart.
        if (found.isEmpty())
            found = video;
        else if (CanonicalVideoPath(found) != CanonicalVideoPath(video))
            return beside;
    }
    return found.isEmpty() ? beside : found;
}

QString PanoVideo::CommonName(const QStringList& baseNames)
{
    if (baseNames.isEmpty())
        return QString();
    qsizetype shortest = baseNames.first().size();
    for (const QString& b : baseNames)
        shortest = std::min(shortest, b.size());
    const QString& first = baseNames.first();
    QString common;
    for (qsizetype k = 0; k < shortest; ++k)
    {
        const QChar c = first.at(k);
        bool same = true;
        for (const QString& b : baseNames)
            same = same && b.at(k) == c;
        if (same)
            common += c;
        else if (c.isDigit())
            common += QLatin1Char('0');
    }
    return common.isEmpty() ? common : QLatin1Char('-') + common;
}

QString PanoVideo::CanonicalVideoPath(const QString& path)
{
    const QFileInfo info(path);
    const QString real = info.canonicalFilePath();
    return real.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : real;
}

QMap<QString, int> PanoVideo::CanonicalOffsets(const QMap<QString, int>& offsets)
{
    QMap<QString, int> canonical;
    for (auto it = offsets.cbegin(); it != offsets.cend(); ++it)
        canonical.insert(CanonicalVideoPath(it.key()), it.value());
    return canonical;
}

int PanoVideo::OffsetFrames(int offsetMs, float fps)
{
    return int((float(offsetMs) * fps + 500.0f) / 1000.0f);
}

QString PanoVideo::ProgressLine(int i, int n, int rendered, qint64 elapsedTicks)
{
    // Whole seconds: a user waits for minutes, not for nanoseconds.
    const auto Clock = [](qint64 ticks) {
        if (Profiler::Convert(Profiler::Seconds, ticks) >= 60.0)
            return Profiler::FormatDuration(ticks);
        return QStringLiteral("%1 s").arg(qint64(Profiler::Convert(Profiler::Seconds, ticks)));
    };
    const QString line = QStringLiteral("%1 % | ") + ZTr("PanoVideo", "Elapsed time:") + QStringLiteral(" %2 | ") +
                         ZTr("PanoVideo", "Remaining time:") + QStringLiteral(" %3 | %4 ") + ZTr("PanoVideo", "fps");
    const int percent = n > 0 ? int((qint64(100) * i) / n) : 0;
    const qint64 remaining = qint64(n - i - 1) * elapsedTicks / qint64(i + 1);
    const double seconds = Profiler::Convert(Profiler::Seconds, elapsedTicks);
    const double rate = seconds > 0.0 ? double(rendered) / seconds : 0.0;
    return line.arg(percent)
        .arg(Clock(elapsedTicks), Clock(std::max<qint64>(0, remaining)))
        .arg(rate, 0, 'f', 2);
}

void PanoVideo::RunStitchAs()
{
    std::vector<std::unique_ptr<VideoReader>> readers;
    QStringList paths;
    for (const QString& path : m_project.GetVideos())
    {
        auto reader = std::make_unique<VideoReader>();
        reader->ForwardErrors(Connector());
        reader->ForwardLog(Connector());
        if (reader->Open(path, 0))
        {
            readers.push_back(std::move(reader));
            paths.append(path);
        }
    }
    if (readers.empty())
        return;
    Q_EMIT startProgress(4);

    QStringList baseNames;
    for (const QString& path : std::as_const(paths))
        baseNames.append(PanoVideoDetail::BaseName(path));
    const QString common = CommonName(baseNames);
    const QString folder = m_stitchFolder.isEmpty() ? QFileInfo(paths.first()).absolutePath()
                                                    : QDir(m_stitchFolder).absolutePath();
    const float fps = float(readers.front()->Framerate(0));
    // Frame D of the first video stands for the instant D / its rate; every video shows
    // its own frame of that instant, counted with its own rate.
    std::vector<VideoFrameSource> sources(readers.size());
    for (size_t v = 0; v < readers.size(); ++v)
    {
        if (!readers[v]->FramerateRatio(0, sources[v].rateNum, sources[v].rateDen))
            return;
        sources[v].offsetMs = m_project.videoOffsets.value(paths.at(qsizetype(v)));
        sources[v].frameCount = readers[v]->FrameCount(0);
        VideoFrameSchedule::TakeFrameTimes(*readers[v], sources[v]);
    }
    const VideoFrameSchedule schedule(0, sources.front().rateNum, sources.front().rateDen, sources);
    const int available = schedule.FrameCount(std::numeric_limits<int64_t>::max());
    if (available <= 0)
    {
        Connector()->Error(ZTr("PanoVideo", "The videos have no frame in common at their offsets"));
        return;
    }
    // The last frame every video has is available - 1.
    const int D = std::max(0, std::min(available - 1, int(float(m_project.GetCurrentTime()) * fps / 1000.0f)));
    if (Aborted())
        return;

    QStringList frames;
    for (size_t v = 0; v < readers.size(); ++v)
    {
        const QString& path = paths.at(qsizetype(v));
        const int shown = schedule.SourceFrame(v, D);
        std::unique_ptr<ZImage> frame = readers[v]->ReadFrame(shown);
        if (!frame || frame->IsEmpty())
        {
            Connector()->Error(ZTr("PanoVideo", "Can't read frame %1 of %2").arg(shown).arg(path));
            return;
        }
        const QString name = QStringLiteral("%1/%2-%3.tif")
                                 .arg(folder, PanoVideoDetail::SixDigits(D), QFileInfo(path).fileName());
        frame->Save(name, QStringLiteral("tif"), -1, QString());
        frames.append(name);
    }
    Q_EMIT progress(1);
    readers.clear();
    if (Aborted())
        return;

    std::unique_ptr<PanoDef> pano;
    {
        CmdDef command;
        if (m_templatePath.isEmpty())
            command.AddPictures(frames);
        else
            command.AddPanoProject(m_templatePath);
        Cmd importer(&command);
        importer.Connector()->ForwardErrors(Connector());
        PanoVideoDetail::ImportResult result;
        importer.Execute(result.groups, result.panos);
        for (GroupDef* group : result.groups)
        {
            Group detection(group);
            detection.Connector()->ForwardErrors(Connector());
            QVector<PanoDef*> found;
            detection.Detect(found);
            result.panos.insert(result.panos.end(), found.begin(), found.end());
        }
        if (!result.panos.empty() && result.panos.front())
        {
            pano = std::make_unique<PanoDef>();
            *pano = *result.panos.front();
        }
    }
    if (!pano)
        return;
    // Pictures that no control point links have only a guessed place, all the same one:
    // such a panorama is not made. (Detection names and leaves out a picture that
    // nothing links among linked ones.)
    if (m_templatePath.isEmpty() && pano->ImageCount() > 1 && !PanoVideoDetail::AnyLink(*pano))
    {
        Connector()->Error(ZTr("PanoVideo", "No control point links the frames of the videos to one another: "
                                            "no panorama is made from pictures that nothing links."));
        return;
    }

    // A detected panorama is framed on its pictures. The preset's whole window of the
    // projection chosen for a narrow field (a plane out to 81 degrees off its centre)
    // would leave the pictures a small patch of a square many times their resolution.
    if (m_templatePath.isEmpty())
        pano->geo_fitMode = 1;

    if (!m_templatePath.isEmpty())
    {
        if (frames.size() != pano->ImageCount())
        {
            Connector()->Error(ZTr("PanoVideo", "Reference panorama does not have the same number of videos"));
            return;
        }
        for (int i = 0; i < pano->ImageCount(); ++i)
        {
            ImageDef* def = nullptr;
            if (!ImageDef::GetOrLoad(frames.at(i), def) || !def)
            {
                Connector()->Error(ZTr("PanoVideo", "Can't open file %1").arg(frames.at(i)));
                return;
            }
            const ImageDef* picture = pano->Image(i);
            if (!picture || def->width != picture->width || def->height != picture->height)
            {
                Connector()->Error(ZTr("PanoVideo", "Videos size are not compilent with referenced panorama file"));
                return;
            }
            {
                // The definition is shared with every document of the process.
                QMutexLocker lock(&ImageStore::instance()->Mutex());
                ImageExif exif = def->exif;
                exif.focal35 = picture->GetFocal35mm();
                exif.exposureTime = picture->exif.exposureTime;
                exif.fNumber = picture->exif.fNumber;
                def->SetExif(exif);
                def->lensModel = picture->lensModel;
                def->fisheyeRadius = picture->fisheyeRadius;
                def->fisheyeCoffX = picture->fisheyeCoffX;
                def->fisheyeCoffY = picture->fisheyeCoffY;
            }
            pano->images[size_t(i)] = def;
        }
    }

    const std::unique_ptr<Pano> controller = PreparePanorama(std::move(pano));
    PanoDef& document = *controller->Document();
    // A band-shaped projection over the whole window of a rig that sees all around
    // leaves most of the video black: such a rig gets the 360-degree frame.
    if (PanoVideoDetail::SeesAllAround(document))
        PanoVideoDetail::FitWholeSphere(document);
    // A reference panorama made earlier at the same frame (and perhaps edited since) stays:
    // the new one takes the next free name.
    const QString stem = QStringLiteral("%1/%2%3").arg(folder, PanoVideoDetail::SixDigits(D), common);
    QString name = stem + QStringLiteral(".pano");
    for (int k = 2; QFileInfo::exists(name); ++k)
        name = stem + QStringLiteral("-%1.pano").arg(k);
    const qint32 ransac = document.ransacModel;
    document.ransacModel = 0;
    const bool saved = controller->SaveAs(name);
    document.ransacModel = ransac;
    if (!saved)
        return; // the controller has said why
    Q_EMIT panoCreated(name);
    Q_EMIT progress(3);
}
