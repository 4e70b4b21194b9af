#include "ports/responsive_delay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <vector>

namespace {

/// Virtual time: waiting advances the clock; events can be scheduled at a tick.
struct VirtualTime : kt::ports::TickSource, kt::ports::EventPump {
    std::uint32_t ticks = 0;
    int pendingCalls = 0;
    std::vector<std::uint32_t> waits;
    std::function<void()> onProcess;

    std::uint32_t now() const override { return ticks; }
    void processPending() override {
        ++pendingCalls;
        if (onProcess)
            onProcess();
    }
    void waitForEvents(std::uint32_t maxMs) override {
        waits.push_back(maxMs);
        ticks += maxMs;
        processPending();
    }
};

TEST(ResponsiveDelay, ZeroAndNegativeProcessEventsOnceAndReturn) {
    for (std::int32_t ms : {0, -5, std::numeric_limits<std::int32_t>::min()}) {
        VirtualTime time;
        kt::ports::responsiveDelay(ms, time, time);
        EXPECT_EQ(time.pendingCalls, 1) << ms;
        EXPECT_TRUE(time.waits.empty()) << ms;
        EXPECT_EQ(time.ticks, 0u) << ms;
    }
}

TEST(ResponsiveDelay, WaitsAtLeastTheTimeAcrossTheCounterWrap) {
    VirtualTime time;
    time.ticks = std::numeric_limits<std::uint32_t>::max() - 99; // 100 ms before the wrap
    kt::ports::responsiveDelay(300, time, time);
    EXPECT_EQ(time.ticks, 200u);
    EXPECT_EQ(time.waits, std::vector<std::uint32_t>{300});
}

/// An event (a repaint, a hand-over) arrives 40 ms into every wait and wakes it.
struct EarlyWakingTime : VirtualTime {
    void waitForEvents(std::uint32_t maxMs) override {
        waits.push_back(maxMs);
        ticks += std::min<std::uint32_t>(maxMs, 40);
        processPending();
    }
};

TEST(ResponsiveDelay, AnEarlyWakeWaitsOnlyForTheRest) {
    EarlyWakingTime time;
    kt::ports::responsiveDelay(100, time, time);
    EXPECT_EQ(time.waits, (std::vector<std::uint32_t>{100, 60, 20}));
    EXPECT_EQ(time.ticks, 100u);
    EXPECT_EQ(time.pendingCalls, 4); // once up front, once per wake
}

TEST(ResponsiveDelay, ReturnsAtTheFirstCheckPastTheWaitHoweverLongAnEventTook) {
    VirtualTime time;
    // The first dispatch holds the thread for 5 s (a message box left open).
    time.onProcess = [&] {
        if (time.pendingCalls == 1)
            time.ticks += 5000;
    };
    kt::ports::responsiveDelay(300, time, time);
    EXPECT_EQ(time.ticks, 5000u);
    EXPECT_TRUE(time.waits.empty());
}

} // namespace
