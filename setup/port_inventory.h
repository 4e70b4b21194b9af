#pragma once

#include "ports/usb_chip_identity.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kt::setup {

/// One place a board or a meter can be, as `kt7301 ports` lists it.
struct PortEntry {
    std::string kind;   ///< "parallel", "ftdi" or "serial"
    std::string name;   ///< exactly as the options take it: "888", "ftdi:FT4ABC12", a serial path
    std::string device; ///< the device node ("/dev/parport0", "/dev/ttyUSB0"); empty for FTDI
    std::string description; ///< one short readable line
    std::vector<std::pair<std::string, std::string>>
        details;         ///< facts: driver, vendor, serial, base address...
    bool usable = false; ///< this user can open it now
    std::string whyNot;  ///< when not usable: the reason and the fix
    /// The USB chip behind it (an FTDI adapter, a USB serial cable); none for others.
    std::optional<ports::UsbChipIdentity> chip;
    /// When another entry is (or may be) the same USB chip: a line saying so.
    std::string sameChip;
};

/// One line of `kt7301 doctor`.
struct SetupCheck {
    /// What a check that passed adds: nothing, a fact that decides nothing
    /// here (a group this login lacks while the device opens anyway), or a
    /// risk the check could not rule out (a service whose settings cannot be read).
    enum class Note { None, Info, Warning };

    std::string what; ///< what was checked, e.g. "serial port /dev/ttyUSB0 present"
    bool ok = false;
    std::string detail;     ///< ok: what was found; else: the problem and the exact command or step
                            ///< that fixes it
    Note note = Note::None; ///< only for a check that passed
};

} // namespace kt::setup
