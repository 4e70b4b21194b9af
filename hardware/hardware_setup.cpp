#include "hardware/hardware_setup.h"

#include "ports/parallel/ppdev_port_access.h"
#include "ports/serial/posix_serial_device.h"
#include "sim/simulated_board.h"
#include "sim/simulated_meter.h"
#include "sim/simulated_serial_driver.h"
#include "trace/vcd_trace.h"

#include <iostream>
#include <utility>

namespace kt::hardware {

Hardware::Hardware() = default;
Hardware::Hardware(Hardware&& other) noexcept
    : meter(std::move(other.meter)), portAccess(std::move(other.portAccess)),
      serialLine(std::move(other.serialLine)), simulated(other.simulated), ppdev(other.ppdev),
      busChooser(std::exchange(other.busChooser, nullptr)),
      trace(std::exchange(other.trace, nullptr)) {}
Hardware& Hardware::operator=(Hardware&& other) noexcept {
    serialLine.reset(); // before the meter it may read, as the destructor does
    meter = std::move(other.meter);
    portAccess = std::move(other.portAccess);
    serialLine = std::move(other.serialLine);
    simulated = other.simulated;
    ppdev = other.ppdev;
    busChooser = std::exchange(other.busChooser, nullptr);
    trace = std::exchange(other.trace, nullptr);
    return *this;
}
Hardware::~Hardware() = default;

std::string Hardware::busName() const {
    if (simulated)
        return "simulated";
    if (ppdev)
        return "ppdev";
    return busChooser ? busChooser->chosenName() : std::string();
}

std::optional<Hardware> makeHardware(const HardwareOptions& options, const ports::TickSource& ticks,
                                     ports::serial::ThreadedSerialLine::UiDispatcher toUi,
                                     std::string& error) {
    Hardware hw;
    std::unique_ptr<ports::serial::SerialDriver> serialDriver;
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
        hw.simulated = true;
        serialDriver = std::make_unique<sim::SimulatedSerialDriver>(hw.meter->slavePath());
    } else {
        switch (options.bus.kind) {
        case BusChoice::Kind::Auto:
        case BusChoice::Kind::Ftdi: {
            // An FTDI chip is chosen from the list when the bus opens, so that
            // the meter's own cable is never taken (by default, or by a name).
            auto chooser = std::make_unique<AutoPortAccess>(options.busEnvironment, std::cerr,
                                                            options.bus, options.lostWrites);
            hw.busChooser = chooser.get();
            hw.portAccess = std::move(chooser);
            break;
        }
        case BusChoice::Kind::Ppdev:
            hw.portAccess = std::make_unique<ports::parallel::PpdevPortAccess>(
                ports::parallel::PpdevPortAccess::kProcRoot,
                ports::parallel::PpdevPortAccess::kDevDir, std::cerr, options.lostWrites);
            hw.ppdev = true;
            break;
        }
        serialDriver = std::make_unique<ports::serial::PosixSerialDriver>();
    }
    if (options.tracePath) {
        auto tracer = std::make_unique<trace::TracingPortAccess>(
            std::move(hw.portAccess), ticks, *options.tracePath,
            options.traceVectors ? trace::TraceVectors::On : trace::TraceVectors::Off);
        if (!tracer->traceError().empty()) {
            error = tracer->traceError();
            return std::nullopt;
        }
        hw.trace = tracer.get();
        hw.portAccess = std::move(tracer);
    }
    // The window shows no failure after an open; a device that goes away and
    // comes back is worth one line each in the operator's log.
    hw.serialLine = std::make_unique<ports::serial::ThreadedSerialLine>(
        std::move(serialDriver), ticks, std::move(toUi),
        ports::serial::ThreadedSerialLine::ReportHandler{},
        [](ports::serial::ThreadedSerialLine::Presence, const std::string& text) {
            std::cerr << "Serial port: " << text << std::endl;
        });
    return hw;
}

} // namespace kt::hardware
