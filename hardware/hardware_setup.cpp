#include "hardware/hardware_setup.h"

#include "ports/posix_serial_device.h"
#include "ports/ppdev_port_access.h"
#include "ports/vcd_trace.h"
#include "sim/simulated_board.h"
#include "sim/simulated_meter.h"
#include "sim/simulated_serial_driver.h"

namespace kt {

Hardware::Hardware() = default;
Hardware::Hardware(Hardware&&) noexcept = default;
Hardware& Hardware::operator=(Hardware&&) noexcept = default;
Hardware::~Hardware() = default;

std::optional<Hardware> makeHardware(const HardwareOptions& options, const TickSource& ticks,
                                     ThreadedSerialLine::UiDispatcher toUi, std::string& error) {
    Hardware hw;
    std::unique_ptr<SerialDriver> serialDriver;
    if (options.simulate) {
        hw.meter = sim::SimulatedMeter::create(error);
        if (!hw.meter)
            return std::nullopt;
        // Optical readouts need a meter that sends by itself now and then.
        hw.meter->setAutoSend(std::chrono::seconds(3));
        hw.meter->setFault(options.meterFault);
        auto board = std::make_unique<sim::SimulatedBoard>(hw.meter.get());
        board->setBusConnected(!options.busUnplugged);
        hw.portAccess = std::move(board);
        serialDriver = std::make_unique<sim::SimulatedSerialDriver>(hw.meter->slavePath());
    } else {
        hw.portAccess = std::make_unique<PpdevPortAccess>();
        serialDriver = std::make_unique<PosixSerialDriver>();
    }
    if (options.tracePath) {
        auto tracer = std::make_unique<TracingPortAccess>(std::move(hw.portAccess), ticks,
                                                          *options.tracePath);
        if (!tracer->traceError().empty()) {
            error = tracer->traceError();
            return std::nullopt;
        }
        hw.portAccess = std::move(tracer);
    }
    hw.serialLine =
        std::make_unique<ThreadedSerialLine>(std::move(serialDriver), ticks, std::move(toUi));
    return hw;
}

} // namespace kt
