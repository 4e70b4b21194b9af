// The bit loop (ClockOutImage, 96,960 port writes) with and without the bus
// trace in front of the backend. The trace formats each write as it comes
// and writes its buffer out when full and at the loop's end: all of that is
// inside the measured loop (to /dev/null, so no disk is timed), and a whole
// Write to a real file is measured on its own.
#include "ports/parallel/recording_port_access.h"
#include "ports/tick_source.h"
#include "trace/vcd_trace.h"
#include "programming/bus_sequence.h"
#include "sim/simulated_board.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

constexpr std::uint16_t Address = 888;
constexpr std::size_t BitLoopWrites = 320 * 3 * kt::programming::WritesPerPhase;

kt::programming::RegisterImage Image() {
    // The window's defaults: F0000000 x5, 00001234, 01234567, 0, 82011389, 0.
    return kt::programming::RegisterImageOf({0xF0000000, 0xF0000000, 0xF0000000, 0xF0000000,
                                             0xF0000000, 0x00001234, 0x01234567, 0, 0x82011389, 0});
}

void Finish(benchmark::State& state) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(BitLoopWrites));
}

void BM_BitLoop_Recording(benchmark::State& state) {
    const auto image = Image();
    kt::ports::parallel::RecordingPortAccess port;
    port.reserve(BitLoopWrites);
    for (auto _ : state) {
        port.clear();
        kt::programming::ClockOutImage(image, port, Address);
        benchmark::DoNotOptimize(port.writes().data());
    }
    Finish(state);
}

void BM_BitLoop_Recording_Traced(benchmark::State& state) {
    const auto image = Image();
    kt::ports::parallel::RecordingPortAccess port;
    port.reserve(BitLoopWrites);
    kt::ports::SteadyTickSource ticks;
    // The dump goes nowhere: the formatting is measured here, not the disk.
    kt::trace::TracingPortAccess trace(port, ticks, "/dev/null");
    if (!trace.traceError().empty()) {
        state.SkipWithError(trace.traceError().c_str());
        return;
    }
    for (auto _ : state) {
        port.clear();
        kt::programming::ClockOutImage(image, trace, Address);
        benchmark::DoNotOptimize(port.writes().data());
    }
    Finish(state);
}

void BM_BitLoop_Board(benchmark::State& state) {
    const auto image = Image();
    kt::sim::SimulatedBoard board;
    if (!board.open(Address)) {
        state.SkipWithError(board.lastError().c_str());
        return;
    }
    for (auto _ : state) {
        kt::programming::ClockOutImage(image, board, Address);
    }
    Finish(state);
}

void BM_BitLoop_Board_Traced(benchmark::State& state) {
    const auto image = Image();
    kt::sim::SimulatedBoard board;
    if (!board.open(Address)) {
        state.SkipWithError(board.lastError().c_str());
        return;
    }
    kt::ports::SteadyTickSource ticks;
    kt::trace::TracingPortAccess trace(board, ticks, "/dev/null");
    for (auto _ : state) {
        kt::programming::ClockOutImage(image, trace, Address);
    }
    Finish(state);
}

/// One whole traced Write (96,964 writes) into a file, synced at its end as
/// every operation's trace is.
void BM_TraceFileOfOneWrite(benchmark::State& state) {
    const auto image = Image();
    kt::ports::parallel::RecordingPortAccess port;
    kt::ports::SteadyTickSource ticks;
    const std::string path = "/tmp/kt_bench_trace.vcd";
    {
        kt::trace::TracingPortAccess trace(port, ticks, path);
        if (!trace.traceError().empty()) {
            state.SkipWithError(trace.traceError().c_str());
            return;
        }
        port.reserve(kt::programming::WritesPerWrite);
        for (auto _ : state) {
            state.PauseTiming();
            port.clear();
            state.ResumeTiming();
            trace.writeWord(Address, kt::programming::bus_level::Rest);
            trace.writeWord(Address, kt::programming::bus_level::Rest);
            trace.writeWord(Address, kt::programming::bus_level::Enabled);
            kt::programming::ClockOutImage(image, trace, Address);
            trace.writeWord(Address, kt::programming::bus_level::Rest);
            trace.endOfOperation();
        }
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f) {
        std::fseek(f, 0, SEEK_END);
        const long size = std::ftell(f);
        std::fclose(f);
        state.counters["file_MiB"] = static_cast<double>(size) / (1024.0 * 1024.0);
        state.counters["bytes_per_write"] =
            static_cast<double>(size) /
            (static_cast<double>(state.iterations()) * kt::programming::WritesPerWrite);
    }
    std::remove(path.c_str());
}

constexpr int Loops = 500;
BENCHMARK(BM_BitLoop_Recording)->Unit(benchmark::kMicrosecond)->Iterations(Loops);
BENCHMARK(BM_BitLoop_Recording_Traced)->Unit(benchmark::kMicrosecond)->Iterations(Loops);
BENCHMARK(BM_BitLoop_Board)->Unit(benchmark::kMicrosecond)->Iterations(Loops);
BENCHMARK(BM_BitLoop_Board_Traced)->Unit(benchmark::kMicrosecond)->Iterations(Loops);
BENCHMARK(BM_TraceFileOfOneWrite)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

BENCHMARK_MAIN();
