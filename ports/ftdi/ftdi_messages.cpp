#include "ports/ftdi/ftdi_messages.h"

#include "ports/ftdi/ftdi_device.h"

#include <cstdio>

namespace kt::ports::ftdi {

namespace {

std::string hex4(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", unsigned{value});
    return text;
}

std::string libftdi(int code, std::string_view text) {
    return "(libftdi " + std::to_string(code) + ": " + std::string(text) + ")";
}

constexpr const char* PermissionRemedy = kFtdiPermissionRemedy;

} // namespace

std::string describeFtdiDevice(const FtdiUsbId& id, std::string_view serial) {
    std::string out = "FTDI " + hex4(id.vendor) + ":" + hex4(id.product) + " (" + id.chips + ")";
    if (!serial.empty())
        out += " with serial number \"" + std::string(serial) + "\"";
    return out;
}

std::optional<FtdiFailure> ftdiOpenFailure(int code, std::string_view libraryText,
                                           const FtdiUsbId& id, std::string_view serial) {
    const std::string device = describeFtdiDevice(id, serial);
    switch (code) {
    case 0:
        return std::nullopt;
    case -3:
        // Also used for a configuration that could not be set: only "not found" means absent.
        if (libraryText.find("not found") != std::string_view::npos)
            return std::nullopt;
        return FtdiFailure{PortError::Busy, "cannot set up " + device + " " +
                                                libftdi(code, libraryText) +
                                                ": another driver or program holds it; close "
                                                "that program and start again"};
    case -4:
        return FtdiFailure{PortError::PermissionDenied,
                           "cannot open " + device + " " + libftdi(code, libraryText) +
                               ": usually no permission on its USB device node; " +
                               PermissionRemedy};
    case -8:
        return FtdiFailure{PortError::PermissionDenied,
                           "no permission to take " + device +
                               " over from the kernel's serial driver " +
                               libftdi(code, libraryText) + "; " + PermissionRemedy};
    case -5:
        return FtdiFailure{PortError::Busy,
                           device + " is in use by another program " + libftdi(code, libraryText) +
                               ": close the other program (another copy of this tool, a "
                               "terminal on its /dev/ttyUSB port) and start again"};
    case FtdiDevice::kNoContext:
        return FtdiFailure{PortError::SystemError,
                           "USB access could not be started (libusb failed to initialise): "
                           "check that /dev/bus/usb exists"};
    default:
        return FtdiFailure{PortError::SystemError,
                           "cannot open " + device + " " + libftdi(code, libraryText) +
                               ": unplug the adapter, plug it in again and start again"};
    }
}

FtdiFailure ftdiNoDevice(std::string_view serial) {
    std::string ids;
    for (const auto& id : kFtdiUsbIds)
        ids +=
            (ids.empty() ? "" : ", ") + hex4(id.vendor) + ":" + hex4(id.product) + " " + id.chips;
    if (serial.empty())
        return {PortError::NoSuchPort, "no FTDI USB adapter found (looked for " + ids +
                                           "): plug it in and check that `lsusb` lists it"};
    return {PortError::NoSuchPort, "no FTDI USB adapter with serial number \"" +
                                       std::string(serial) + "\" found (looked for " + ids +
                                       "): check the number with `lsusb -v -d 0403:` (iSerial)"};
}

FtdiFailure ftdiListedChipGone(std::string_view name, std::string_view location) {
    return {PortError::NoSuchPort, "the FTDI adapter " + std::string(name) +
                                       " is no longer at USB " + std::string(location) +
                                       " (unplugged or moved): plug it in and start again; "
                                       "`kt7301 ports` lists the adapters"};
}

FtdiFailure ftdiSetupFailure(std::string_view step, int code, std::string_view libraryText,
                             const FtdiUsbId& id, std::string_view serial) {
    return {PortError::SystemError, "cannot set " + std::string(step) + " on " +
                                        describeFtdiDevice(id, serial) + " " +
                                        libftdi(code, libraryText) +
                                        ": unplug the adapter, plug it in again and start again"};
}

FtdiFailure ftdiWriteFailure(int code, std::string_view libraryText, const FtdiUsbId& id,
                             std::string_view serial) {
    const std::string device = describeFtdiDevice(id, serial);
    if (code == -666 || code == -1)
        return {PortError::DeviceGone,
                "writing to " + device + " failed " + libftdi(code, libraryText) +
                    ": the adapter was probably unplugged; the rest of this run's port "
                    "writes are dropped. Plug it in again and start again"};
    return {PortError::SystemError,
            "writing to " + device + " failed " + libftdi(code, libraryText) +
                "; the rest of this run's port writes are dropped. Unplug the adapter, plug it "
                "in again and start again"};
}

FtdiFailure ftdiReadFailure(int code, std::string_view libraryText, const FtdiUsbId& id,
                            std::string_view serial) {
    return {PortError::SystemError, "reading the pins of " + describeFtdiDevice(id, serial) +
                                        " failed " + libftdi(code, libraryText) +
                                        ": unplug the adapter, plug it in again and start again"};
}

} // namespace kt::ports::ftdi
