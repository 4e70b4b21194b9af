// One Write through the FTDI backend and its recording seam: the CPU time the
// backend spends, the USB write calls it makes and the bytes it sends. The
// seam counts without keeping the bytes, so the figure is the backend's own.

#include "ports/ftdi/ftdi_port_access.h"
#include "ports/ftdi/recording_ftdi_device.h"
#include "programming/bus_sequence.h"
#include "programming/register_image.h"

#include <benchmark/benchmark.h>

namespace {

kt::programming::RegisterImage defaultImage() {
    return kt::programming::RegisterImageOf({0xF0000000, 0xF0000000, 0xF0000000, 0xF0000000,
                                             0xF0000000, 0x00001234, 0x01234567, 0, 0x82011389, 0});
}

void FtdiWriteThroughSeam(benchmark::State& state) {
    const auto image = defaultImage();
    auto owned = std::make_unique<kt::ports::ftdi::RecordingFtdiDevice>();
    owned->attached = {kt::ports::ftdi::RecordingFtdiDevice::Attached{}};
    owned->keepBytes = false;
    auto* device = owned.get();
    kt::ports::ftdi::FtdiPortAccess port(std::move(owned));
    if (!port.open(888)) {
        state.SkipWithError(port.lastError().c_str());
        return;
    }
    for (auto _ : state) {
        port.writeWord(888, kt::programming::bus_level::Rest);
        port.writeWord(888, kt::programming::bus_level::Rest);
        port.writeWord(888, kt::programming::bus_level::Enabled);
        kt::programming::ClockOutImage(image, port, 888);
        port.writeWord(888, kt::programming::bus_level::Rest);
    }
    const auto writes = static_cast<double>(state.iterations());
    state.counters["usb_write_calls_per_Write"] = static_cast<double>(device->writeCalls) / writes;
    state.counters["bytes_per_Write"] = static_cast<double>(device->bytesWritten) / writes;
    // What the chip then needs on its lines, at 2 us a write.
    state.counters["line_time_ms_per_Write"] = static_cast<double>(device->bytesWritten) / writes /
                                               kt::ports::ftdi::FtdiPortAccess::kWritesPerSecond *
                                               1000.0;
}
BENCHMARK(FtdiWriteThroughSeam)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

} // namespace

BENCHMARK_MAIN();
