// Boards per minute of a line in demo mode: one station with a counter file
// and a log, one station with the line's database, and three stations with
// the database at once. The database must not be what slows a line down: a
// station's rate with it should match the rate without it, and three stations
// should each keep that rate (on a machine with a core per station).
//
//   build/default/bench/production/db/line_throughput build/default/cli/kt7301 [BOARDS] [SETTLE_MS]
//
// Starts its own PostgreSQL server (scripts/pg-test-server.sh) with the
// server's durable defaults.
#include "production/db/schema.h"
#include "support/pg_test_server.h"

#include <pqxx/pqxx>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

pid_t start(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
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

// Runs the stations at once; returns the wall time in seconds.
double runStations(const std::vector<std::vector<std::string>>& stations) {
    const auto begin = std::chrono::steady_clock::now();
    std::vector<pid_t> pids;
    for (const auto& argv : stations)
        pids.push_back(start(argv));
    for (const pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "a station failed (status %d)\n", status);
            std::exit(1);
        }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

void report(const char* what, int stations, int boards, double seconds) {
    const double perMinute = stations * boards * 60.0 / seconds;
    std::printf("%-34s %d x %2d boards  %6.2f s  %6.1f boards/min  (%5.1f per station)\n", what,
                stations, boards, seconds, perMinute, perMinute / stations);
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s KT7301 [BOARDS] [SETTLE_MS]\n", argv[0]);
        return 2;
    }
    const std::string program = argv[1];
    const int boards = argc > 2 ? std::atoi(argv[2]) : 10;
    const std::string settle = argc > 3 ? argv[3] : "1000";

    kt::test::PgTestServer server("");
    kt::test::TempDatabase database(server);
    {
        pqxx::connection c(database.conninfo());
        kt::production::db::migrate(c);
    }
    const fs::path dir = fs::temp_directory_path() / ("kt7301-line-" + std::to_string(getpid()));
    fs::create_directories(dir);

    const auto station = [&](const std::string& name, bool withDatabase) {
        std::vector<std::string> args = {program,
                                         "program",
                                         "--simulate",
                                         "--settle",
                                         settle,
                                         "--count",
                                         std::to_string(boards),
                                         "--no-wait",
                                         "--station",
                                         name,
                                         "--log",
                                         (dir / (name + ".jsonl")).string()};
        if (withDatabase) {
            args.insert(args.end(), {"--db", database.conninfo()});
        } else {
            std::FILE* counter = std::fopen((dir / (name + ".id")).c_str(), "w");
            std::fputs("1\n", counter);
            std::fclose(counter);
            args.insert(args.end(), {"--id-sys-counter", (dir / (name + ".id")).string()});
        }
        return args;
    };

    report("one station, counter file + log", 1, boards, runStations({station("file", false)}));
    report("one station, database", 1, boards, runStations({station("alone", true)}));
    report("three stations, database", 3, boards,
           runStations({station("s1", true), station("s2", true), station("s3", true)}));
    fs::remove_all(dir);
    return 0;
}
