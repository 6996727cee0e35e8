// The overlapping stages of the render task on their own: order, the end of a source,
// failures, bounded frames in flight, and stopping while a stage waits.
#include "video/workflow/RenderPipeline.h"

#include "ZImage/ZImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace RenderPipelineTest
{
// A 2 x 1 grey picture carrying a frame number.
void Mark(ZImage& image, int number)
{
    if (image.IsEmpty())
        image.Create(2, 1, ZImage::Grey, 8);
    image.Line(0)[0] = uint8_t(number);
}

int NumberOf(const ZImage& image)
{
    return image.Line(0)[0];
}

void Pause()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

struct SourceCase
{
    const char* name;
    int frames;
    int ending; // status after the frames
};

TEST(DecodeAhead, HandsOutTheFramesInOrderThenTheEndingStatus)
{
    const SourceCase cases[] = {
        {"end of the video", 7, 5},
        {"no frame at all", 0, 5},
        {"failure after three frames", 3, -22},
    };
    for (const SourceCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        int produced = 0;
        DecodeAhead ahead(
            [&](ZImage& frame, int& index) {
                if (produced == c.frames)
                    return c.ending;
                index = 100 + produced;
                Mark(frame, produced++);
                return 0;
            },
            2);
        std::unique_ptr<ZImage> frame;
        int index = -1;
        for (int k = 0; k < c.frames; ++k)
        {
            ASSERT_EQ(ahead.Take(frame, index), 0);
            ASSERT_TRUE(frame);
            EXPECT_EQ(NumberOf(*frame), k);
            EXPECT_EQ(index, 100 + k);
        }
        // The ending status, again and again; the last frame stays in hand.
        EXPECT_EQ(ahead.Take(frame, index), c.ending);
        EXPECT_EQ(ahead.Take(frame, index), c.ending);
        if (c.frames > 0)
        {
            EXPECT_EQ(NumberOf(*frame), c.frames - 1);
            EXPECT_EQ(index, 100 + c.frames - 1);
        }
    }
}

TEST(DecodeAhead, StaysAFewFramesAheadOfASlowConsumer)
{
    constexpr int Depth = 3;
    std::atomic<int> produced{0};
    DecodeAhead ahead(
        [&](ZImage& frame, int&) {
            Mark(frame, produced.load());
            ++produced;
            return 0;
        },
        Depth);
    std::unique_ptr<ZImage> frame;
    int index = 0;
    for (int taken = 1; taken <= 30; ++taken)
    {
        ASSERT_EQ(ahead.Take(frame, index), 0);
        EXPECT_EQ(NumberOf(*frame), (taken - 1) % 256);
        Pause();
        // Depth ahead, the one in the decoder's hands included.
        EXPECT_LE(produced.load() - taken, Depth);
    }
}

// The pictures the stage fills stay a fixed few however the two threads meet: a 4K or
// full-HD picture per extra one is memory the render task cannot spare.
TEST(DecodeAhead, FillsAFixedFewPictures)
{
    for (int depth : {1, 2})
    {
        SCOPED_TRACE(depth);
        std::mutex mutex;
        std::set<const ZImage*> pictures;
        {
            DecodeAhead ahead(
                [&](ZImage& frame, int&) {
                    Mark(frame, 0);
                    std::lock_guard<std::mutex> lock(mutex);
                    pictures.insert(&frame);
                    return 0;
                },
                depth);
            std::unique_ptr<ZImage> frame;
            int index = 0;
            for (int k = 0; k < 3000; ++k)
                ASSERT_EQ(ahead.Take(frame, index), 0);
            {
                // Decoded ahead or being decoded, the consumer's.
                std::lock_guard<std::mutex> lock(mutex);
                EXPECT_LE(pictures.size(), size_t(depth + 1));
            }
            // A consumer that lets go of its picture gets new ones, without waiting.
            frame.reset();
            for (int k = 0; k < 20; ++k)
            {
                ASSERT_EQ(ahead.Take(frame, index), 0);
                frame.reset();
            }
        }
    }
}

TEST(DecodeAhead, StopsWhileTheDecoderWaitsForRoom)
{
    std::atomic<int> produced{0};
    {
        DecodeAhead ahead(
            [&](ZImage& frame, int&) {
                Mark(frame, 0);
                ++produced;
                return 0;
            },
            1);
        std::unique_ptr<ZImage> frame;
        int index = 0;
        ASSERT_EQ(ahead.Take(frame, index), 0);
        while (produced.load() < 2)
            Pause();
        Pause();
    }
    // Reached only when the destructor did not hang on the decoder waiting for room or
    // for a picture.
    EXPECT_GE(produced.load(), 2);
}

// Records what the sink writes; fails at one frame number when asked.
struct Recorder
{
    std::mutex mutex;
    std::vector<int> written;
    int failAt = -1;
    bool slow = false;

    bool Write(ZImage& frame)
    {
        if (slow)
            Pause();
        std::lock_guard<std::mutex> lock(mutex);
        if (NumberOf(frame) == failAt)
            return false;
        written.push_back(NumberOf(frame));
        return true;
    }
    std::vector<int> Written()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return written;
    }
};

