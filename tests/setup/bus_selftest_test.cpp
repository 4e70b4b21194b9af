// The bus self-test through the FTDI seam's fake: pins that follow or stick,
// and the write rate measured on the fake chip's virtual clock.

#include "setup/bus_selftest.h"
#include "support/system_tree.h"

#include <gtest/gtest.h>

namespace {

using kt::BusChoice;
using kt::RecordingFtdiDevice;
using kt::test::SystemTree;
using namespace std::chrono_literals;

struct FakeAdapter {
    SystemTree tree;
    RecordingFtdiDevice chip;
    FakeAdapter() {
        chip.attached = {kt::test::fakeChip("FT4ABC12")};
        chip.writeTime = 2us;
        chip.keepBytes = false;
    }
    kt::SelftestReport run(BusChoice bus = {BusChoice::Kind::Ftdi, {}}) {
        std::string error;
        auto subject =
            kt::openSelftestSubject(bus, 888, kt::test::fakeBusEnvironment(tree, chip), error);
        if (!subject)
            throw std::runtime_error(error);
        return kt::RunBusSelftest(*subject, [this] { return chip.virtualTime; });
    }
};

TEST(BusSelftest, AGoodAdapterPassesEveryPinAndTheRate) {
    FakeAdapter adapter;
    const auto report = adapter.run();
    EXPECT_TRUE(report.ok()) << report.error;
    EXPECT_EQ(report.bus, "ftdi:FT4ABC12") << "the chip taken, as --bus names it";
    ASSERT_EQ(report.pins.size(), 4u);
    for (const auto& pin : report.pins) {
        EXPECT_TRUE(pin.follows) << "D" << pin.pin;
        EXPECT_EQ(*pin.high & 0x0F, 1 << pin.pin);
        EXPECT_EQ(*pin.low & 0x0F, 0);
    }
    EXPECT_EQ(report.writes, kt::selftest::TimedWrites);
    EXPECT_DOUBLE_EQ(report.nsPerWrite(), 2000.0);
    EXPECT_TRUE(report.rateJudged);
    EXPECT_EQ(adapter.chip.lastLevel, 0) << "the lines are left low";
}

struct PinFault {
    const char* name;
    std::uint8_t stuckLow;
    std::uint8_t stuckHigh;
    std::vector<int> failing;
};

void PrintTo(const PinFault& c, std::ostream* out) {
    *out << c.name;
}

class StuckPins : public testing::TestWithParam<PinFault> {};

TEST_P(StuckPins, ExactlyTheFaultyPinsFail) {
    const auto& c = GetParam();
    FakeAdapter adapter;
    adapter.chip.stuckLow = c.stuckLow;
    adapter.chip.stuckHigh = c.stuckHigh;
    const auto report = adapter.run();
    EXPECT_FALSE(report.ok());
    EXPECT_TRUE(report.rateOk());
    std::vector<int> failing;
    for (const auto& pin : report.pins)
        if (!pin.follows)
            failing.push_back(pin.pin);
    EXPECT_EQ(failing, c.failing);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StuckPins,
    testing::Values(PinFault{"D2StuckLow", 0x04, 0x00, {2}},
                    // A pin stuck high shows in every other pin's reads as well.
                    PinFault{"D0StuckHigh", 0x00, 0x01, {0, 1, 2, 3}},
                    PinFault{"D1AndD3StuckLow", 0x0A, 0x00, {1, 3}}),
    [](const testing::TestParamInfo<PinFault>& row) { return std::string(row.param.name); });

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

TEST(BusSelftest, AFailedPinReadIsReportedAsSuch) {
    FakeAdapter adapter;
    adapter.chip.readPinsResult = -1;
    const auto report = adapter.run();
    EXPECT_FALSE(report.ok());
    EXPECT_NE(report.error.find("reading the pins"), std::string::npos) << report.error;
}

TEST(BusSelftest, AutoTakesTheOneAdapterAndANamedMissingOneDoesNotOpen) {
    FakeAdapter adapter;
    EXPECT_EQ(adapter.run({BusChoice::Kind::Auto, {}}).bus, "ftdi:FT4ABC12");
    std::string error;
    EXPECT_FALSE(kt::openSelftestSubject({BusChoice::Kind::Ftdi, "NOPE"}, 888,
                                         kt::test::fakeBusEnvironment(adapter.tree, adapter.chip),
                                         error));
    EXPECT_NE(error.find("cannot open the FTDI adapter: no FTDI USB adapter with serial number"),
              std::string::npos)
        << error;
}

} // namespace
