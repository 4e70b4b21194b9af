#pragma once

#include "setup/login_access.h"
#include "setup/port_inventory.h"
#include "ports/ftdi/ftdi_device.h"

#include <filesystem>
#include <string>
#include <vector>

namespace kt {

/// Where the bus inventory and its checks look: the real system by default,
/// stand-in trees in tests.
struct BusSystemRoots {
    std::filesystem::path procParport = "/proc/sys/dev/parport";
    std::filesystem::path dev = "/dev";
    std::filesystem::path sys = "/sys"; ///< module/<name>, class/ppdev
    std::filesystem::path groupFile = "/etc/group";
    /// Where udev reads rules: the administrator's, then the packages'.
    std::vector<std::filesystem::path> udevRuleDirs{"/etc/udev/rules.d", "/usr/lib/udev/rules.d",
                                                    "/lib/udev/rules.d",
                                                    "/usr/local/lib/udev/rules.d"};
    /// Where installed programs (brltty) are looked for.
    std::vector<std::filesystem::path> programDirs{"/usr/sbin", "/usr/bin", "/sbin", "/bin"};
};

/// True when kernel module `name` is loaded (or built in with a /sys/module entry).
bool kernelModuleLoaded(const BusSystemRoots& roots, const std::string& name);

/// The parallel ports the kernel lists: name is the I/O address as --port
/// takes it (decimal), device /dev/parportN; usable when ppdev is loaded, the
/// node exists, this login may open it and no other driver holds the port.
std::vector<PortEntry> ListParallelPorts(const BusSystemRoots& roots, const LoginIdentity& login);

/// The FTDI adapters plugged in, through libftdi's device list (`ftdi` must
/// not be open): chip type, USB serial number and bus location; name
/// "ftdi:SERIAL" as --bus takes it. None plugged in: an empty list. When the
/// USB devices cannot be listed at all, `error` says why (else it is cleared).
std::vector<PortEntry> ListFtdiAdapters(FtdiDevice& ftdi, std::string& error);

} // namespace kt
