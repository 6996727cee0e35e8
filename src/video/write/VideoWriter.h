#pragma once
// Encodes the stitched frames, with the sound of one source video, into the
// output file. Open picks an output preset from the rules, fits size, standard and
// frame rate to it, and starts the encoder; every written frame is followed by the
// sound up to the end of the frames written so far; Close completes the file and
// moves an MP4 index in front of the media data.
//
// The file is written under a temporary name in the output's folder and takes the
// output's name only when complete, so a failed render never leaves a half file
// under that name. Threads: one caller thread (the render worker); the encoder runs
// on a thread of its own behind a short queue.

#include "DAzido/ZMessageConnector.h"
#include "video/write/OutputPresets.h"

#include <QtCore/QString>

#include <memory>

class VideoEncodePipe;
class VideoReader;
class ZImage;
class ZImageCached;

// What Open makes of the asked size, rate and standard.
struct VideoOutputPlan
{
    bool ok = false;
    QString error;
    int preset = -1;     // index into the table
    int width = 0;
    int height = 0;
    double aspect = 0.0; // display width / height
    int pal = 0;
    float framerate = 0.0f;
};

class VideoWriter : public ZMessageConnector
{
public:
    VideoWriter();
    ~VideoWriter() override;
    static void Delete(VideoWriter* writer) { delete writer; }

    // Width, height and frame rate come back as the output's. `frames` is a hint
    // only. The sound source reader must outlive the last write.
    bool Open(const QString& file, int& width, int& height, float& framerate, int standard, int frames,
              VideoReader* soundSource, const VideoRules& rules);
    // An 8-bit RGB or RGBA picture of the output size.
    bool WriteFrame(const ZImage& image);
    bool WriteFrameCached(ZImageCached& image);
    // Completes the file and puts it in place under the name given to Open, or under
    // `target` when one is given (beside it: the caller decides only once the frames are
    // written); false (with a message) when it could not be completed.
    bool Close(const QString& target = QString());
    // Drops what was written; nothing appears under any name.
    void Discard();
    // Moves the index of the finished MP4 file in front of its media data; true
    // when the file was rewritten.
    bool MoveMoovToFront();

    // Nice levels the encoder's threads (and the frames' conversion for it, where the
    // caller runs that on a thread of its own) take below the render's: the render is
    // the stage the others wait for, and the encoder fills whatever cores it leaves.
    static constexpr int EncoderPriorityDrop = 10;

    // Preset choice and fitting alone (no file), from a preset table.
    static VideoOutputPlan PlanOutput(const OutputPresetTable& table, const VideoRules& rules, int width, int height,
                                      float framerate, int standard);
    const VideoOutputPlan& Plan() const { return m_plan; }
    // The output frame rate as the fraction frames and sound are timed by (after Open).
    void FrameRate(int& num, int& den) const;
    QString FileName() const { return m_fileName; }

private:
    bool Fail(const QString& text);
    // "Cannot write <file>: <reason>" for an encoder status.
    QString WriteError(int status) const;
    void ReleasePart();

    std::unique_ptr<VideoEncodePipe> m_encoder;
    VideoReader* m_sound = nullptr;
    int m_framesWritten = 0;
    int64_t m_samplesWritten = 0;
    int m_rateNum = 24;
    int m_rateDen = 1;
    int m_sampleRate = 0;
    bool m_mp4 = true;
    QString m_fileName;
    QString m_partName; // the file being written
    int m_partLock = -1; // held open (and locked) while it is
    bool m_writeFailed = false; // and the reason was said
    VideoOutputPlan m_plan;
};
