#include "ports/responsive_delay.h"

namespace kt::ports {

void responsiveDelay(std::int32_t ms, const TickSource& ticks, EventPump& pump) {
    const std::uint32_t start = ticks.now();
    pump.processPending();
    // The unsigned elapsed time is compared by value with the signed wait, so
    // a wait of 0 or less is reached at the first check.
    for (std::int64_t elapsed = ticksSince(start, ticks.now());
         elapsed < ms && !pump.stopRequested(); elapsed = ticksSince(start, ticks.now())) {
        pump.waitForEvents(static_cast<std::uint32_t>(ms - elapsed));
    }
}

} // namespace kt::ports
