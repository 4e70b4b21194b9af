#pragma once

#include "ports/port_access.h"
#include "ports/serial_line.h"
#include "ports/tick_source.h"

#include <memory>
#include <optional>
#include <string>

namespace kt::sim {
class SimulatedMeter;
}

/// What the command line chose: real hardware or the simulated board, and
/// whether the bus is traced.
struct HardwareOptions {
    bool simulate = false;
    std::optional<std::string> tracePath;
};

/// The port access and the serial line the main window is given, plus the
/// simulated meter they talk to in demo mode (kept alive beside them).
struct Hardware {
    std::unique_ptr<kt::sim::SimulatedMeter> meter;
    std::unique_ptr<kt::PortAccess> portAccess;
    std::unique_ptr<kt::SerialLine> serialLine;
};

/// Builds the hardware. A simulated meter that cannot be created, or a trace
/// file that cannot be written, gives no hardware and the reason in `error`.
std::optional<Hardware> makeHardware(const HardwareOptions& options, const kt::TickSource& ticks,
                                     std::string& error);
