// kt7301 on an FTDI adapter that is not there: the real program, real libftdi
// and libusb, no display.

#include "kt7301_runner.h"
#include "traced_writes.h"

#include "ports/ftdi/ftdi_messages.h"
#include "ports/ftdi/libftdi_device.h"
#include "support/ftdi_probe.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using kt::test::RunKt7301;
using kt::test::ScratchDir;
using Args = std::vector<std::string>;

using kt::test::anyFtdiAttached;

TEST(Kt7301Ftdi, NoAdapterExits3WithTheIdsItLookedForAndNothingSent) {
    if (anyFtdiAttached())
        GTEST_SKIP() << "an FTDI chip is attached to this machine";
    ScratchDir dir;
    const fs::path trace = dir / "t.vcd";
    struct Case {
        Args args;
        const char* says;
    };
    const Case cases[] = {
        {{"write", "--bus", "ftdi"}, "no FTDI USB adapter found"},
        {{"read", "--bus", "ftdi", "--serial", "/dev/null"}, "no FTDI USB adapter found"},
        {{"program", "--bus", "ftdi:FT0NONE", "--json"}, "serial number \"FT0NONE\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[2]);
        fs::remove(trace);
        Args args = c.args;
        args.insert(args.end(), {"--trace", trace.string()});
        const auto r = RunKt7301(args, dir.path());
        EXPECT_EQ(r.exitCode, 3) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("0403:6001"), std::string::npos) << r.err;
        EXPECT_EQ(kt::test::tracedWrites(trace), 0u);
    }
}

TEST(Kt7301Ftdi, SimulateStillChoosesTheSimulatedBoard) {
    ScratchDir dir;
    const auto r = RunKt7301({"write", "--simulate", "--bus", "ftdi", "--json"}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.json().at("ok"), true);
}

} // namespace
