#include "app/hardware_setup.h"

#include "app/qt_event_pump.h"
#include "ports/posix_serial_device.h"
#include "ports/ppdev_port_access.h"
#include "ports/threaded_serial_line.h"
#include "ports/vcd_trace.h"
#include "sim/simulated_board.h"
#include "sim/simulated_meter.h"
#include "sim/simulated_serial_driver.h"

std::optional<Hardware> makeHardware(const HardwareOptions& options, const kt::TickSource& ticks,
                                     std::string& error) {
    Hardware hw;
    std::unique_ptr<kt::SerialDriver> serialDriver;
    if (options.simulate) {
        hw.meter = kt::sim::SimulatedMeter::create(error);
        if (!hw.meter)
            return std::nullopt;
        // Optical readouts need a meter that sends by itself now and then.
        hw.meter->setAutoSend(std::chrono::seconds(3));
        hw.portAccess = std::make_unique<kt::sim::SimulatedBoard>(hw.meter.get());
        serialDriver = std::make_unique<kt::sim::SimulatedSerialDriver>(hw.meter->slavePath());
    } else {
        hw.portAccess = std::make_unique<kt::PpdevPortAccess>();
        serialDriver = std::make_unique<kt::PosixSerialDriver>();
    }
    if (options.tracePath) {
        auto tracer = std::make_unique<kt::TracingPortAccess>(std::move(hw.portAccess), ticks,
                                                              *options.tracePath);
        if (!tracer->traceError().empty()) {
            error = tracer->traceError();
            return std::nullopt;
        }
        hw.portAccess = std::move(tracer);
    }
    hw.serialLine =
        std::make_unique<kt::ThreadedSerialLine>(std::move(serialDriver), ticks, qtUiDispatcher());
    return hw;
}
