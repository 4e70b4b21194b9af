#include "sim/simulated_serial_driver.h"

#include "ports/serial/posix_serial_device.h"

#include <algorithm>
#include <cctype>

namespace kt::sim {

bool SimulatedSerialDriver::namesTheMeter(const std::string& name) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower == "com1" || name == "meter";
}

std::unique_ptr<ports::serial::SerialDevice> SimulatedSerialDriver::open(const std::string& name,
                                                                         std::string& reason) {
    if (namesTheMeter(name))
        return ports::serial::PosixSerialDevice::open(m_meterPath, reason);
    return ports::serial::PosixSerialDriver().open(name, reason);
}

} // namespace kt::sim
