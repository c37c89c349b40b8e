/*
 * Runs posted tasks on a fixed set of threads, and through Serial lets some of them keep their
 * order. A Serial has its own queue and keeps at most one runOne on the pool, which runs one task
 * and posts itself again while more remain. Tasks run with neither mutex held, so they may post.
 */
#include "workerPool.h"

#include <algorithm>

namespace orvo::server {

WorkerPool::WorkerPool(int threads)
{
    // At least one thread is made, since with none a posted task would not run and Serial::wait
    // would hang.
    m_threads.reserve(size_t(std::max(1, threads)));
    for (int i = 0; i < std::max(1, threads); ++i)
        m_threads.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread &thread : m_threads)
        thread.join();
}

void WorkerPool::post(std::function<void()> task)
{
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
}

void WorkerPool::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_stopping || !m_tasks.empty(); });
        if (m_tasks.empty())
            return; // stopping, and nothing is left
        std::function<void()> task = std::move(m_tasks.front());
        m_tasks.pop_front();
        lock.unlock();
        task();
        lock.lock();
    }
}

void WorkerPool::Serial::post(std::function<void()> task)
{
    std::lock_guard lock(m_mutex);
    m_tasks.push_back(std::move(task));
    if (!m_scheduled) {
        m_scheduled = true;
        m_pool.post([this] { runOne(); });
    }
}

void WorkerPool::Serial::runOne()
{
    std::function<void()> task;
    {
        std::lock_guard lock(m_mutex);
        task = std::move(m_tasks.front());
        m_tasks.pop_front();
    }
    task();
    std::lock_guard lock(m_mutex);
    if (m_tasks.empty()) {
        m_scheduled = false;
        // Notified under the lock, since the Serial may be destroyed as soon as wait sees
        // m_scheduled false.
        m_idle.notify_all();
    } else {
        m_pool.post([this] { runOne(); }); // behind the other Serials' work
    }
}

void WorkerPool::Serial::wait()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [&] { return !m_scheduled; });
}

} // namespace orvo::server
