// --bus auto over a made-up kernel port list and the FTDI seam: which bus it
// takes for each (parallel port present, adapters plugged in), and what it
// says when it takes none.

#include "hardware/auto_port_access.h"
#include "hardware/hardware_setup.h"
#include "ports/ftdi/ftdi_port_access.h"
#include "ports/parallel/ppdev_port_access.h"
#include "support/ftdi_probe.h"
#include "support/system_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace {

using kt::hardware::AutoPortAccess;
using kt::hardware::BusChoice;
using kt::ports::ftdi::RecordingFtdiDevice;
using kt::test::SystemTree;
using Kind = kt::hardware::BusChoice::Kind;

struct AutoCase {
    const char* name;
    bool parallelAtAddress;
    int adapters;
    std::optional<Kind> chosen;          ///< empty: no bus
    std::vector<const char*> errorParts; ///< when none: all in lastError()
};

void PrintTo(const AutoCase& c, std::ostream* out) {
    *out << c.name;
}

class AutoBus : public testing::TestWithParam<AutoCase> {};

TEST_P(AutoBus, TakesTheParallelPortThenTheOnlyAdapterElseSaysWhatItFound) {
    const auto& c = GetParam();
    SystemTree tree;
    tree.addParport(0, c.parallelAtAddress ? 0x378 : 0x3bc);
    kt::ports::ftdi::RecordingFtdiDevice chips;
    for (int i = 0; i < c.adapters; ++i)
        chips.attached.push_back(kt::test::fakeChip("FT" + std::to_string(i)));
    std::ostringstream diag;
    kt::hardware::AutoPortAccess port(kt::test::fakeBusEnvironment(tree, chips), diag);

    const bool opened = port.open(0x378);
    ASSERT_EQ(port.chosen().has_value(), c.chosen.has_value()) << port.lastError();
    if (c.chosen) {
        EXPECT_EQ(port.chosen()->kind, *c.chosen);
        EXPECT_FALSE(port.foundNoBus());
        if (*c.chosen == Kind::Ftdi) {
            EXPECT_TRUE(opened) << port.lastError();
            EXPECT_EQ(port.chosen()->ftdiSerial, "FT0");
            EXPECT_NE(dynamic_cast<kt::ports::ftdi::FtdiPortAccess*>(port.chosenPort()), nullptr);
            EXPECT_NE(diag.str().find("using the FTDI adapter ftdi:FT0"), std::string::npos)
                << diag.str();
            port.writeWord(0x378, 6);
            EXPECT_EQ(chips.stream(), std::vector<std::uint8_t>{6});
        } else {
            // The stand-in /dev has no node: ppdev's own error, as with --bus ppdev.
            EXPECT_FALSE(opened);
            EXPECT_NE(dynamic_cast<kt::ports::parallel::PpdevPortAccess*>(port.chosenPort()),
                      nullptr);
            EXPECT_NE(port.lastError().find("no device node"), std::string::npos)
                << port.lastError();
            EXPECT_EQ(diag.str(), "") << "the obvious bus is taken quietly";
        }
    } else {
        EXPECT_FALSE(opened);
        EXPECT_TRUE(port.foundNoBus());
        for (const char* part : c.errorParts)
            EXPECT_NE(port.lastError().find(part), std::string::npos)
                << part << " in: " << port.lastError();
        EXPECT_EQ(chips.transferCount, 0u);
        EXPECT_EQ(std::count(chips.calls.begin(), chips.calls.end(), "open"), 0)
            << "no adapter is opened when none is taken";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, AutoBus,
    testing::Values(AutoCase{"PortOnly", true, 0, Kind::Ppdev, {}},
                    AutoCase{"PortWinsOverOneAdapter", true, 1, Kind::Ppdev, {}},
                    AutoCase{"PortWinsOverTwoAdapters", true, 2, Kind::Ppdev, {}},
                    AutoCase{"OneAdapter", false, 1, Kind::Ftdi, {}},
                    AutoCase{"Nothing",
                             false,
                             0,
                             std::nullopt,
                             {"--bus auto found no bus", "no parallel port at 0x378",
                              "the kernel lists: 0x3bc", "no FTDI USB adapter", "0403:6001"}},
                    AutoCase{"TwoAdaptersAreNeverGuessed",
                             false,
                             2,
                             std::nullopt,
                             {"2 FTDI adapters (ftdi:FT0, ftdi:FT1)",
                              "name one with --bus ftdi:FT0 (FT232R at USB 1-1",
                              " or --bus ftdi:FT1 (FT232R at USB 1-1"}}),
    [](const testing::TestParamInfo<AutoCase>& row) { return std::string(row.param.name); });

TEST(AutoBus, NoParallelSupportAtAllIsSaid) {
    SystemTree tree;
    std::filesystem::remove_all(tree.proc());
    kt::ports::ftdi::RecordingFtdiDevice chips;
    kt::hardware::AutoPortAccess port(kt::test::fakeBusEnvironment(tree, chips));
    EXPECT_FALSE(port.open(888));
    EXPECT_NE(port.lastError().find("no parallel-port support loaded"), std::string::npos)
        << port.lastError();
}

TEST(AutoBus, KeepsItsChoiceWhenOpenedAgain) {
    SystemTree tree;
    kt::ports::ftdi::RecordingFtdiDevice chips;
    chips.attached = {kt::test::fakeChip("FT0")};
    kt::hardware::AutoPortAccess port(kt::test::fakeBusEnvironment(tree, chips));
    ASSERT_TRUE(port.open(888));
    chips.attached.push_back(kt::test::fakeChip("FT1"));
    EXPECT_TRUE(port.open(888)) << "a second adapter plugged in later changes nothing";
    EXPECT_EQ(port.chosen()->ftdiSerial, "FT0");
}

TEST(AutoBus, LeavesTheMeterCableAloneAndSaysTheChoiceOnce) {
    SystemTree tree;
    kt::ports::ftdi::RecordingFtdiDevice chips;
    chips.attached = {kt::test::fakeChip("FT0", "1-1"), kt::test::fakeChip("FT1", "1-3")};
    auto environment = kt::test::fakeBusEnvironment(tree, chips);
    int asked = 0;
    environment.meterPort = [&asked] {
        ++asked;
        return kt::ports::MeterPortChip{"--serial /dev/ttyUSB0",
                                        kt::ports::UsbChipIdentity{0x0403, 0x6001, "FT0", "1-1"}};
    };
    for (const Kind kind : {Kind::Auto, Kind::Ftdi}) {
        SCOPED_TRACE(kind == Kind::Auto ? "auto" : "ftdi");
        asked = 0;
        std::ostringstream diag;
        kt::hardware::AutoPortAccess port(environment, diag, kt::hardware::BusChoice{kind});
        ASSERT_TRUE(port.open(888)) << port.lastError();
        ASSERT_TRUE(port.open(888)) << "a board after the first";
        EXPECT_EQ(port.chosenName(), "ftdi:FT1");
        ASSERT_TRUE(chips.openIndex);
        EXPECT_EQ(*chips.openIndex, 1u) << "not the meter's cable";
        const std::string said = diag.str();
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_NE(said.find("using the FTDI adapter ftdi:FT1"), std::string::npos) << said;
        EXPECT_NE(said.find("leaving ftdi:FT0 alone: it is the meter's serial cable (--serial "
                            "/dev/ttyUSB0)"),
                  std::string::npos)
            << said;
        EXPECT_EQ(asked, 1) << "the meter's port is looked up when the bus is chosen, once";
    }
}

TEST(AutoBus, BusFtdiWithTwoCandidatesOpensNone) {
    SystemTree tree;
    kt::ports::ftdi::RecordingFtdiDevice chips;
    chips.attached = {kt::test::fakeChip("FT0", "1-1"), kt::test::fakeChip("FT1", "1-3")};
    std::ostringstream diag;
    kt::hardware::AutoPortAccess port(kt::test::fakeBusEnvironment(tree, chips), diag,
                                      BusChoice{Kind::Ftdi});
    EXPECT_FALSE(port.open(888));
    EXPECT_TRUE(port.foundNoBus());
    EXPECT_NE(port.lastError().find("name one with --bus ftdi:FT0 (FT232R at USB 1-1"),
              std::string::npos)
        << port.lastError();
    EXPECT_EQ(std::count(chips.calls.begin(), chips.calls.end(), "open"), 0);
    EXPECT_EQ(diag.str(), "");
}

TEST(AutoBus, TheFactoryBuildsItByDefault) {
    kt::ports::SteadyTickSource ticks;
    kt::hardware::HardwareOptions options;
    EXPECT_EQ(options.bus.kind, Kind::Auto);
    std::string error;
    auto hw = kt::hardware::makeHardware(
        options, ticks, [](std::function<void()> f) { f(); }, error);
    ASSERT_TRUE(hw) << error;
    EXPECT_NE(dynamic_cast<kt::hardware::AutoPortAccess*>(hw->portAccess.get()), nullptr);
    EXPECT_EQ(hw->busChooser, hw->portAccess.get());
}

TEST(AutoBus, OnThisMachineWithNoPortAndNoAdapterItFindsNone) {
    if (std::filesystem::exists(kt::ports::parallel::PpdevPortAccess::kProcRoot) ||
        kt::test::anyFtdiAttached())
        GTEST_SKIP() << "this machine has a parallel port or an FTDI adapter";
    kt::hardware::AutoPortAccess port(kt::hardware::systemBusEnvironment());
    EXPECT_FALSE(port.open(888));
    EXPECT_TRUE(port.foundNoBus());
    EXPECT_NE(port.lastError().find("no FTDI USB adapter"), std::string::npos) << port.lastError();
}

} // namespace
