#include "video/workflow/VideoFrameRenderer.h"

#include "kernel/render/RenderFinalZic.h"
#include "kernel/render/WarpCache.h"

#include <QtCore/QMutex>

namespace VideoFrameRendererDetail
{
QMutex factoryMutex;
VideoFrameRenderer::Factory factory;

// The final renderer with one warp cache for the whole video: the piece layout and
// the seams of the first frame serve every later frame.
class FinalRenderer : public VideoFrameRenderer
{
public:
    FinalRenderer() : m_renderer(true) {}
    int Render(PanoDef& pano, ZImageCached& target) override
    {
        m_renderer.SetWarpCache(&m_cache);
        return m_renderer.Render(pano, &target);
    }
    // The warp cache keeps one entry per warped picture piece of the first frame and
    // serves every later one.
    bool LeftTargetUnchanged() const override { return m_cache.filled && m_cache.EntryCount() == 0; }
    void ForwardErrors(ZMessageConnector* errors) override { m_renderer.Connector()->ForwardErrors(errors); }
    void Abort() override { m_renderer.Abort(); }

private:
    WarpCache m_cache; // outlives the renderer that reads it
    RenderFinalZic m_renderer;
};

std::unique_ptr<VideoFrameRenderer> CreateDefault()
{
    return std::make_unique<FinalRenderer>();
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
