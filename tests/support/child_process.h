#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kt::test {

/// A program run by a test: started at once, its standard output and error
/// caught in files (no pipe can fill up and stall it), reaped at the end.
class ChildProcess {
public:
    struct Result {
        int exitCode = -1; // -1 when killed by a signal
        int signal = 0;
        std::string out;
        std::string err;
    };

    /// @param environment extra "NAME=value" entries on top of this process's.
    ChildProcess(const std::vector<std::string>& argv,
                 const std::vector<std::string>& environment = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void kill(int signal);
    Result wait();

    /// Starts, waits, returns.
    static Result run(const std::vector<std::string>& argv,
                      const std::vector<std::string>& environment = {});

private:
    pid_t m_pid = -1;
    std::string m_outPath;
    std::string m_errPath;
};

} // namespace kt::test
