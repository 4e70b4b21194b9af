#pragma once

#include "ports/cluster.h"
#include "ports/serial/serial_settings.h"
#include "ports/tick_source.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kt::ports::serial {

/// Time allowance of a cluster: true when `elapsedMs` is greater than
/// n * charDelayUs / 1000 + extraMs, compared exactly (no rounding).
bool clusterAllowanceExceeded(std::uint32_t elapsedMs, std::size_t waiting,
                              std::uint32_t charDelayUs = serial_settings::RTOCharDelayTime,
                              std::uint32_t extraMs = serial_settings::RTOExtraDelayTime);

/// The receive side of the serial line between the device and the queue:
/// collects received characters (NULs dropped) and decides, pass by pass,
/// when what waits is handed over as one cluster.
///
/// A pass is: receive() what the device holds, due() with the pass's line
/// errors, and handOver() when due. The clock is injected so that the rule
/// runs on virtual time in tests. Not thread-safe: one thread owns it.
class ClusterFormer {
public:
    /// The start time is the clock's value at construction.
    explicit ClusterFormer(const TickSource& ticks);

    /// Adds received bytes to the characters waiting; NULs are dropped.
    void receive(std::string_view bytes);
    /// Throws away every character waiting (ClearInputQueue, close).
    void discardWaiting() { m_waiting.clear(); }
    std::size_t waiting() const { return m_waiting.size(); }

    /// The forming rule for one pass over what waits now. Nothing waiting
    /// restarts the allowance. Otherwise true when `readRequest` is set, at
    /// least ClusterSize characters wait, the allowance has run out, or
    /// `errors` holds a line-error flag.
    bool due(std::uint32_t errors, bool readRequest);

    /// Everything waiting as one cluster with error code `errors` (all bits
    /// kept); restarts the allowance. May be empty when the characters were
    /// discarded after due().
    Cluster handOver(std::uint32_t errors);

    /// Milliseconds from now until the allowance of what waits runs out
    /// (0 when it has); empty when nothing waits.
    std::optional<std::uint32_t> msUntilAllowanceRunsOut() const;

    /// How long the receive thread may sleep before the next pass: never
    /// more than PassInterval, and no later than the allowance runs out.
    /// At least 1 ms, so a caller that waits for it cannot spin.
    std::uint32_t nextPassWithinMs() const;

    std::uint32_t startTime() const { return m_start; }

private:
    const TickSource& m_ticks;
    std::string m_waiting;
    std::uint32_t m_start = 0;
};

} // namespace kt::ports::serial
