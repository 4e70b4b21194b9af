// The bus self-test through the FTDI seam's fake: pins that follow, stick or
// are bridged, each judged by its own bit; the write rate measured on the fake
// chip's virtual clock; an adapter unplugged in the middle.

#include "setup/bus_selftest.h"
#include "support/system_tree.h"

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <sstream>

namespace {

using kt::hardware::BusChoice;
using kt::ports::ftdi::RecordingFtdiDevice;
using kt::setup::PinFault;
using kt::test::SystemTree;
using namespace std::chrono_literals;

struct FakeAdapter {
    SystemTree tree;
    kt::ports::ftdi::RecordingFtdiDevice chip;
    FakeAdapter() {
        chip.attached = {kt::test::fakeChip("FT4ABC12")};
        chip.writeTime = 2us;
        chip.keepBytes = false;
    }
    kt::setup::SelftestReport run(BusChoice bus = {BusChoice::Kind::Ftdi, {}}) {
        std::string error;
        auto subject = kt::setup::openSelftestSubject(
            bus, 888, kt::test::fakeBusEnvironment(tree, chip), error);
        if (!subject)
            throw std::runtime_error(error);
        return kt::setup::RunBusSelftest(*subject, [this] { return chip.virtualTime; });
    }
};

TEST(BusSelftest, AGoodAdapterPassesEveryPinAndTheRate) {
    FakeAdapter adapter;
    const auto report = adapter.run();
    EXPECT_TRUE(report.ok()) << report.error;
    EXPECT_EQ(report.bus, "ftdi:FT4ABC12") << "the chip taken, as --bus names it";
    ASSERT_EQ(report.pins.size(), 4u);
    for (const auto& pin : report.pins) {
        EXPECT_TRUE(pin.follows()) << "D" << pin.pin;
        EXPECT_EQ(*pin.high & 0x0F, 1 << pin.pin);
        EXPECT_EQ(*pin.low & 0x0F, 0);
    }
    EXPECT_EQ(report.writes, kt::setup::selftest::TimedWrites);
    EXPECT_EQ(report.timedRun, kt::setup::TimedRun::Measured);
    EXPECT_DOUBLE_EQ(report.nsPerWrite(), 2000.0);
    EXPECT_TRUE(report.rateJudged);
    EXPECT_EQ(adapter.chip.lastLevel, 0) << "the lines are left low";
}

struct PinVerdict {
    kt::setup::PinFault fault;
    std::vector<int> bridgedWith = {};
};

struct PinFaultCase {
    const char* name;
    std::uint8_t stuckLow;
    std::uint8_t stuckHigh;
    std::vector<kt::ports::ftdi::RecordingFtdiDevice::Bridge> bridges;
    /// The faulty pins; every other one must follow.
    std::map<int, PinVerdict> faulty;
};

void PrintTo(const PinFaultCase& c, std::ostream* out) {
    *out << c.name;
}

class PinFaults : public testing::TestWithParam<PinFaultCase> {};

TEST_P(PinFaults, EachPinIsJudgedByItsOwnBit) {
    const auto& c = GetParam();
    FakeAdapter adapter;
    adapter.chip.stuckLow = c.stuckLow;
    adapter.chip.stuckHigh = c.stuckHigh;
    adapter.chip.bridges = c.bridges;
    const auto report = adapter.run();
    EXPECT_FALSE(report.ok());
    EXPECT_TRUE(report.error.empty()) << report.error;
    EXPECT_TRUE(report.rateOk()) << "a pin fault is no bus failure: the rate is still measured";
    ASSERT_EQ(report.pins.size(), 4u);
    for (const auto& pin : report.pins) {
        SCOPED_TRACE("D" + std::to_string(pin.pin));
        const auto expected = c.faulty.find(pin.pin);
        if (expected == c.faulty.end()) {
            EXPECT_TRUE(pin.follows()) << pin.faultText();
            continue;
        }
        EXPECT_EQ(pin.fault, expected->second.fault) << pin.faultText();
        EXPECT_EQ(pin.bridgedWith, expected->second.bridgedWith);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PinFaults,
    testing::Values(
        PinFaultCase{"D2StuckLow", 0x04, 0x00, {}, {{2, {kt::setup::PinFault::StuckLow}}}},
        // Set in every other pin's reads too, yet only D0 is to blame.
        PinFaultCase{"D0StuckHigh", 0x00, 0x01, {}, {{0, {PinFault::StuckHigh}}}},
        PinFaultCase{"D3StuckHigh", 0x00, 0x08, {}, {{3, {PinFault::StuckHigh}}}},
        PinFaultCase{"D1AndD3StuckLow",
                     0x0A,
                     0x00,
                     {},
                     {{1, {PinFault::StuckLow}}, {3, {PinFault::StuckLow}}}},
        PinFaultCase{"D2FollowsD1", 0x00, 0x00, {{2, 1}}, {{2, {PinFault::Bridged, {1}}}}},
        PinFaultCase{"D1AndD3FollowD0",
                     0x00,
                     0x00,
                     {{1, 0}, {3, 0}},
                     {{1, {PinFault::Bridged, {0}}}, {3, {PinFault::Bridged, {0}}}}},
        PinFaultCase{"D0StuckHighAndD3FollowsD2",
                     0x00,
                     0x01,
                     {{3, 2}},
                     {{0, {PinFault::StuckHigh}}, {3, {PinFault::Bridged, {2}}}}}),
    [](const testing::TestParamInfo<PinFaultCase>& row) { return std::string(row.param.name); });

TEST(BusSelftest, ABridgeNamesEveryPinItFollows) {
    kt::setup::PinCheck pin;
    pin.fault = kt::setup::PinFault::Bridged;
    pin.bridgedWith = {0, 2, 3};
    EXPECT_EQ(pin.faultText(), "bridged with D0, D2 and D3");
    pin.bridgedWith = {1};
    EXPECT_EQ(pin.faultText(), "bridged with D1");
    pin.fault = kt::setup::PinFault::StuckLow;
    EXPECT_EQ(pin.faultText(), "stuck low");
}

TEST(BusSelftest, AnInputPinThatFloatsHighIsNoFault) {
    FakeAdapter adapter;
    adapter.chip.inputLevels = 0xF0; // D4..D7 pulled up, not driven
    EXPECT_TRUE(adapter.run().pinsFollow());
}

struct RateCase {
    const char* name;
    std::chrono::nanoseconds writeTime;
    bool ok;
};

void PrintTo(const RateCase& c, std::ostream* out) {
    *out << c.name;
}

class WriteRate : public testing::TestWithParam<RateCase> {};

TEST_P(WriteRate, IsJudgedAgainstTwoMicrosecondsWithinAQuarter) {
    const auto& c = GetParam();
    FakeAdapter adapter;
    adapter.chip.writeTime = c.writeTime;
    const auto report = adapter.run();
    EXPECT_TRUE(report.pinsFollow());
    EXPECT_EQ(report.rateOk(), c.ok) << report.nsPerWrite();
    EXPECT_EQ(report.ok(), c.ok);
    EXPECT_DOUBLE_EQ(report.nsPerWrite(), static_cast<double>(c.writeTime.count()));
}

INSTANTIATE_TEST_SUITE_P(
    Rates, WriteRate,
    testing::Values(RateCase{"Intended", 2000ns, true}, RateCase{"QuarterSlow", 2500ns, true},
                    RateCase{"QuarterFast", 1500ns, true},
                    // A chip clocking at a third of the rate (a wrong ×16 / ×5 factor).
                    RateCase{"SlowChip", 6000ns, false}, RateCase{"JustTooSlow", 2510ns, false},
                    RateCase{"FiveTimesFast", 400ns, false}),
    [](const testing::TestParamInfo<RateCase>& row) { return std::string(row.param.name); });

TEST(BusSelftest, AFailedPinReadIsReportedAsSuchAndNothingIsJudged) {
    FakeAdapter adapter;
    adapter.chip.readPinsResult = -1;
    const auto report = adapter.run();
    EXPECT_FALSE(report.ok());
    EXPECT_NE(report.error.find("reading the levels back failed: reading the pins"),
              std::string::npos)
        << report.error;
    for (const auto& pin : report.pins)
        EXPECT_EQ(pin.fault, kt::setup::PinFault::NotChecked) << "D" << pin.pin;
    EXPECT_EQ(report.timedRun, kt::setup::TimedRun::NotStarted);
    EXPECT_FALSE(report.rateOk());
}

struct UnplugCase {
    const char* name;
    std::size_t transfersBefore; ///< transfers that reach the chip before it goes
    int code;
    const char* failedAt;
    kt::setup::TimedRun timedRun;
    bool pinsChecked;
};

void PrintTo(const UnplugCase& c, std::ostream* out) {
    *out << c.name;
}

class Unplugged : public testing::TestWithParam<UnplugCase> {};

// Transfers of a run: 8 single writes for the pins, 4 for the timed run (three
// of 65,536 writes and the rest), 1 to leave the lines low.
TEST_P(Unplugged, TheFailureIsNamedOnceAndADroppedRunHasNoRate) {
    const auto& c = GetParam();
    FakeAdapter adapter;
    adapter.chip.failAfterTransfers = c.transfersBefore;
    adapter.chip.failCode = c.code;
    adapter.chip.failText = c.code == -666 ? "USB device unavailable" : "usb bulk write failed";
    std::ostringstream stderrText;
    auto* const saved = std::cerr.rdbuf(stderrText.rdbuf());
    const auto report = adapter.run();
    std::cerr.rdbuf(saved);

    EXPECT_FALSE(report.ok());
    EXPECT_EQ(report.error.rfind(c.failedAt, 0), 0u) << report.error;
    EXPECT_NE(report.error.find("libftdi " + std::to_string(c.code)), std::string::npos)
        << report.error;
    EXPECT_NE(report.error.find("unplugged"), std::string::npos) << report.error;
    EXPECT_EQ(report.timedRun, c.timedRun);
    EXPECT_EQ(report.rateOk(), c.timedRun == kt::setup::TimedRun::Measured);
    if (c.timedRun != kt::setup::TimedRun::Measured) {
        EXPECT_EQ(report.nsPerWrite(), 0.0) << "no rate from writes that were dropped";
    }
    for (const auto& pin : report.pins)
        EXPECT_EQ(pin.fault == kt::setup::PinFault::NotChecked, !c.pinsChecked) << "D" << pin.pin;
    EXPECT_EQ(stderrText.str(), "") << "the report carries the failure; the backend says nothing";
    EXPECT_EQ(adapter.chip.writeCalls, c.transfersBefore + 1) << "no USB call after the failure";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Unplugged,
    testing::Values(
        UnplugCase{"BeforeTheFirstWrite", 0, -666, "driving D0 high failed: writing to FTDI",
                   kt::setup::TimedRun::NotStarted, false},
        UnplugCase{"AtD2DrivenLow", 5, -1, "driving D2 low again failed: writing to FTDI",
                   kt::setup::TimedRun::NotStarted, false},
        UnplugCase{"AtTheTimedRunsStart", 8, -666, "the timed run was cut: writing to FTDI",
                   kt::setup::TimedRun::Cut, true},
        UnplugCase{"InTheTimedRun", 10, -1, "the timed run was cut: writing to FTDI",
                   kt::setup::TimedRun::Cut, true},
        // Every timed write went through: its rate stands, the report still fails.
        UnplugCase{"AtTheLastWrite", 12, -666, "leaving the lines low failed: writing to FTDI",
                   kt::setup::TimedRun::Measured, true}),
    [](const testing::TestParamInfo<UnplugCase>& row) { return std::string(row.param.name); });

TEST(BusSelftest, AutoTakesTheOneAdapterAndANamedMissingOneDoesNotOpen) {
    FakeAdapter adapter;
    EXPECT_EQ(adapter.run({kt::hardware::BusChoice::Kind::Auto, {}}).bus, "ftdi:FT4ABC12");
    std::string error;
    EXPECT_FALSE(kt::setup::openSelftestSubject(
        {kt::hardware::BusChoice::Kind::Ftdi, "NOPE"}, 888,
        kt::test::fakeBusEnvironment(adapter.tree, adapter.chip), error));
    EXPECT_NE(error.find("cannot open the FTDI adapter: no FTDI USB adapter with serial number"),
              std::string::npos)
        << error;
}

} // namespace
