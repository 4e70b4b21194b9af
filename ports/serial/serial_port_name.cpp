#include "ports/serial/serial_port_name.h"

#include "text/decimal.h"

#include "ports/serial/serial_settings.h"

#include <cctype>
#include <optional>

namespace kt::ports::serial {

namespace {

bool equalsIgnoringCase(char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
}

// N of "comN", or empty when the name is not of that form. Nine digits keep
// N - 1 inside an int; a longer number is not a port anyone has.
std::optional<unsigned long> comNumber(const std::string& name) {
    constexpr std::size_t prefixLength = 3;
    constexpr std::size_t maxDigits = 9;
    if (name.size() <= prefixLength || name.size() > prefixLength + maxDigits)
        return std::nullopt;
    if (!equalsIgnoringCase(name[0], 'c') || !equalsIgnoringCase(name[1], 'o') ||
        !equalsIgnoringCase(name[2], 'm'))
        return std::nullopt;
    if (name[prefixLength] == '0')
        return std::nullopt;
    if (const auto number = text::ParseDecimal(std::string_view(name).substr(prefixLength)))
        return static_cast<unsigned long>(*number);
    return std::nullopt;
}

bool isPath(const std::string& name) {
    return !name.empty() && name.front() == '/';
}

} // namespace

std::string commPortName(const std::string& name) {
    return name.substr(0, isPath(name) ? serial_settings::PathNameMaxLength
                                       : serial_settings::CommPortMaxLength);
}

std::string deviceNamePart(const std::string& commPort) {
    return commPort.substr(0, isPath(commPort) ? serial_settings::PathNameMaxLength
                                               : serial_settings::DeviceNameMaxLength);
}

std::string serialDevicePath(const std::string& fullName) {
    const std::string name = deviceNamePart(fullName);
    if (name.empty())
        return {};
    if (name.front() == '/')
        return name;
    if (const auto number = comNumber(name))
        return "/dev/ttyS" + std::to_string(*number - 1U);
    return "/dev/" + name;
}

} // namespace kt::ports::serial
