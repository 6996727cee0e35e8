#pragma once
// A video picture whose next frames decode on a thread of their own while the current
// one renders. Until Start it is a plain VideoDef. From Start to Stop its reader belongs
// to the decoding thread: the render worker positions the video with MoveTo and locks
// and unlocks the picture, and sees the same frames with the same pixels as it would
// through VideoFrameSchedule::MoveTo on the reader; unlocking never moves the video.
//
// Threads: one render thread calls every operation.

#include "video/read/VideoDef.h"

#include <atomic>
#include <memory>

class DecodeAhead;

class VideoDefAhead : public VideoDef
{
public:
    VideoDefAhead();
    ~VideoDefAhead() override;

    // Decodes from the reader's current frame on, up to `depth` frames ahead, each at
    // the size last locked (the picture's size before any lock), so that the render
    // thread need not resize them.
    void Start(int depth);
    // Ends decoding ahead: the picture is a plain VideoDef again, and its reader is
    // somewhere after the current frame.
    void Stop();
    bool Started() const { return m_depth > 0; }
    // Seconds the decoding threads have spent decoding since the first Start.
    double DecodeSeconds() const;

    // Makes `frame` the current frame as VideoFrameSchedule::MoveTo does with the reader:
    // nothing when it is current, the following frames when it is a few ahead, a seek
    // otherwise (decoding ahead then restarts there). Codec status, 0 on success; reports
    // nothing.
    int MoveTo(int frame);

    ZImage* LockImage(int width, int height, bool ownDepth) override;
    void UnlockImage(int width, int height, bool ownDepth) override;

private:
    // Takes the next decoded frame; its status.
    int TakeNext();
    void StopThread();
    // Seeks the reader to `frame` and decodes ahead from there; the status of its take.
    int Restart(int frame);

    int m_depth = 0; // 0: not decoding ahead
    std::unique_ptr<DecodeAhead> m_ahead;
    std::unique_ptr<ZImage> m_current;
    int m_index = -1;     // of the current frame; -1: none
    bool m_pending = false; // the current frame is still the first one in the queue
    int m_status = 0;     // of the last take; the decoding ended when not 0
    double m_decodeSeconds = 0.0; // of the threads already stopped
    ZImage m_sized;       // the current frame at a size other than the picture's
    int m_frameWidth = 0, m_frameHeight = 0; // decoded, before any resize
    // The size the decoding thread resizes to, width << 32 | height; 0: the picture's.
    std::atomic<unsigned long long> m_lockedSize{0};
    ZImage m_decoded;     // decoding thread only
};
