#pragma once

#include "ports/responsive_delay.h"
#include "ports/serial/threaded_serial_line.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace kt {

/// The event handling of a program without windows: a queue of functors that
/// other threads post and that run on the main thread inside its waits. The
/// serial line's hand-over of clusters goes through dispatcher(), so clusters
/// join the queue only inside Delay, as they do in the window.
class QueuedEventPump final : public EventPump {
public:
    QueuedEventPump();
    /// Functors still queued are dropped; later posts are ignored.
    ~QueuedEventPump() override;
    QueuedEventPump(const QueuedEventPump&) = delete;
    QueuedEventPump& operator=(const QueuedEventPump&) = delete;

    /// Runs every functor already posted, then returns.
    void processPending() override;
    /// Sleeps until a functor is posted or `maxMs` have passed, running what came.
    void waitForEvents(std::uint32_t maxMs) override;

    /// Posts a functor from any thread; it runs at the next processPending or
    /// waitForEvents. Safe to call after the pump is gone (the functor is dropped).
    ThreadedSerialLine::UiDispatcher dispatcher();

private:
    struct Queue {
        std::mutex mutex;
        std::condition_variable posted;
        std::deque<std::function<void()>> work;
        bool open = true;
    };

    void runAll(std::unique_lock<std::mutex>& lock);

    std::shared_ptr<Queue> m_queue;
};

} // namespace kt
