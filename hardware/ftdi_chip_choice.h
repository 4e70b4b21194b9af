#pragma once

#include "hardware/bus_choice.h"
#include "ports/ftdi/ftdi_chip_list.h"
#include "ports/usb_chip_identity.h"

#include <optional>
#include <string>
#include <vector>

namespace kt::hardware {

/// What a choice among the FTDI chips plugged in came to.
struct FtdiChipPick {
    /// The chip to open; nothing when none may be taken.
    std::optional<ports::ftdi::FtdiListedChip> chip;
    /// Its name as --bus takes it ("ftdi:FT4ABC12", "ftdi:usb:1-4.2").
    std::string name;
    /// Taken: "using the FTDI adapter NAME, SUMMARY", and the meter's cable
    /// it left alone. Else why none may be taken, naming every choice as the
    /// user would type it.
    std::string report;
    /// No FTDI chip at all was listed (as opposed to none that fits).
    bool noneAttached = false;
};

/// The chip `bus` (Kind::Ftdi) asks for among `list`: the one with its serial
/// number, the one at its USB location, or, when it names none, the only one
/// plugged in. Never the chip that carries the meter's serial port (nor one
/// that may be it: same ids and place, serial number unreadable), and never a
/// guess between two: then nothing, and the report lists them.
FtdiChipPick pickFtdiChip(const ports::ftdi::FtdiChipList& list, const BusChoice& bus,
                          const ports::MeterPortChip& meter);

/// The chips `bus` (Kind::Ftdi) names among `list`: the one at its USB
/// location, the ones whose serial number could be read and is its, or every
/// chip when it names none.
std::vector<ports::ftdi::FtdiListedChip> chipsAskedFor(const ports::ftdi::FtdiChipList& list,
                                                       const BusChoice& bus);

/// The first listed chip that is, or may be, the one `meter`'s port sits on.
std::optional<ports::ftdi::FtdiListedChip> meterCableIn(const ports::ftdi::FtdiChipList& list,
                                                        const ports::MeterPortChip& meter);

} // namespace kt::hardware
