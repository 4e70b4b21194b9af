// The responsive delay on the real Qt event loop and the real clock.

#include "app/qt_event_pump.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

TEST(QtEventPump, DelayZeroDispatchesWhatIsPending) {
    kt::ports::SteadyTickSource ticks;
    QtEventPump pump;
    bool ran = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { ran = true; }, Qt::QueuedConnection);
    kt::ports::responsiveDelay(0, ticks, pump);
    EXPECT_TRUE(ran);
}

TEST(QtEventPump, DelayWaitsAtLeastItsTimeAndHandlesEventsMeanwhile) {
    kt::ports::SteadyTickSource ticks;
    QtEventPump pump;
    Clock::time_point firedAt{};
    QTimer::singleShot(30, QCoreApplication::instance(), [&] { firedAt = Clock::now(); });
    // A hand-over from another thread arrives in the middle of the wait too.
    bool handedOver = false;
    qtUiDispatcher()([&] { handedOver = true; });

    const auto start = Clock::now();
    kt::ports::responsiveDelay(150, ticks, pump);
    const auto took = Clock::now() - start;

    EXPECT_GE(took, std::chrono::milliseconds(149)); // the tick counter counts whole ms
    EXPECT_LT(took, std::chrono::milliseconds(2000));
    EXPECT_TRUE(handedOver);
    ASSERT_NE(firedAt, Clock::time_point{}) << "the timer's event ran inside the wait";
    EXPECT_LT(firedAt - start, took);
}

} // namespace
