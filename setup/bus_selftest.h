#pragma once

#include "hardware/auto_port_access.h"
#include "hardware/bus_choice.h"
#include "ports/port_access.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kt::setup {

/// The self-test of a bus with no board attached: D0..D3 each driven high and
/// low and read back, then one long run of writes timed against the 2 us a
/// write is meant to take.
namespace selftest {
/// The time one write is meant to hold its level (an ISA-timed parallel port's).
inline constexpr std::chrono::nanoseconds IntendedWriteTime{2000};
/// How far the measured time per write may be off, either way.
inline constexpr double RateTolerance = 0.25;
/// Writes in the timed run: about half a second at the intended rate, long
/// enough that one USB transfer's set-up time does not count.
inline constexpr std::uint32_t TimedWrites = 250'000;
/// The pins the board uses.
inline constexpr int Pins = 4;
} // namespace selftest

/// What the self-test drives: the opened backend at its address and the way
/// it reads its levels back (an FTDI chip reads its pins, a parallel port its
/// data register).
struct SelftestSubject {
    std::unique_ptr<ports::PortAccess> port;
    std::uint16_t address = 888;
    std::function<std::optional<std::uint8_t>()> readBack;
    /// The bus as the options name it: "ftdi:SERIAL", "ppdev at 0x378".
    std::string name;
    /// Only an FTDI chip sets its own write rate (from the baud rate and the
    /// ×16 / ×5 factors); a parallel port's is whatever its bus gives, so it is
    /// measured and reported but not judged.
    bool judgeRate = false;
};

/// Builds and opens the backend `bus` names (auto: as the programs would
/// choose it, through `environment`). Nothing, with the reason in `error`,
/// when no bus is found or it does not open.
std::optional<SelftestSubject> openSelftestSubject(const hardware::BusChoice& bus,
                                                   std::uint16_t address,
                                                   const hardware::BusEnvironment& environment,
                                                   std::string& error);

/// What a pin's reads say about it. Each pin is judged by its own bit in
/// every read of the check, so one bad pin never makes its neighbours fail.
enum class PinFault {
    None,        ///< high exactly when it is driven high
    StuckHigh,   ///< high in every read (shorted to the supply)
    StuckLow,    ///< low in every read, also when driven high (shorted to ground)
    Bridged,     ///< high when another pin is driven high: shorted to that pin
    HighWhenLow, ///< high with every pin driven low, but not in every read
    NotChecked,  ///< the bus failed before every read was made
};

/// "stuck high", "stuck low", "bridged", "high with every pin low", "not
/// checked"; empty for None.
std::string pinFaultName(PinFault fault);

/// One pin driven high, then low.
struct PinCheck {
    int pin = 0;                      ///< 0..3: D0..D3
    std::optional<std::uint8_t> high; ///< levels read back with only this pin high
    std::optional<std::uint8_t> low;  ///< ...and with every pin low
    PinFault fault = PinFault::NotChecked;
    /// With Bridged: the pins whose level this one follows.
    std::vector<int> bridgedWith;

    bool follows() const { return fault == PinFault::None; }
    /// "stuck low", "bridged with D0", "bridged with D0 and D2"; empty when it follows.
    std::string faultText() const;
};

/// The timed run of writes: measured, not started (the bus had failed), or
/// cut by a write that did not go through.
enum class TimedRun { Measured, NotStarted, Cut };

struct SelftestReport {
    std::string bus;
    std::vector<PinCheck> pins;
    /// Writes in the timed run, as planned; they were all timed only when Measured.
    std::uint32_t writes = 0;
    std::chrono::nanoseconds elapsed{0};
    TimedRun timedRun = TimedRun::NotStarted;
    bool rateJudged = false;
    /// The first failure of the bus (a write, a read-back): where, and the backend's reason.
    std::string error;

    bool pinsFollow() const;
    bool rateMeasured() const { return timedRun == TimedRun::Measured; }
    /// Measured time per write, in nanoseconds; only meaningful when measured.
    double nsPerWrite() const;
    /// (measured - intended) / intended.
    double deviation() const;
    /// Measured, and within the tolerance where it is judged.
    bool rateOk() const;
    bool ok() const { return error.empty() && pinsFollow() && rateOk(); }
};

/// Monotonic time, injectable so that tests run on a fake chip's virtual clock.
using SelftestClock = std::function<std::chrono::nanoseconds()>;
/// The steady clock.
SelftestClock steadySelftestClock();

/// Runs the self-test on an opened subject and leaves every line low. It stops
/// at the first write or read that fails: the pins are then not judged, and the
/// timed run is not started, or gives no rate when a write inside it fails.
SelftestReport RunBusSelftest(SelftestSubject& subject, const SelftestClock& clock,
                              std::uint32_t timedWrites = selftest::TimedWrites);

} // namespace kt::setup
