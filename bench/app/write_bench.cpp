// The cost of a Write's port writes, and what a responsive wait costs the CPU.

#include "app/qt_event_pump.h"
#include "ports/port_access.h"
#include "ports/parallel/recording_port_access.h"
#include "programming/bus_sequence.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>

namespace {

kt::programming::RegisterImage defaultImage() {
    return kt::programming::RegisterImageOf({0xF0000000, 0xF0000000, 0xF0000000, 0xF0000000,
                                             0xF0000000, 0x00001234, 0x01234567, 0, 0x82011389, 0});
}

/// An in-memory port: the data register alone, as the hardware holds it.
class LatchPort final : public kt::ports::PortAccess {
public:
    bool open(std::uint16_t) override { return true; }
    std::string lastError() const override { return {}; }
    void writeWord(std::uint16_t, std::uint16_t value) override {
        benchmark::DoNotOptimize(m_register = value);
        ++m_writes;
    }
    void writeRepeated(std::uint16_t, std::uint16_t value, std::uint32_t count) override {
        for (std::uint32_t i = 0; i < count; ++i) {
            m_register = value;
            benchmark::ClobberMemory(); // every write reaches the register
        }
        m_writes += count;
    }
    std::uint64_t writes() const { return m_writes; }

private:
    std::uint16_t m_register = 0;
    std::uint64_t m_writes = 0;
};

void WriteSequenceIntoMemory(benchmark::State& state) {
    const auto image = defaultImage();
    LatchPort port;
    for (auto _ : state) {
        port.writeWord(888, kt::programming::bus_level::Rest);
        port.writeWord(888, kt::programming::bus_level::Rest);
        port.writeWord(888, kt::programming::bus_level::Enabled);
        kt::programming::ClockOutImage(image, port, 888);
        port.writeWord(888, kt::programming::bus_level::Rest);
    }
    state.counters["writes_per_Write"] =
        static_cast<double>(port.writes()) / static_cast<double>(state.iterations());
    state.counters["ns_per_write"] =
        benchmark::Counter(static_cast<double>(port.writes()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(WriteSequenceIntoMemory)->Unit(benchmark::kMillisecond);

void WriteSequenceIntoRecording(benchmark::State& state) {
    const auto image = defaultImage();
    kt::ports::parallel::RecordingPortAccess port;
    port.reserve(kt::programming::WritesPerWrite);
    for (auto _ : state) {
        port.clear();
        kt::programming::ClockOutImage(image, port, 888);
        benchmark::DoNotOptimize(port.writes().data());
    }
}
BENCHMARK(WriteSequenceIntoRecording)->Unit(benchmark::kMillisecond);

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto secs = [](timeval t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return secs(usage.ru_utime) + secs(usage.ru_stime);
}

void ResponsiveDelay2000(benchmark::State& state) {
    int argc = 1;
    char name[] = "bench";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    kt::ports::SteadyTickSource ticks;
    QtEventPump pump;
    for (auto _ : state) {
        const double cpu0 = cpuSeconds();
        const auto wall0 = std::chrono::steady_clock::now();
        kt::ports::responsiveDelay(2000, ticks, pump);
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        state.counters["cpu_percent_of_wall"] = 100.0 * (cpuSeconds() - cpu0) / wall;
        state.counters["wall_ms"] = wall * 1000.0;
    }
}
BENCHMARK(ResponsiveDelay2000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
