// kt7301 selftest's run, in this process, on the FTDI seam's fake: what it
// prints and the exit code for a good adapter, a stuck pin and a slow chip.

#include "cli/selftest_command.h"
#include "support/system_tree.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

namespace {

using kt::RecordingFtdiDevice;
using namespace std::chrono_literals;

struct Outcome {
    int exitCode;
    std::string out;
    std::string err;
};

struct SelftestOnFake : testing::Test {
    kt::test::SystemTree tree;
    RecordingFtdiDevice chip;
    SelftestOnFake() {
        chip.attached = {kt::test::fakeChip("FT4ABC12")};
        chip.writeTime = 2us;
        chip.keepBytes = false;
    }
    Outcome run(kt::cli::SelftestRequest request) {
        std::ostringstream out, err;
        const int code = kt::cli::runSelftest(
            request, kt::test::fakeBusEnvironment(tree, chip), [this] { return chip.virtualTime; },
            out, err);
        return {code, out.str(), err.str()};
    }
};

TEST_F(SelftestOnFake, AGoodAdapterPassesWithExitZero) {
    const auto r = run({"ftdi:FT4ABC12", "888", false});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("bus: ftdi:FT4ABC12"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("D3 follows: driven high reads 0xf8, driven low reads 0xf0"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("write rate: 2.000 us per write over 250000 writes"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("selftest passed"), std::string::npos) << r.out;
}

TEST_F(SelftestOnFake, AStuckPinFailsWithExitOne) {
    chip.stuckLow = 0x04;
    const auto r = run({"ftdi", "888", false});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("D2 does not follow: driven high reads 0xf0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("selftest failed"), std::string::npos);
    EXPECT_NE(r.err.find("kt7301: selftest failed: D2 does not follow"), std::string::npos)
        << r.err;
}

TEST_F(SelftestOnFake, ASlowChipFailsWithExitOneAndItsRateInJson) {
    chip.writeTime = 6us;
    const auto r = run({"auto", "888", true});
    EXPECT_EQ(r.exitCode, 1);
    const auto report = nlohmann::json::parse(r.out);
    EXPECT_EQ(report["bus"], "ftdi:FT4ABC12");
    EXPECT_FALSE(report["ok"].get<bool>());
    EXPECT_TRUE(report["rate"]["judged"].get<bool>());
    EXPECT_FALSE(report["rate"]["ok"].get<bool>());
    EXPECT_DOUBLE_EQ(report["rate"]["us_per_write"].get<double>(), 6.0);
    EXPECT_DOUBLE_EQ(report["rate"]["deviation_percent"].get<double>(), 200.0);
    ASSERT_EQ(report["pins"].size(), 4u);
    EXPECT_TRUE(report["pins"][0]["follows"].get<bool>());
    EXPECT_EQ(report["pins"][0]["high"], 0xF1);
    EXPECT_NE(r.err.find("6.000 us per write, 200.0 % off the intended 2 us"), std::string::npos)
        << r.err;
}

TEST_F(SelftestOnFake, TwoAdaptersAreNotGuessedAndNothingIsWritten) {
    chip.attached.push_back(kt::test::fakeChip("FT9XYZ"));
    const auto r = run({"auto", "888", false});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("ftdi:FT4ABC12, ftdi:FT9XYZ"), std::string::npos) << r.err;
    EXPECT_EQ(chip.transferCount, 0u);
}

} // namespace
