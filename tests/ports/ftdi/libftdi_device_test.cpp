// The real libftdi and libusb on a machine with no FTDI chip attached: the
// no-device path, with nothing faked.

#include "hardware/hardware_setup.h"
#include "ports/ftdi/ftdi_port_access.h"
#include "ports/ftdi/libftdi_device.h"
#include "ports/tick_source.h"
#include "support/ftdi_probe.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using kt::test::anyFtdiAttached;

TEST(RealLibftdi, FindsNoDeviceAndSaysSo) {
    kt::ports::ftdi::LibftdiDevice device;
    const int result = device.open(0x0403, 0x6001, "");
    if (result == 0)
        GTEST_SKIP() << "an FTDI FT232R is attached to this machine";
    EXPECT_EQ(result, -3);
    EXPECT_EQ(device.errorString(), "device not found");
}

TEST(RealLibftdi, TheBackendReportsNoAdapterWithTheIdsItLookedFor) {
    if (anyFtdiAttached())
        GTEST_SKIP() << "an FTDI chip is attached to this machine";
    for (const std::string serial : {"", "NO-SUCH-SERIAL"}) {
        std::ostringstream diag;
        kt::ports::ftdi::FtdiPortAccess port(std::make_unique<kt::ports::ftdi::LibftdiDevice>(),
                                             serial, diag);
        EXPECT_FALSE(port.open(888));
        EXPECT_EQ(port.lastErrorKind(), kt::ports::PortError::NoSuchPort);
        EXPECT_NE(port.lastError().find("no FTDI USB adapter"), std::string::npos)
            << port.lastError();
        EXPECT_NE(port.lastError().find("0403:6001"), std::string::npos) << port.lastError();
        if (!serial.empty()) {
            EXPECT_NE(port.lastError().find(serial), std::string::npos) << port.lastError();
        }
        EXPECT_TRUE(diag.str().empty()) << "the caller reports a failed open";
    }
}

TEST(RealLibftdi, TheFactoryBuildsTheFtdiBackendForBusFtdi) {
    if (anyFtdiAttached())
        GTEST_SKIP() << "an FTDI chip is attached to this machine";
    kt::ports::SteadyTickSource ticks;
    std::string error;
    kt::hardware::HardwareOptions options;
    options.bus = {kt::hardware::BusChoice::Kind::Ftdi, "FT123", {}};
    auto hw = kt::hardware::makeHardware(
        options, ticks, [](std::function<void()> f) { f(); }, error);
    ASSERT_TRUE(hw) << error;
    EXPECT_FALSE(hw->portAccess->open(888));
    EXPECT_NE(hw->portAccess->lastError().find("serial number \"FT123\""), std::string::npos)
        << hw->portAccess->lastError();
}

} // namespace
