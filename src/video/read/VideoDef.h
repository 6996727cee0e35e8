#pragma once
// A source picture whose pixels are the current frame of a video. The renderer
// locks and unlocks every picture once per output frame; unlocking a video
// picture advances its video by one frame, so successive output frames walk all
// videos forward in step.
//
// Threads: one thread at a time (the render worker or the preview thread).

#include "kernel/document/ImageDef.h"
#include "ZImage/ZImage.h"

#include <QtCore/QString>

#include <memory>

class VideoReader;

class VideoDef : public ImageDef
{
public:
    VideoDef();
    ~VideoDef() override;

    // Opens video stream 0 of the file; on success this definition becomes a copy
    // of source (path, size, camera data), so the panorama sees the same picture.
    bool Open(const ImageDef& source, const QString& file);
    // The two halves of Open: the file alone (headers read, first frame decoded), which
    // may run on another thread while the source picture is still in use, then the copy.
    bool OpenFile(const QString& file);
    void Adopt(const ImageDef& source) { CopyFrom(source); }

    // The current frame at width x height; the image stays owned by the definition
    // and is overwritten by the next call. The depth flag is not used.
    ZImage* LockImage(int width, int height, bool ownDepth) override;
    // Moves the video to its next frame; a failure goes out through the reader, except
    // the end of the video (the next lock reports that there is no frame).
    void UnlockImage(int width, int height, bool ownDepth) override;

    // Whether unlocking moves the video on (the default). A caller that positions the
    // video itself for every frame, repeating frames where its rate asks for it, turns
    // this off.
    void SetAdvanceOnUnlock(bool advance) { m_advanceOnUnlock = advance; }

    VideoReader* Reader() { return m_reader.get(); }
    QString VideoPath() const { return m_videoPath; }

private:
    QString m_videoPath;
    std::unique_ptr<VideoReader> m_reader;
    ZImage m_frameImage;
    ZImage m_decoded;
    bool m_advanceOnUnlock = true;
};
