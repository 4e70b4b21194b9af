// The bit loop (ClockOutImage, 96,960 port writes) with and without the bus
// trace in front of the backend. The trace's file is written at the end of
// each operation, outside the bit loop; it is measured on its own.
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
constexpr std::size_t BitLoopWrites = 320 * 3 * kt::WritesPerPhase;

kt::RegisterImage Image() {
    // The window's defaults: F0000000 x5, 00001234, 01234567, 0, 82011389, 0.
    return kt::RegisterImageOf({0xF0000000, 0xF0000000, 0xF0000000, 0xF0000000, 0xF0000000,
                                0x00001234, 0x01234567, 0, 0x82011389, 0});
}

// The dump is written every this many loops, untimed: often enough to keep
// memory small, rarely enough that pausing the timer and the cache it
// sweeps (3 MB of text a loop) do not swamp the loop itself.
constexpr int LoopsPerDump = 5;

/// `trace` null: the untraced loops pause the timer just as often, so both
/// sides carry the same timer overhead.
void DumpNowAndThen(benchmark::State& state, kt::TracingPortAccess* trace, int& loops) {
    if (++loops % LoopsPerDump != 0)
        return;
    state.PauseTiming();
    if (trace)
        trace->endOfOperation();
    state.ResumeTiming();
}

void Finish(benchmark::State& state) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(BitLoopWrites));
}

void BM_BitLoop_Recording(benchmark::State& state) {
    const auto image = Image();
    kt::RecordingPortAccess port;
    port.reserve(BitLoopWrites);
    int loops = 0;
    for (auto _ : state) {
        port.clear();
        kt::ClockOutImage(image, port, Address);
        benchmark::DoNotOptimize(port.writes().data());
        DumpNowAndThen(state, nullptr, loops);
    }
    Finish(state);
}

void BM_BitLoop_Recording_Traced(benchmark::State& state) {
    const auto image = Image();
    kt::RecordingPortAccess port;
    port.reserve(BitLoopWrites);
    kt::SteadyTickSource ticks;
    // The dump goes nowhere: only the recording in the loop is measured here.
    kt::TracingPortAccess trace(port, ticks, "/dev/null");
    if (!trace.traceError().empty()) {
        state.SkipWithError(trace.traceError().c_str());
        return;
    }
    int loops = 0;
    for (auto _ : state) {
        port.clear();
        kt::ClockOutImage(image, trace, Address);
        benchmark::DoNotOptimize(port.writes().data());
        DumpNowAndThen(state, &trace, loops);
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
    int loops = 0;
    for (auto _ : state) {
        kt::ClockOutImage(image, board, Address);
        DumpNowAndThen(state, nullptr, loops);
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
    kt::SteadyTickSource ticks;
    kt::TracingPortAccess trace(board, ticks, "/dev/null");
    int loops = 0;
    for (auto _ : state) {
        kt::ClockOutImage(image, trace, Address);
        DumpNowAndThen(state, &trace, loops);
    }
    Finish(state);
}

/// Writing one Write's dump (96,964 writes) to a file: the cost at the end of the operation.
void BM_TraceFileOfOneWrite(benchmark::State& state) {
    const auto image = Image();
    kt::RecordingPortAccess port;
    kt::SteadyTickSource ticks;
    const std::string path = "/tmp/kt_bench_trace.vcd";
    {
        kt::TracingPortAccess trace(port, ticks, path);
        if (!trace.traceError().empty()) {
            state.SkipWithError(trace.traceError().c_str());
            return;
        }
        for (auto _ : state) {
            state.PauseTiming();
            port.clear();
            trace.writeWord(Address, kt::bus_level::Rest);
            trace.writeWord(Address, kt::bus_level::Rest);
            trace.writeWord(Address, kt::bus_level::Enabled);
            kt::ClockOutImage(image, trace, Address);
            trace.writeWord(Address, kt::bus_level::Rest);
            state.ResumeTiming();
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
            (static_cast<double>(state.iterations()) * kt::WritesPerWrite);
    }
    std::remove(path.c_str());
}

// A fixed count: each traced loop also leaves about 5 ms of untimed dump
// formatting, so a count picked from the timed part would run for minutes.
constexpr int Loops = 500;
BENCHMARK(BM_BitLoop_Recording)->Unit(benchmark::kMicrosecond)->Iterations(Loops);
BENCHMARK(BM_BitLoop_Recording_Traced)->Unit(benchmark::kMicrosecond)->Iterations(Loops);
BENCHMARK(BM_BitLoop_Board)->Unit(benchmark::kMicrosecond)->Iterations(Loops);
BENCHMARK(BM_BitLoop_Board_Traced)->Unit(benchmark::kMicrosecond)->Iterations(Loops);
BENCHMARK(BM_TraceFileOfOneWrite)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

BENCHMARK_MAIN();
