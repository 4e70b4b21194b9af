#pragma once

#include "ports/group_database.h"
#include "setup/port_inventory.h"
#include "setup/serial_port_inventory.h"
#include "setup/system_roots.h"

#include <termios.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kt::setup {

/// What the serial checks look at. The real one reads the running system;
/// tests give stand-in roots, an identity and the device manager's answers.
struct SerialSetupEnvironment {
    SystemRoots roots;
    ports::LoginIdentity who;
    /// What the device manager knows of the device at a (mapped) path.
    std::function<std::optional<SerialDeviceFacts>(const std::string& path)> udevFacts;
    /// Every terminal device the device manager knows (none: not asked).
    std::function<std::vector<SerialDeviceFacts>()> udevDevices;

    static SerialSetupEnvironment real();
};

/// The checks of `kt7301 doctor` for the serial port `serialName` (as --serial
/// takes it), in order: present (and a real UART behind a ttyS port; a
/// warning for a by-id name that two ports claim), access
/// (group, membership, membership in this login), not held by another
/// process, ModemManager, brltty, and the line settings (2400 baud, 7 data
/// bits, odd parity) accepted by the driver. Checks that need the device are
/// left out when it is missing.
std::vector<SetupCheck> CheckSerialSetup(const std::string& serialName,
                                         const SerialSetupEnvironment& env);

/// What of 2400 baud, 7 data bits and odd parity the settings a driver kept
/// (read back after setting them) lack, e.g. "7 data bits, odd parity"; empty
/// when they have all three. A pty keeps 8 bits without parity.
std::string lineSettingsRefused(const termios& kept);

/// True when every check passed.
bool allPassed(const std::vector<SetupCheck>& checks);

/// "ok", "info", "warn" (checks that passed, with their note) or "FAIL".
std::string checkMark(const SetupCheck& check);

/// One line of the doctor's report: "ok    WHAT: DETAIL", "info  ...", "warn  ..."
/// or "FAIL  WHAT: DETAIL".
std::string checkLine(const SetupCheck& check);

} // namespace kt::setup
