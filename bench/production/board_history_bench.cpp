// The barcode look-up of `program --scan` in a station's own log: the whole
// log is read before every board, so its cost grows with the log.
#include "production/board_history.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// The process's peak resident memory so far, in MB (VmHWM).
double peakRssMegabytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return -1;
}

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

// A log with one line of `megabytes` MB (a runaway writer, a pasted file)
// between two boards: the look-up reads past it in blocks and never holds
// it. Peak memory is the process's high-water mark (VmHWM), so this runs
// first in its own process: `board_history_bench --benchmark_filter=Huge`.
void LookUpPastAHugeLine(benchmark::State& state) {
    const auto megabytes = state.range(0);
    const auto path = fs::temp_directory_path() /
                      ("kt_history_bench_huge_" + std::to_string(::getpid()) + ".jsonl");
    {
        std::ofstream out(path, std::ios::binary);
        out << R"({"board":"KT-1","exit_code":0,"ok":true,"operation":"program",)"
            << R"("record_id":"r1","verify":{"ok":true}})" << '\n';
        out << R"({"board":"KT-1","error":")";
        const std::string block(1 << 20, 'x');
        for (std::int64_t i = 0; i < megabytes; ++i)
            out << block;
        out << "\"}\n";
    }
    kt::production::LogBoardHistory history(path.string());
    std::optional<kt::production::PassedBoard> found;
    std::string error;
    for (auto _ : state) {
        if (!history.lastPassed("KT-1", found, error) || !found)
            state.SkipWithError("look-up failed");
        benchmark::DoNotOptimize(found);
    }
    state.counters["peak_rss_mb"] = peakRssMegabytes();
    state.counters["line_mb"] = static_cast<double>(megabytes);
    fs::remove(path);
}
BENCHMARK(LookUpPastAHugeLine)->Arg(300)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
