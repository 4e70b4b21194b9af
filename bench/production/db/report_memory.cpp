// Peak memory of `kt7301 db report --json` against the number of boards: the
// report streams its rows, so the peak must stay flat whatever the size.
//
//   build/default/bench/production/db/report_memory build/default/cli/kt7301 [ROWS...]
//
// Starts its own PostgreSQL server (scripts/pg-test-server.sh), fills a
// database with copies of one real board row, and measures each report run
// as a child process (peak resident set size from wait4).
#include "production/db/board_rows.h"
#include "production/db/schema.h"
#include "support/board_lines.h"
#include "support/pg_test_server.h"

#include <pqxx/pqxx>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Run {
    long peakKiB = 0;
    double seconds = 0;
};

Run report(const std::string& program, const std::string& conninfo) {
    std::vector<std::string> argv = {program, "db", "report", "--json", "--db", conninfo};
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto begin = std::chrono::steady_clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        std::perror("posix_spawn");
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "db report failed (status %d)\n", status);
        std::exit(1);
    }
    return {usage.ru_maxrss,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count()};
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s KT7301 [ROWS...]\n", argv[0]);
        return 2;
    }
    std::vector<long> sizes;
    for (int i = 2; i < argc; ++i)
        sizes.push_back(std::atol(argv[i]));
    if (sizes.empty())
        sizes = {1'000, 10'000, 60'000};

    kt::test::PgTestServer server;
    kt::test::TempDatabase database(server);
    pqxx::connection c(database.conninfo());
    kt::production::db::migrate(c);
    {
        pqxx::work tx(c);
        kt::production::db::storeBoard(tx, kt::test::programLine("seed", 1, true), "s1");
        tx.commit();
    }
    std::printf("%10s  %14s  %8s\n", "boards", "peak RSS (MiB)", "time (s)");
    long held = 1;
    for (const long rows : sizes) {
        pqxx::work tx(c);
        // Copies of the real row, each its own record_id; no number, so the
        // one-passed-board-per-number rule stays out of the way.
        tx.exec_params("INSERT INTO boards (record_id, time, station, operation, exit_code, record)"
                       " SELECT 'r' || g, now() - g * interval '1 second', 's1', 'program', 0,"
                       "        record || jsonb_build_object('record_id', 'r' || g)"
                       "   FROM boards, generate_series($1::bigint, $2::bigint) g"
                       "  WHERE record_id = 'seed'",
                       held, rows - 1);
        tx.commit();
        held = std::max(held, rows);
        const auto run = report(argv[1], database.conninfo());
        std::printf("%10ld  %14.1f  %8.2f\n", rows, static_cast<double>(run.peakKiB) / 1024.0,
                    run.seconds);
    }
    return 0;
}
