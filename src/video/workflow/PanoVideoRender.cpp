// The render task of the video worker: every picture of the reference panorama
// replaced by its video, all videos brought to the same instant by their offsets,
// one panorama render per output frame, written to an MP4 with the sound of one
// video and/or saved as numbered pictures.
#include "video/workflow/PanoVideo.h"

#include "DAzido/Profiler.h"
#include "DAzido/ZException.h"
#include "ZImage/ZImage.h"
#include "ZImage/cache/ZImageCached.h"
#include "kernel/ImageDef.h"
#include "kernel/PanoDef.h"
#include "kernel/controller/Pano.h"
#include "video/VideoDef.h"
#include "video/VideoReader.h"
#include "video/VideoWriter.h"
#include "video/workflow/VideoFrameRenderer.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <vector>

namespace PanoVideoRenderDetail
{
// Writes one rendered frame to the MP4 at the writer's size and depth.
bool WriteToVideo(VideoWriter& writer, ZImageCached& image, int width, int height)
{
    if (image.Width() == width && image.Height() == height && image.BitsPerComponent() == 8)
        return writer.WriteFrameCached(image);
    ZImage* locked = image.Lock(false);
    if (!locked)
        return false;
    ZImage resized;
    locked->Resize(resized, width, height);
    image.Unlock();
    if (resized.BitsPerComponent() != 8 || resized.Components() != 3)
    {
        ZImage rgb;
        resized.ConvertTo(rgb, ZImage::RGB, 8);
        return writer.WriteFrame(rgb);
    }
    return writer.WriteFrame(resized);
}
// The file a render writes into before it becomes the output: beside it, with its type.
QString PartName(const QString& output, const QString& tag)
{
    const QFileInfo info(output);
    return info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + tag + QLatin1Char('.') + info.suffix();
}

// Puts the written file in place. A complete render replaces the output; a stopped one
// never replaces an earlier file: it is kept beside it as "<name>-partial".
void Finish(const QString& written, const QString& output, bool complete)
{
    const bool earlier = QFileInfo::exists(output);
    const QString target = complete || !earlier ? output : PartName(output, QStringLiteral("-partial"));
    // rename(2) replaces the target in one step.
    if (std::rename(QFile::encodeName(written).constData(), QFile::encodeName(target).constData()) != 0)
        QFile::remove(written);
}
} // namespace PanoVideoRenderDetail

