#pragma once

#include "setup/port_inventory.h"
#include "setup/system_roots.h"
#include "setup/udev_rules.h"

#include <string>
#include <vector>

namespace kt::setup {

/// The doctor's brltty line, for the bus side and the serial side alike.
/// brltty takes the USB serial chips that braille displays use, through its
/// udev rules (which claim chips by id) or as a service that looks for them
/// when it starts. `chips` are the device's USB chips (none: none known);
/// `deviceFound` false means the device is missing, which brltty may be why.
/// FAIL when its rules claim one of the chips (any USB chip, for a missing
/// device with none known), or when its service runs and the device is
/// missing; a warning when the service runs or starts at boot.
SetupCheck brlttyCheck(const std::string& what, const SystemRoots& roots,
                       const std::vector<UsbChipId>& chips, bool deviceFound);

} // namespace kt::setup
