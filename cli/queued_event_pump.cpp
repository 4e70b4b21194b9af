#include "cli/queued_event_pump.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace kt::cli {

// An eventfd, not a condition variable: a wait can then watch the stop
// signals' pipe too, which a signal handler may write and a condition
// variable cannot be told from.
QueuedEventPump::QueuedEventPump(const process::StopSignals* stop)
    : m_queue(std::make_shared<Queue>()), m_stop(stop) {
    m_queue->posted.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!m_queue->posted)
        throw std::runtime_error("cannot create the event pump's eventfd");
}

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
    {
        std::unique_lock lock(m_queue->mutex);
        if (!m_queue->work.empty()) {
            runAll(lock);
            return;
        }
    }
    if (stopRequested())
        return;
    // A post after the check above has already made the eventfd readable.
    pollfd watched[2] = {{m_queue->posted.get(), POLLIN, 0},
                         {m_stop ? m_stop->fd() : -1, POLLIN, 0}};
    const int timeout = maxMs > 0x7FFF'FFFFu ? -1 : static_cast<int>(maxMs);
    (void)::poll(watched, 2, timeout); // EINTR: a signal, the caller checks stopRequested()
    std::uint64_t count = 0;
    (void)!::read(m_queue->posted.get(), &count, sizeof count);
    std::unique_lock lock(m_queue->mutex);
    runAll(lock);
}

ports::serial::ThreadedSerialLine::UiDispatcher QueuedEventPump::dispatcher() {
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
        const std::uint64_t one = 1;
        (void)!::write(q->posted.get(), &one, sizeof one);
    };
}

} // namespace kt::cli
