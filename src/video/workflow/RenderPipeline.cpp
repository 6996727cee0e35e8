#include "video/workflow/RenderPipeline.h"

#include "DAzido/ZSystemInfo.h"
#include "ZImage/ZImage.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace RenderPipelineDetail
{
std::atomic<int> stageDepth{2};

// Adds the time from construction to destruction to a counter.
class Busy
{
public:
    explicit Busy(std::atomic<long long>& total) : m_total(total), m_start(std::chrono::steady_clock::now()) {}
    ~Busy()
    {
        m_total += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - m_start).count();
    }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

private:
    std::atomic<long long>& m_total;
    std::chrono::steady_clock::time_point m_start;
};
} // namespace RenderPipelineDetail

int RenderStageDepth()
{
    return RenderPipelineDetail::stageDepth.load();
}

void SetRenderStageDepth(int frames)
{
    RenderPipelineDetail::stageDepth = std::max(0, frames);
}

DecodeAhead::DecodeAhead(Next next, int depth)
    : m_next(std::move(next)), m_ready(std::size_t(std::max(depth, 1))), m_spare(std::size_t(std::max(depth, 1)) + 2),
      m_limit(std::max(depth, 1) + 1)
{
    m_thread = std::thread([this] { Run(); });
}

DecodeAhead::~DecodeAhead()
{
    m_ready.Close();
    m_spare.Close();
    m_thread.join();
}

void DecodeAhead::Run()
{
    for (;;)
    {
        Item item;
        if (!m_spare.TryPop(item.image))
        {
            // The consumer gives its picture back right after taking the next one: wait
            // for it rather than make one more frame of memory.
            if (m_pictures < m_limit)
                ++m_pictures;
            else if (!m_spare.Pop(item.image))
                return; // stopped
        }
        if (!item.image)
            item.image = std::make_unique<ZImage>();
        try
        {
            RenderPipelineDetail::Busy busy(m_busyNs);
            item.status = m_next(*item.image, item.index);
        }
        catch (...)
        {
            // The callbacks report their own failures; one that escapes still ends the source.
            item.status = -1;
        }
        const bool last = item.status != 0;
        if (last)
            item.image.reset();
        if (!m_ready.Push(std::move(item)) || last)
            return;
    }
}

int DecodeAhead::Take(std::unique_ptr<ZImage>& frame, int& index)
{
    if (m_end != 0)
        return m_end;
    Item item;
    if (!m_ready.Pop(item))
        return m_end = -1; // cannot happen while this object lives
    if (item.status != 0)
        return m_end = item.status;
    // Given back even when empty (a picture the consumer let go of), so that the
    // decoder makes another instead of waiting for it; not before the first take.
    if (frame || m_handedOut)
        m_spare.TryPush(frame);
    m_handedOut = true;
    frame = std::move(item.image);
    index = item.index;
    return 0;
}

FrameSink::FrameSink(Write write, int depth, int lowerPriority)
    : m_write(std::move(write)), m_waiting(std::size_t(std::max(depth, 1))), m_spare(std::size_t(std::max(depth, 1)) + 2)
{
    m_thread = std::thread([this, lowerPriority] {
        ZSystemInfo::LowerThreadPriority(lowerPriority);
        Run();
    });
}

FrameSink::~FrameSink()
{
    Finish();
}

void FrameSink::Run()
{
    std::unique_ptr<ZImage> frame;
    while (m_waiting.Pop(frame))
    {
        bool failed;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            failed = m_failed;
        }
        if (!failed)
        {
            bool written = false;
            try
            {
                RenderPipelineDetail::Busy busy(m_busyNs);
                written = m_write(*frame);
            }
            catch (...)
            {
                // The callbacks report their own failures; one that escapes still ends the stage.
            }
            if (!written)
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_failed = true;
            }
        }
        // Dropped when the spare list is full.
        m_spare.TryPush(frame);
        frame.reset();
    }
}

std::unique_ptr<ZImage> FrameSink::Buffer()
{
    // The frame would wait for room anyway; a picture taken before there is room would
    // be one more 4K picture held.
    m_waiting.WaitForRoom();
    std::unique_ptr<ZImage> frame;
    if (!m_spare.TryPop(frame))
        frame = std::make_unique<ZImage>();
    return frame;
}

bool FrameSink::Push(std::unique_ptr<ZImage> frame)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_failed || m_finished)
            return false;
    }
    // After a failure the thread only drops frames, so this wait stays short.
    if (!m_waiting.Push(std::move(frame)))
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_failed;
}

bool FrameSink::Finish()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_finished = true;
    }
    m_waiting.Close();
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_failed;
}
