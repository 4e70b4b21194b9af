#pragma once

// Runs the real kt7301 program, as a script would: no display in its
// environment, stdin from /dev/null unless given, stdout and stderr captured.

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kt::test {

struct RunResult {
    int exitCode = -1;     ///< -1 when ended by a signal
    int endedBySignal = 0; ///< the signal that ended it, 0 when it exited
    std::string out;
    std::string err;
    /// stdout as one JSON object (fails the test if it is not).
    nlohmann::json json() const;
};

/// Where a run's standard input comes from and, if not captured, where stderr goes.
struct Streams {
    std::string stdinPath = "/dev/null";
    std::string stderrPath;   ///< empty: captured in RunResult::err
    std::string stdoutPath;   ///< empty: captured in RunResult::out
    bool closeStdout = false; ///< started with descriptor 1 closed
    bool closeStderr = false; ///< started with descriptor 2 closed
};

/// Standard input from the file at `path`, the rest as by default.
inline Streams StdinFrom(std::string path) {
    Streams streams;
    streams.stdinPath = std::move(path);
    return streams;
}

/// A program that runs kt7301 (given to it as its last arguments), e.g. a test bed.
using Launcher = std::vector<std::string>;

/// A started kt7301 process.
class Kt7301 {
public:
    /// Starts `kt7301 args...` with DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM
    /// removed from its environment; `scratch` holds its captured output.
    Kt7301(const std::vector<std::string>& args, const std::filesystem::path& scratch,
           const Streams& streams = {}, const Launcher& launcher = {});
    Kt7301(Kt7301&& other) noexcept;
    Kt7301(const Kt7301&) = delete;
    Kt7301& operator=(const Kt7301&) = delete;
    ~Kt7301();

    RunResult wait();
    void kill();
    /// Asks it to stop, as a service manager does (SIGTERM).
    void terminate();
    /// Its process ID; -1 once it has been waited for.
    pid_t pid() const { return m_pid; }
    /// What it has written to stdout so far.
    std::string outputSoFar() const;
    /// Sends `signal` (the process goes on running until it acts on it).
    void signal(int signal);

private:
    pid_t m_pid = -1;
    std::filesystem::path m_out, m_err;
};

RunResult RunKt7301(const std::vector<std::string>& args, const std::filesystem::path& scratch,
                    const Streams& streams = {}, const Launcher& launcher = {});

/// A fresh directory for one test, removed at the end.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

std::string ReadFile(const std::filesystem::path& path);
/// Replaces the file with `text`, byte for byte.
void WriteText(const std::filesystem::path& path, const std::string& text);
std::vector<std::string> ReadLines(const std::filesystem::path& path);

} // namespace kt::test
