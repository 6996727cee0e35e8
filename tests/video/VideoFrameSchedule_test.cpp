#include "video/VideoCodec.h"
#include "video/VideoModule.h"
#include "video/write/VideoWriter.h"
#include "video/workflow/VideoFrameSchedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <tuple>

namespace
{
struct Rate
{
    const char* name;
    int num;
    int den;
    double Fps() const { return double(num) / den; }
};

const Rate kSourceRates[] = {{"23.976", 24000, 1001}, {"24", 24, 1},    {"25", 25, 1}, {"29.97", 30000, 1001},
                             {"30", 30, 1},           {"50", 50, 1},    {"60", 60, 1}};

// The frames of one video over a render, checked against the instants they stand for.
void CheckVideo(const VideoFrameSchedule& schedule, size_t v, const Rate& source, const Rate& output, int64_t startMs,
                int offsetMs, int frames)
{
    const double frameTime = 1.0 / source.Fps();
    const double outputTime = 1.0 / output.Fps();
    std::vector<int> shown;
    for (int n = 0; n < frames; ++n)
        shown.push_back(schedule.SourceFrame(v, n));
    for (int n = 0; n < frames; ++n)
    {
        // The nearest frame to the instant, never drifting.
        const double instant = (startMs + offsetMs) / 1000.0 + n * outputTime;
        ASSERT_LE(std::fabs(shown[size_t(n)] * frameTime - instant), frameTime / 2 + 1e-9) << "output frame " << n;
        if (n == 0)
            continue;
        // Frames repeat only when the output is faster, and are left out only when it is slower.
        const int step = shown[size_t(n)] - shown[size_t(n) - 1];
        if (output.Fps() >= source.Fps())
            ASSERT_TRUE(step == 0 || step == 1) << "output frame " << n << " step " << step;
        else
            ASSERT_TRUE(step >= 1 && step <= int(std::ceil(source.Fps() / output.Fps()))) << "output frame " << n;
    }
    // The sound runs on from the first frame's start: picture and sound within one
    // frame of each other at both ends.
    const double soundAtEnd = shown.front() * frameTime + (frames - 1) * outputTime;
    EXPECT_LE(std::fabs(shown.back() * frameTime - soundAtEnd), frameTime);
}
} // namespace

TEST(VideoFrameSchedule, EverySourceRateUnderEveryPresetRateStaysInStep)
{
    VideoModule::Init();
    const OutputPresetTable table = *VideoModule::PresetTable();
    VideoModule::Shutdown();
    ASSERT_FALSE(table.isEmpty());
    const int64_t startMs = 1000;
    const int64_t endMs = 21000; // a 20 s render
    for (const Rate& source : kSourceRates)
        for (int preset = 0; preset < int(table.size()); ++preset)
            for (const int rule : {0, 1})
                for (const bool cap : {false, true})
                {
                    SCOPED_TRACE(testing::Message() << source.name << " fps, preset " << preset << ", rule " << rule
                                                    << (cap ? ", capped" : ""));
                    VideoRules rules;
                    rules.presets = {preset};
                    rules.framerate = rule;
                    rules.framerateCap = cap;
                    const int pal = source.num % (25 * source.den) == 0 ? 1 : 0;
                    const VideoOutputPlan plan =
                        VideoWriter::PlanOutput(table, rules, 320, 240, float(source.Fps()), pal);
                    ASSERT_TRUE(plan.ok);
                    if (cap && rule == 1)
                    {
                        EXPECT_LE(plan.framerate, float(source.Fps()) + 1e-3f);
                    }
                    Rate output{"out", 0, 1};
                    ASSERT_TRUE(VideoRateFraction(plan.framerate, output.num, output.den));
                    // Two cameras, the second 40 ms late; both long enough for the range.
                    const int available = int(25 * source.Fps());
                    const VideoFrameSchedule schedule(startMs, output.num, output.den,
                                                      {{source.num, source.den, 0, available},
                                                       {source.num, source.den, 40, available}});
                    const int frames = schedule.FrameCount(endMs);
                    // Instants before the end: 20 s at the output rate.
                    EXPECT_EQ(frames, int(std::ceil(20.0 * output.Fps() - 1e-9)));
                    CheckVideo(schedule, 0, source, output, startMs, 0, frames);
                    CheckVideo(schedule, 1, source, output, startMs, 40, frames);
                }
}

