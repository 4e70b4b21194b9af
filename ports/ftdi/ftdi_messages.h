#pragma once

#include "ports/port_error.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kt::ports::ftdi {

/// A USB vendor and product id and the chips that use it.
struct FtdiUsbId {
    std::uint16_t vendor;
    std::uint16_t product;
    const char* chips;
};

/// The FTDI chips with bit-bang pins, in the order an open looks for them.
inline constexpr std::array<FtdiUsbId, 5> kFtdiUsbIds{{
    {0x0403, 0x6001, "FT232R"},
    {0x0403, 0x6010, "FT2232H"},
    {0x0403, 0x6014, "FT232H"},
    {0x0403, 0x6011, "FT4232H"},
    {0x0403, 0x6015, "FT230X"},
}};

/// What makes an FTDI adapter's USB device node usable by a user: the
/// package's udev rule, group plugdev and a new login.
inline constexpr const char* kFtdiPermissionRemedy =
    "install packaging/udev/60-kt7301-ftdi.rules as /etc/udev/rules.d/60-kt7301-ftdi.rules, "
    "add the user to group plugdev (sudo usermod -aG plugdev USER), log in again and "
    "plug the adapter in again";

/// A failure as the operator reads it: its kind and one line saying what
/// happened, on which USB ids, and what to do.
struct FtdiFailure {
    PortError kind = PortError::None;
    std::string message;
};

/// "FTDI 0403:6001 (FT232R)", with the serial number when one was asked for.
std::string describeFtdiDevice(const FtdiUsbId& id, std::string_view serial);

/// What a failed open() of one USB id means. Empty when the code only says
/// that no such device is attached, so that the next id is tried.
std::optional<FtdiFailure> ftdiOpenFailure(int code, std::string_view libraryText,
                                           const FtdiUsbId& id, std::string_view serial);

/// No chip of any known id (with that serial number, if given) is attached.
FtdiFailure ftdiNoDevice(std::string_view serial);

/// The chip `name` listed at USB `location` a moment ago is not there to open
/// (unplugged, or plugged in elsewhere).
FtdiFailure ftdiListedChipGone(std::string_view name, std::string_view location);

/// Setting the baud rate, the transfer size or bit-bang mode failed after the open.
FtdiFailure ftdiSetupFailure(std::string_view step, int code, std::string_view libraryText,
                             const FtdiUsbId& id, std::string_view serial);

/// A transfer failed while writing levels.
FtdiFailure ftdiWriteFailure(int code, std::string_view libraryText, const FtdiUsbId& id,
                             std::string_view serial);

/// Reading the pins back failed.
FtdiFailure ftdiReadFailure(int code, std::string_view libraryText, const FtdiUsbId& id,
                            std::string_view serial);

} // namespace kt::ports::ftdi
