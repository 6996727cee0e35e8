#pragma once
// OpenMP lock wrappers, per-thread scratch buffers and the convention that lets
// exactly one exception leave a parallel region.

#include <omp.h>
#include <atomic>
#include <exception>
#include <new>
#include <utility>
#include <QtCore/QString>

#include "DAzido/ZException.h"
#include "DAzido/ToolkitModule.h"

class ZOmpMutex
{
public:
    ZOmpMutex() { omp_init_lock(&m_lock); }
    ~ZOmpMutex() { omp_destroy_lock(&m_lock); }
    ZOmpMutex(const ZOmpMutex&) = delete;
    ZOmpMutex& operator=(const ZOmpMutex&) = delete;

    void Lock() { omp_set_lock(&m_lock); }
    void Unlock() { omp_unset_lock(&m_lock); }
    bool TryLock() { return omp_test_lock(&m_lock) != 0; }

private:
    omp_lock_t m_lock;
};

class OmpLockGuard
{
public:
    explicit OmpLockGuard(ZOmpMutex* mutex) : m_mutex(mutex) { m_mutex->Lock(); }
    ~OmpLockGuard() { m_mutex->Unlock(); }
    OmpLockGuard(const OmpLockGuard&) = delete;
    OmpLockGuard& operator=(const OmpLockGuard&) = delete;

private:
    ZOmpMutex* m_mutex;
};

inline int OmpThreadNumber() { return omp_get_thread_num(); }

// The team for a loop worth `wanted` threads: 1, or all of ToolkitModule::threadCount.
// A thread's OpenMP pool ends the threads that a smaller team leaves out, so loops of
// varying team sizes would start new threads loop after loop; surplus members of a
// full team just find no work.
inline int ZOmpTeam(int wanted)
{
    return wanted > 1 && ToolkitModule::threadCount > 1 ? ToolkitModule::threadCount : 1;
}

// One uninitialised scratch array per thread (or per piece of work).
template <typename T>
class ZOmpBuffers
{
public:
    ZOmpBuffers(int elements, int count) : m_elements(elements), m_count(count)
    {
        if (count <= 0) {
            m_count = 0;
            return;
        }
        m_table = new (std::nothrow) T*[count]();
        if (!m_table)
            ZTHROW(QStringLiteral("Not enough memory"));
        for (int i = 0; i < count; ++i) {
            m_table[i] = new (std::nothrow) T[elements > 0 ? elements : 1];
            if (!m_table[i]) {
                Free();
                ZTHROW(QStringLiteral("Not enough memory"));
            }
        }
    }
    ~ZOmpBuffers() { Free(); }
    ZOmpBuffers(const ZOmpBuffers&) = delete;
    ZOmpBuffers& operator=(const ZOmpBuffers&) = delete;

    void Free()
    {
        if (!m_table)
            return;
        for (int i = 0; i < m_count; ++i)
            delete[] m_table[i];
        delete[] m_table;
        m_table = nullptr;
    }

    T* operator[](int i) const { return m_table[i]; }
    T** Table() const { return m_table; }
    int Elements() const { return m_elements; }
    int Count() const { return m_count; }

private:
    T** m_table = nullptr;
    int m_elements = 0;
    int m_count = 0;
};

// The parallel-region convention: every iteration runs its body through Run();
// the first failure is recorded under a lock, the other iterations go on, and
// ThrowIfFailed() after the region rethrows exactly one ZException.
// A separate flag keeps a failure whose message is empty from passing as success.
class ZOmpFailure
{
public:
    // method: qualified name of the method that runs the region ("Class::Method"),
    // the context of failures that are not ZExceptions.
    explicit ZOmpFailure(const char* method) : m_method(QString::fromLatin1(method)) {}

    template <typename Body>
    void Run(Body&& body) noexcept
    {
        try {
            body();
        } catch (const ZException& e) {
            Record(e.Message(), e.Context());
        } catch (const std::exception& e) {
            Record(QString::fromLocal8Bit(e.what()), m_method);
        } catch (...) {
            Record(QStringLiteral("Unknown exception"), m_method);
        }
    }

    void Record(const QString& message, const QString& context) noexcept
    {
        OmpLockGuard guard(&m_mutex);
        if (m_failed.load(std::memory_order_relaxed))
            return;
        m_failed.store(true, std::memory_order_release);
        m_message = message;
        m_context = context;
    }

    bool Failed() const { return m_failed.load(std::memory_order_acquire); }
    QString Message() const { return m_message; }
    QString Context() const { return m_context; }

    void ThrowIfFailed() const
    {
        if (Failed())
            throw ZException(m_message, m_context);
    }

private:
    ZOmpMutex m_mutex;
    QString m_method;
    QString m_message;
    QString m_context;
    std::atomic<bool> m_failed{false};
};

// One parallel loop over rows 0..rows-1, static schedule. Every row is visited even when
// some fail; the first failure leaves as one ZException after the loop.
// threads: the team size (at least 1); a body may index per-thread scratch with
// OmpThreadNumber() below it.
template <typename Body>
void ZParallelRows(const char* method, int rows, int threads, Body&& body)
{
    ZOmpFailure fail(method);
    threads = threads > 0 ? threads : 1;
#pragma omp parallel for schedule(static) num_threads(threads)
    for (int y = 0; y < rows; ++y)
        fail.Run([&] { body(y); });
    fail.ThrowIfFailed();
}

// The same over ToolkitModule::threadCount threads.
template <typename Body>
void ZParallelRows(const char* method, int rows, Body&& body)
{
    ZParallelRows(method, rows, ToolkitModule::threadCount, std::forward<Body>(body));
}
