#pragma once

#include "hardware/bus_choice.h"
#include "ports/ftdi/ftdi_device.h"
#include "ports/usb_chip_identity.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kt::hardware {

/// What `--bus auto` (or `--bus ftdi`) found: the bus it takes, or none and why.
struct BusDetection {
    /// Ppdev or Ftdi; empty: no bus to take.
    std::optional<BusChoice> choice;
    /// With Ftdi: the very chip to open, as the list found it.
    std::optional<ports::ftdi::FtdiListedChip> ftdiChip;
    /// The bus taken as --bus would name it: "ppdev", "ftdi:FT4ABC12", "ftdi:usb:1-4.2".
    std::string name;
    /// One line saying what was looked for and what was found, for standard error.
    std::string report;
};

/// The parallel port when the kernel lists one at `address` under `procRoot`;
/// else the FTDI adapter when exactly one is plugged in besides the meter's
/// own serial cable (listed through `ftdi`, which must not be open); else
/// nothing. Two or more adapters are never guessed between: the report names
/// each as --bus takes it.
BusDetection detectBus(std::uint16_t address, const std::filesystem::path& procRoot,
                       ports::ftdi::FtdiDevice& ftdi, const ports::MeterPortChip& meter = {});

/// `--bus ftdi`, `ftdi:SERIAL`, `ftdi:usb:LOCATION`: the chip among those
/// listed through `ftdi` (see pickFtdiChip).
BusDetection detectFtdiBus(const BusChoice& bus, ports::ftdi::FtdiDevice& ftdi,
                           const ports::MeterPortChip& meter = {});

} // namespace kt::hardware
