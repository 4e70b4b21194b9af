#pragma once

#include "hardware/bus_choice.h"
#include "ports/ftdi/ftdi_device.h"
#include "ports/group_database.h"
#include "ports/usb_chip_identity.h"
#include "setup/bus_inventory.h"
#include "setup/port_inventory.h"
#include "setup/system_roots.h"

#include <cstdint>
#include <vector>

namespace kt::setup {

/// The name of the package's udev rule for FTDI adapters.
inline constexpr const char* kFtdiUdevRule = "60-kt7301-ftdi.rules";

/// The checks of the board's bus that `bus` and `address` describe, in the
/// order a user fixes them: the device, its kernel modules, its group and this
/// login's membership, what else may hold it. For the parallel port: parport_pc,
/// the port at the address, ppdev, /dev/parportN, group, access, another driver.
/// For FTDI: the adapter, the udev rule and its group, access to the USB node,
/// ftdi_sio, brltty. Where the device opens, the group and rule lines are
/// information: they are one way to access, not the only one. --bus auto first says which bus it
/// takes, then checks that one (both when it finds none). When the meter's
/// port is one of the FTDI chips, a check says whether the bus leaves it
/// alone (it FAILs when the bus would be that chip). `ftdi` must not be open.
std::vector<SetupCheck> CheckBusSetup(const hardware::BusChoice& bus, std::uint16_t address,
                                      const SystemRoots& roots, const ports::LoginIdentity& login,
                                      ports::ftdi::FtdiDevice& ftdi,
                                      const ports::MeterPortChip& meter = {});

} // namespace kt::setup
