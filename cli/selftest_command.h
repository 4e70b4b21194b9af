#pragma once

#include "hardware/auto_port_access.h"
#include "setup/bus_selftest.h"

#include <iosfwd>
#include <string>

namespace kt::cli {

/// What `kt7301 selftest` was asked.
struct SelftestRequest {
    std::string bus = "auto";
    std::string port = "888";
    bool json = false;
};

/// Opens the bus the request names, runs the self-test and prints the report
/// (readable lines or one JSON object) on `out`, diagnostics on `err`.
/// @return 0 when every pin follows and the rate is within bounds, 1 when
/// not, 2 for a bad option, 3 when the bus cannot be opened.
int runSelftest(const SelftestRequest& request, const hardware::BusEnvironment& environment,
                const setup::SelftestClock& clock, std::ostream& out, std::ostream& err);

} // namespace kt::cli
