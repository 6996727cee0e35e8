// The render task of the video worker: every picture of the reference panorama
// replaced by its video, all videos brought to the same instant by their offsets,
// one panorama render per output frame, written to an MP4 with the sound of one
// video and/or saved as numbered pictures.
#include "video/workflow/PanoVideo.h"

#include "DAzido/Profiler.h"
#include "DAzido/ZException.h"
#include "DAzido/ZPoolMemManager.h"
#include "ZImage/ImageStore.h"
#include "ZImage/ZImage.h"
#include "ZImage/cache/ZImageCached.h"
#include "kernel/controller/Pano.h"
#include "kernel/document/ImageDef.h"
#include "kernel/document/PanoDef.h"
#include "video/VideoCodec.h"
#include "video/read/VideoDef.h"
#include "video/read/VideoReader.h"
#include "video/write/VideoWriter.h"
#include "video/workflow/RenderPipeline.h"
#include "video/workflow/VideoDefAhead.h"
#include "video/workflow/VideoFrameRenderer.h"
#include "video/workflow/VideoFrameSchedule.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QScopeGuard>

#include <malloc.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace PanoVideoRenderDetail
{
// Writes one rendered frame to the MP4 at the writer's size and depth.
bool WriteToVideo(VideoWriter& writer, const ZImage& image, int width, int height)
{
    if (image.Width() == width && image.Height() == height && image.BitsPerComponent() == 8)
        return writer.WriteFrame(image);
    ZImage resized;
    image.Resize(resized, width, height);
    if (resized.BitsPerComponent() != 8 || resized.Components() != 3)
    {
        ZImage rgb;
        resized.ConvertTo(rgb, ZImage::RGB, 8);
        return writer.WriteFrame(rgb);
    }
    return writer.WriteFrame(resized);
}

// Unlocks a cached image on every way out.
class Locked
{
public:
    explicit Locked(ZImageCached& image) : m_image(image), m_locked(image.Lock(false)) {}
    ~Locked()
    {
        if (m_locked)
            m_image.Unlock();
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    const ZImage* Image() const { return m_locked; }

private:
    ZImageCached& m_image;
    ZImage* m_locked;
};

bool WriteToVideo(VideoWriter& writer, ZImageCached& image, int width, int height)
{
    if (image.Width() == width && image.Height() == height && image.BitsPerComponent() == 8)
        return writer.WriteFrameCached(image);
    const Locked locked(image);
    return locked.Image() && WriteToVideo(writer, *locked.Image(), width, height);
}

// The rendered frame as a picture of its own for the writing stage (the cached image is
// drawn again by the next render): its rows straight into a picture the stage gave back.
std::unique_ptr<ZImage> CopyOut(ZImageCached& image, FrameSink& sink)
{
    std::unique_ptr<ZImage> frame = sink.Buffer();
    image.CopyInto(*frame);
    return frame;
}

// Hands the memory the task freed back to the system when the task ends. The decoders,
// the encoder and the hand-over pictures free hundreds of MB in the arenas of threads
// that are gone; kept there, it stays resident and the next task takes new memory.
class ReturnFreedMemory
{
public:
    ReturnFreedMemory()
    {
        // Pictures (6 to 42 MB each, all kept for reuse while the task runs) come from the
        // system and go back to it when freed. Left to itself, the allocator raises its
        // thresholds to the largest picture freed so far and then keeps such pictures,
        // and the free top of every thread's arena, resident for good.
        static std::once_flag once;
        std::call_once(once, [] {
            mallopt(M_MMAP_THRESHOLD, 4 << 20);
            mallopt(M_TRIM_THRESHOLD, 8 << 20);
        });
    }
    ~ReturnFreedMemory() { malloc_trim(0); }
    ReturnFreedMemory(const ReturnFreedMemory&) = delete;
    ReturnFreedMemory& operator=(const ReturnFreedMemory&) = delete;
};

// A picture saved from a video by the stitch-as task: six digits, a dash, the video's
// file name, ".tif". Other pictures (a logo, a patch) are stills by design.
bool IsVideoFrameName(const QString& picturePath)
{
    static const QRegularExpression pattern(QStringLiteral("^\\d{6}-.+\\.tif$"));
    return pattern.match(QFileInfo(picturePath).fileName()).hasMatch();
}

// Where a render's file goes. A complete render replaces the output; a stopped one
// never replaces an earlier file: it is kept beside it as "<name>-partial".
QString Destination(const QString& output, bool complete)
{
    if (complete || !QFileInfo::exists(output))
        return output;
    const QFileInfo info(output);
    return info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral("-partial.") +
           info.suffix();
}
} // namespace PanoVideoRenderDetail

struct PanoVideo::OpeningVideos
{
    struct Candidate
    {
        int picture = -1;
        QString path;
        bool found = false;
        bool opened = false;
        RenderVideo video;
    };
    std::vector<Candidate> candidates;
    std::vector<std::thread> openers;

    void Join()
    {
        for (std::thread& t : openers)
            t.join();
        openers.clear();
    }
    ~OpeningVideos() { Join(); }
};

std::unique_ptr<PanoVideo::OpeningVideos> PanoVideo::StartOpeningVideos(const PanoDef& doc)
{
    auto opening = std::make_unique<OpeningVideos>();
    std::vector<OpeningVideos::Candidate>& candidates = opening->candidates;
    for (int i = 0; i < doc.ImageCount(); ++i)
    {
        const ImageDef* picture = doc.Image(i);
        if (!picture || !PanoVideoRenderDetail::IsVideoFrameName(picture->GetFullPath()))
            continue;
        OpeningVideos::Candidate c;
        c.picture = i;
        c.path = VideoOfPicture(picture->GetFullPath(), m_project.GetVideos());
        c.found = QFileInfo(c.path).isFile();
        candidates.push_back(std::move(c));
    }
    // Opening a video reads its headers and decodes its first frame: the videos open side
    // by side, each on its own reader, while the caller goes on. Only the file is read
    // here; the pictures are taken over by OpenVideos.
    for (OpeningVideos::Candidate& c : candidates)
    {
        if (!c.found)
            continue;
        c.video.def = std::make_unique<VideoDefAhead>();
        opening->openers.emplace_back([&c] {
            c.opened = c.video.def->OpenFile(c.path);
            // The sound decoder is opened here too (it reads the file's headers again); the
            // render's seek finds it open, and still reports a failure to open it.
            VideoReader* reader = c.video.def->Reader();
            if (c.opened && reader->HasAudioStream(0) && reader->Pipe())
                reader->Pipe()->EnableAudio(0);
        });
    }
    return opening;
}

bool PanoVideo::OpenVideos(PanoDef& doc, OpeningVideos& opening, std::vector<RenderVideo>& videos)
{
    const QMap<QString, int> offsets = CanonicalOffsets(m_project.videoOffsets);
    opening.Join();
    // Taken in picture order, so the first failing one is the one reported.
    std::vector<OpeningVideos::Candidate>& candidates = opening.candidates;
    for (OpeningVideos::Candidate& c : candidates)
    {
        const QString& path = c.path;
        const ImageDef* picture = c.picture < doc.ImageCount() ? doc.Image(c.picture) : nullptr;
        // A camera shown as its still picture in every frame is a wrong video: refuse.
        if (!c.found)
        {
            Connector()->Error(ZTr("PanoVideo", "Can't find the video %1").arg(path));
            return false;
        }
        RenderVideo& video = c.video;
        VideoReader* reader = video.def->Reader();
        if (!c.opened)
        {
            const QString reason = reader->LastError();
            Connector()->Error(reason.contains(path) ? reason
                                                     : ZTr("PanoVideo", "Can't read the video %1: %2").arg(path, reason));
            return false;
        }
        if (!picture)
        {
            Connector()->Error(ZTr("PanoVideo", "Can't find the video %1").arg(path));
            return false;
        }
        video.def->Adopt(*picture);
        // The still picture the video replaces was read for the preparation; it is not
        // shown again during the render.
        if (ImageStore* store = ImageStore::current())
            store->FreeUnused(doc.Image(c.picture));
        reader->ForwardErrors(Connector());
        if (!reader->FramerateRatio(0, video.source.rateNum, video.source.rateDen))
            return false;
        video.source.frameCount = reader->FrameCount(0);
        if (video.source.frameCount <= 0)
        {
            Connector()->Error(ZTr("PanoVideo", "The video %1 has no frame").arg(path));
            return false;
        }
        video.source.offsetMs = offsets.value(CanonicalVideoPath(path), 0);
        VideoFrameSchedule::TakeFrameTimes(*reader, video.source);
        // The render positions every video itself for each output frame.
        video.def->SetAdvanceOnUnlock(false);
        doc.images[size_t(c.picture)] = video.def.get();
        videos.push_back(std::move(video));
    }
    return true;
}

QString PanoVideo::FramesFolder(const QString& outputFile)
{
    const QFileInfo output(outputFile);
    const QString base = output.absolutePath() + QLatin1Char('/') + output.fileName().section(QLatin1Char('.'), 0, 0);
    // A sequence of one render only: a folder holding an earlier render's pictures is left
    // as it is and the next free name taken.
    QString folder = base;
    for (int k = 2; QDir(folder).exists() && !QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot); ++k)
        folder = base + QStringLiteral("-%1").arg(k);
    return folder + QLatin1Char('/');
}

