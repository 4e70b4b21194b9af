#pragma once

#include "ports/responsive_delay.h"

#include <functional>

/// The Qt event loop as the responsive delay uses it: waits sleep in the
/// event dispatcher instead of spinning on the tick counter.
class QtEventPump final : public kt::ports::EventPump {
public:
    void processPending() override;
    void waitForEvents(std::uint32_t maxMs) override;
};

/// Runs a functor later on the user-interface thread, from any thread: the
/// serial line's hand-over of received clusters goes through it.
std::function<void(std::function<void()>)> qtUiDispatcher();
