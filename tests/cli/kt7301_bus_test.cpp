// kt7301 on this machine, which has no parallel port and no FTDI adapter:
// --bus auto finds nothing and says so; an optical Read still reads a meter
// (the simulated meter on a pseudo-terminal); selftest opens nothing; each
// failure of a subcommand that drives a bus is one line on stderr.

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
    return std::filesystem::exists(kt::ports::parallel::PpdevPortAccess::kProcRoot) ||
           kt::test::anyFtdiAttached();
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

// The failures that can be made here, on every subcommand that drives a bus:
// each is said once, whichever layer found it.
TEST(Kt7301OneMessage, EachFailureIsOneLineOnStderr) {
    ScratchDir scratch;
    struct Case {
        std::vector<std::string> args;
        bool needsNoBusHere;
        int exitCode;
        const char* says;
    };
    const Case cases[] = {
        {{"write", "--bus", "ftdi"}, true, 3, "kt7301: cannot open the FTDI adapter: no FTDI"},
        {{"read", "--bus", "ftdi", "--serial", "/dev/null"}, true, 3, "no FTDI USB adapter"},
        {{"program", "--bus", "ftdi:FT0NONE", "--json"}, true, 3, "serial number \"FT0NONE\""},
        {{"selftest", "--bus", "ftdi"}, true, 3, "kt7301: cannot open the FTDI adapter"},
        {{"write", "--json"}, true, 3, "kt7301: --bus auto found no bus"},
        {{"program", "--bus", "ppdev"}, true, 3, "kt7301: cannot open the parallel port"},
        {{"selftest", "--bus", "ppdev", "--json"},
         true,
         3,
         "kt7301: cannot open the parallel port"},
        {{"write", "--simulate", "--port", "0x278"}, false, 3, "no simulated board at I/O address"},
        // The board's bus unplugged: the Write is lost, the verify says so.
        {{"program", "--simulate", "--sim-fault", "no-latch", "--settle", "10"},
         false,
         1,
         "kt7301: board 1: verify failed: tariff1"},
        {{"program", "--simulate", "--sim-fault", "no-latch", "--settle", "10", "--json"},
         false,
         1,
         "kt7301: board 1: verify failed: tariff1"},
    };
    const bool busHere = machineHasABus();
    for (const auto& c : cases) {
        std::string name;
        for (const auto& arg : c.args)
            name += arg + " ";
        SCOPED_TRACE(name);
        if (c.needsNoBusHere && busHere)
            continue; // this machine has a parallel port or an FTDI adapter
        const auto r = RunKt7301(c.args, scratch.path());
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(count(r.err, "\n"), 1u) << r.err;
        EXPECT_EQ(r.err.rfind("kt7301: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

} // namespace
