#include "ports/ftdi/ftdi_chip_list.h"

#include "ports/ftdi/ftdi_messages.h"

#include <algorithm>

namespace kt::ports::ftdi {

FtdiChipList listFtdiChips(FtdiDevice& device) {
    FtdiChipList list;
    for (const auto& id : kFtdiUsbIds) {
        const int found = device.listChips(id.vendor, id.product, list.chips);
        if (found < 0 && list.error == 0) {
            list.error = found;
            list.errorText = device.errorString();
        }
    }
    return list;
}

std::string ftdiChipType(const FtdiListedChip& chip) {
    // bcdDevice as libftdi reads it to pick the chip type.
    switch (chip.release) {
    case 0x0200:
        return "FT8U232AM";
    case 0x0400:
        return "FT232BM";
    case 0x0500:
        return "FT2232C";
    case 0x0600:
        return "FT232R";
    case 0x0700:
        return "FT2232H";
    case 0x0800:
        return "FT4232H";
    case 0x0900:
        return "FT232H";
    case 0x1000:
        return "FT230X";
    default:
        break;
    }
    for (const auto& id : kFtdiUsbIds)
        if (id.vendor == chip.vendor && id.product == chip.product)
            return id.chips;
    return "FTDI chip";
}

std::string ftdiBusName(const FtdiListedChip& chip, const std::vector<FtdiListedChip>& others) {
    const bool serialNames =
        chip.stringsResult == 0 && !chip.serial.empty() &&
        std::none_of(others.begin(), others.end(), [&](const FtdiListedChip& other) {
            return other.serial == chip.serial && other.location != chip.location;
        });
    if (serialNames)
        return "ftdi:" + chip.serial;
    return chip.location.empty() ? "ftdi" : "ftdi:usb:" + chip.location;
}

UsbChipIdentity ftdiChipIdentity(const FtdiListedChip& chip) {
    UsbChipIdentity identity;
    identity.vendor = chip.vendor;
    identity.product = chip.product;
    if (chip.stringsResult == 0)
        identity.serial = chip.serial;
    identity.location = chip.location;
    return identity;
}

std::string ftdiChipSummary(const FtdiListedChip& chip) {
    std::string out = ftdiChipType(chip) + " at USB " + chip.location;
    if (!chip.description.empty())
        out += " (" + chip.description + ")";
    return out;
}

} // namespace kt::ports::ftdi
