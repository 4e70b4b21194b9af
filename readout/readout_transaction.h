#pragma once

#include "ports/serial_line.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kt {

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
};

namespace readout {
constexpr int DrainLooks = 21;
constexpr int PollingCycles = 21;
constexpr int ExtraWaitCycle = 10;
constexpr std::int32_t StringLength = 75;
constexpr std::int32_t WaitAfterFirstPressMs = 200;
constexpr std::int32_t OpticalFirstWaitMs = 500;
constexpr std::int32_t OpticalCycleWaitMs = 300;
constexpr std::int32_t ExtraWaitMs = 1000;
} // namespace readout

/// Makes the meter send and catches its string: throws away what waits, triggers
/// once, then polls the oldest cluster in up to 21 cycles, pressing (or, in
/// optical mode, waiting) after each poll. A cluster is accepted when it has
/// exactly 75 characters and error code 0; every other cluster a cycle meets is
/// removed and discarded. Leaves the push-button line low.
/// @return the accepted string, or nothing when none turned up.
std::optional<std::string> CatchMeterString(SerialLine& line, bool pushViaParallel,
                                            ReadoutHost& host);

} // namespace kt
