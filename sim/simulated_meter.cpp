#include "sim/simulated_meter.h"

#include "sim/meter_string.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kt::sim {

namespace {

std::string failure(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

constexpr char NoiseCharacter = '~';

} // namespace

std::unique_ptr<SimulatedMeter> SimulatedMeter::create(std::string& error, MeterTiming timing) {
    ports::UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master) {
        error = failure("cannot open a pseudo-terminal");
        return nullptr;
    }
    if (::grantpt(master.get()) != 0) {
        error = failure("grantpt on the pseudo-terminal");
        return nullptr;
    }
    if (::unlockpt(master.get()) != 0) {
        error = failure("unlockpt on the pseudo-terminal");
        return nullptr;
    }
    char name[128] = {};
    if (::ptsname_r(master.get(), name, sizeof name) != 0) {
        error = failure("ptsname_r on the pseudo-terminal");
        return nullptr;
    }
    // Terminal settings made through the master apply to the slave side, and
    // they stay while the master is open: no echo and no CR/LF translation
    // touch the string, even before the application sets its own.
    termios settings{};
    if (::tcgetattr(master.get(), &settings) != 0) {
        error = failure("tcgetattr on the pseudo-terminal");
        return nullptr;
    }
    ::cfmakeraw(&settings);
    if (::tcsetattr(master.get(), TCSANOW, &settings) != 0) {
        error = failure("tcsetattr on the pseudo-terminal");
        return nullptr;
    }
    // Never block in write(): with nobody reading, the line's buffer fills and
    // characters are dropped, as on a real line.
    const int flags = ::fcntl(master.get(), F_GETFL);
    if (flags < 0 || ::fcntl(master.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        error = failure("making the pseudo-terminal non-blocking");
        return nullptr;
    }
    error.clear();
    return std::unique_ptr<SimulatedMeter>(
        new SimulatedMeter(std::move(master), std::string(name), timing));
}

SimulatedMeter::SimulatedMeter(ports::UniqueFd master, std::string slavePath, MeterTiming timing)
    : m_master(std::move(master)), m_slavePath(std::move(slavePath)), m_timing(timing),
      m_string(DefaultMeterString()) {
    m_thread = std::thread(&SimulatedMeter::run, this);
}

SimulatedMeter::~SimulatedMeter() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void SimulatedMeter::buttonPressed() {
    {
        std::lock_guard lock(m_mutex);
        if (m_busy || m_pressPending || Clock::now() < m_quietUntil) {
            ++m_ignored;
            return;
        }
        m_pressPending = true;
    }
    m_wake.notify_all();
}

void SimulatedMeter::imageLatched(const BusReceiver::Image& image) {
    std::string text = MeterString(image);
    std::lock_guard lock(m_mutex);
    m_string = std::move(text);
}

void SimulatedMeter::setFault(MeterFault fault, unsigned answers) {
    std::lock_guard lock(m_mutex);
    m_fault = fault;
    m_faultAnswersLeft = answers;
}

void SimulatedMeter::setAutoSend(std::chrono::milliseconds interval) {
    {
        std::lock_guard lock(m_mutex);
        m_autoSend = interval;
        m_autoSendFrom = Clock::now();
        m_reconsider = true;
    }
    m_wake.notify_all();
}

std::string SimulatedMeter::currentString() const {
    std::lock_guard lock(m_mutex);
    return m_string;
}

unsigned SimulatedMeter::answers() const {
    std::lock_guard lock(m_mutex);
    return m_answers;
}

unsigned SimulatedMeter::ignoredPresses() const {
    std::lock_guard lock(m_mutex);
    return m_ignored;
}

std::string SimulatedMeter::lastError() const {
    std::lock_guard lock(m_mutex);
    return m_lastError;
}

void SimulatedMeter::run() {
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        const auto woken = [this] { return m_stop || m_pressPending || m_reconsider; };
        const bool autoSend = m_autoSend.count() > 0;
        if (autoSend)
            m_wake.wait_until(lock, m_autoSendFrom + m_autoSend, woken);
        else
            m_wake.wait(lock, woken);
        m_reconsider = false;
        if (m_stop)
            break;
        const bool due = m_pressPending ||
                         (m_autoSend.count() > 0 && Clock::now() >= m_autoSendFrom + m_autoSend);
        if (!due)
            continue;

        m_pressPending = false;
        m_busy = true;
        ++m_answers;
        const MeterFault fault = m_fault;
        if (m_faultAnswersLeft > 0 && --m_faultAnswersLeft == 0)
            m_fault = MeterFault::None;
        const std::string text = m_string;

        lock.unlock();
        answer(fault, text);
        lock.lock();

        m_busy = false;
        const auto end = Clock::now();
        m_quietUntil = end + m_timing.quietAfterAnswer;
        m_autoSendFrom = end;
    }
}

void SimulatedMeter::answer(MeterFault fault, const std::string& text) {
    auto next = Clock::now() + m_timing.reaction;
    if (!sleepUntil(next))
        return;
    switch (fault) {
    case MeterFault::None:
        send(text, next);
        return;
    case MeterFault::NoAnswer:
        return;
    case MeterFault::ShortString:
        send(std::string_view(text).substr(0, MeterStringLength - 1), next);
        return;
    case MeterFault::SplitByPause: {
        const std::string_view all(text);
        const std::size_t at = std::min(m_timing.splitAfter, all.size());
        if (!send(all.substr(0, at), next))
            return;
        next += m_timing.faultPause;
        send(all.substr(at), next);
        return;
    }
    case MeterFault::NoiseFirst: {
        const std::string noise(m_timing.noiseLength, NoiseCharacter);
        for (int b = 0; b < m_timing.noiseBursts; ++b) {
            if (!send(noise, next))
                return;
            next += m_timing.faultPause;
        }
        send(text, next);
        return;
    }
    }
}

bool SimulatedMeter::send(std::string_view text, Clock::time_point& next) {
    for (const char c : text) {
        // A character is complete at the end of its frame: hand it over then.
        next += m_timing.character;
        if (!sleepUntil(next))
            return false;
        ssize_t n = -1;
        do {
            n = ::write(m_master.get(), &c, 1);
        } while (n < 0 && errno == EINTR);
        if (n != 1) {
            std::string why =
                n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)
                    ? std::string("line buffer full (nobody reading?), character dropped")
                    : failure("writing to the pseudo-terminal");
            std::lock_guard lock(m_mutex);
            m_lastError = std::move(why);
        }
    }
    return true;
}

bool SimulatedMeter::sleepUntil(Clock::time_point t) {
    std::unique_lock lock(m_mutex);
    return !m_wake.wait_until(lock, t, [this] { return m_stop; });
}

} // namespace kt::sim
