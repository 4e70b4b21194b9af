#include "process/stop_signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>

namespace kt::process {

namespace {

constexpr int Stoppers[] = {SIGINT, SIGTERM, SIGHUP};

// The one global the handler needs; lock-free atomics are safe to touch from it.
std::atomic<int> receivedSignal{0};
std::atomic<int> wakeFd{-1};
std::atomic<const StopSignals*> installedOne{nullptr};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onStopSignal(int signal) {
    const int savedErrno = errno;
    int none = 0;
    receivedSignal.compare_exchange_strong(none, signal);
    if (const int fd = wakeFd.load(); fd >= 0)
        (void)!::write(fd, "", 1); // a full pipe is readable already
    errno = savedErrno;
}

sigset_t stopperSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : Stoppers)
        sigaddset(&set, s);
    return set;
}

} // namespace

StopSignals::StopSignals() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("cannot create the pipe for stop signals");
    m_readFd = fds[0];
    m_writeFd = fds[1];
    receivedSignal = 0;
    wakeFd = m_writeFd;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // Restarted: the waits watch the pipe, other calls need not see EINTR.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(Stoppers); ++i)
        ::sigaction(Stoppers[i], &action, &m_previous[i]);
    installedOne = this;
}

const StopSignals* StopSignals::installed() noexcept {
    return installedOne.load();
}

StopSignals::~StopSignals() {
    installedOne = nullptr;
    for (std::size_t i = 0; i < std::size(Stoppers); ++i)
        ::sigaction(Stoppers[i], &m_previous[i], nullptr);
    wakeFd = -1;
    ::close(m_writeFd);
    ::close(m_readFd);
}

int StopSignals::received() const noexcept {
    return receivedSignal.load();
}

std::string StopSignals::name(int signal) {
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "signal " + std::to_string(signal);
    }
}

void StopSignals::dieBy(int signal) noexcept {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ::sigaction(signal, &byDefault, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::_exit(exitCode(signal));
}

StopSignalsBlocked::StopSignalsBlocked() {
    const sigset_t set = stopperSet();
    ::pthread_sigmask(SIG_BLOCK, &set, &m_previous);
}

StopSignalsBlocked::~StopSignalsBlocked() {
    ::pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
}

} // namespace kt::process
