#pragma once

#include "hardware/auto_port_access.h"
#include "hardware/bus_choice.h"
#include "ports/port_access.h"
#include "ports/serial_line.h"
#include "ports/serial/threaded_serial_line.h"
#include "ports/tick_source.h"
#include "sim/simulated_meter.h"

#include <memory>
#include <optional>
#include <string>

namespace kt::trace {
class TracingPortAccess;
} // namespace kt::trace

namespace kt::hardware {

/// What the command line chose: real hardware (through ppdev or an FTDI USB
/// chip) or the simulated board, and whether the bus is traced, and how. Both front
/// ends build their hardware from it. `simulate` wins over `bus`.
struct HardwareOptions {
    bool simulate = false;
    std::optional<std::string> tracePath;
    BusChoice bus{};
    /// Where --bus auto looks (the real system unless a test stands in for it),
    /// and the meter's port whose USB chip is never taken as the bus.
    BusEnvironment busEnvironment = systemBusEnvironment();
    /// The trace also carries the level, port and write counter as vectors.
    bool traceVectors = false;
    /// In demo mode: how the simulated meter misbehaves.
    sim::MeterFault meterFault = sim::MeterFault::None;
    /// In demo mode: the board's programming bus is unplugged (Writes are lost).
    bool busUnplugged = false;
    /// Who says that port writes were lost: the bus backend on standard error
    /// (the window), or the front end from lastError() after each operation.
    ports::LostWritesReport lostWrites = ports::LostWritesReport::Diagnostics;
};

/// The port access and the serial line a front end is given, plus the
/// simulated meter they talk to in demo mode. Members are destroyed in reverse
/// order: the serial line goes before the meter whose pseudo-terminal it reads.
struct Hardware {
    std::unique_ptr<sim::SimulatedMeter> meter;
    std::unique_ptr<ports::PortAccess> portAccess;
    std::unique_ptr<ports::SerialLine> serialLine;
    bool simulated = false;
    bool ppdev = false;
    /// With --bus auto and --bus ftdi[:...]: the backend that chooses, inside
    /// portAccess (which may wrap it), to ask what it found; null otherwise.
    AutoPortAccess* busChooser = nullptr;
    /// The bus trace in front of `portAccess`, owned by it; null without a trace.
    /// A front end asks it after an operation whether the trace is whole.
    const trace::TracingPortAccess* trace = nullptr;

    /// The bus as the records name it: "simulated", "ppdev", the FTDI chip
    /// taken ("ftdi:FT4ABC12", "ftdi:usb:1-4.2"); empty while none is taken.
    std::string busName() const;

    Hardware();
    Hardware(Hardware&&) noexcept;
    Hardware& operator=(Hardware&&) noexcept;
    ~Hardware();
};

/// Builds the hardware; the serial line hands its clusters over through `toUi`,
/// and writes a line to standard error when its device goes away and comes back.
/// A simulated meter that cannot be created, or a trace file that cannot be
/// written, gives no hardware and the reason in `error`.
std::optional<Hardware> makeHardware(const HardwareOptions& options, const ports::TickSource& ticks,
                                     ports::serial::ThreadedSerialLine::UiDispatcher toUi,
                                     std::string& error);

} // namespace kt::hardware
