// The simulated meter on a real pseudo-terminal, in real time. Margins are
// wide: only lower bounds on pauses are checked, and the waits are generous.
#include "sim/simulated_meter.h"

#include "bus_fixtures.h"
#include "ports/unique_fd.h"
#include "sim/meter_string.h"
#include "sim/simulated_board.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace kt::sim {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/// Characters that arrived with no pause longer than the split threshold.
struct Burst {
    std::string text;
    Clock::time_point first;
    Clock::time_point last;
};

constexpr auto SplitThreshold = 200ms;

class MeterOnPty : public ::testing::Test {
protected:
    void SetUp() override { Start(MeterTiming{}); }

    void Start(MeterTiming timing) {
        std::string error;
        meter = SimulatedMeter::create(error, timing);
        ASSERT_NE(meter, nullptr) << error;
        slave = ports::UniqueFd(::open(meter->slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
        ASSERT_TRUE(slave.valid()) << std::strerror(errno);
    }

    /// Reads until `quiet` passes without a character (after at least one
    /// arrived) or until `limit`, and groups what came into bursts.
    std::vector<Burst> Capture(std::chrono::milliseconds quiet = 800ms,
                               std::chrono::milliseconds limit = 6000ms) {
        std::vector<Burst> bursts;
        const auto end = Clock::now() + limit;
        Clock::time_point lastChar{};
        for (;;) {
            const auto now = Clock::now();
            if (now >= end || (!bursts.empty() && now - lastChar >= quiet))
                break;
            pollfd p{slave.get(), POLLIN, 0};
            const int r = ::poll(&p, 1, 20);
            if (r < 0 && errno != EINTR) {
                ADD_FAILURE() << "poll: " << std::strerror(errno);
                break;
            }
            if (r <= 0)
                continue;
            char buf[256];
            const ssize_t n = ::read(slave.get(), buf, sizeof buf);
            if (n <= 0)
                continue;
            const auto at = Clock::now();
            if (bursts.empty() || at - lastChar > SplitThreshold)
                bursts.push_back({{}, at, at});
            bursts.back().text.append(buf, static_cast<std::size_t>(n));
            bursts.back().last = at;
            lastChar = at;
        }
        return bursts;
    }

    std::unique_ptr<SimulatedMeter> meter;
    ports::UniqueFd slave;
};

TEST_F(MeterOnPty, PressGivesTheStringPacedLikeTheLine) {
    const auto pressed = Clock::now();
    meter->buttonPressed();
    const auto bursts = Capture();

    ASSERT_EQ(bursts.size(), 1u);
    EXPECT_EQ(bursts[0].text, DefaultMeterString());
    // 75 characters at 4.17 ms cannot arrive faster than about 310 ms, and the
    // meter reacts only after its reaction time.
    EXPECT_GE(bursts[0].last - bursts[0].first, 280ms);
    EXPECT_GE(bursts[0].first - pressed, 50ms);
    EXPECT_EQ(meter->answers(), 1u);
    EXPECT_EQ(meter->lastError(), "");
}

TEST_F(MeterOnPty, PressesDuringTheQuietTimeAfterAnAnswerAreIgnored) {
    MeterTiming timing;
    timing.quietAfterAnswer = 3s; // wide, so a slow test thread still presses inside it
    meter.reset();
    Start(timing);
    meter->buttonPressed();
    auto bursts = Capture(100ms);
    ASSERT_EQ(bursts.size(), 1u);
    ASSERT_EQ(bursts[0].text.size(), MeterStringLength);

    meter->buttonPressed();
    EXPECT_TRUE(Capture(100ms, 1000ms).empty());
    EXPECT_EQ(meter->answers(), 1u);
    EXPECT_EQ(meter->ignoredPresses(), 1u);
}

TEST_F(MeterOnPty, PressesWhileAnsweringAreIgnored) {
    meter->buttonPressed();
    std::this_thread::sleep_for(100ms);
    meter->buttonPressed(); // mid-answer
    const auto bursts = Capture();
    ASSERT_EQ(bursts.size(), 1u);
    EXPECT_EQ(bursts[0].text.size(), MeterStringLength);
    EXPECT_EQ(meter->answers(), 1u);
    EXPECT_EQ(meter->ignoredPresses(), 1u);
}

struct FaultCase {
    const char* name;
    MeterFault fault;
    std::vector<std::size_t> burstSizes; // the last one is the string's tail
    friend void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }
};

class MeterFaultTest : public MeterOnPty, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(MeterFaultTest, SendsWhatTheFaultSays) {
    const auto& c = GetParam();
    meter->setFault(c.fault);
    meter->buttonPressed();
    // A silent meter gets the whole limit to prove it stays silent.
    const auto bursts = Capture(1200ms, c.burstSizes.empty() ? 1500ms : 6000ms);

