#pragma once

#include "ports/ftdi/ftdi_device.h"
#include "ports/usb_chip_identity.h"

#include <string>
#include <vector>

namespace kt::ports::ftdi {

/// The FTDI chips with bit-bang pins that are plugged in now.
struct FtdiChipList {
    std::vector<FtdiListedChip> chips;
    /// 0, or libftdi's negative code when the USB bus could not be listed, with its text.
    int error = 0;
    std::string errorText;
};

/// Lists the chips of every id in kFtdiUsbIds through `device`, which must not
/// be open. No chip is no error: an empty list.
FtdiChipList listFtdiChips(FtdiDevice& device);

/// The chip's type ("FT232R", "FT2232H"...) from its product id and bcdDevice,
/// as libftdi tells them apart; the id's chip family when the release is unknown.
std::string ftdiChipType(const FtdiListedChip& chip);

/// The chip as --bus takes it: "ftdi:SERIAL"; by its place, "ftdi:usb:1-4.2",
/// when it has no serial number, it cannot be read, or another chip of
/// `others` has the same one; "ftdi" when neither is known.
std::string ftdiBusName(const FtdiListedChip& chip, const std::vector<FtdiListedChip>& others = {});

/// The chip's identity, to compare with the serial ports' chips: its serial
/// number is unknown when its strings could not be read.
UsbChipIdentity ftdiChipIdentity(const FtdiListedChip& chip);

/// "FT232R at USB 1-4.2 (FT232R USB UART)": one readable line.
std::string ftdiChipSummary(const FtdiListedChip& chip);

} // namespace kt::ports::ftdi
