#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kt::production::db::web {

/// A few threads for the page's database work, fed by a bounded queue, so
/// that a slow query holds a worker and never the server's event thread. A
/// job that finds the queue full is refused at once, to be answered "busy",
/// rather than queued without end.
class WorkQueue {
public:
    WorkQueue(std::size_t threads, std::size_t maxQueued);
    ~WorkQueue();
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    enum Order { Last, First };
    /// @return false when the queue is full or stopping; the job was not taken.
    bool post(std::function<void()> job, Order order = Last);
    /// Takes no more jobs, runs those already queued, and waits for the workers.
    void stop();

private:
    void work();

    std::size_t m_maxQueued;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::vector<std::thread> m_threads; // last: they start once the rest exists
};

} // namespace kt::production::db::web
