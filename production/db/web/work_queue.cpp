/*
 * Worker threads take jobs from the front of one bounded queue guarded by m_mutex. After stop,
 * post refuses new jobs, but the workers empty the queue before they end, so jobs already accepted
 * still run.
 */
#include "production/db/web/work_queue.h"

namespace kt::production::db::web {

WorkQueue::WorkQueue(std::size_t threads, std::size_t maxQueued) : m_maxQueued(maxQueued) {
    for (std::size_t i = 0; i < threads; ++i)
        m_threads.emplace_back([this] { work(); });
}

WorkQueue::~WorkQueue() {
    stop();
}

bool WorkQueue::post(std::function<void()> job, Order order) {
    {
        std::lock_guard lock(m_mutex);
        // The bound counts waiting jobs, not running ones.
        if (m_stopping || m_jobs.size() >= m_maxQueued)
            return false;
        // Of several waiting First jobs, the latest posted runs first.
        if (order == First)
            m_jobs.push_front(std::move(job));
        else
            m_jobs.push_back(std::move(job));
    }
    m_changed.notify_one();
    return true;
}

void WorkQueue::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    // The joinable test lets the destructor call stop again after an explicit call. A job must not
    // call stop, since its thread would join itself.
    for (auto& thread : m_threads)
        if (thread.joinable())
            thread.join();
}

void WorkQueue::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return !m_jobs.empty() || m_stopping; });
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // A job reports its own failures; one that throws must not end the worker.
        try {
            job();
        } catch (...) {
        }
    }
}

} // namespace kt::production::db::web
