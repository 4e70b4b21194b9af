// The barcode look-up of `program --scan` in a station's own log: the whole
// log is read before every board, so its cost grows with the log.
#include "production/board_history.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// A log of `boards` lines of the size the program writes (about 1 KB each).
fs::path makeLog(std::int64_t boards) {
    const auto path =
        fs::temp_directory_path() / ("kt_history_bench_" + std::to_string(::getpid()) + "_" +
                                     std::to_string(boards) + ".jsonl");
    if (fs::exists(path))
        return path;
    std::ofstream out(path);
    for (std::int64_t i = 0; i < boards; ++i) {
        nlohmann::json line = {{"time", "2026-12-16T08:14:02.311Z"},
                               {"record_id", "3f2a000000000000000000000000" + std::to_string(i)},
                               {"operation", "program"},
                               {"ok", true},
                               {"exit_code", 0},
                               {"station", "bench-2"},
                               {"board", "KT-" + std::to_string(i)},
                               {"id_sys", std::to_string(1000000 + i)},
                               {"image", std::vector<std::string>(10, "00000000")},
                               {"read", {{"string", std::string(75, '0')}}},
                               {"fields", {{"tariff1", "0000000"}, {"slope", "11389"}}},
                               {"padding", std::string(450, ' ')}};
        out << line.dump() << '\n';
    }
    return path;
}

void LookUpInLog(benchmark::State& state) {
    const auto boards = state.range(0);
    const auto path = makeLog(boards);
    kt::production::LogBoardHistory history(path.string());
    std::optional<kt::production::PassedBoard> found;
    std::string error;
    for (auto _ : state) {
        // A new board: the worst case, every line is read.
        if (!history.lastPassed("KT-new", found, error) || found)
            state.SkipWithError("look-up failed");
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(path)));
    state.counters["log_lines"] = static_cast<double>(boards);
    fs::remove(path);
}
BENCHMARK(LookUpInLog)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
