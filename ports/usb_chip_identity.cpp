#include "ports/usb_chip_identity.h"

#include <cstdio>

namespace kt::ports {

SameChip sameChip(const UsbChipIdentity& a, const UsbChipIdentity& b) {
    if (a.vendor != b.vendor || a.product != b.product)
        return SameChip::No;
    if (a.location.empty() || b.location.empty())
        return SameChip::CannotTell;
    if (a.location != b.location)
        return SameChip::No;
    if (!a.serial || !b.serial)
        return SameChip::CannotTell;
    return *a.serial == *b.serial ? SameChip::Yes : SameChip::No;
}

std::string whyCannotTell(const UsbChipIdentity& a, const UsbChipIdentity& b) {
    if (sameChip(a, b) != SameChip::CannotTell)
        return {};
    if (a.location.empty() || b.location.empty())
        return "where it is plugged in is not known";
    return "its serial number cannot be read";
}

std::string usbIdText(std::uint16_t vendor, std::uint16_t product) {
    char text[16];
    std::snprintf(text, sizeof text, "%04x:%04x", unsigned{vendor}, unsigned{product});
    return text;
}

} // namespace kt::ports