void PanoVideo::RunRender()
{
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
    // Owns the panorama to the end; declared before the videos, so it goes after them.
    const std::unique_ptr<Pano> controller = PreparePanorama(std::move(pano));
    PanoDef* const doc = controller->Document();

    std::vector<std::unique_ptr<VideoDef>> videos;
    std::vector<int> offsetsMs;
    int available = INT_MAX;
    for (int i = 0; i < doc->ImageCount(); ++i)
    {
        const ImageDef* picture = doc->Image(i);
        if (!picture)
            continue;
        const QString path = VideoOfPicture(picture->GetFullPath());
        if (!QFileInfo(path).isFile())
            continue;
        auto video = std::make_unique<VideoDef>();
        video->Reader()->ForwardErrors(Connector());
        if (!video->Open(*picture, path))
            continue;
        const float fpsV = float(video->Reader()->Framerate(0));
        const int offset = m_project.videoOffsets.value(path, 0);
        doc->images[size_t(i)] = video.get();
        available = std::min(available, video->Reader()->FrameCount(0) - OffsetFrames(offset, fpsV));
        videos.push_back(std::move(video));
        offsetsMs.push_back(offset);
    }
    if (videos.empty())
        return;

    VideoReader* first = videos.front()->Reader();
    const float fps = float(first->Framerate(0));
    const int pal = first->Pal(0);
    const int S = std::max(0, std::min(available, int(float(m_project.GetStartTime()) * fps / 1000.0f)));
    for (size_t v = 0; v < videos.size(); ++v)
    {
        VideoReader* reader = videos[v]->Reader();
        const int frame = S + OffsetFrames(offsetsMs[v], fps);
        reader->SeekFrame(frame);
        if (reader->HasAudioStream(0))
            reader->SeekAudio(frame, 0, 0);
    }
    const int E = int(float(m_project.GetEndTime()) * fps / 1000.0f);
    const int N = std::min(available, E) - S;
    Q_EMIT startProgress(N);

    int W = doc->NCols;
    int H = doc->NRows;
    float outputFps = fps;
    const float sourceFps = fps;

    std::unique_ptr<VideoWriter> writer;
    const QString outputFile = m_project.GetPanoOutput(reference);
    // Every frame written and the file completed: only then does it become the output.
    bool complete = false;
    const auto closeWriter = [&] {
        if (!writer)
            return;
        complete = writer->Close() && complete;
        PanoVideoRenderDetail::Finish(PanoVideoRenderDetail::PartName(outputFile, QStringLiteral(".rendering")),
                                      outputFile, complete);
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
        if (!writer->Open(PanoVideoRenderDetail::PartName(outputFile, QStringLiteral(".rendering")), W, H, outputFps,
                          pal, std::max(0, N), videos[size_t(audio)]->Reader(), rules))
            return;
    }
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
    // The renderer draws the pixel frame of the crop window; a document that was never
    // shown has only its output size.
    if (doc->FrameWidth <= 0 || doc->FrameHeight <= 0)
    {
        doc->FrameWidth = doc->NCols;
        doc->FrameHeight = doc->NRows;
    }
    doc->render_overwrite = false;

    std::unique_ptr<VideoFrameRenderer> renderer = VideoFrameRenderer::Create();
    if (!renderer)
    {
        Connector()->Error(ZTr("PanoVideo", "No frame renderer is available"));
        closeWriter();
        return;
    }
    renderer->ForwardErrors(Connector());

    const QFileInfo project(doc->ExpandProjectFilename());
    const QString baseName = project.fileName().section(QLatin1Char('.'), 0, 0);
    const QString framesFolder = project.absolutePath() + QLatin1Char('/') + baseName + QLatin1Char('/');
    if (output.outputFrames && !QDir().mkpath(framesFolder))
    {
        Connector()->Error(ZTr("PanoVideo", "Can't create folder %1").arg(framesFolder));
        closeWriter();
        return;
    }

    const float ratio = writer ? outputFps / sourceFps : 1.0f;
    const qint64 start = Profiler::Now();
    ZImageCached image;
    int j = 0;
    // A failing frame ends the task after its message; the file is still completed below.
    try
    {
        int i = 0;
        for (; i < N && !Aborted(); ++i)
        {
            if (ratio * float(i) >= float(j))
            {
                const int result = renderer->Render(*doc, image);
                if (result == 2 || !image.IsValid())
                    break; // its message went out through the renderer; what was written stays valid
                if (output.outputFrames)
                {
                    const QString type = doc->RenderFileExtension();
                    const QString number = QStringLiteral("%1").arg(j, 6, 10, QLatin1Char('0'));
                    image.Save(QStringLiteral("%1%2.%3").arg(framesFolder, number, type), type, doc->render_fileCompression, doc->render_removeAlpha, 0, 0,
                               int(doc->render_fileDPI), nullptr);
                }
                if (writer && !PanoVideoRenderDetail::WriteToVideo(*writer, image, W, H))
                    break;
                ++j;
            }
            else
            {
                for (const auto& video : videos)
                    video->Reader()->NextFrame(0);
            }
            Q_EMIT progress(1);
            Q_EMIT progressMessage(ProgressLine(i, N, j, Profiler::Now() - start));
        }
        complete = i == N;
    }
    ZCATCH_AND_REPORT(Connector())

    // Also after an abort or a failed frame: a complete, shorter file with what was written
    // (under its own name when an earlier output is there).
    closeWriter();
}
