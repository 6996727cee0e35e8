/*
 * Saves picture copies on a background thread. Each post builds a Job on the heap and hands its
 * raw pointer to Push, which queues it and starts the thread; run empties the queue through Drain
 * and then ends, so a later post starts it again. The failure members are shared by the saving and
 * the asking thread, so a mutex guards them. Read them after Finish, when no save is pending.
 */
#include "kernel/render/ZicWriter.h"

#include "DAzido/ZException.h"
#include "ZImage/cache/ZImageCached.h"
#include "ZImage/cache/ZImageVirtualLayer.h"

#include <exception>

ZicWriter::ZicWriter() = default;

ZicWriter::~ZicWriter()
{
    // The queue holds raw pointers and would not free the jobs itself.
    DropQueued();
}

void ZicWriter::PostLayer(const ZImageCached& image, ZImageVirtualLayer* file, const QString& layerName,
                          bool removeAlpha, int x, int y, float resolution, const ImageMetadata& metadata)
{
    auto job = std::make_unique<Job>();
    job->image = std::make_unique<ZImageCached>(image, 0, 0, -1);
    job->layerFile = file;
    job->name = layerName;
    job->removeAlpha = removeAlpha;
    job->x = x;
    job->y = y;
    job->resolution = resolution;
    job->metadata = metadata;
    Push(job.release());
}

void ZicWriter::PostFile(const ZImageCached& image, const QString& fileName, const QString& fileType,
                         int compression, bool removeAlpha, int x, int y, float resolution,
                         const ImageMetadata& metadata)
{
    auto job = std::make_unique<Job>();
    job->image = std::make_unique<ZImageCached>(image, 0, 0, -1);
    job->name = fileName;
    job->fileType = fileType;
    job->compression = compression;
    job->removeAlpha = removeAlpha;
    job->x = x;
    job->y = y;
    job->resolution = resolution;
    job->metadata = metadata;
    Push(job.release());
}

void ZicWriter::Push(Job* job)
{
    // The push comes before the start: a thread started first could find the queue empty and end,
    // leaving the job behind. While the thread runs, start() does nothing.
    m_queue.push(job);
    start(QThread::InheritPriority);
}

void ZicWriter::run()
{
    Drain();
}

void ZicWriter::Drain()
{
    Job* job = nullptr;
    while (m_queue.try_pop(job))
    {
        // Takes ownership back, so the picture copy is freed right after its save, before the next
        // job is popped.
        std::unique_ptr<Job> owned(job);
        SaveJob(*owned);
    }
}

void ZicWriter::Finish()
{
    // With the thread ended, the Drain below is again the single consumer.
    if (isRunning())
        wait();
    // A job pushed after the loop found the queue empty, while the thread was ending,
    // found start() doing nothing: it is saved here.
    Drain();
}

void ZicWriter::SaveJob(Job& job) noexcept
{
    QString message, context;
    try
    {
        // The fraction is cut off: 299.9 is passed on as 299.
        const int dpi = int(job.resolution);
        if (job.layerFile)
            job.image->SaveLayer(job.layerFile, job.name, job.removeAlpha, job.x, job.y, dpi, &job.metadata);
        else
            job.image->Save(job.name, job.fileType, job.compression, job.removeAlpha, job.x, job.y, dpi,
                            &job.metadata);
        return;
    }
    catch (const ZException& e)
    {
        message = e.Message();
        context = e.Context();
    }
    catch (const std::exception& e)
    {
        message = QString::fromLocal8Bit(e.what());
        context = QStringLiteral("ZicWriter::run");
    }
    catch (...)
    {
        message = QStringLiteral("Unknown exception");
        context = QStringLiteral("ZicWriter::run");
    }
    // Reached only after a failed save. The lock is taken once the slow work is over, so a caller
    // of Failed() does not wait for a save.
    std::lock_guard<std::mutex> lock(m_failureMutex);
    if (!m_failed)
    {
        m_failed = true;
        m_message = message;
        m_context = context;
    }
}

bool ZicWriter::Failed() const
{
    std::lock_guard<std::mutex> lock(m_failureMutex);
    return m_failed;
}

QString ZicWriter::FailureMessage() const
{
    std::lock_guard<std::mutex> lock(m_failureMutex);
    return m_message;
}

QString ZicWriter::FailureContext() const
{
    std::lock_guard<std::mutex> lock(m_failureMutex);
    return m_context;
}

void ZicWriter::ClearFailure()
{
    std::lock_guard<std::mutex> lock(m_failureMutex);
    m_failed = false;
    m_message.clear();
    m_context.clear();
}

// Does not wait for the thread: a job that Drain has already popped is still saved.
void ZicWriter::DropQueued()
{
    Job* job = nullptr;
    while (m_queue.try_pop(job))
        delete job;
}
