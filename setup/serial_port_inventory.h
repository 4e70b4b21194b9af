#pragma once

#include "ports/usb_chip_identity.h"
#include "setup/port_inventory.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kt::setup {

/// What the device manager knows about one terminal device: the facts the
/// serial port list is made from, gathered by the udev glue (or a test).
struct SerialDeviceFacts {
    std::string sysname; ///< "ttyUSB0"
    std::string devnode; ///< "/dev/ttyUSB0"
    std::string
        driver; ///< the nearest driver up the device tree: "ftdi_sio", "cdc_acm", "serial8250"
    /// False for the kernel's virtual terminals (tty0.., console, ptmx), which
    /// sit on no hardware.
    bool onHardware = false;
    /// The UART type the serial core reports ("type" attribute); 0 is a port
    /// the driver reserved with no UART found behind it.
    std::optional<int> uartType;
    std::string ioPort;               ///< the UART's I/O address as the kernel writes it ("0x3F8")
    std::vector<std::string> links;   ///< udev's links to the node (/dev/serial/by-id/...)
    std::string usbVendorId;          ///< "0403"
    std::string usbProductId;         ///< "6001"
    std::string usbVendor;            ///< "FTDI"
    std::string usbModel;             ///< "FT232R USB UART"
    std::string usbSerial;            ///< the adapter's USB serial number
    std::string usbLocation;          ///< where its USB chip is plugged in: "1-4.2"
    bool modemManagerIgnores = false; ///< udev property ID_MM_DEVICE_IGNORE is set
};

/// Whether this user can open a device now, and if not, why and the fix.
struct DeviceAccess {
    bool usable = false;
    std::string whyNot;
};

using AccessProbe = std::function<DeviceAccess(const std::string& device)>;

/// True for the terminals worth listing: a ttyS port only where a UART is
/// behind it, any other terminal only when it sits on hardware.
bool isRealSerialPort(const SerialDeviceFacts& facts);

/// The names to give the programs, one for each of `devices`, in order:
/// udev's /dev/serial/by-id link (it survives a replug) where no other of
/// `devices` claims the same one; where two do (identical cables without a
/// serial number, of which the link reaches only one), each its
/// /dev/serial/by-path link (one per USB socket); else the device node.
std::vector<std::string> stableSerialNames(const std::vector<SerialDeviceFacts>& devices);

/// The USB chip the port sits on, to compare with the FTDI list; nothing for
/// a port on no USB chip.
std::optional<ports::UsbChipIdentity> usbChipOf(const SerialDeviceFacts& facts);

/// The device `path` names among `devices`: its node, one of its links, or
/// the node the path leads to.
std::optional<SerialDeviceFacts> findSerialDevice(const std::vector<SerialDeviceFacts>& devices,
                                                  const std::string& path);

/// One short readable line: what the port is and where.
std::string describeSerialPort(const SerialDeviceFacts& facts);

/// The listed ports, sorted by name, each with what `access` says of its node.
std::vector<PortEntry> serialPortEntries(const std::vector<SerialDeviceFacts>& devices,
                                         const AccessProbe& access);

} // namespace kt::setup
