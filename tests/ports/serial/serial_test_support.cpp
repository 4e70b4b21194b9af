#include "serial_test_support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace kt::test {

namespace {
[[noreturn]] void throwErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}
} // namespace

std::function<void(std::function<void()>)> UiQueue::dispatcher() {
    return [this](std::function<void()> f) {
        {
            const std::lock_guard lock(m_mutex);
            m_functors.push_back(std::move(f));
        }
        m_posted.notify_all();
    };
}

int UiQueue::pumpOnce() {
    std::deque<std::function<void()>> batch;
    {
        const std::lock_guard lock(m_mutex);
        batch.swap(m_functors);
    }
    for (auto& f : batch)
        f();
    return static_cast<int>(batch.size());
}

bool UiQueue::pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pumpOnce();
        if (done())
            return true;
        std::unique_lock lock(m_mutex);
        if (!m_posted.wait_until(lock, deadline, [this] { return !m_functors.empty(); })) {
            lock.unlock();
            pumpOnce();
            return done();
        }
    }
}

void UiQueue::pumpFor(std::chrono::milliseconds period) {
    pumpUntil([] { return false; }, period);
}

std::size_t UiQueue::waiting() const {
    const std::lock_guard lock(m_mutex);
    return m_functors.size();
}

bool UiQueue::waitForPosted(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_posted.wait_for(lock, timeout, [&] { return m_functors.size() >= count; });
}

PtyPair::PtyPair() : m_master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (!m_master)
        throwErrno("posix_openpt");
    if (::grantpt(m_master.get()) != 0)
        throwErrno("grantpt");
    if (::unlockpt(m_master.get()) != 0)
        throwErrno("unlockpt");
    char name[128];
    if (const int error = ::ptsname_r(m_master.get(), name, sizeof name); error != 0)
        throw std::system_error(error, std::generic_category(), "ptsname_r");
    m_slavePath = name;
}

void PtyPair::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(m_master.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwErrno("write to pty master");
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::chrono::steady_clock::time_point PtyPair::writePaced(std::string_view bytes,
                                                          std::chrono::microseconds perChar) {
    const auto start = std::chrono::steady_clock::now();
    auto last = start;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::this_thread::sleep_until(start + perChar * static_cast<long>(i));
        write(bytes.substr(i, 1));
        last = std::chrono::steady_clock::now();
    }
    return last;
}

std::chrono::nanoseconds threadCpuTime(pthread_t thread) {
    clockid_t clock{};
    if (const int error = ::pthread_getcpuclockid(thread, &clock); error != 0)
        throw std::system_error(error, std::generic_category(), "pthread_getcpuclockid");
    timespec ts{};
    if (::clock_gettime(clock, &ts) != 0)
        throwErrno("clock_gettime");
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

std::string meterLikeString() {
    // Shape of the meter's string: registers, total and identifiers as digits
    // with separators; exactly 75 characters.
    std::string s = "/KT7301 T1:0001234 T2:0005678 T3:0009012 T4:0003456 TT:0019380 M:1234 S:765";
    if (s.size() != 75)
        throw std::logic_error("meterLikeString must be 75 characters");
    return s;
}

} // namespace kt::test