TEST(VideoFrameSchedule, MixedRatesEachUseTheirOwn)
{
    // A 30 fps camera among 25 fps ones under a 25 fps output: after 3 s it shows frame 90.
    const VideoFrameSchedule schedule(0, 25, 1, {{25, 1, 0, 1000}, {30, 1, 0, 1000}, {30000, 1001, 500, 1000}});
    EXPECT_EQ(schedule.SourceFrame(0, 75), 75);
    EXPECT_EQ(schedule.SourceFrame(1, 75), 90);
    EXPECT_EQ(schedule.SourceFrame(2, 75), 105); // (3.5 s) x 29.97 = 104.9
    // The second instant, 40 ms, is nearest to frame 1 of the 30 fps camera.
    EXPECT_EQ(schedule.SourceFrame(1, 1), 1);
    // 30 fps written at 29.97 loses no frame over four seconds.
    const VideoFrameSchedule ntsc(0, 30000, 1001, {{30, 1, 0, 120}});
    ASSERT_EQ(ntsc.FrameCount(4000), 120);
    for (int n = 0; n < 120; ++n)
        ASSERT_EQ(ntsc.SourceFrame(0, n), n);
}

TEST(VideoFrameSchedule, FrameCountIsWhatEveryVideoCanServe)
{
    struct Case
    {
        const char* what;
        int64_t startMs, endMs;
        int outNum, outDen;
        std::vector<VideoFrameSource> sources;
        int expected;
    };
    const Case cases[] = {
        {"end before start", 2000, 1000, 25, 1, {{25, 1, 0, 100}}, 0},
        {"start beyond the video", 5000, 9000, 25, 1, {{25, 1, 0, 100}}, 0},
        {"empty video", 0, 1000, 25, 1, {{25, 1, 0, 0}}, 0},
        // 1000 ms late at 25 fps: 25 frames fewer available.
        {"offset shortens the range", 0, 10000, 25, 1, {{25, 1, 0, 60}, {25, 1, 1000, 60}}, 35},
        // At twice the source rate every frame is shown twice; the last frame 59
        // serves the instants nearest to it.
        {"repeated frames", 0, 10000, 50, 1, {{25, 1, 0, 60}}, 119},
        {"range ends first", 400, 1200, 25, 1, {{25, 1, 0, 60}, {25, 1, 40, 60}}, 20},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const VideoFrameSchedule schedule(c.startMs, c.outNum, c.outDen, c.sources);
        EXPECT_EQ(schedule.FrameCount(c.endMs), c.expected);
    }

    // Against a frame-by-frame count on random rigs.
    std::mt19937 random(7);
    const int rates[][2] = {{24000, 1001}, {25, 1}, {30000, 1001}, {30, 1}, {50, 1}, {60, 1}};
    for (int trial = 0; trial < 300; ++trial)
    {
        std::vector<VideoFrameSource> sources;
        const int videos = 1 + int(random() % 4);
        for (int v = 0; v < videos; ++v)
        {
            const auto& r = rates[random() % 6];
            sources.push_back({r[0], r[1], int(random() % 3000) - 500, int(random() % 400)});
        }
        const auto& out = rates[random() % 6];
        const int64_t start = random() % 5000;
        const int64_t end = start + int64_t(random() % 12000) - 1000;
        const VideoFrameSchedule schedule(start, out[0], out[1], sources);
        int brute = 0;
        while ((start + brute * 1000.0 * out[1] / out[0]) < double(end))
        {
            bool all = true;
            for (size_t v = 0; v < sources.size(); ++v)
                all = all && schedule.SourceFrame(v, brute) < sources[v].frameCount;
            if (!all)
                break;
            ++brute;
        }
        ASSERT_EQ(schedule.FrameCount(end), brute) << "trial " << trial;
    }
}

// A phone's video whose rate changes (25, then 50, then 10 frames per second): each
// output instant shows the frame whose own time is the latest at or before it, beside a
// camera of an even rate that keeps its nearest frame.
TEST(VideoFrameSchedule, AnUnevenlyTimedVideoShowsItsLatestFrameAtOrBeforeEachInstant)
{
    auto times = std::make_shared<std::vector<int64_t>>();
    for (int i = 0; i < 25; ++i)
        times->push_back(40 * i);
    for (int i = 0; i < 50; ++i)
        times->push_back(1000 + 20 * i);
    for (int i = 0; i < 9; ++i)
        times->push_back(2000 + 100 * i);
    const int count = int(times->size());
    for (const auto& [outNum, outDen, offsetMs] : {std::tuple{25, 1, 0}, std::tuple{50, 1, 30}, std::tuple{30000, 1001, 0}})
    {
        SCOPED_TRACE(testing::Message() << outNum << "/" << outDen << " offset " << offsetMs);
        VideoFrameSource phone(2900, 100, offsetMs, count); // the average rate, 29 fps
        phone.times = times;
        phone.timeNum = 1;
        phone.timeDen = 1000;
        const VideoFrameSource even(25, 1, 0, 100);
        const VideoFrameSchedule schedule(0, outNum, outDen, {phone, even});
        // Up to the end of the last frame's 100 ms.
        const int frames = schedule.FrameCount(10000);
        EXPECT_EQ(frames, int(std::ceil((2900.0 - offsetMs) * outNum / (1000.0 * outDen) - 1e-9)));
        for (int n = 0; n < frames; ++n)
        {
            const double instant = offsetMs + n * 1000.0 * outDen / outNum;
            const int latest = int(std::upper_bound(times->begin(), times->end(), int64_t(std::floor(instant + 1e-9)))
                                   - times->begin()) - 1;
            ASSERT_EQ(schedule.SourceFrame(0, n), latest) << "output frame " << n;
            ASSERT_EQ(schedule.SourceFrame(1, n), int(std::lround(n * 25.0 * outDen / outNum))) << n;
            // The sound goes with the shown frame's time, counted at the average rate.
            ASSERT_EQ(schedule.SoundFrame(0, n), int(std::lround((*times)[size_t(latest)] * 29.0 / 1000.0))) << n;
            ASSERT_EQ(schedule.SoundFrame(1, n), schedule.SourceFrame(1, n)) << n;
        }
        EXPECT_GE(schedule.SourceFrame(0, frames), count);
    }
}