std::unique_ptr<ZImage> Numbered(FrameSink& sink, int number)
{
    std::unique_ptr<ZImage> frame = sink.Buffer();
    Mark(*frame, number);
    return frame;
}

TEST(FrameSink, WritesEveryFrameInOrder)
{
    for (bool slow : {false, true})
    {
        SCOPED_TRACE(slow ? "slow writer" : "fast writer");
        Recorder recorder;
        recorder.slow = slow;
        FrameSink sink([&](ZImage& f) { return recorder.Write(f); }, 2);
        for (int k = 0; k < 40; ++k)
            ASSERT_TRUE(sink.Push(Numbered(sink, k)));
        EXPECT_TRUE(sink.Finish());
        std::vector<int> expected(40);
        for (int k = 0; k < 40; ++k)
            expected[size_t(k)] = k;
        EXPECT_EQ(recorder.Written(), expected);
    }
}

TEST(FrameSink, HoldsAtMostItsDepthOfFramesWaiting)
{
    constexpr int Depth = 2;
    Recorder recorder;
    recorder.slow = true;
    FrameSink sink([&](ZImage& f) { return recorder.Write(f); }, Depth);
    for (int k = 0; k < 20; ++k)
    {
        ASSERT_TRUE(sink.Push(Numbered(sink, k)));
        // Depth waiting and one being written.
        EXPECT_LE(k + 1 - int(recorder.Written().size()), Depth + 1);
    }
    EXPECT_TRUE(sink.Finish());
}

TEST(FrameSink, FillsAFixedFewPictures)
{
    for (int depth : {1, 2})
    {
        SCOPED_TRACE(depth);
        Recorder recorder;
        FrameSink sink([&](ZImage& f) { return recorder.Write(f); }, depth);
        std::set<const ZImage*> pictures;
        for (int k = 0; k < 2000; ++k)
        {
            std::unique_ptr<ZImage> frame = Numbered(sink, k % 256);
            pictures.insert(frame.get());
            ASSERT_TRUE(sink.Push(std::move(frame)));
        }
        EXPECT_TRUE(sink.Finish());
        // Waiting, being written, the one being filled.
        EXPECT_LE(pictures.size(), size_t(depth + 1));
    }
}

TEST(FrameSink, AFailedWriteEndsTheStageAndDropsTheLaterFrames)
{
    Recorder recorder;
    recorder.failAt = 3;
    FrameSink sink([&](ZImage& f) { return recorder.Write(f); }, 2);
    bool refused = false;
    for (int k = 0; k < 50 && !refused; ++k)
    {
        refused = !sink.Push(Numbered(sink, k));
        if (!refused)
            Pause();
    }
    EXPECT_TRUE(refused);
    EXPECT_FALSE(sink.Finish());
    EXPECT_EQ(recorder.Written(), (std::vector<int>{0, 1, 2}));
    EXPECT_FALSE(sink.Push(Numbered(sink, 99)));
}

TEST(FrameSink, WritesBelowTheCallersPriorityWhenAsked)
{
    const auto nice = [] { return getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid))); };
    const int own = nice();
    for (int drop : {0, 2})
    {
        SCOPED_TRACE(drop);
        std::vector<int> seen;
        FrameSink sink(
            [&](ZImage&) {
                seen.push_back(nice());
                return true;
            },
            2, drop);
        for (int k = 0; k < 3; ++k)
            ASSERT_TRUE(sink.Push(Numbered(sink, k)));
        EXPECT_TRUE(sink.Finish());
        EXPECT_EQ(seen, std::vector<int>(3, std::min(own + drop, 19)));
        EXPECT_EQ(nice(), own);
    }
}

TEST(FrameSink, FinishWritesWhatWasAlreadyHandedOver)
{
    // An abort stops the renderer; the frames it finished still reach the file.
    Recorder recorder;
    recorder.slow = true;
    FrameSink sink([&](ZImage& f) { return recorder.Write(f); }, 4);
    for (int k = 0; k < 4; ++k)
        ASSERT_TRUE(sink.Push(Numbered(sink, k)));
    EXPECT_TRUE(sink.Finish());
    EXPECT_EQ(recorder.Written(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_FALSE(sink.Push(Numbered(sink, 4)));
}
} // namespace RenderPipelineTest
