#include "video/workflow/VideoFrameRenderer.h"

#include <QtCore/QMutex>

namespace VideoFrameRendererDetail
{
QMutex factoryMutex;
VideoFrameRenderer::Factory factory;

std::unique_ptr<VideoFrameRenderer> CreateDefault()
{
    return nullptr;
}
} // namespace VideoFrameRendererDetail

void VideoFrameRenderer::SetFactory(Factory factory)
{
    QMutexLocker lock(&VideoFrameRendererDetail::factoryMutex);
    VideoFrameRendererDetail::factory = std::move(factory);
}

std::unique_ptr<VideoFrameRenderer> VideoFrameRenderer::Create()
{
    Factory factory;
    {
        QMutexLocker lock(&VideoFrameRendererDetail::factoryMutex);
        factory = VideoFrameRendererDetail::factory;
    }
    return factory ? factory() : VideoFrameRendererDetail::CreateDefault();
}
