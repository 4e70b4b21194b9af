#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kt::ports {

/// One USB chip as both of its faces name it: the FTDI list (the board's bus)
/// and the serial-port list (the meter's cable). Several layers compare the
/// two, so the record lives here.
struct UsbChipIdentity {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    /// Its USB serial number; "" when the chip has none; nothing when it could
    /// not be read (no permission on the USB device node).
    std::optional<std::string> serial;
    /// Where it is plugged in, as sysfs names it: "1-4.2" (bus 1, port 4, port
    /// 2 of a hub); empty when unknown.
    std::string location;
};

enum class SameChip { Yes, No, CannotTell };

/// Same chip when the USB ids, the place and the serial number all agree;
/// different when the ids or the places differ, or both serial numbers are
/// known and differ. A missing place or an unreadable serial number is never
/// made up for by another fact (a name alone matches nothing): CannotTell.
SameChip sameChip(const UsbChipIdentity& a, const UsbChipIdentity& b);

/// Why sameChip() cannot tell, in a few words ("its serial number cannot be
/// read"); empty when it can.
std::string whyCannotTell(const UsbChipIdentity& a, const UsbChipIdentity& b);

/// "0403:6001".
std::string usbIdText(std::uint16_t vendor, std::uint16_t product);

/// The serial port the meter is read on, as the operator named it, and the USB
/// chip behind it when it is a USB serial cable.
struct MeterPortChip {
    /// How the operator gave it, for messages: "--serial /dev/ttyUSB0".
    std::string shownAs;
    /// Nothing: not a USB chip, or not known to the device manager.
    std::optional<UsbChipIdentity> chip;
};

} // namespace kt::ports
