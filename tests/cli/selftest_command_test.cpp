// kt7301 selftest's run, in this process, on the FTDI seam's fake: what it
// prints and the exit code for a good adapter, stuck and bridged pins, a slow
// chip and one unplugged in the middle; every failure is one line on stderr.

#include "cli/selftest_command.h"
#include "support/system_tree.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <iostream>
#include <sstream>

namespace {

using kt::ports::ftdi::RecordingFtdiDevice;
using namespace std::chrono_literals;

struct Outcome {
    int exitCode;
    std::string out;
    std::string err;
};

struct SelftestOnFake : testing::Test {
    kt::test::SystemTree tree;
    kt::ports::ftdi::RecordingFtdiDevice chip;
    SelftestOnFake() {
        chip.attached = {kt::test::fakeChip("FT4ABC12")};
        chip.writeTime = 2us;
        chip.keepBytes = false;
    }
    // The backends write to std::cerr: it joins the command's own stream, so
    // `err` is all the process would put on stderr.
    Outcome run(kt::cli::SelftestRequest request) {
        std::ostringstream out, err;
        auto* const saved = std::cerr.rdbuf(err.rdbuf());
        const int code = kt::cli::runSelftest(
            request, kt::test::fakeBusEnvironment(tree, chip), [this] { return chip.virtualTime; },
            out, err);
        std::cerr.rdbuf(saved);
        return {code, out.str(), err.str()};
    }
};

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

std::size_t lines(const std::string& text) {
    return occurrences(text, "\n");
}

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

TEST_F(SelftestOnFake, AStuckPinIsNamedAloneWithExitOne) {
    struct Case {
        const char* name;
        std::uint8_t stuckLow, stuckHigh;
        const char* pinLine;
        const char* err;
    };
    const Case cases[] = {
        {"stuck low", 0x04, 0x00, "D2 stuck low: driven high reads 0xf0, driven low reads 0xf0\n",
         "kt7301: selftest failed: D2 stuck low\n"},
        // D0 high shows in every read; D1..D3 still follow.
        {"stuck high", 0x00, 0x01, "D0 stuck high: driven high reads 0xf1, driven low reads 0xf1\n",
         "kt7301: selftest failed: D0 stuck high\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        chip.stuckLow = c.stuckLow;
        chip.stuckHigh = c.stuckHigh;
        const auto r = run({"ftdi", "888", false});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.out.find(c.pinLine), std::string::npos) << r.out;
        EXPECT_EQ(occurrences(r.out, " follows: "), 3u) << r.out;
        EXPECT_NE(r.out.find("write rate: 2.000 us per write"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("selftest failed"), std::string::npos);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST_F(SelftestOnFake, ABridgedPinNamesThePinItFollowsInTextAndJson) {
    chip.bridges = {{2, 1}};
    auto r = run({"ftdi", "888", false});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("D1 follows: driven high reads 0xf6"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("D2 bridged with D1: driven high reads 0xf0"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "kt7301: selftest failed: D2 bridged with D1\n");

    r = run({"ftdi", "888", true});
    EXPECT_EQ(r.exitCode, 1);
    const auto report = nlohmann::json::parse(r.out);
    const auto& pins = report.at("pins");
    EXPECT_EQ(pins[1]["fault"], nullptr);
    EXPECT_EQ(pins[2]["follows"], false);
    EXPECT_EQ(pins[2]["fault"], "bridged");
    EXPECT_EQ(pins[2]["bridged_with"], nlohmann::json::array({"D1"}));
    EXPECT_FALSE(pins[1].contains("bridged_with"));
    EXPECT_TRUE(report["rate"]["ok"].get<bool>());
}

TEST_F(SelftestOnFake, ASlowChipFailsWithExitOneAndItsRateInJson) {
    chip.writeTime = 6us;
    const auto r = run({"auto", "888", true});
    EXPECT_EQ(r.exitCode, 1);
    const auto report = nlohmann::json::parse(r.out);
    EXPECT_EQ(report["bus"], "ftdi:FT4ABC12");
    EXPECT_FALSE(report["ok"].get<bool>());
    EXPECT_TRUE(report["rate"]["judged"].get<bool>());
    EXPECT_TRUE(report["rate"]["measured"].get<bool>());
    EXPECT_FALSE(report["rate"]["ok"].get<bool>());
    EXPECT_DOUBLE_EQ(report["rate"]["us_per_write"].get<double>(), 6.0);
    EXPECT_DOUBLE_EQ(report["rate"]["deviation_percent"].get<double>(), 200.0);
    ASSERT_EQ(report["pins"].size(), 4u);
    EXPECT_TRUE(report["pins"][0]["follows"].get<bool>());
    EXPECT_EQ(report["pins"][0]["high"], 0xF1);
    EXPECT_EQ(r.err, "kt7301: selftest failed: the write rate is 6.000 us per write, 200.0 % off "
                     "the intended 2 us\n");
}

// 8 transfers drive the pins, the timed run's 250,000 writes go in 4.
struct UnpluggedInTheTimedRun : SelftestOnFake {
    UnpluggedInTheTimedRun() {
        chip.failAfterTransfers = 9;
        chip.failCode = -666;
        chip.failText = "USB device unavailable";
    }
    const std::string reason =
        "the timed run was cut: writing to FTDI 0403:6001 (FT232R) with serial number "
        "\"FT4ABC12\" failed (libftdi -666: USB device unavailable): the adapter was probably "
        "unplugged";
};

TEST_F(UnpluggedInTheTimedRun, TheTextSaysTheRunWasCutAndWhyAndStderrSaysItOnce) {
    const auto r = run({"ftdi:FT4ABC12", "888", false});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("D3 follows"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("write rate: not measured: " + reason), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("us per write"), std::string::npos) << "a rate over dropped writes";
    EXPECT_NE(r.out.find("selftest failed"), std::string::npos);
    EXPECT_EQ(lines(r.err), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("kt7301: selftest failed: " + reason, 0), 0u) << r.err;
}

TEST_F(UnpluggedInTheTimedRun, TheJsonHasNoRateAndStderrSaysItOnce) {
    const auto r = run({"ftdi:FT4ABC12", "888", true});
    EXPECT_EQ(r.exitCode, 1);
    const auto report = nlohmann::json::parse(r.out);
    EXPECT_FALSE(report["ok"].get<bool>());
    EXPECT_EQ(report["error"].get<std::string>().rfind(reason, 0), 0u) << report["error"];
    const auto& rate = report.at("rate");
    EXPECT_FALSE(rate["measured"].get<bool>());
    EXPECT_FALSE(rate["ok"].get<bool>());
    EXPECT_EQ(rate["run"], "cut");
    EXPECT_EQ(rate["planned_writes"], 250000);
    for (const char* key : {"us_per_write", "seconds", "deviation_percent", "writes"})
        EXPECT_FALSE(rate.contains(key)) << key;
    EXPECT_EQ(lines(r.err), 1u) << r.err;
}

TEST_F(SelftestOnFake, AnUnplugWhileThePinsAreDrivenJudgesNoPinAndStartsNoRun) {
    chip.failAfterTransfers = 3; // D1 driven low is the first write lost
    const auto r = run({"ftdi", "888", true});
    EXPECT_EQ(r.exitCode, 1);
    const auto report = nlohmann::json::parse(r.out);
    for (const auto& pin : report.at("pins")) {
        EXPECT_EQ(pin["fault"], "not checked") << pin;
        EXPECT_FALSE(pin["follows"].get<bool>());
    }
    EXPECT_EQ(report["rate"]["run"], "not started");
    EXPECT_FALSE(report["rate"].contains("us_per_write"));
    // The chip --bus ftdi took is named by its serial number.
    EXPECT_EQ(report["error"].get<std::string>().rfind(
                  "driving D1 low again failed: writing to FTDI 0403:6001 (FT232R) with serial "
                  "number \"FT4ABC12\" failed (libftdi -1",
                  0),
              0u)
        << report["error"];
    // One line: the pins it could not judge are no faults of their own.
    EXPECT_EQ(lines(r.err), 1u) << r.err;
    EXPECT_EQ(r.err.find("not checked"), std::string::npos) << r.err;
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
