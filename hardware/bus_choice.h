#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kt {

/// Which backend drives the board's lines when the hardware is real.
struct BusChoice {
    enum class Kind { Ppdev, Ftdi };
    Kind kind = Kind::Ppdev;
    /// USB serial number of the FTDI chip; empty: the first one found.
    std::string ftdiSerial;
};

/// The forms both front ends accept, for their help texts.
inline constexpr const char* kBusForms = "ppdev, ftdi or ftdi:SERIAL";

/// "ppdev" (the parallel port through the kernel), "ftdi" (the first FTDI USB
/// chip found) or "ftdi:SERIAL" (the one with that USB serial number).
/// @return the choice, or nothing with the reason in `error`.
std::optional<BusChoice> parseBusChoice(std::string_view text, std::string& error);

} // namespace kt
