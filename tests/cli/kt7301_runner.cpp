/*
 * Starts a child with posix_spawn from argument, environment and descriptor lists built
 * beforehand, and captures its output in numbered files rather than pipes, so the child cannot
 * block on an unread pipe and its output can be read while it runs. The stored pid is also the
 * state: positive while the child is unreaped, -1 after a wait, a move or a failed start; signals
 * and cleanup test it first. A run dropped without wait() is killed and reaped.
 */
#include "kt7301_runner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>

extern char** environ;

namespace kt::test {

namespace fs = std::filesystem;

namespace {
// Two runs in one scratch directory must not share output files; atomic because tests start runs
// from several threads.
std::atomic<unsigned> counter{0};
}

nlohmann::json RunResult::json() const {
    nlohmann::json parsed;
    // On bad JSON the test is marked failed but goes on, with a null value returned.
    EXPECT_NO_THROW(parsed = nlohmann::json::parse(out))
        << "stdout: " << out << "\nstderr: " << err;
    return parsed;
}

Kt7301::Kt7301(const std::vector<std::string>& args, const fs::path& scratch,
               const Streams& streams, const Launcher& launcher) {
    const unsigned n = counter++;
    m_out = scratch / ("out" + std::to_string(n));
    m_err = scratch / ("err" + std::to_string(n));

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // rfind at position 0 matches a prefix only, so a variable that merely contains DISPLAY=
        // is kept.
        if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
            entry.rfind("QT_QPA_PLATFORM=", 0) == 0)
            continue;
        env.push_back(entry);
    }
    // The pointers reach into the strings of env, so env must not change before the spawn.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // Without a launcher argv[0] is kt7301 itself. posix_spawn does not search PATH, so a launcher
    // has to name its program by path.
    std::vector<std::string> argStrings = launcher;
    argStrings.push_back(KT7301_PATH);
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStrings)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, streams.stdinPath.c_str(), O_RDONLY, 0);
    if (streams.closeStdout)
        posix_spawn_file_actions_addclose(&actions, 1);
    else if (!streams.stdoutPath.empty())
        posix_spawn_file_actions_addopen(&actions, 1, streams.stdoutPath.c_str(), O_WRONLY, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 1, m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    if (streams.closeStderr)
        posix_spawn_file_actions_addclose(&actions, 2);
    else if (streams.stderrPath.empty())
        posix_spawn_file_actions_addopen(&actions, 2, m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    else
        posix_spawn_file_actions_addopen(&actions, 2, streams.stderrPath.c_str(), O_WRONLY, 0);
    const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        // The pid is unspecified after a failed spawn; -1 keeps the destructor from signalling a
        // stranger.
        m_pid = -1;
    }
}

// The source is left at -1, so destroying it does not kill the child; this lets runs live in
// containers.
Kt7301::Kt7301(Kt7301&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)), m_out(std::move(other.m_out)),
      m_err(std::move(other.m_err)) {}

Kt7301::~Kt7301() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

RunResult Kt7301::wait() {
    RunResult result;
    if (m_pid > 0) {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        // Once reaped, the pid may be reused, so it must not be signalled again.
        m_pid = -1;
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.endedBySignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    result.out = ReadFile(m_out);
    result.err = ReadFile(m_err);
    return result;
}

void Kt7301::signal(int signal) {
    if (m_pid > 0)
        ::kill(m_pid, signal);
}

void Kt7301::kill() {
    if (m_pid > 0)
        ::kill(m_pid, SIGKILL);
}

void Kt7301::terminate() {
    if (m_pid > 0)
        ::kill(m_pid, SIGTERM);
}

std::string Kt7301::outputSoFar() const {
    return ReadFile(m_out);
}

RunResult RunKt7301(const std::vector<std::string>& args, const fs::path& scratch,
                    const Streams& streams, const Launcher& launcher) {
    return Kt7301(args, scratch, streams, launcher).wait();
}

ScratchDir::ScratchDir() {
    // There is no current test outside a running one, so construct this inside a test body.
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    // Names of parameterized tests contain slashes, which would make nested directories.
    for (char& c : name)
        if (c == '/')
            c = '_';
    m_path = fs::temp_directory_path() / ("kt7301_" + std::to_string(::getpid()) + "_" + name);
    fs::remove_all(m_path);
    fs::create_directories(m_path);
}

ScratchDir::~ScratchDir() {
    // The error code form keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

std::string ReadFile(const fs::path& path) {
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> ReadLines(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace kt::test
