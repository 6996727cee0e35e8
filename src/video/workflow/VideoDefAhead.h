#pragma once
// A video picture whose next frames decode on a thread of their own while the current
// one renders. Until Start it is a plain VideoDef. From Start to Stop its reader belongs
// to the decoding thread: the render worker only locks, unlocks and skips, and sees the
// same frames, in the same order and with the same pixels, as the plain VideoDef gives.
//
// Threads: one render thread calls every operation; the reader's messages about the
// frames ahead go out from the decoding thread.

#include "video/VideoDef.h"

#include <memory>

class DecodeAhead;

class VideoDefAhead : public VideoDef
{
public:
    VideoDefAhead();
    ~VideoDefAhead() override;

    // Decodes from the reader's current frame on, up to `depth` frames ahead, each at
    // the picture's size. The reader must have a current frame (opened or sought).
    void Start(int depth);
    // Ends the decoding thread; the reader's position is then past the frames taken.
    void Stop();
    bool Started() const { return bool(m_ahead); }
    // Seconds the decoding thread has spent decoding since Start.
    double DecodeSeconds() const;

    ZImage* LockImage(int width, int height, bool ownDepth) override;
    void UnlockImage(int width, int height, bool ownDepth) override;
    // Moves to the next frame without locking this one (a source frame that is not rendered).
    void Skip();

private:
    // The frame the next lock shows; false after the end of the video or a failure.
    bool Current();

    std::unique_ptr<DecodeAhead> m_ahead;
    std::unique_ptr<ZImage> m_current;
    int m_status = 0;
    bool m_taken = false; // the current frame came out of the queue
    ZImage m_sized;       // the current frame at a size other than the picture's
    ZImage m_decoded;     // decoding thread only
};
