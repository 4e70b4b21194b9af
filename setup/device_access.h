#pragma once

#include "ports/group_database.h"
#include "setup/serial_port_inventory.h"
#include "setup/system_roots.h"

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace kt::setup {

/// A process that has a device open.
struct DeviceHolder {
    pid_t pid = 0;
    std::string command; ///< its name as /proc/PID/comm has it
};

/// What the open files under `roots.proc` (PID/fd/N) say of a device.
struct DeviceHolders {
    /// The processes other than this one that have it open, by pid.
    std::vector<DeviceHolder> processes;
    /// Processes whose open files this login may not read (another user's):
    /// any of them may hold it unseen.
    std::size_t unseen = 0;
};

DeviceHolders processesHolding(const std::string& device, const SystemRoots& roots);

/// "1234 (minicom), 5678 (screen)".
std::string describeHolders(const std::vector<DeviceHolder>& holders);

/// Whether `device` can be opened by this user now: present, permitted (the
/// one access check, ports/node_access.h) and not held by another process.
DeviceAccess probeDeviceAccess(const std::string& device, const SystemRoots& roots,
                               const ports::LoginIdentity& who);

} // namespace kt::setup
