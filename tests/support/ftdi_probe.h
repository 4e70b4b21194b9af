#pragma once

#include "ports/ftdi/ftdi_messages.h"
#include "ports/ftdi/libftdi_device.h"

namespace kt::test {

/// True when real libftdi finds any FTDI chip of the kinds the backend knows:
/// the no-device tests then skip instead of failing on a machine that has one.
inline bool anyFtdiAttached() {
    ports::ftdi::LibftdiDevice probe;
    for (const auto& id : ports::ftdi::kFtdiUsbIds)
        if (probe.open(id.vendor, id.product, "") == 0)
            return true;
    return false;
}

} // namespace kt::test
