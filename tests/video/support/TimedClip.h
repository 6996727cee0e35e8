#pragma once
// Clips whose frame times are chosen one by one, written through FFmpeg's libraries: a
// video with a pause in its time stamps, or a raw H.264 stream that has none.

#include <QtCore/QString>

#include <cstdint>
#include <vector>

namespace VideoFixtures
{
// Frame i shows index i (the FramePixels layout) at the time times[i] (increasing), in
// units of 1 / timeScale seconds. container: "mp4", "mov", or "h264" for a raw stream.
// H.264 with B-frames, a keyframe every `keyint` frames. False with a reason in error.
bool WriteTimedClip(const QString& path, const char* container, const std::vector<int64_t>& times,
                    int timeScale = 25, int keyint = 12, QString* error = nullptr);

// 0, 1, ... n - 1, with `gap` frame times missing after frame `before`.
std::vector<int64_t> TimesWithGap(int n, int before, int gap);

// A phone's changing rate, in ms: 25 frames per second for 1 s, 50 for 1 s, then nine
// frames at 10 (2.9 s in all).
std::vector<int64_t> PhoneFrameTimesMs();
}
