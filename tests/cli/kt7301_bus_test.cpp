// kt7301 on this machine, which has no parallel port and no FTDI adapter:
// --bus auto finds nothing and says so; an optical Read still reads a meter
// (the simulated meter on a pseudo-terminal); selftest opens nothing.

#include "kt7301_runner.h"
#include "ports/parallel/ppdev_port_access.h"
#include "sim/simulated_meter.h"
#include "support/ftdi_probe.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using kt::test::RunKt7301;
using kt::test::ScratchDir;

bool machineHasABus() {
    return std::filesystem::exists(kt::PpdevPortAccess::kProcRoot) || kt::test::anyFtdiAttached();
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(Kt7301AutoBus, WithNothingThereAWriteSaysWhatItLookedFor) {
    if (machineHasABus())
        GTEST_SKIP() << "this machine has a parallel port or an FTDI adapter";
    ScratchDir scratch;
    const auto r = RunKt7301({"write", "--serial", "/dev/null"}, scratch.path());
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("kt7301: --bus auto found no bus: no parallel port at 0x378"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("no FTDI USB adapter (looked for 0403:6001"), std::string::npos) << r.err;
}

TEST(Kt7301AutoBus, AnOpticalReadNeedsNoBus) {
    if (machineHasABus())
        GTEST_SKIP() << "this machine has a parallel port or an FTDI adapter";
    std::string error;
    auto meter = kt::sim::SimulatedMeter::create(error);
    ASSERT_TRUE(meter) << error;
    meter->setAutoSend(std::chrono::milliseconds(1000));
    ScratchDir scratch;
    const auto r =
        RunKt7301({"read", "--optical", "--json", "--serial", meter->slavePath()}, scratch.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto result = r.json();
    EXPECT_TRUE(result.value("ok", false)) << r.out;
    EXPECT_EQ(result["read"]["string"].get<std::string>().size(), 75u) << r.out;
    EXPECT_EQ(count(r.err, "the final level-0 write is skipped"), 1u) << r.err;
    EXPECT_NE(r.err.find("--bus auto found no bus"), std::string::npos) << r.err;
}

TEST(Kt7301AutoBus, AReadThatPressesTheButtonOrANamedBusStillNeedsTheBus) {
    if (machineHasABus())
        GTEST_SKIP() << "this machine has a parallel port or an FTDI adapter";
    ScratchDir scratch;
    const auto pressed = RunKt7301({"read", "--serial", "/dev/null"}, scratch.path());
    EXPECT_EQ(pressed.exitCode, 3) << pressed.err;
    EXPECT_NE(pressed.err.find("--bus auto found no bus"), std::string::npos) << pressed.err;

    const auto named =
        RunKt7301({"read", "--optical", "--bus", "ppdev", "--serial", "/dev/null"}, scratch.path());
    EXPECT_EQ(named.exitCode, 3) << named.err;
    EXPECT_NE(named.err.find("kt7301: cannot open the parallel port: parallel-port support is "
                             "not loaded"),
              std::string::npos)
        << named.err;
}

TEST(Kt7301Selftest, OpensNothingWhereNothingIs) {
    if (machineHasABus())
        GTEST_SKIP() << "this machine has a parallel port or an FTDI adapter";
    ScratchDir scratch;
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    };
    for (const auto& c : std::vector<Case>{
             {{"selftest", "--bus", "ftdi"},
              3,
              "cannot open the FTDI adapter: no FTDI USB adapter"},
             {{"selftest", "--bus", "ftdi:FT4ABC12", "--json"}, 3, "serial number \"FT4ABC12\""},
             {{"selftest", "--bus", "ppdev"}, 3, "cannot open the parallel port"},
             {{"selftest"}, 3, "--bus auto found no bus"},
             {{"selftest", "--bus", "usb"}, 2, "unknown bus \"usb\""},
             {{"selftest", "--port", "zz"}, 2, "Invalid Parallel port!"}}) {
        const auto r = RunKt7301(c.args, scratch.path());
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args.back() << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.args.back();
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    const auto help = RunKt7301({"selftest", "--help"}, scratch.path());
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("--bus"), std::string::npos);
}

} // namespace
