#pragma once

#include "ports/group_database.h"
#include "ports/usb_chip_identity.h"
#include "setup/port_inventory.h"
#include "setup/serial_port_inventory.h"
#include "setup/system_roots.h"

#include <optional>
#include <string>
#include <vector>

namespace kt::setup {

/// Every terminal device the device manager (udev) knows, with its facts.
std::vector<SerialDeviceFacts> serialDevicesFromUdev();

/// The facts of the terminal device at `path` (a node or a link to one), if
/// udev knows it.
std::optional<SerialDeviceFacts> serialDeviceFromUdev(const std::string& path);

/// The meter's serial port `path` and the USB chip behind it, found in
/// udev's list (by node, link or the node a link leads to), for the bus
/// choice to leave alone; `shownAs` names it in messages ("--serial X").
ports::MeterPortChip meterPortChip(const std::string& path, std::string shownAs);

/// The serial ports present, as `kt7301 ports` lists them: from udev, each
/// with whether this user can open it now.
std::vector<PortEntry>
ListSerialPorts(const SystemRoots& roots = {},
                const ports::LoginIdentity& who = ports::LoginIdentity::current());

} // namespace kt::setup
