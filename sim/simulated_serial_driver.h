#pragma once

#include "ports/serial/serial_device.h"

#include <string>

namespace kt::sim {

/// Opens the simulated meter's pseudo-terminal for the names "com1" (any
/// letter case) and "meter"; every other name goes to the real serial ports.
class SimulatedSerialDriver final : public ports::serial::SerialDriver {
public:
    explicit SimulatedSerialDriver(std::string meterPath) : m_meterPath(std::move(meterPath)) {}

    std::unique_ptr<ports::serial::SerialDevice> open(const std::string& name,
                                                      std::string& reason) override;

    /// True for the port names that reach the simulated meter.
    static bool namesTheMeter(const std::string& name);

private:
    std::string m_meterPath;
};

} // namespace kt::sim
