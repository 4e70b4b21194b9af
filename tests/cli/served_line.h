#pragma once

// `kt7301 db serve` started for a test on a free loopback port.

#include "cli/kt7301_runner.h"

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace kt::test {

class ServedLine {
public:
    /// Starts `kt7301 db serve --listen 127.0.0.1:0 --db CONNINFO MORE...` and
    /// waits (up to 20 s) until it says where it listens.
    ServedLine(const std::string& conninfo, const std::filesystem::path& scratch,
               const std::vector<std::string>& more = {})
        : m_process(args(conninfo, more), scratch) {
        const std::regex serving(R"(serving the line's page on http://127\.0\.0\.1:(\d+)/)");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            std::smatch match;
            const std::string out = m_process.outputSoFar();
            if (std::regex_search(out, match, serving)) {
                m_port = std::stoi(match[1]);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    /// 0 when the server did not come up.
    int port() const { return m_port; }
    std::string url(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }

    /// Stops it with SIGTERM, as a service manager does, and waits.
    RunResult stop() {
        m_process.terminate();
        return m_process.wait();
    }

private:
    static std::vector<std::string> args(const std::string& conninfo,
                                         const std::vector<std::string>& more) {
        std::vector<std::string> out = {"db", "serve", "--listen", "127.0.0.1:0", "--db", conninfo};
        out.insert(out.end(), more.begin(), more.end());
        return out;
    }

    Kt7301 m_process;
    int m_port = 0;
};

} // namespace kt::test