    std::vector<std::size_t> sizes;
    for (const auto& b : bursts)
        sizes.push_back(b.text.size());
    EXPECT_EQ(sizes, c.burstSizes);
    if (bursts.empty())
        return;
    const std::string full = DefaultMeterString();
    const std::string& tail = bursts.back().text;
    if (c.fault == MeterFault::SplitByPause) {
        ASSERT_EQ(bursts.size(), 2u);
        EXPECT_EQ(bursts[0].text + bursts[1].text, full);
        EXPECT_GE(bursts[1].first - bursts[0].last, 300ms) << "pause too short to split a cluster";
    } else if (c.fault == MeterFault::ShortString) {
        EXPECT_EQ(tail, full.substr(0, 74));
    } else if (c.fault == MeterFault::NoiseFirst) {
        EXPECT_EQ(tail, full);
        for (std::size_t i = 0; i + 1 < bursts.size(); ++i) {
            EXPECT_EQ(bursts[i].text.find_first_of("0123456789"), std::string::npos);
            EXPECT_GE(bursts[i + 1].first - bursts[i].last, 300ms);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, MeterFaultTest,
    ::testing::Values(FaultCase{"SplitByPause", MeterFault::SplitByPause, {40, 35}},
                      FaultCase{"ShortString", MeterFault::ShortString, {74}},
                      FaultCase{"NoiseFirst", MeterFault::NoiseFirst, {5, 5, 75}},
                      FaultCase{"NoAnswer", MeterFault::NoAnswer, {}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(MeterOnPty, FaultForOneAnswerThenGoodAgain) {
    meter->setFault(MeterFault::ShortString, 1);
    meter->buttonPressed();
    auto bursts = Capture();
    ASSERT_EQ(bursts.size(), 1u);
    EXPECT_EQ(bursts[0].text.size(), 74u);

    meter->buttonPressed(); // the quiet time has passed during the capture
    bursts = Capture();
    ASSERT_EQ(bursts.size(), 1u);
    EXPECT_EQ(bursts[0].text, DefaultMeterString());
}

TEST_F(MeterOnPty, AutoSendWithoutAnyPress) {
    meter->setAutoSend(300ms);
    // Two strings, each followed by a pause of 300 ms or more.
    const auto bursts = Capture(5000ms, 3000ms);
    meter->setAutoSend(0ms);
    ASSERT_GE(bursts.size(), 2u);
    EXPECT_EQ(bursts[0].text, DefaultMeterString());
    EXPECT_EQ(bursts[1].text, DefaultMeterString());
    EXPECT_GE(bursts[1].first - bursts[0].last, 300ms);
}

TEST_F(MeterOnPty, ButtonOnTheBoardSendsWhatTheLastWriteLatched) {
    SimulatedBoard board(meter.get());
    ASSERT_TRUE(board.open(888));
    test::PlayWrite(test::MixedWords, board);
    board.writeWord(888, 1);
    board.writeWord(888, 0);

    const auto bursts = Capture();
    ASSERT_EQ(bursts.size(), 1u);
    EXPECT_EQ(bursts[0].text, MeterString(test::MixedWords));
    EXPECT_EQ(meter->currentString(), MeterString(test::MixedWords));
}

TEST_F(MeterOnPty, DestroyedMidAnswerStopsPromptly) {
    // A slow line: the answer would take 7.5 s to finish.
    MeterTiming slow;
    slow.character = 100ms;
    meter.reset();
    Start(slow);
    meter->buttonPressed();
    ASSERT_FALSE(Capture(50ms, 3000ms).empty()) << "the answer never began";

    const auto start = Clock::now();
    meter.reset();
    EXPECT_LT(Clock::now() - start, 2s);
}

} // namespace
} // namespace kt::sim
