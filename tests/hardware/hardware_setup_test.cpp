#include "hardware/hardware_setup.h"
#include "ports/ftdi/ftdi_port_access.h"
#include "ports/parallel/ppdev_port_access.h"
#include "trace/vcd_trace.h"
#include "sim/simulated_board.h"
#include "sim/simulated_meter.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

struct FactoryCase {
    const char* name;
    bool simulate;
    kt::hardware::BusChoice::Kind bus;
    const char* expected; ///< the backend's class
};

void PrintTo(const FactoryCase& c, std::ostream* out) {
    *out << c.name;
}

class Factory : public testing::TestWithParam<FactoryCase> {};

TEST_P(Factory, BuildsTheBackendTheOptionsChose) {
    const auto& c = GetParam();
    kt::ports::SteadyTickSource ticks;
    kt::hardware::HardwareOptions options;
    options.simulate = c.simulate;
    options.bus.kind = c.bus;
    std::string error;
    auto hw = kt::hardware::makeHardware(
        options, ticks, [](std::function<void()> f) { f(); }, error);
    ASSERT_TRUE(hw) << error;
    const kt::ports::PortAccess* port = hw->portAccess.get();
    const std::string kind = dynamic_cast<const kt::sim::SimulatedBoard*>(port) ? "simulated"
                             : dynamic_cast<const kt::ports::ftdi::FtdiPortAccess*>(port) ? "ftdi"
                             : dynamic_cast<const kt::ports::parallel::PpdevPortAccess*>(port)
                                 ? "ppdev"
                             : dynamic_cast<const kt::hardware::AutoPortAccess*>(port) ? "chooser"
                                                                                       : "other";
    EXPECT_EQ(kind, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Choices, Factory,
    testing::Values(FactoryCase{"Ppdev", false, kt::hardware::BusChoice::Kind::Ppdev, "ppdev"},
                    // The chip is chosen from the list when the bus opens.
                    FactoryCase{"Ftdi", false, kt::hardware::BusChoice::Kind::Ftdi, "chooser"},
                    FactoryCase{"SimulateWinsOverFtdi", true, kt::hardware::BusChoice::Kind::Ftdi,
                                "simulated"}),
    [](const testing::TestParamInfo<FactoryCase>& row) { return std::string(row.param.name); });

} // namespace
