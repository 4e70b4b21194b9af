#include "production/db/call_watchdog.h"

#include <sys/socket.h>

namespace kt::production::db {
namespace {

std::string secondsText(std::chrono::steady_clock::duration d) {
    const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(d).count() / 100;
    return std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : "") +
           " s";
}

} // namespace

CallWatchdog::CallWatchdog(Notice notice)
    : m_notice(std::move(notice)), m_thread([this] { watch(); }) {}

CallWatchdog::~CallWatchdog() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

CallWatchdog::Armed::~Armed() {
    if (m_watchdog)
        m_watchdog->disarm();
}

CallWatchdog::Armed CallWatchdog::arm(int socket, std::string what,
                                      std::chrono::milliseconds noticeAfter,
                                      std::chrono::milliseconds deadline) {
    {
        std::lock_guard lock(m_mutex);
        m_armed = true;
        m_noticed = false;
        m_socket = socket;
        m_what = std::move(what);
        m_started = Clock::now();
        m_noticeAt = m_started + noticeAfter;
        m_deadline = m_started + deadline;
        m_lastExpiry.clear();
    }
    m_changed.notify_all();
    return Armed(this);
}

void CallWatchdog::disarm() {
    std::lock_guard lock(m_mutex);
    m_armed = false;
    m_socket = -1;
}

std::string CallWatchdog::lastExpiry() const {
    std::lock_guard lock(m_mutex);
    return m_lastExpiry;
}

// Outside the lock: a slow stderr never holds a call's disarming up.
void CallWatchdog::tell(const std::string& message, std::unique_lock<std::mutex>& lock) {
    if (!m_notice)
        return;
    lock.unlock();
    try {
        m_notice(message);
    } catch (...) {
    }
    lock.lock();
}

void CallWatchdog::watch() {
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        if (!m_armed) {
            m_changed.wait(lock);
            continue;
        }
        const auto now = Clock::now();
        if (now >= m_deadline) {
            m_lastExpiry = "no answer from the database within " +
                           secondsText(m_deadline - m_started) + " while " + m_what;
            // Under the lock: the caller cannot disarm and close the socket meanwhile.
            if (m_socket >= 0)
                ::shutdown(m_socket, SHUT_RDWR);
            m_armed = false;
            tell("database: " + m_lastExpiry + "; giving up", lock);
            continue;
        }
        if (!m_noticed && now >= m_noticeAt) {
            m_noticed = true;
            // Said while the call may still end well: it names the limit, and
            // promises no failure.
            tell("database: still waiting for the server (" + m_what + ") after " +
                     secondsText(now - m_started) + "; the limit is " +
                     secondsText(m_deadline - m_started),
                 lock);
            continue;
        }
        m_changed.wait_until(lock, m_noticed ? m_deadline : m_noticeAt);
    }
}

} // namespace kt::production::db
