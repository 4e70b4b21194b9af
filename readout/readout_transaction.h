#pragma once

#include "ports/port_access.h"
#include "ports/serial_line.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

namespace kt::readout {

/// What a readout needs from the main window besides the serial line.
class ReadoutHost {
public:
    virtual ~ReadoutHost() = default;
    /// The responsive delay: waits at least `ms` while events are handled.
    virtual void Delay(std::int32_t ms) = 0;
    /// Push-button line high for 300 ms, then low.
    virtual void PressButton() = 0;
    /// Writes level 0: every data line low, push-button released.
    virtual void releaseButtonLine() = 0;
    /// A polling cycle (0..20) begins; for showing progress only.
    virtual void pollingCycleBegins(int /*cycle*/) {}
};

constexpr int DrainLooks = 21;
constexpr int PollingCycles = 21;
constexpr int ExtraWaitCycle = 10;
constexpr std::int32_t StringLength = 75;
constexpr std::int32_t WaitAfterFirstPressMs = 200;
constexpr std::int32_t OpticalFirstWaitMs = 500;
constexpr std::int32_t OpticalCycleWaitMs = 300;
constexpr std::int32_t ExtraWaitMs = 1000;
constexpr std::int32_t PressMs = 300;
constexpr std::uint16_t ButtonPressedLevel = 1;
constexpr std::uint16_t ButtonReleasedLevel = 0;
/// The waits of a Read that goes through every cycle, pressing or optical.
constexpr std::int32_t LongestReadWaitsMs =
    std::max(PressMs + WaitAfterFirstPressMs + PollingCycles * PressMs + ExtraWaitMs,
             OpticalFirstWaitMs + PollingCycles * OpticalCycleWaitMs + ExtraWaitMs);

/// A press of the meter's push-button through the port: level 1, a 300 ms
/// wait through the host's Delay, level 0.
void PressButtonOnPort(ports::PortAccess& port, std::uint16_t address, ReadoutHost& host);

/// Makes the meter send and catches its string: throws away what waits, triggers
/// once, then polls the oldest cluster in up to 21 cycles, pressing (or, in
/// optical mode, waiting) after each poll. A cluster is accepted when it has
/// exactly 75 characters and error code 0; every other cluster a cycle meets is
/// removed and discarded. Leaves the push-button line low.
/// @return the accepted string, or nothing when none turned up.
std::optional<std::string> CatchMeterString(ports::SerialLine& line, bool pushViaParallel,
                                            ReadoutHost& host);

} // namespace kt::readout
