#pragma once

#include "ports/tick_source.h"

#include <cstdint>

namespace kt::ports {

/// The user-interface thread's message handling, as the responsive delay needs it.
class EventPump {
public:
    virtual ~EventPump() = default;
    /// Dispatches every event already waiting, then returns.
    virtual void processPending() = 0;
    /// Sleeps until an event arrives or `maxMs` have passed, dispatching what came.
    virtual void waitForEvents(std::uint32_t maxMs) = 0;
    /// True once the program was asked to stop (a signal): waits end early.
    virtual bool stopRequested() const { return false; }
};

/// Waits until `ticks` has advanced by at least `ms` while events keep being
/// dispatched; events are dispatched at least once, even for `ms` <= 0.
/// Returns at the first check at which the wait has been long enough, or at
/// once when the pump says the program was asked to stop.
void responsiveDelay(std::int32_t ms, const TickSource& ticks, EventPump& pump);

} // namespace kt::ports
