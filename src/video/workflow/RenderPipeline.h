#pragma once
// The stages that let the render task overlap its work. Every video decodes its next
// frames on a thread of its own (DecodeAhead), the render worker renders (the renderer
// stage is the worker's own loop), and the rendered frames are written on a thread of
// their own (FrameSink), so decoding, rendering and encoding of neighbouring frames run
// at the same time.
//
// Order and memory: each stage hands its frames over in order through a short bounded
// queue; a stage that runs ahead waits. The frames in flight are therefore a small
// fixed number per stage whatever the length of the video. Pictures travel as owned
// buffers and go back to their producer for reuse.
//
// Threads: each object has one consumer thread (the render worker); its callback runs
// on the stage's own thread and is the only code there. Failures: a decoding callback's
// non-zero status or a writing callback's false ends that stage; the consumer receives
// it in order, after the frames that came before it. Destruction stops the thread.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class ZImage;

// Frames each stage of the render task may hold ahead of the next one, the one in its
// hands included (2 unless set); 0 runs every stage on the worker's thread, one frame
// after another. Process-wide: for the comparisons of tests and benchmarks.
int RenderStageDepth();
void SetRenderStageDepth(int frames);

// A first-in first-out queue that holds at most `capacity` items. Push waits while it is
// full and Pop while it is empty; Close wakes both: Push then refuses and Pop hands out
// what is left, then refuses.
template <class T>
class BoundedQueue
{
public:
    explicit BoundedQueue(std::size_t capacity) : m_capacity(capacity > 0 ? capacity : 1) {}

    bool Push(T item)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_closed || m_items.size() < m_capacity; });
        if (m_closed)
            return false;
        m_items.push_back(std::move(item));
        lock.unlock();
        m_changed.notify_all();
        return true;
    }
    // Without waiting: false when full or closed.
    bool TryPush(T& item)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_closed || m_items.size() >= m_capacity)
                return false;
            m_items.push_back(std::move(item));
        }
        m_changed.notify_all();
        return true;
    }
    bool Pop(T& item)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_closed || !m_items.empty(); });
        if (m_items.empty())
            return false;
        item = std::move(m_items.front());
        m_items.pop_front();
        lock.unlock();
        m_changed.notify_all();
        return true;
    }
    // Waits while the queue is full and open.
    void WaitForRoom()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_closed || m_items.size() < m_capacity; });
    }
    // Without waiting: false when empty.
    bool TryPop(T& item)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_items.empty())
                return false;
            item = std::move(m_items.front());
            m_items.pop_front();
        }
        m_changed.notify_all();
        return true;
    }
    void Close()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_closed = true;
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<T> m_items;
    std::size_t m_capacity;
    bool m_closed = false;
};

// Decodes one source's frames ahead of their use. `next` fills the picture with the
// source's next frame and its index and answers 0, or a status that ends the source (the
// end of the video or a failure); it runs on the stage's thread and nowhere else.
class DecodeAhead
{
public:
    using Next = std::function<int(ZImage& frame, int& index)>;

    // depth: frames decoded ahead at most, the one being decoded included (at least 1).
    // The stage owns depth + 1 pictures: those and the consumer's.
    DecodeAhead(Next next, int depth);
    ~DecodeAhead();
    DecodeAhead(const DecodeAhead&) = delete;
    DecodeAhead& operator=(const DecodeAhead&) = delete;

    // Waits for the next frame and moves it and its index into `frame` and `index`; the
    // picture `frame` held goes back to the decoder for reuse (a consumer that has let go
    // of its picture passes an empty one: the decoder then makes another). Answers 0, or
    // the status that ended the source (once every frame before it was taken; `frame` and
    // `index` are then left as they were, and every later call answers the same status).
    int Take(std::unique_ptr<ZImage>& frame, int& index);
    // Seconds spent in `next` so far (wall time on the stage's thread).
    double BusySeconds() const { return double(m_busyNs.load()) * 1e-9; }

private:
    struct Item
    {
        std::unique_ptr<ZImage> image;
        int index = 0;
        int status = 0;
    };
    void Run();

    Next m_next;
    BoundedQueue<Item> m_ready;
    BoundedQueue<std::unique_ptr<ZImage>> m_spare;
    int m_pictures = 0;     // made so far (decoding thread)
    int m_limit = 0;        // pictures the stage owns at most
    int m_end = 0;          // consumer's side
    bool m_handedOut = false; // consumer's side: a picture has been taken
    std::atomic<long long> m_busyNs{0};
    std::thread m_thread;
};

// Writes rendered frames in order on a thread of its own. `write` answers false when the
// frame could not be written (its message has gone out); the stage then drops every later
// frame and reports the failure to the consumer.
class FrameSink
{
public:
    using Write = std::function<bool(ZImage& frame)>;

    // depth: frames waiting to be written at most (at least 1). lowerPriority: nice
    // levels the stage's thread runs below the caller's.
    FrameSink(Write write, int depth, int lowerPriority = 0);
    // Writes what was handed over, then stops.
    ~FrameSink();
    FrameSink(const FrameSink&) = delete;
    FrameSink& operator=(const FrameSink&) = delete;

    // A picture to fill for the next frame: one the stage has written, or a new one.
    // Waits while `depth` frames wait, so that the stage owns depth + 1 pictures at most
    // (waiting, being written, being filled).
    std::unique_ptr<ZImage> Buffer();
    // Hands the frame over, waiting while `depth` frames wait. False once a write failed
    // (the frame is then dropped).
    bool Push(std::unique_ptr<ZImage> frame);
    // Waits until every handed-over frame is written. False when a write failed. No
    // frame may be pushed afterwards.
    bool Finish();
    // Seconds spent in `write` so far (wall time on the stage's thread).
    double BusySeconds() const { return double(m_busyNs.load()) * 1e-9; }

private:
    void Run();

    Write m_write;
    BoundedQueue<std::unique_ptr<ZImage>> m_waiting;
    BoundedQueue<std::unique_ptr<ZImage>> m_spare;
    std::mutex m_mutex;
    bool m_failed = false;
    bool m_finished = false;
    std::atomic<long long> m_busyNs{0};
    std::thread m_thread;
};
