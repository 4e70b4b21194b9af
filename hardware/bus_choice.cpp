#include "hardware/bus_choice.h"

namespace kt {

std::optional<BusChoice> parseBusChoice(std::string_view text, std::string& error) {
    constexpr std::string_view ftdiPrefix = "ftdi:";
    if (text == "auto")
        return BusChoice{BusChoice::Kind::Auto, {}};
    if (text == "ppdev")
        return BusChoice{BusChoice::Kind::Ppdev, {}};
    if (text == "ftdi")
        return BusChoice{BusChoice::Kind::Ftdi, {}};
    if (text.substr(0, ftdiPrefix.size()) == ftdiPrefix) {
        const auto serial = text.substr(ftdiPrefix.size());
        if (!serial.empty())
            return BusChoice{BusChoice::Kind::Ftdi, std::string(serial)};
        error = "\"ftdi:\" needs the adapter's USB serial number after the colon";
        return std::nullopt;
    }
    error = "unknown bus \"" + std::string(text) + "\" (use " + kBusForms + ")";
    return std::nullopt;
}

} // namespace kt
