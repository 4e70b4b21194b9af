// One board's database work on a station: reserve an ID sys number, then mark
// it verified and store the board's row in one transaction, as a station does; and the same for a failed board (reserve,
// release, row). Against a local server with its durable defaults (fsync on),
// over the Unix socket: the floor a station on the line's network adds to.
#include "production/db/db_board_recorder.h"
#include "production/db/db_id_sys_source.h"
#include "production/db/schema.h"
#include "support/board_lines.h"
#include "support/pg_test_server.h"

#include <benchmark/benchmark.h>
#include <pqxx/pqxx>

#include <chrono>
#include <string>

namespace {

using namespace std::chrono_literals;
namespace db = kt::production::db;

struct Station {
    Station() : database(server), connection(database.conninfo(), "bench") {
        db::migrate(connection.get());
    }
    kt::test::PgTestServer server{""};
    kt::test::TempDatabase database;
    db::LineConnection connection;
};

Station& station() {
    static Station s;
    return s;
}

void BM_ReserveCommitRecord(benchmark::State& state) {
    auto& s = station();
    db::DbIdSysSource numbers(s.connection, "bench", 600s, {});
    numbers.spendWithTheBoardsRow();
    db::DbBoardRecorder recorder(s.connection, "bench", &numbers);
    std::string error;
    long long n = 0;
    for (auto _ : state) {
        const auto id = numbers.reserve(error);
        if (!id || !numbers.commit(*id, error) ||
            !recorder.record(kt::test::programLine("v" + std::to_string(++n), *id, true), error)) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
}
BENCHMARK(BM_ReserveCommitRecord)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReserveReleaseRecord(benchmark::State& state) {
    auto& s = station();
    db::DbIdSysSource numbers(s.connection, "bench", 600s, {});
    db::DbBoardRecorder recorder(s.connection, "bench");
    std::string error;
    long long n = 0;
    for (auto _ : state) {
        const auto id = numbers.reserve(error);
        if (!id) {
            state.SkipWithError(error.c_str());
            break;
        }
        numbers.release(*id);
        if (!recorder.record(kt::test::programLine("f" + std::to_string(++n), *id, false), error)) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
}
BENCHMARK(BM_ReserveReleaseRecord)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
