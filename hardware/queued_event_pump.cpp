#include "hardware/queued_event_pump.h"

#include <chrono>

namespace kt {

QueuedEventPump::QueuedEventPump() : m_queue(std::make_shared<Queue>()) {}

QueuedEventPump::~QueuedEventPump() {
    std::lock_guard lock(m_queue->mutex);
    m_queue->open = false;
    m_queue->work.clear();
}

void QueuedEventPump::runAll(std::unique_lock<std::mutex>& lock) {
    // Functors run unlocked: a hand-over may post again, and the poster must never wait on us.
    while (!m_queue->work.empty()) {
        auto work = std::move(m_queue->work.front());
        m_queue->work.pop_front();
        lock.unlock();
        work();
        lock.lock();
    }
}

void QueuedEventPump::processPending() {
    std::unique_lock lock(m_queue->mutex);
    runAll(lock);
}

void QueuedEventPump::waitForEvents(std::uint32_t maxMs) {
    std::unique_lock lock(m_queue->mutex);
    m_queue->posted.wait_for(lock, std::chrono::milliseconds(maxMs),
                             [&] { return !m_queue->work.empty(); });
    runAll(lock);
}

ThreadedSerialLine::UiDispatcher QueuedEventPump::dispatcher() {
    return [queue = std::weak_ptr<Queue>(m_queue)](std::function<void()> work) {
        const auto q = queue.lock();
        if (!q)
            return;
        {
            std::lock_guard lock(q->mutex);
            if (!q->open)
                return;
            q->work.push_back(std::move(work));
        }
        q->posted.notify_one();
    };
}

} // namespace kt
