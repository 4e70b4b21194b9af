/*
 * Checks that work handed to the pump's dispatcher, from whichever thread, is held until the
 * waiting thread runs it through processPending, waitForEvents or a responsiveDelay that is given
 * the pump. Further cases post from inside running work, post through a dispatcher that outlives
 * its pump, and end delays with a stop signal. Poster and sender threads are joined before their
 * results are judged.
 */
#include "cli/queued_event_pump.h"
#include "ports/responsive_delay.h"
#include "ports/tick_source.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

namespace {

TEST(QueuedEventPump, PostedWorkRunsOnTheWaitingThreadOnlyInsideAWait) {
    kt::cli::QueuedEventPump pump;
    auto post = pump.dispatcher();
    std::atomic<int> ran{0};
    std::thread::id ranOn;
    std::thread poster([&] {
        post([&] {
            ranOn = std::this_thread::get_id();
            ++ran;
        });
    });
    // The join makes sure the post is already queued, so the zero below means the work is held
    // back, not that the poster was late.
    poster.join();
    EXPECT_EQ(ran.load(), 0) << "nothing runs before the pump is asked";
    pump.processPending();
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(QueuedEventPump, AWaitEndsEarlyWhenWorkArrives) {
    kt::cli::QueuedEventPump pump;
    auto post = pump.dispatcher();
    std::atomic<bool> ran{false};
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        post([&] { ran = true; });
    });
    const auto start = std::chrono::steady_clock::now();
    // No processPending follows, so the wait itself has to run the posted work as well as wake up
    // for it.
    pump.waitForEvents(10'000);
    const auto waited = std::chrono::steady_clock::now() - start;
    poster.join();
    EXPECT_TRUE(ran);
    EXPECT_LT(waited, std::chrono::seconds(5)); // wide margin: woken by the post, not the limit
}

TEST(QueuedEventPump, WorkPostedFromWorkRunsInTheSameCall) {
    kt::cli::QueuedEventPump pump;
    auto post = pump.dispatcher();
    int order = 0;
    int first = 0, second = 0;
    // One processPending call must go on until the queue is empty: running only what was queued at
    // its start would leave second at 0.
    post([&] {
        first = ++order;
        post([&] { second = ++order; });
    });
    pump.processPending();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
}

TEST(QueuedEventPump, PostsAfterThePumpIsGoneAreDropped) {
    // Declared outside the block so that it outlives the pump; calling it afterwards must do
    // nothing.
    kt::ports::serial::ThreadedSerialLine::UiDispatcher post;
    bool ran = false;
    {
        kt::cli::QueuedEventPump pump;
        post = pump.dispatcher();
        post([&] { ran = true; }); // dropped with the pump
    }
    post([&] { ran = true; });
    EXPECT_FALSE(ran);
}

TEST(QueuedEventPump, TheResponsiveDelayRunsWorkWhileItWaits) {
    kt::cli::QueuedEventPump pump;
    kt::ports::SteadyTickSource ticks;
    auto post = pump.dispatcher();
    std::atomic<int> ran{0};
    std::thread poster([&] {
        for (int i = 0; i < 3; ++i) {
            post([&] { ++ran; });
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    poster.join();
    kt::ports::responsiveDelay(30, ticks, pump);
    EXPECT_EQ(ran.load(), 3);
}

} // namespace

namespace {

TEST(QueuedEventPump, AStopSignalEndsTheResponsiveDelayAndEveryLaterOne) {
    // Must exist before the signal is sent, because the default action of SIGTERM would end the
    // test process. The pump gets its address, so it is also declared first and destroyed last.
    kt::process::StopSignals stop;
    kt::cli::QueuedEventPump pump(&stop);
    kt::ports::SteadyTickSource ticks;
    EXPECT_FALSE(pump.stopRequested());
    std::thread sender([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::kill(::getpid(), SIGTERM); // whichever thread takes it, the handler only writes the pipe
    });
    const auto start = std::chrono::steady_clock::now();
    kt::ports::responsiveDelay(60'000, ticks, pump);
    sender.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20))
        << "ended by the signal, not by its time";
    EXPECT_TRUE(pump.stopRequested());
    EXPECT_EQ(stop.received(), SIGTERM);

    const auto again = std::chrono::steady_clock::now();
    std::raise(SIGINT); // a second signal changes nothing: the first one is the reason
    kt::ports::responsiveDelay(60'000, ticks, pump);
    EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::seconds(20));
    EXPECT_EQ(stop.received(), SIGTERM);
    // The shell's convention for a process ended by a signal: 128 + 15 for SIGTERM.
    EXPECT_EQ(kt::process::StopSignals::exitCode(stop.received()), 143);
}

} // namespace
