// The window as a process: SIGINT and SIGTERM close it as File > Exit does.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

class KtDemoStop : public testing::TestWithParam<int> {};

// True once the process catches `signal` (its bit in SigCgt of /proc/PID/status):
// from then on the signal closes the window instead of killing the process.
bool waitForHandler(pid_t pid, int signal, std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    const std::string statusPath = "/proc/" + std::to_string(pid) + "/status";
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream status(statusPath);
        for (std::string line; std::getline(status, line);)
            if (line.rfind("SigCgt:", 0) == 0 &&
                (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1U)
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_P(KtDemoStop, TheWindowClosesAsFileExitDoes) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    env.emplace_back("QT_QPA_PLATFORM=offscreen"); // no display in CI
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = KT7301_DEMO_PATH, simulate = "--simulate";
    char* argv[] = {program.data(), simulate.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, envp.data()), 0);

    ASSERT_TRUE(waitForHandler(pid, GetParam(), std::chrono::seconds(60)))
        << "the window never caught signal " << GetParam();
    ::kill(pid, GetParam());
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (::waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "the window did not close";
    }
    // Closed as File > Exit does, then ended by the signal, so its parent sees why.
    ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Signals, KtDemoStop, testing::Values(SIGINT, SIGTERM),
                         [](const testing::TestParamInfo<int>& row) {
                             return std::string(row.param == SIGINT ? "Sigint" : "Sigterm");
                         });

} // namespace