bool PanoVideo::PositionVideos(std::vector<RenderVideo>& videos, const VideoFrameSchedule& schedule, int n)
{
    for (size_t v = 0; v < videos.size(); ++v)
    {
        const int frame = schedule.SourceFrame(v, n);
        if (videos[v].def->MoveTo(frame) != 0)
        {
            // A video shorter than its index says (cut off): one message, and the
            // render ends here rather than freezing that camera.
            Connector()->Error(ZTr("PanoVideo", "Can't read frame %1 of %2").arg(frame).arg(videos[v].def->VideoPath()));
            return false;
        }
    }
    return true;
}

void PanoVideo::RunRender()
{
    // First, so that it runs after every other local is gone.
    const PanoVideoRenderDetail::ReturnFreedMemory returnFreed;
    const qint64 taskStart = Profiler::Now();
    // The first frame takes hundreds of MB of the pool for its warp maps, records and
    // seams, and the frames after it go through the rest: the pool's pages are had on a
    // thread of its own while the panorama loads and the videos open, rather than each
    // on the first touch by a render thread, which the frame's other threads then wait
    // for. Below the task's priority: it takes only the processors the task leaves.
    const ZPoolPopulate populate(ZPoolMemManager::instance(), 1, 10);
    // What holds the frames written, and whether every frame of the range was written:
    // said on every way out, so that a stopped render is never taken for a finished one.
    QStringList written;
    // Every frame written and the file completed: only then does it become the output.
    bool complete = false;
    const auto report = qScopeGuard([&] { Q_EMIT renderEnded(written, complete); });
    const VideoOutputRules& output = m_project.rules;
    if (!output.outputMp4 && !output.outputFrames)
        return;

    const QString reference = m_project.GetCurrentPano();
    std::unique_ptr<PanoDef> pano = std::move(m_prepared);
    if (reference.isEmpty())
    {
        Connector()->Error(ZTr("PanoVideo", "No reference panorama is selected"));
        return;
    }
    if (!pano)
        pano = LoadPanorama(reference);
    if (!pano)
        return;
    // The videos open while the controller makes its pass over the panorama.
    const std::unique_ptr<OpeningVideos> opening = StartOpeningVideos(*pano);
    // Owns the panorama to the end; declared before the videos, so it goes after them.
    const std::unique_ptr<Pano> controller = PreparePanorama(std::move(pano));
    PanoDef* const doc = controller->Document();

    std::vector<RenderVideo> videos;
    if (!OpenVideos(*doc, *opening, videos) || videos.empty())
        return;

    VideoReader* first = videos.front().def->Reader();
    const int pal = first->Pal(0);
    // The writer may change the rate; the schedule follows the rate it writes at.
    int rateNum = videos.front().source.rateNum;
    int rateDen = videos.front().source.rateDen;
    const auto schedule = [&] {
        std::vector<VideoFrameSource> sources;
        for (const RenderVideo& video : videos)
            sources.push_back(video.source);
        return VideoFrameSchedule(m_project.GetStartTime(), rateNum, rateDen, std::move(sources));
    };
    const int hint = schedule().FrameCount(m_project.GetEndTime());

    int W = doc->NCols;
    int H = doc->NRows;
    std::unique_ptr<VideoWriter> writer;
    const QString outputFile = m_project.GetPanoOutput(reference);
    int framesWritten = 0;
    const auto closeWriter = [&] {
        if (!writer)
            return;
        // A file without a single frame is no video: it replaces nothing and is not kept.
        // The writer's file has a short temporary name until then, so that an output
        // named as long as a name can be is written too.
        if (framesWritten == 0)
            writer->Discard();
        else
        {
            const QString target = PanoVideoRenderDetail::Destination(outputFile, complete);
            const bool closed = writer->Close(target);
            complete = closed && complete;
            if (closed)
                written.prepend(target);
        }
        writer.reset();
    };
    if (output.outputMp4)
    {
        writer = std::make_unique<VideoWriter>();
        writer->ForwardErrors(Connector());
        VideoRules rules = output;
        rules.framerateCap = true;
        int audio = m_project.GetAudioSource();
        if (audio < 0 || audio >= int(videos.size()))
            audio = 0;
        float outputFps = float(double(rateNum) / double(rateDen));
        // A sound asked for that cannot be read is said before the render, which goes on
        // without it. A rig of which no camera recorded sound asks for none.
        VideoReader* sound = videos[size_t(audio)].def->Reader();
        bool recorded = false;
        for (const RenderVideo& video : videos)
            recorded = recorded || video.def->Reader()->HasAudioStream(0);
        if (const QString missing = sound->SoundError(); !missing.isEmpty() && recorded)
        {
            Connector()->Error(missing + QStringLiteral(": ") + ZTr("PanoVideo", "the video is rendered without sound"));
            sound = nullptr;
        }
        const int askedW = W, askedH = H;
        if (!writer->Open(outputFile, W, H, outputFps, pal, hint, sound, rules))
            return;
        if (W != askedW || H != askedH)
        {
            // The presets bound the MP4's size; the pictures keep the panorama's.
            const QString text = ZTr("PanoVideo", "The MP4 is written at %1 x %2, the size its output preset "
                                                  "allows, instead of the %3 x %4 asked.")
                                     .arg(QString::number(W), QString::number(H), QString::number(askedW),
                                          QString::number(askedH));
            Connector()->Log(text + QLatin1Char('\n'), QVariant());
            Q_EMIT statusMsg(text, 0);
        }
        writer->FrameRate(rateNum, rateDen);
    }
    const VideoFrameSchedule frames = schedule();
    const int N = frames.FrameCount(m_project.GetEndTime());
    // Every video's sound starts at the time of the frame it shows first; the writer
    // takes the sound of one of them from there on.
    for (size_t v = 0; v < videos.size(); ++v)
    {
        VideoReader* reader = videos[v].def->Reader();
        if (reader->HasSound())
            reader->SeekAudio(frames.SoundFrame(v, 0), 0, 0);
    }
    Q_EMIT startProgress(N);

    if (output.outputMp4 && !output.outputFrames)
    {
        // Rendered straight at the writer's size and depth.
        int fullWidth = 0, fullHeight = 0;
        doc->ComputeOptimalSize(fullWidth, fullHeight);
        if (fullWidth <= 0)
            fullWidth = std::max(1, doc->NCols);
        doc->render_fileDepth = 8;
        doc->NCols = W;
        doc->NRows = H;
        doc->FrameWidth = W;
        doc->FrameHeight = H;
        doc->render_percent = float((W * 100) / fullWidth);
    }
    // The renderer draws the pixel frame of the crop window, which the controller's pass
    // set to its preview's size: the frames are the panorama's output size.
    doc->FrameWidth = doc->NCols;
    doc->FrameHeight = doc->NRows;
    doc->render_overwrite = false;

    std::unique_ptr<VideoFrameRenderer> renderer = VideoFrameRenderer::Create();
    if (!renderer)
    {
        Connector()->Error(ZTr("PanoVideo", "No frame renderer is available"));
        closeWriter();
        return;
    }
    renderer->ForwardErrors(Connector());

    const QString framesFolder = output.outputFrames ? FramesFolder(outputFile) : QString();
    if (output.outputFrames && !QDir().mkpath(framesFolder))
    {
        Connector()->Error(ZTr("PanoVideo", "Can't create folder %1").arg(framesFolder));
        closeWriter();
        return;
    }

    const qint64 start = Profiler::Now();

    // The stages overlap: the videos decode their next frames on threads of their own
    // while this thread renders, and the MP4 is written on another thread behind a short
    // queue. Each stage keeps the order of the frames. A frame decodes or is handed to
    // the encoder in a small part of a render, and every picture more is 6 MB per full-HD
    // video and 34 MB per 4K frame: each video decodes `depth` - 1 frames ahead (one at
    // least), and as many rendered frames wait for the writing stage.
    const int depth = RenderStageDepth();
    const int queued = std::max(depth - 1, 1);
    std::unique_ptr<FrameSink> sink;
    if (depth > 0)
    {
        for (RenderVideo& video : videos)
            video.def->Start(queued);
        if (writer)
            sink = std::make_unique<FrameSink>(
                [&writer, &framesWritten, W, H](ZImage& frame) {
                    const bool ok = PanoVideoRenderDetail::WriteToVideo(*writer, frame, W, H);
                    framesWritten += ok ? 1 : 0; // read once the sink has finished
                    return ok;
                },
                queued, VideoWriter::EncoderPriorityDrop);
    }
    double renderSeconds = 0.0;
    double firstFrameSeconds = 0.0, firstRenderSeconds = 0.0;
    ZImageCached image;
    bool reportedEmpty = false;
    bool savedPictures = false;
    // A failing frame ends the task after its message; the file is still completed below.
    try
    {
        int n = 0;
        for (; n < N && !Aborted(); ++n)
        {
            if (!PositionVideos(videos, frames, n))
                break;
            const qint64 renderStart = Profiler::Now();
            const int result = renderer->Render(*doc, image);
            renderSeconds += Profiler::Convert(Profiler::Seconds, Profiler::Now() - renderStart);
            if (result == 2)
                break; // its message went out through the renderer; what was written stays valid
            if (!image.IsValid())
            {
                // Nothing to draw (every picture hidden): say so rather than end as if done.
                Connector()->Error(ZTr("PanoVideo", "No picture reaches the panorama in frame %1 of %2")
                                       .arg(n)
                                       .arg(writer ? outputFile : framesFolder));
                break;
            }
            if (!reportedEmpty && renderer->LeftTargetUnchanged())
            {
                // The frame shows what the image held before, not the videos.
                reportedEmpty = true;
                Connector()->Error(ZTr("PanoVideo", "No picture reaches the panorama in frame %1 of %2")
                                       .arg(n)
                                       .arg(writer ? outputFile : framesFolder));
            }
            if (output.outputFrames)
            {
                const QString type = doc->RenderFileExtension();
                const QString number = QStringLiteral("%1").arg(n, 6, 10, QLatin1Char('0'));
                image.Save(QStringLiteral("%1%2.%3").arg(framesFolder, number, type), type, doc->render_fileCompression,
                           doc->render_removeAlpha, 0, 0, int(doc->render_fileDPI), nullptr);
                savedPictures = true;
            }
            if (sink)
            {
                std::unique_ptr<ZImage> frame = PanoVideoRenderDetail::CopyOut(image, *sink);
                if (!frame || !sink->Push(std::move(frame)))
                    break; // the writer has said why
            }
            else if (writer)
            {
                if (!PanoVideoRenderDetail::WriteToVideo(*writer, image, W, H))
                    break;
                ++framesWritten;
            }
            if (n == 0)
            {
                firstFrameSeconds = Profiler::Convert(Profiler::Seconds, Profiler::Now() - taskStart);
                firstRenderSeconds = renderSeconds;
            }
            Q_EMIT progress(1);
            Q_EMIT progressMessage(ProgressLine(n, N, n + 1, Profiler::Now() - start));
        }
        complete = n == N;
    }
    ZCATCH_AND_REPORT(Connector())
    if (savedPictures)
        written.append(framesFolder);

    // Also after an abort or a failed frame: a complete, shorter file with what was written
    // (the frames already handed to the writing stage included).
    double decodeSeconds = 0.0;
    for (RenderVideo& video : videos)
    {
        video.def->Stop();
        decodeSeconds += video.def->DecodeSeconds();
    }
    double writeSeconds = 0.0;
    if (sink)
    {
        if (!sink->Finish())
            complete = false;
        writeSeconds = sink->BusySeconds();
    }
    closeWriter();
    // Where the time went, for whoever measures the task: with the stages overlapping,
    // decoding and writing ran beside the rendering; without, they are inside it.
    // The preparation (panorama, videos, writer) and the first frame, whose render also
    // records the warp maps and cuts the seams, are apart from the steady frames.
    Connector()->Log(QStringLiteral("Render task: %1 s; preparing %5 s, first frame handed on at %6 s (its render %7 s); rendering %2 s, "
                                    "decoding ahead %3 s, writing apart %4 s")
                         .arg(Profiler::Convert(Profiler::Seconds, Profiler::Now() - start), 0, 'f', 2)
                         .arg(renderSeconds, 0, 'f', 2)
                         .arg(decodeSeconds, 0, 'f', 2)
                         .arg(writeSeconds, 0, 'f', 2)
                         .arg(Profiler::Convert(Profiler::Seconds, start - taskStart), 0, 'f', 2)
                         .arg(firstFrameSeconds, 0, 'f', 2)
                         .arg(firstRenderSeconds, 0, 'f', 2));
}
