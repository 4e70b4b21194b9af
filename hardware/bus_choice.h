#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kt {

/// Which backend drives the board's lines when the hardware is real.
struct BusChoice {
    /// Auto: the parallel port when the kernel lists one at the address, else
    /// the one FTDI adapter plugged in (see AutoPortAccess).
    enum class Kind { Auto, Ppdev, Ftdi };
    Kind kind = Kind::Auto;
    /// USB serial number of the FTDI chip; empty: the first one found.
    std::string ftdiSerial;
};

/// The forms both front ends accept, for their help texts.
inline constexpr const char* kBusForms = "auto, ppdev, ftdi or ftdi:SERIAL";

/// "auto" (the parallel port if there is one at the address, else the only
/// FTDI adapter), "ppdev" (the parallel port through the kernel), "ftdi" (the
/// first FTDI USB chip found) or "ftdi:SERIAL" (the one with that USB serial number).
/// @return the choice, or nothing with the reason in `error`.
std::optional<BusChoice> parseBusChoice(std::string_view text, std::string& error);

} // namespace kt
