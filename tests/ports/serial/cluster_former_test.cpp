#include "ports/serial/cluster_former.h"

#include "serial_test_support.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace kt::ports::serial {
namespace {

using test::ManualTicks;

// ---------------------------------------------------------------------------
// A line on virtual time. Characters arrive at given milliseconds; the passes
// come as the receive thread makes them: right after each arrival and
// otherwise after ClusterFormer::nextPassWithinMs().

struct Arrival {
    std::uint32_t atMs;
    char c;
};

struct HandedOver {
    std::uint32_t atMs;
    Cluster cluster;
};

// Characters of `text` back to back at 2400 baud (10 bits, 25/6 ms each),
// the first at `firstMs`.
void appendBackToBack(std::vector<Arrival>& arrivals, const std::string& text,
                      std::uint32_t firstMs) {
    for (std::size_t i = 0; i < text.size(); ++i)
        arrivals.push_back({firstMs + static_cast<std::uint32_t>(i * 25 / 6), text[i]});
}

std::vector<HandedOver> runLine(const std::vector<Arrival>& arrivals, std::uint32_t untilMs) {
    ManualTicks ticks(0);
    ClusterFormer former(ticks);
    std::vector<HandedOver> out;
    std::size_t next = 0;
    std::uint32_t now = 0;
    while (now <= untilMs) {
        ticks.set(now);
        std::string received;
        for (; next < arrivals.size() && arrivals[next].atMs <= now; ++next)
            received.push_back(arrivals[next].c);
        former.receive(received);
        if (former.due(0, false))
            out.push_back({now, former.handOver(0)});
        std::uint32_t wake = now + former.nextPassWithinMs();
        if (next < arrivals.size() && arrivals[next].atMs < wake)
            wake = arrivals[next].atMs;
        now = wake;
    }
    return out;
}

std::string digits(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s.push_back(static_cast<char>('0' + i % 10));
    return s;
}

// The first character lands anywhere in the 75 ms between two idle passes.
constexpr std::uint32_t kFirstPhase = 1;
constexpr std::uint32_t kLastPhase = 75;

TEST(ClusterFormerTimeline, BackToBackStringIsOneClusterHandedOverInTheWindow) {
    const std::string text = test::meterLikeString();
    for (std::uint32_t phase = kFirstPhase; phase <= kLastPhase; ++phase) {
        SCOPED_TRACE("first character at " + std::to_string(phase) + " ms");
        std::vector<Arrival> arrivals;
        appendBackToBack(arrivals, text, phase);
        const auto out = runLine(arrivals, 3000);
        ASSERT_EQ(out.size(), 1U);
        EXPECT_EQ(out[0].cluster.text, text);
        EXPECT_EQ(out[0].cluster.error, 0U);
        const std::uint32_t latency = out[0].atMs - arrivals.back().atMs;
        EXPECT_GE(latency, 200U);
        EXPECT_LE(latency, 350U);
    }
}

struct PauseCase {
    const char* name;
    std::size_t before; // characters before the pause; 75 in all
    std::uint32_t pauseMs;
    bool splits;
};
void PrintTo(const PauseCase& c, std::ostream* os) {
    *os << c.name;
}

class ClusterFormerPause : public ::testing::TestWithParam<PauseCase> {};

TEST_P(ClusterFormerPause, SplitsOnlyWhenTheAllowanceRunsOutInThePause) {
    const PauseCase& c = GetParam();
    const std::string text = test::meterLikeString();
    for (std::uint32_t phase = kFirstPhase; phase <= kLastPhase; ++phase) {
        SCOPED_TRACE("first character at " + std::to_string(phase) + " ms");
        std::vector<Arrival> arrivals;
        appendBackToBack(arrivals, text.substr(0, c.before), phase);
        appendBackToBack(arrivals, text.substr(c.before), arrivals.back().atMs + c.pauseMs);
        const auto out = runLine(arrivals, 5000);
        std::string joined;
        for (const auto& h : out)
            joined += h.cluster.text;
        EXPECT_EQ(joined, text);
        if (c.splits) {
            ASSERT_EQ(out.size(), 2U);
            EXPECT_EQ(out[0].cluster.text.size(), c.before);
            EXPECT_NE(out[1].cluster.text.size(), 75U);
        } else {
            ASSERT_EQ(out.size(), 1U);
            EXPECT_EQ(out[0].cluster.text.size(), 75U);
        }
    }
}

// A split takes a pause of about 180 to 255 ms plus 0.33 ms per character
// already waiting, depending on where the string starts between two passes.
INSTANTIATE_TEST_SUITE_P(
    Pauses, ClusterFormerPause,
    ::testing::Values(PauseCase{"ten_then_150ms_stays_together", 10, 150, false},
                      PauseCase{"ten_then_170ms_stays_together", 10, 170, false},
                      PauseCase{"ten_then_270ms_splits", 10, 270, true},
                      PauseCase{"forty_then_180ms_stays_together", 40, 180, false},
                      PauseCase{"forty_then_290ms_splits", 40, 290, true},
                      PauseCase{"seventy_then_190ms_stays_together", 70, 190, false},
                      PauseCase{"seventy_then_400ms_splits", 70, 400, true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ClusterFormerTimeline, SteadyStreamIsCutAtClusterSize) {
    std::vector<Arrival> arrivals;
    appendBackToBack(arrivals, digits(5000), 10);
    const auto out = runLine(arrivals, 30000);
    ASSERT_EQ(out.size(), 2U);
    EXPECT_EQ(out[0].cluster.text.size(), serial_settings::ClusterSize);
    EXPECT_EQ(out[0].cluster.text + out[1].cluster.text, digits(5000));
}

// ---------------------------------------------------------------------------
// Single passes on a hand-moved clock.

struct AllowanceCase {
    const char* name;
    std::size_t waiting;
    std::uint32_t elapsedMs;
    bool exceeded;
};
void PrintTo(const AllowanceCase& c, std::ostream* os) {
    *os << c.name;
}

class ClusterAllowance : public ::testing::TestWithParam<AllowanceCase> {};

TEST_P(ClusterAllowance, ComparedExactlyWithoutRounding) {
    const AllowanceCase& c = GetParam();
    EXPECT_EQ(clusterAllowanceExceeded(c.elapsedMs, c.waiting), c.exceeded);

    // The same through a pass, with the clock wrapping in between.
    ManualTicks ticks(0xFFFFFF00U);
    ClusterFormer former(ticks);
    EXPECT_FALSE(former.due(0, false)); // nothing waits: the start time is now
    former.receive(std::string(c.waiting, 'x'));
    ticks.advance(c.elapsedMs);
    EXPECT_EQ(former.due(0, false), c.exceeded);
}

// Allowance n * 4.5 + 250 ms: 254.5 for one character, 587.5 for 75.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, ClusterAllowance,
    ::testing::Values(AllowanceCase{"one_char_at_254ms", 1, 254, false},
                      AllowanceCase{"one_char_at_255ms", 1, 255, true},
                      AllowanceCase{"two_chars_at_259ms", 2, 259, false},
                      AllowanceCase{"two_chars_at_260ms", 2, 260, true},
                      AllowanceCase{"75_chars_at_587ms", 75, 587, false},
                      AllowanceCase{"75_chars_at_588ms", 75, 588, true},
                      AllowanceCase{"4095_chars_at_18677ms", 4095, 18677, false},
                      AllowanceCase{"4095_chars_at_18678ms", 4095, 18678, true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ClusterFormer, ReadRequestHandsOverWhatWaitsAtOnce) {
    ManualTicks ticks(1000);
    ClusterFormer former(ticks);
    former.receive("abc");
    EXPECT_FALSE(former.due(0, false));
    EXPECT_TRUE(former.due(0, true));
    EXPECT_EQ(former.handOver(0), (Cluster{"abc", 0}));
    // A request with nothing waiting forms nothing.
    EXPECT_FALSE(former.due(0, true));
}

TEST(ClusterFormer, ClusterSizeWaitingHandsOverEverythingAtOnce) {
    ManualTicks ticks(0);
    ClusterFormer former(ticks);
    former.receive(digits(serial_settings::ClusterSize - 1));
    EXPECT_FALSE(former.due(0, false));
    former.receive(digits(1500)); // more than ClusterSize in one read: all of it goes
    EXPECT_TRUE(former.due(0, false));
    EXPECT_EQ(former.handOver(0).text.size(), serial_settings::ClusterSize - 1U + 1500U);
}

struct ErrorCase {
    const char* name;
    std::uint32_t flags;
    bool endsCluster;
};
void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class ClusterFormerLineError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ClusterFormerLineError, EndsTheClusterAndIsCarriedInItsCode) {
    const ErrorCase& c = GetParam();
    ManualTicks ticks(0);
    ClusterFormer former(ticks);
    former.receive("12345");
    ticks.advance(10);
    EXPECT_EQ(former.due(c.flags, false), c.endsCluster);
    if (c.endsCluster) {
        EXPECT_EQ(former.handOver(c.flags), (Cluster{"12345", c.flags}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Flags, ClusterFormerLineError,
    ::testing::Values(ErrorCase{"queue_overflow", line_error::QueueOverflow, true},
                      ErrorCase{"overrun", line_error::Overrun, true},
                      ErrorCase{"parity", line_error::Parity, true},
                      ErrorCase{"framing", line_error::Framing, true},
                      ErrorCase{"break", line_error::Break, true},
                      ErrorCase{"parity_with_other_driver_bits_kept", line_error::Parity | 0x100U,
                                true},
                      ErrorCase{"other_driver_bits_alone_wait", 0x100U, false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ClusterFormer, ErrorWithNothingWaitingOnlyRestartsTheAllowance) {
    ManualTicks ticks(0);
    ClusterFormer former(ticks);
    ticks.set(500);
    EXPECT_FALSE(former.due(line_error::Break, false));
    EXPECT_EQ(former.startTime(), 500U);
}

TEST(ClusterFormer, EmptyReadAfterClearGivesAClusterOfSizeZero) {
    ManualTicks ticks(0);
    ClusterFormer former(ticks);
    former.receive("abc");
    ASSERT_TRUE(former.due(line_error::Framing, false));
    former.discardWaiting(); // ClearInputQueue between status reading and read
    ticks.set(40);
    EXPECT_EQ(former.handOver(line_error::Framing), (Cluster{"", line_error::Framing}));
    EXPECT_EQ(former.startTime(), 40U);
}

TEST(ClusterFormer, NulCharactersAreDroppedAndDoNotCount) {
    ManualTicks ticks(0);
    ClusterFormer former(ticks);
    former.receive(std::string("\0\0", 2));
    EXPECT_EQ(former.waiting(), 0U);
    ticks.set(300);
    EXPECT_FALSE(former.due(0, false)); // only NULs: nothing waits, start time moves on
    EXPECT_EQ(former.startTime(), 300U);

    former.receive(std::string("A\0B\0\0C", 6));
    ticks.set(300 + 263); // allowance of 3 characters is 263.5 ms; of 6 it would be 277
    EXPECT_FALSE(former.due(0, false));
    ticks.set(300 + 264);
    ASSERT_TRUE(former.due(0, false));
    EXPECT_EQ(former.handOver(0).text, "ABC");
}

struct NextPassCase {
    const char* name;
    std::size_t waiting;
    std::uint32_t elapsedMs;
    std::uint32_t expectedMs;
};
void PrintTo(const NextPassCase& c, std::ostream* os) {
    *os << c.name;
}

class ClusterFormerNextPass : public ::testing::TestWithParam<NextPassCase> {};

TEST_P(ClusterFormerNextPass, SleepsAtMost75msAndWakesWhenTheAllowanceRunsOut) {
    const NextPassCase& c = GetParam();
    ManualTicks ticks(0);
    ClusterFormer former(ticks);
    former.receive(std::string(c.waiting, 'x'));
    ticks.set(c.elapsedMs);
    EXPECT_EQ(former.nextPassWithinMs(), c.expectedMs);
}

INSTANTIATE_TEST_SUITE_P(Deadlines, ClusterFormerNextPass,
                         ::testing::Values(NextPassCase{"idle_line", 0, 0, 75},
                                           NextPassCase{"allowance_far_away", 1, 0, 75},
                                           NextPassCase{"allowance_in_55ms", 1, 200, 55},
                                           NextPassCase{"allowance_in_1ms", 1, 254, 1},
                                           NextPassCase{"overdue_never_zero", 1, 400, 1},
                                           NextPassCase{"seventy_five_waiting", 75, 580, 8}),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace kt::ports::serial
