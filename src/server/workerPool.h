#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orvo::server {

// A fixed set of threads, made once, that run the store's slow work off libmicrohttpd's
// thread: no request ever starts a thread (a process under a thread limit would abort at the
// one too many). Work that must keep its order (the chunks of one upload, hashed in turn;
// later one index's transactions) goes through a Serial: its tasks run one at a time, in the
// order given, on whichever thread is free, and each Serial yields the thread after every task
// so that one busy upload cannot hold the others up.
class WorkerPool
{
public:
    explicit WorkerPool(int threads);
    ~WorkerPool(); // runs what is queued, then stops
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    int threads() const { return int(m_threads.size()); }
    void post(std::function<void()> task);

    class Serial
    {
    public:
        explicit Serial(WorkerPool &pool) : m_pool(pool) {}
        ~Serial() { wait(); } // the tasks may use what its owner holds
        Serial(const Serial &) = delete;
        Serial &operator=(const Serial &) = delete;

        void post(std::function<void()> task);
        // Until every task posted so far has run.
        void wait();

    private:
        void runOne();

        WorkerPool &m_pool;
        std::mutex m_mutex; // guards what follows
        std::condition_variable m_idle;
        std::deque<std::function<void()>> m_tasks;
        bool m_scheduled = false; // a runOne is queued on the pool or running
    };

private:
    void run();

    std::vector<std::thread> m_threads;
    std::mutex m_mutex; // guards what follows
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    bool m_stopping = false;
};

} // namespace orvo::server
