#pragma once

#include "process/stop_signals.h"
#include "ports/responsive_delay.h"
#include "ports/serial/threaded_serial_line.h"
#include "ports/unique_fd.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace kt::cli {

/// The event handling of a program without windows: a queue of functors that
/// other threads post and that run on the main thread inside its waits. The
/// serial line's hand-over of clusters goes through dispatcher(), so clusters
/// join the queue only inside Delay, as they do in the window. With stop
/// signals given, a wait also ends when one arrives, and stays ended.
class QueuedEventPump final : public ports::EventPump {
public:
    explicit QueuedEventPump(const process::StopSignals* stop = nullptr);
    /// Functors still queued are dropped; later posts are ignored.
    ~QueuedEventPump() override;
    QueuedEventPump(const QueuedEventPump&) = delete;
    QueuedEventPump& operator=(const QueuedEventPump&) = delete;

    /// Runs every functor already posted, then returns.
    void processPending() override;
    /// Sleeps until a functor is posted or `maxMs` have passed, running what came.
    void waitForEvents(std::uint32_t maxMs) override;
    bool stopRequested() const override { return m_stop && m_stop->received() != 0; }

    /// Posts a functor from any thread; it runs at the next processPending or
    /// waitForEvents. Safe to call after the pump is gone (the functor is dropped).
    ports::serial::ThreadedSerialLine::UiDispatcher dispatcher();

private:
    struct Queue {
        std::mutex mutex;
        std::deque<std::function<void()>> work;
        bool open = true;
        ports::UniqueFd posted; // an eventfd: readable while something was posted
    };

    void runAll(std::unique_lock<std::mutex>& lock);

    std::shared_ptr<Queue> m_queue;
    const process::StopSignals* m_stop = nullptr;
};

} // namespace kt::cli
