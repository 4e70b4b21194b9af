#pragma once

#include "ports/ftdi/ftdi_device.h"
#include "ports/group_database.h"
#include "setup/port_inventory.h"
#include "setup/system_roots.h"

#include <filesystem>
#include <string>
#include <vector>

namespace kt::setup {

/// True when kernel module `name` is loaded (or built in with a /sys/module entry).
bool kernelModuleLoaded(const SystemRoots& roots, const std::string& name);

/// The parallel ports the kernel lists: name is the I/O address as --port
/// takes it (decimal), device /dev/parportN; usable when ppdev is loaded, the
/// node exists, this login may open it and no other driver holds the port.
std::vector<PortEntry> ListParallelPorts(const SystemRoots& roots,
                                         const ports::LoginIdentity& login);

/// The FTDI adapters plugged in, through libftdi's device list (`ftdi` must
/// not be open): chip type, USB serial number and bus location; name
/// "ftdi:SERIAL" as --bus takes it. None plugged in: an empty list. When the
/// USB devices cannot be listed at all, `error` says why (else it is cleared).
std::vector<PortEntry> ListFtdiAdapters(ports::ftdi::FtdiDevice& ftdi, std::string& error);

} // namespace kt::setup
