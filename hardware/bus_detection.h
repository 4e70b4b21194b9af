#pragma once

#include "hardware/bus_choice.h"
#include "ports/ftdi/ftdi_device.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kt {

/// What `--bus auto` found: the bus it takes, or none and why.
struct BusDetection {
    /// Ppdev or Ftdi (with the serial number when the chip has one); empty: no bus to take.
    std::optional<BusChoice> choice;
    /// One line saying what was looked for and what was found, for standard error.
    std::string report;
};

/// The parallel port when the kernel lists one at `address` under `procRoot`;
/// else the FTDI adapter when exactly one is plugged in (listed through
/// `ftdi`, which must not be open); else nothing. Two or more adapters are
/// never guessed between: the report names each as --bus takes it.
BusDetection detectBus(std::uint16_t address, const std::filesystem::path& procRoot,
                       FtdiDevice& ftdi);

} // namespace kt
