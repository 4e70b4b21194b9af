#pragma once

#include <csignal>
#include <string>

namespace kt::process {

/// SIGINT, SIGTERM and SIGHUP turned into a request to stop, for both front
/// ends. The handler does no work: it records the first signal's number and
/// writes one byte to a pipe that nobody reads, so the pipe stays readable
/// from then on and every wait that watches it (the command line's event
/// pump, the counter's lock, the window's socket notifier) ends at once. What
/// the program was doing ends through its normal path, never inside the bit
/// loop, which has no wait.
///
/// One object at a time; destroying it restores the earlier handlers.
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    /// The first stop signal that arrived, 0 while none did.
    int received() const noexcept;
    /// Readable once a stop signal arrived, and for good.
    int fd() const noexcept { return m_readFd; }
    /// The one that is installed, or null: a program installs it once, in main().
    static const StopSignals* installed() noexcept;

    /// "SIGINT", "SIGTERM", "SIGHUP".
    static std::string name(int signal);
    /// What a shell reports for a program ended by `signal`: 128 + its number
    /// (130 SIGINT, 143 SIGTERM, 129 SIGHUP).
    static int exitCode(int signal) { return 128 + signal; }

    /// Ends the process by `signal` itself, with its default action, once the
    /// program has stopped cleanly: a parent shell then sees a death by the
    /// signal and stops its loop, and still reports 128 + its number. Falls
    /// back to exiting with that status should the signal not end it.
    [[noreturn]] static void dieBy(int signal) noexcept;

private:
    int m_readFd = -1;
    int m_writeFd = -1;
    struct sigaction m_previous[3]{};
};

/// While one exists, threads this thread starts do not take the stop
/// signals: the signals reach the main thread, whose waits watch for them,
/// and a reader thread's blocking calls are never cut short by them.
class StopSignalsBlocked {
public:
    StopSignalsBlocked();
    ~StopSignalsBlocked();
    StopSignalsBlocked(const StopSignalsBlocked&) = delete;
    StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;

private:
    sigset_t m_previous{};
};

} // namespace kt::process
