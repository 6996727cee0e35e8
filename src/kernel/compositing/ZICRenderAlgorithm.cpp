/*
 * Deletes the images a piece owns, lets the renderer wait at a pause gate, and counts progress.
 * The gate's flag is read and changed only under m_mutex, and waiters test it in a loop, so a
 * stray wake-up cannot let them through.
 */
#include "kernel/compositing/ZICRenderAlgorithm.h"

#include "ZImage/cache/ZImageCached.h"

BlendPiece::~BlendPiece()
{
    delete image;
    delete weightMask;
    delete preview;
}

void ZICPauseGate::Pause()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_paused = true;
}

void ZICPauseGate::Resume()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_paused = false;
    }
    // Notified after the lock is released, so a woken thread need not wait for this one to let go.
    m_changed.notify_all();
}

bool ZICPauseGate::IsPaused() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_paused;
}

void ZICPauseGate::WaitWhilePaused(const std::atomic<bool>* abort)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The abort flag has no notification of its own: look at it now and then.
    while (m_paused && !(abort && abort->load()))
        m_changed.wait_for(lock, std::chrono::milliseconds(50));
}

ZICRenderAlgorithm::ZICRenderAlgorithm(const std::atomic<bool>* abortFlag, ZICPauseGate* pauseGate)
    : QObject(nullptr), m_abort(abortFlag), m_pause(pauseGate)
{
}

ZICRenderAlgorithm::~ZICRenderAlgorithm() = default;

bool ZICRenderAlgorithm::stepAndContinue()
{
    Q_EMIT progressStep();
    return !IsAborted();
}

// A height of 1080 gives 100 steps of 10.8 rows, 40 gives 40 steps of one row, and zero or less
// gives none.
int ZICRenderAlgorithm::RowStepCount(int height)
{
    const int steps = std::min(std::max(height, 0), 100);
    m_rowsPerStep = steps > 0 ? static_cast<float>(height) / static_cast<float>(steps) : 0.0f;
    return steps;
}
