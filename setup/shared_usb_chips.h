#pragma once

#include "setup/port_inventory.h"

#include <vector>

namespace kt::setup {

/// Ties together the entries that are one USB chip: an FTDI adapter and the
/// serial port its kernel driver made of it. Each gets the other's name in
/// its details ("same_chip_as", or "may_be_same_chip_as" when the serial
/// number cannot be read) and a line in `sameChip`: such a chip is either
/// the board's bus or the meter's cable, never both.
void markSharedUsbChips(std::vector<PortEntry>& entries);

} // namespace kt::setup
