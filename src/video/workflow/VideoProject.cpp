#include "video/workflow/VideoProject.h"

#include "DAzido/ZSettingsManager.h"

namespace VideoProjectDetail
{
VideoOutputRules* globalRules = nullptr;
}

void VideoOutputRules::Load(ZSettingsManager* store)
{
    *this = VideoOutputRules();
    if (!store)
        return;
    ZSRFromZSettingsManager reader(store);
    outputFrames = reader.ReadBool(QStringLiteral("video/rules/outputFrames"), outputFrames);
    outputMp4 = reader.ReadBool(QStringLiteral("video/rules/outputMp4"), outputMp4);
    VideoRules::Read(reader);
}

void VideoOutputRules::Save(ZSettingsManager* store) const
{
    if (!store)
        return;
    store->setValue(QStringLiteral("video/rules/outputFrames"), outputFrames);
    store->setValue(QStringLiteral("video/rules/outputMp4"), outputMp4);
    VideoRules::Write(store);
}

VideoOutputRules* VideoOutputRules::Global()
{
    return VideoProjectDetail::globalRules;
}

void VideoOutputRules::SetGlobal(VideoOutputRules* rules)
{
    VideoProjectDetail::globalRules = rules;
}

VideoProject::VideoProject()
{
    if (const VideoOutputRules* global = VideoOutputRules::Global())
        rules = *global;
}

void VideoProject::SetVideos(const QStringList& videos)
{
    if (videoOffsets.keys() == videos)
        return;
    videoOffsets.clear();
    for (const QString& v : videos)
        videoOffsets.insert(v, 0);
}

void VideoProject::AddPano(const QString& path)
{
    if (!panos.contains(path))
        panos.append(path);
}

void VideoProject::RemovePano(const QString& path)
{
    panos.removeAll(path);
}

QString VideoProject::GetCurrentPano() const
{
    return currentPano >= 0 && currentPano < panos.size() ? panos.at(currentPano) : QString();
}

QString VideoProject::GetPanoOutput(const QString& pano) const
{
    const QString stored = panoOutputs.value(pano);
    return stored.isEmpty() ? pano + QStringLiteral(".mp4") : stored;
}

void VideoProject::SetPanoOutput(const QString& pano, const QString& output)
{
    panoOutputs.insert(pano, output.endsWith(QStringLiteral(".mp4")) ? output : output + QStringLiteral(".mp4"));
}