// Clips joined by stream copy whose last two frames share one time: the last frame still
// shows for a frame's length (the step before it), so the range takes its slot.
TEST(VideoFrameSchedule, LastTwoFramesAtOneTimeStillShowTheLastSlot)
{
    auto times = std::make_shared<std::vector<int64_t>>();
    for (int i = 0; i < 10; ++i)
        times->push_back(40 * i);
    times->push_back(360); // frame 10, at the time of frame 9
    const int count = int(times->size());
    for (const auto& [outNum, outDen, slots] : {std::tuple{25, 1, 10}, std::tuple{50, 1, 20}, std::tuple{10, 1, 4}})
    {
        SCOPED_TRACE(testing::Message() << outNum << "/" << outDen);
        VideoFrameSource clip(25, 1, 0, count);
        clip.times = times;
        clip.timeNum = 1;
        clip.timeDen = 1000;
        const VideoFrameSchedule schedule(0, outNum, outDen, {clip});
        ASSERT_EQ(schedule.FrameCount(10000), slots);
        // Each slot the latest frame at or before it: at 360 ms the last one.
        for (int n = 0; n < slots; ++n)
        {
            const int64_t instant = int64_t(n) * 1000 * outDen / outNum;
            const int latest = int(std::upper_bound(times->begin(), times->end(), instant) - times->begin()) - 1;
            EXPECT_EQ(schedule.SourceFrame(0, n), latest) << n;
        }
        EXPECT_GE(schedule.SourceFrame(0, slots), count);
    }
}

// A camera set to 25 fps whose frames are timed on that rate's steps, some dropped or
// paused: where the frame due at the render's start is missing, the one shown is older,
// and the sound still starts at the start's own instant (else it comes a frame or more
// late for the whole render). Times in ms, from frame 0's.
TEST(VideoFrameSchedule, TheSoundStartsAtTheInstantWhereTheFrameDueWasDropped)
{
    // Every 40 ms up to 4 s, but for the frames in [from, to).
    auto without = [](int64_t from, int64_t to) {
        auto t = std::make_shared<std::vector<int64_t>>();
        for (int64_t at = 0; at < 4000; at += 40)
            if (at < from || at >= to)
                t->push_back(at);
        return t;
    };
    const struct
    {
        const char* name;
        std::shared_ptr<std::vector<int64_t>> times;
        int64_t startMs;
        int sound;  // frame at 25 fps the sound is placed at
        int shown;  // frame shown first (its place in the stream)
    } cases[] = {
        {"every frame there", without(0, 0), 400, 10, 10},
        {"the frame at the start dropped", without(400, 440), 400, 10, 9},
        {"the start 20 ms after a dropped frame", without(400, 440), 420, 11, 9},
        {"a frame dropped just after the start", without(440, 480), 400, 10, 10},
        {"paused a second over the start", without(400, 1400), 800, 20, 9},
        // Within half a frame of the frame shown, its time; else the instant's frame.
        {"a start 10 ms after a frame", without(0, 0), 410, 10, 10},
        {"a start 30 ms after a frame", without(0, 0), 430, 11, 10},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        VideoFrameSource camera(25, 1, 0, int(c.times->size()));
        camera.times = c.times;
        camera.timeNum = 1;
        camera.timeDen = 1000;
        const VideoFrameSchedule schedule(c.startMs, 25, 1, {camera});
        EXPECT_EQ(schedule.SourceFrame(0, 0), c.shown);
        EXPECT_EQ(schedule.SoundFrame(0, 0), c.sound);
    }
}
