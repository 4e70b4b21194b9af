#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kt::hardware {

/// Which backend drives the board's lines when the hardware is real.
struct BusChoice {
    /// Auto: the parallel port when the kernel lists one at the address, else
    /// the one FTDI adapter plugged in (see AutoPortAccess).
    enum class Kind { Auto, Ppdev, Ftdi };

    BusChoice() = default;
    BusChoice(Kind k, std::string serial = {}, std::string location = {})
        : kind(k), ftdiSerial(std::move(serial)), ftdiLocation(std::move(location)) {}

    Kind kind = Kind::Auto;
    /// USB serial number of the FTDI chip; empty: not chosen by serial number.
    std::string ftdiSerial;
    /// Where the FTDI chip is plugged in ("1-4.2", as `kt7301 ports` shows it);
    /// empty: not chosen by its place. Neither: the only adapter plugged in.
    std::string ftdiLocation;
};

/// The forms both front ends accept, for their help texts.
inline constexpr const char* kBusForms = "auto, ppdev, ftdi, ftdi:SERIAL or ftdi:usb:LOCATION";

/// "auto" (the parallel port if there is one at the address, else the only
/// FTDI adapter), "ppdev" (the parallel port through the kernel), "ftdi" (the
/// only FTDI USB chip plugged in), "ftdi:SERIAL" (the one with that USB serial
/// number) or "ftdi:usb:LOCATION" (the one plugged in there, e.g. 1-4.2: for
/// chips without a serial number).
/// @return the choice, or nothing with the reason in `error`.
std::optional<BusChoice> parseBusChoice(std::string_view text, std::string& error);

/// The choice as --bus takes it: "auto", "ppdev", "ftdi", "ftdi:SERIAL", "ftdi:usb:1-4.2".
std::string busChoiceText(const BusChoice& choice);

} // namespace kt::hardware
