#pragma once
// The final renderer's background writer: saves copies of warped pictures, as files
// or as layers of the render's open multi-picture file, while the renderer goes on.
// One producer (the render thread) and one consumer (this thread); jobs are saved
// one at a time in posting order.
//
// A save that fails inside the thread does not end it: the first failure is kept
// and the renderer reads it after Finish. Finish also saves the jobs posted while
// the thread was ending, so every posted job is saved before the render returns.

#include "ZImage/ImageMetadata.h"

#include <QtCore/QString>
#include <QtCore/QThread>

#include <oneapi/tbb/cache_aligned_allocator.h>
#include <oneapi/tbb/concurrent_queue.h>

#include <memory>
#include <mutex>

class ZImageCached;
class ZImageVirtualLayer;

class ZicWriter : public QThread
{
    Q_OBJECT
public:
    struct Job
    {
        std::unique_ptr<ZImageCached> image;
        // Borrowed; null for a file job.
        ZImageVirtualLayer* layerFile = nullptr;
        QString name;
        QString fileType;
        int compression = 0;
        bool removeAlpha = false;
        int x = 0;
        int y = 0;
        float resolution = 0.0f;
        ImageMetadata metadata;
    };

    ZicWriter();
    // Jobs still queued are dropped unsaved; the thread must not be running.
    ~ZicWriter() override;

    // Both copy the image and the metadata, queue the job and start the thread.
    void PostLayer(const ZImageCached& image, ZImageVirtualLayer* file, const QString& layerName, bool removeAlpha,
                   int x, int y, float resolution, const ImageMetadata& metadata);
    void PostFile(const ZImageCached& image, const QString& fileName, const QString& fileType, int compression,
                  bool removeAlpha, int x, int y, float resolution, const ImageMetadata& metadata);

    // Waits for the thread, then saves on the calling thread whatever is still queued.
    void Finish();
    // The first failed save since the last ClearFailure.
    bool Failed() const;
    QString FailureMessage() const;
    QString FailureContext() const;
    void ClearFailure();
    // Drops every queued job unsaved.
    void DropQueued();

protected:
    void run() override;

private:
    void Push(Job* job);
    void Drain();
    void SaveJob(Job& job) noexcept;

    tbb::concurrent_bounded_queue<Job*, tbb::cache_aligned_allocator<Job*>> m_queue;
    mutable std::mutex m_failureMutex;
    bool m_failed = false;
    QString m_message;
    QString m_context;
};
