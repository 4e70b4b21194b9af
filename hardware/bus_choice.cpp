#include "hardware/bus_choice.h"

#include <regex>

namespace kt::hardware {

namespace {

// A place as sysfs names a USB device: the bus, then the port chain from the root hub.
bool isUsbLocation(std::string_view text) {
    static const std::regex location(R"([0-9]{1,3}-[0-9]{1,3}(\.[0-9]{1,3}){0,6})");
    return std::regex_match(text.begin(), text.end(), location);
}

} // namespace

std::optional<BusChoice> parseBusChoice(std::string_view text, std::string& error) {
    constexpr std::string_view ftdiPrefix = "ftdi:";
    constexpr std::string_view locationPrefix = "usb:";
    if (text == "auto")
        return BusChoice{BusChoice::Kind::Auto, {}, {}};
    if (text == "ppdev")
        return BusChoice{BusChoice::Kind::Ppdev, {}, {}};
    if (text == "ftdi")
        return BusChoice{BusChoice::Kind::Ftdi, {}, {}};
    if (text.substr(0, ftdiPrefix.size()) == ftdiPrefix) {
        const auto rest = text.substr(ftdiPrefix.size());
        if (rest.substr(0, locationPrefix.size()) == locationPrefix) {
            const auto location = rest.substr(locationPrefix.size());
            if (isUsbLocation(location))
                return BusChoice{BusChoice::Kind::Ftdi, {}, std::string(location)};
            error = "\"ftdi:usb:\" needs the adapter's USB location after it, as `kt7301 ports` "
                    "shows it (e.g. ftdi:usb:1-4.2)";
            return std::nullopt;
        }
        if (!rest.empty())
            return BusChoice{BusChoice::Kind::Ftdi, std::string(rest), {}};
        error = "\"ftdi:\" needs the adapter's USB serial number after the colon";
        return std::nullopt;
    }
    error = "unknown bus \"" + std::string(text) + "\" (use " + kBusForms + ")";
    return std::nullopt;
}

std::string busChoiceText(const BusChoice& choice) {
    switch (choice.kind) {
    case BusChoice::Kind::Auto:
        return "auto";
    case BusChoice::Kind::Ppdev:
        return "ppdev";
    case BusChoice::Kind::Ftdi:
        break;
    }
    if (!choice.ftdiLocation.empty())
        return "ftdi:usb:" + choice.ftdiLocation;
    return choice.ftdiSerial.empty() ? "ftdi" : "ftdi:" + choice.ftdiSerial;
}

} // namespace kt::hardware
