#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kt::production::db {

/// The station's own deadline for a database call. libpq waits in poll() for
/// a server that may never answer (a frozen backend, a dead route); the
/// server's timeouts cannot help then. While a call is armed, a thread of its
/// own first says on stderr what the station waits for, and at the deadline
/// shuts the connection's socket down: the blocked call then fails at once
/// with a broken connection.
class CallWatchdog {
public:
    using Notice = std::function<void(const std::string&)>;

    explicit CallWatchdog(Notice notice);
    ~CallWatchdog();
    CallWatchdog(const CallWatchdog&) = delete;
    CallWatchdog& operator=(const CallWatchdog&) = delete;

    /// One armed call; disarms when it goes out of scope.
    class Armed {
    public:
        explicit Armed(CallWatchdog* watchdog) : m_watchdog(watchdog) {}
        Armed(Armed&& other) noexcept : m_watchdog(other.m_watchdog) { other.m_watchdog = nullptr; }
        Armed(const Armed&) = delete;
        Armed& operator=(const Armed&) = delete;
        Armed& operator=(Armed&&) = delete;
        ~Armed();

    private:
        CallWatchdog* m_watchdog;
    };

    /// Watches `socket` for `what` ("storing the board") until the result
    /// goes out of scope. Calls do not nest.
    [[nodiscard]] Armed arm(int socket, std::string what, std::chrono::milliseconds noticeAfter,
                            std::chrono::milliseconds deadline);

    /// What the last expired deadline cut ("no answer ... while ..."); empty
    /// when the last armed call ended in time.
    std::string lastExpiry() const;

private:
    void watch();
    void disarm();
    void tell(const std::string& message, std::unique_lock<std::mutex>& lock);

    using Clock = std::chrono::steady_clock;
    Notice m_notice;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stopping = false;
    bool m_armed = false;
    bool m_noticed = false;
    int m_socket = -1;
    std::string m_what;
    Clock::time_point m_started, m_noticeAt, m_deadline;
    std::string m_lastExpiry;
    std::thread m_thread; // last: starts after every member above exists
};

} // namespace kt::production::db
