#pragma once

#include "ports/cluster.h"
#include "ports/tick_source.h"
#include "ports/unique_fd.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <ostream>
#include <pthread.h>
#include <string>
#include <string_view>

namespace kt::ports {
/// Readable failure messages for clusters.
inline void PrintTo(const Cluster& c, std::ostream* os) {
    *os << "{\"" << c.text << "\" (" << c.text.size() << " chars), error " << c.error << "}";
}
} // namespace kt::ports

namespace kt::test {

/// A tick counter the test moves by hand.
class ManualTicks final : public ports::TickSource {
public:
    explicit ManualTicks(std::uint32_t start = 0) : m_now(start) {}
    std::uint32_t now() const override { return m_now.load(); }
    void set(std::uint32_t t) { m_now.store(t); }
    void advance(std::uint32_t ms) { m_now.fetch_add(ms); }

private:
    std::atomic<std::uint32_t> m_now;
};

/// Stands in for the user-interface thread's event queue: the line posts
/// functors from its thread, the test runs them on its own thread.
class UiQueue {
public:
    std::function<void(std::function<void()>)> dispatcher();

    /// Runs what is queued now; returns how many ran.
    int pumpOnce();
    /// Runs functors as they come until `done()` holds or `timeout` passes.
    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    /// Runs functors as they come for `period`.
    void pumpFor(std::chrono::milliseconds period);
    std::size_t waiting() const;
    /// Waits, without running anything, until at least `count` functors wait.
    bool waitForPosted(std::size_t count, std::chrono::milliseconds timeout);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<std::function<void()>> m_functors;
};

/// A pseudo-terminal pair: the test writes on the master, the line opens the slave.
class PtyPair {
public:
    PtyPair();
    const std::string& slavePath() const { return m_slavePath; }
    void write(std::string_view bytes);
    /// Writes one byte every `perChar` (the meter's pace at 2400 baud by
    /// default); returns when the last byte was written.
    std::chrono::steady_clock::time_point
    writePaced(std::string_view bytes,
               std::chrono::microseconds perChar = std::chrono::microseconds(4167));
    void closeMaster() { m_master.reset(); }

private:
    ports::UniqueFd m_master;
    std::string m_slavePath;
};

/// CPU time a thread has used so far.
std::chrono::nanoseconds threadCpuTime(pthread_t thread);

/// 75 printable characters, as the meter sends them.
std::string meterLikeString();

} // namespace kt::test
