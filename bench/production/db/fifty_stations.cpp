// Fifty simulated stations at once against one server, ten boards each:
// boards per minute of the whole line, the time a reservation takes (p50,
// p99), and the check that no number went to two passed boards.
//
//   build/default/bench/production/db/fifty_stations build/default/cli/kt7301 [STATIONS] [BOARDS] [SETTLE_MS]
//
// Starts its own PostgreSQL server (scripts/pg-test-server.sh, durable
// defaults) that logs the duration of every statement; a reservation's time
// is the sum of its statements on the server (taking a free number, taking a
// new one, the commit), lock waits included, round trips not.
#include "production/db/schema.h"
#include "support/pg_test_server.h"

#include <pqxx/pqxx>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

pid_t start(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        std::perror("posix_spawn");
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Reservation times in ms from the server's log of statement durations.
std::vector<double> reservationTimes(const fs::path& serverLog) {
    static const std::regex prefixed(R"(^(\d+) LOG:  duration: ([0-9.]+) ms  (.*)$)");
    std::ifstream in(serverLog);
    std::map<std::string, double> open; // per backend: the reservation so far
    std::vector<double> times;
    std::string pid;
    double duration = 0;
    std::string line;
    const auto see = [&](const std::string& text) {
        if (text.find("SET state = 'reserved'") != std::string::npos) {
            open[pid] = duration;
        } else if (text.find("next_id_sys = next_id_sys + 1") != std::string::npos) {
            if (open.count(pid))
                open[pid] += duration;
        } else if (text.find("statement: COMMIT") != std::string::npos && open.count(pid)) {
            times.push_back(open[pid] + duration);
            open.erase(pid);
        } else {
            return;
        }
        duration = 0; // a statement counts once, whichever of its lines names it
    };
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_match(line, m, prefixed)) {
            pid = m[1];
            duration = std::stod(m[2]);
            see(m[3]);
        } else if (!pid.empty()) {
            see(line); // a statement's further lines
        }
    }
    return times;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[at];
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s KT7301 [STATIONS] [BOARDS] [SETTLE_MS]\n", argv[0]);
        return 2;
    }
    const std::string program = argv[1];
    const int stations = argc > 2 ? std::atoi(argv[2]) : 50;
    const int boards = argc > 3 ? std::atoi(argv[3]) : 10;
    const std::string settle = argc > 4 ? argv[4] : "20";

    kt::test::PgTestServer server(
        "-c log_min_duration_statement=0 -c log_line_prefix='%p\\ ' -c max_connections=120");
    kt::test::TempDatabase database(server);
    {
        pqxx::connection c(database.conninfo());
        kt::production::db::migrate(c);
    }
    const fs::path dir = fs::temp_directory_path() / ("kt7301-fifty-" + std::to_string(getpid()));
    fs::create_directories(dir);

    const auto begin = std::chrono::steady_clock::now();
    std::vector<pid_t> pids;
    for (int s = 0; s < stations; ++s) {
        const std::string name = "s" + std::to_string(s + 1);
        pids.push_back(start({program, "program", "--simulate", "--settle", settle, "--count",
                              std::to_string(boards), "--no-wait", "--station", name, "--log",
                              (dir / (name + ".jsonl")).string(), "--db",
                              database.conninfo()}));
    }
    int failed = 0;
    for (const pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        failed += !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

    pqxx::connection c(database.conninfo());
    pqxx::read_transaction tx(c);
    const auto passed = tx.exec("SELECT count(*) FROM boards WHERE exit_code = 0")[0][0].as<int>();
    const auto twice = tx.exec("SELECT count(*) FROM (SELECT id_sys FROM boards WHERE exit_code = 0"
                               " GROUP BY id_sys HAVING count(*) > 1) d")[0][0]
                           .as<int>();
    const auto times = reservationTimes(fs::path(server.socketDir()) / "server.log");
    std::printf("%d stations x %d boards (settle %s ms): %d passed, %d stations failed, %.1f s\n",
                stations, boards, settle.c_str(), passed, failed, seconds);
    std::printf("line: %.0f boards/min (%.1f per station)\n", passed * 60.0 / seconds,
                passed * 60.0 / seconds / stations);
    std::printf("reservation on the server: %zu measured, p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                times.size(), percentile(times, 0.5), percentile(times, 0.99),
                times.empty() ? 0.0 : *std::max_element(times.begin(), times.end()));
    std::printf("numbers on two passed boards: %d\n", twice);
    fs::remove_all(dir);
    return failed == 0 && twice == 0 ? 0 : 1;
}
