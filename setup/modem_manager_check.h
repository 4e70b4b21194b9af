#pragma once

#include "setup/port_inventory.h"
#include "setup/serial_port_inventory.h"
#include "setup/system_roots.h"

#include <optional>
#include <string>

namespace kt::setup {

/// The package's udev rule that tells ModemManager to leave the common USB
/// serial chips alone (packaging/udev/).
inline constexpr const char* kModemManagerUdevRule = "61-kt7301-modemmanager.rules";

/// The doctor's ModemManager line for the serial port `device`. Fine when
/// ModemManager is not installed or udev marks the port ID_MM_DEVICE_IGNORE.
/// Otherwise judged by the filter policy on its command line (none given:
/// strict, its default): strict and stricter do not probe plain USB serial
/// adapters (information; a warning for an ACM port, which strict may probe);
/// another policy FAILs. A policy that cannot be read is a warning. The fix
/// is a rule that matches the adapter by its udev ids.
SetupCheck modemManagerCheck(const std::string& device,
                             const std::optional<SerialDeviceFacts>& facts,
                             const SystemRoots& roots);

} // namespace kt::setup
