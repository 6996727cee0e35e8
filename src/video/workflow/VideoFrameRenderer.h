#pragma once
// The per-frame renderer of the video render task: renders one panorama
// definition into a cached image, on the calling thread. One instance serves a
// whole video, so an implementation may keep what the first frame computed
// (piece layout, seams) for the later ones.
//
// Every picture of the definition is taken once per render (LockImage then
// UnlockImage): for a video picture that is what moves its video to the next frame.

#include <functional>
#include <memory>

class PanoDef;
class ZImageCached;
class ZMessageConnector;

class VideoFrameRenderer
{
public:
    virtual ~VideoFrameRenderer() = default;

    // 0 done, 1 aborted, 2 failed (the error went out through errors).
    virtual int Render(PanoDef& pano, ZImageCached& target) = 0;
    // After a render that answered 0: true when no picture reached the target, which
    // then still holds what it held before.
    virtual bool LeftTargetUnchanged() const { return false; }
    // Where the renderer's errors go; set before the first render.
    virtual void ForwardErrors(ZMessageConnector* errors) = 0;
    // From any thread: ends the render under way as soon as it can.
    virtual void Abort() {}

    using Factory = std::function<std::unique_ptr<VideoFrameRenderer>()>;
    // Replaces the process-wide factory (tests, other renderers); an empty one restores the default.
    static void SetFactory(Factory factory);
    // A new renderer from the factory; null when none is available.
    static std::unique_ptr<VideoFrameRenderer> Create();
};
