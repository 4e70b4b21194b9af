// kt7301 on the bench: the meter read through an FTDI FT232R serial cable, the
// board on another FTDI adapter or none. The real program runs over a made-up
// device tree (umockdev shows it to libudev) with libftdi replaced by a
// preloaded stand-in that answers for the chips each test plugs in and
// records, per chip, what was opened and written.

#include "kt7301_runner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using kt::test::RunKt7301;
using kt::test::RunResult;
using kt::test::ScratchDir;
using Args = std::vector<std::string>;

constexpr const char* MeterCable = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KXYZ1-if00-port0";
// As the bench's tree has them: the meter's cable at 1-2, the FT232H at 1-4.2.
constexpr const char* MeterCableChip = "0403:6001:0600:A10KXYZ1:1-2";
constexpr const char* BoardAdapterChip = "0403:6014:0900:FT4ABC12:1-4.2";
// A Write's port writes, every one a byte on an FTDI chip.
constexpr std::size_t WriteBytes = 96'964;

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

/// What the stand-in recorded for each chip, by USB location.
struct ChipRecord {
    int opens = 0;
    std::size_t bytes = 0;
};

class Bench : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(UMOCKDEV_RUN)) << "umockdev-run is missing: scripts/install-deps.sh";
    }

    /// kt7301 `args` with `chips` ("vendor:product:bcdDevice:serial:location;...") plugged in.
    RunResult run(const std::string& chips, Args args) {
        fs::remove(log());
        const char* asan = std::getenv("ASAN_OPTIONS");
        const kt::test::Launcher bench{"/usr/bin/env",
                                       std::string("ASAN_OPTIONS=") +
                                           (asan ? std::string(asan) + ":" : "") +
                                           "verify_asan_link_order=0",
                                       std::string("LD_PRELOAD=") + FAKE_LIBFTDI,
                                       "KT_FAKE_FTDI_CHIPS=" + chips,
                                       "KT_FAKE_FTDI_LOG=" + log().string(),
                                       UMOCKDEV_RUN,
                                       "--device",
                                       BENCH_TREE,
                                       "--"};
        return RunKt7301(args, dir.path(), {}, bench);
    }

    std::map<std::string, ChipRecord> chips() const {
        std::map<std::string, ChipRecord> out;
        std::istringstream lines(fs::exists(log()) ? kt::test::ReadFile(log()) : "");
        for (std::string what, location; lines >> what >> location;) {
            if (what == "open")
                ++out[location].opens;
            if (what == "write") {
                std::size_t n = 0;
                lines >> n;
                out[location].bytes += n;
            }
        }
        return out;
    }

    fs::path log() const { return dir / "chips.log"; }

    ScratchDir dir;
};

TEST_F(Bench, TheMeterCableAloneIsNeverTheBoardsBus) {
    const std::string sentence = "the only FTDI adapter, ftdi:A10KXYZ1, is the meter's serial "
                                 "cable (--serial " +
                                 std::string(MeterCable) + ")";
    struct Case {
        const char* name;
        Args args;
        int exitCode;
        const char* says;
    };
    for (const auto& c : std::vector<Case>{
             {"auto write", {"write", "--serial", MeterCable}, 3, "--bus auto found no bus"},
             {"ftdi write",
              {"write", "--bus", "ftdi", "--serial", MeterCable},
              3,
              "cannot open the FTDI adapter: "},
             {"named write",
              {"write", "--bus", "ftdi:A10KXYZ1", "--serial", MeterCable},
              3,
              "ftdi:A10KXYZ1 is the meter's serial cable"},
             // The read goes on without a bus; the made-up tty then cannot be
             // taken, which is this bench's limit, not the program's.
             {"optical read",
              {"read", "--optical", "--serial", MeterCable},
              3,
              "reading without a board bus"},
         }) {
        SCOPED_TRACE(c.name);
        const auto r = run(MeterCableChip, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        if (std::string(c.name) != "named write") {
            EXPECT_NE(r.err.find(sentence), std::string::npos) << r.err;
        }
        EXPECT_TRUE(chips().empty())
            << "the meter's cable was opened: " << kt::test::ReadFile(log());
    }
}

TEST_F(Bench, DoctorFailsWhenTheBusWouldBeTheMeterCableAndPortsTiesThemTogether) {
    const auto doctor = run(MeterCableChip, {"doctor", "--serial", MeterCable});
    EXPECT_EQ(doctor.exitCode, 1);
    EXPECT_NE(doctor.out.find("FAIL  the board's bus is not the meter's serial cable: the only "
                              "FTDI adapter, ftdi:A10KXYZ1, is the meter's serial cable"),
              std::string::npos)
        << doctor.out;
    EXPECT_NE(doctor.out.find("Plug a second FTDI adapter in for the board"), std::string::npos);

    const auto two = run(std::string(MeterCableChip) + ";" + BoardAdapterChip,
                         {"doctor", "--serial", MeterCable});
    EXPECT_NE(two.out.find("ok    the board's bus is not the meter's serial cable: the meter's "
                           "serial cable ftdi:A10KXYZ1 (--serial " +
                           std::string(MeterCable) + ") is left alone; the bus is ftdi:FT4ABC12"),
              std::string::npos)
        << two.out;
    EXPECT_TRUE(chips().empty()) << "doctor opens nothing";

    const auto ports = run(MeterCableChip, {"ports", "--json"});
    ASSERT_EQ(ports.exitCode, 0) << ports.err;
    const auto list = nlohmann::json::parse(ports.out);
    std::map<std::string, nlohmann::json> byName;
    for (const auto& entry : list)
        byName[entry.at("name").get<std::string>()] = entry;
    ASSERT_TRUE(byName.count("ftdi:A10KXYZ1")) << ports.out;
    ASSERT_TRUE(byName.count(MeterCable)) << ports.out;
    EXPECT_EQ(byName["ftdi:A10KXYZ1"]["details"]["same_chip_as"], MeterCable);
    EXPECT_EQ(byName[MeterCable]["details"]["same_chip_as"], "ftdi:A10KXYZ1");
    EXPECT_FALSE(byName["/dev/ttyS0"].contains("same_chip"));
    // The FT232H's own serial port is in the tree but its chip is not plugged in here.
    EXPECT_FALSE(byName["/dev/serial/by-id/usb-FTDI_Single_RS232-HS_FT4ABC12-if00-port0"].contains(
        "same_chip"));

    const auto text = run(MeterCableChip, {"ports"});
    EXPECT_NE(text.out.find("ftdi     ftdi:A10KXYZ1  FTDI USB adapter, FT232R at USB 1-2 (FT232R "
                            "USB UART)\n         is the same USB chip at USB 1-2 as the serial "
                            "port " +
                            std::string(MeterCable)),
              std::string::npos)
        << text.out;
}

TEST_F(Bench, WithASecondAdapterAutoTakesItSaysSoOnceAndRecordsIt) {
    const fs::path boards = dir / "boards.jsonl";
    const auto r = run(std::string(MeterCableChip) + ";" + BoardAdapterChip,
                       {"write", "--serial", MeterCable, "--log", boards.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(count(r.err, "using the FTDI adapter"), 1u) << r.err;
    EXPECT_NE(r.err.find("using the FTDI adapter ftdi:FT4ABC12, FT232H at USB 1-4.2 (Single "
                         "RS232-HS); leaving ftdi:A10KXYZ1 alone: it is the meter's serial cable"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(count(r.err, "\n"), 1u) << "one line, nothing more: " << r.err;

    const auto written = chips();
    EXPECT_EQ(written.count("1-2"), 0u) << "the meter's cable was touched";
    ASSERT_EQ(written.count("1-4.2"), 1u);
    EXPECT_EQ(written.at("1-4.2").opens, 1);
    EXPECT_EQ(written.at("1-4.2").bytes, WriteBytes);

    const auto lines = kt::test::ReadLines(boards);
    ASSERT_EQ(lines.size(), 1u);
    const auto record = nlohmann::json::parse(lines.front());
    EXPECT_EQ(record["ports"]["bus"], "ftdi:FT4ABC12");
    EXPECT_EQ(record["ports"]["serial"], MeterCable);
}

TEST_F(Bench, BusFtdiRefusesToGuessAndListsEveryAdapterAsItIsTyped) {
    // Not the meter's cable this time: both are candidates.
    const auto r = run(std::string(MeterCableChip) + ";" + BoardAdapterChip,
                       {"write", "--bus", "ftdi", "--serial", "/dev/ttyS0"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.err.find("2 FTDI adapters (ftdi:A10KXYZ1, ftdi:FT4ABC12); it does not guess "
                         "between them: name one with --bus ftdi:A10KXYZ1 (FT232R at USB 1-2"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(" or --bus ftdi:FT4ABC12 (FT232H at USB 1-4.2"), std::string::npos)
        << r.err;
    EXPECT_TRUE(chips().empty());

    const auto named = run(std::string(MeterCableChip) + ";" + BoardAdapterChip,
                           {"write", "--bus", "ftdi:FT4ABC12", "--serial", "/dev/ttyS0"});
    ASSERT_EQ(named.exitCode, 0) << named.err;
    EXPECT_EQ(count(named.err, "--bus ftdi:FT4ABC12: using the FTDI adapter ftdi:FT4ABC12"), 1u)
        << named.err;
    EXPECT_EQ(chips().at("1-4.2").bytes, WriteBytes);
    EXPECT_EQ(chips().count("1-2"), 0u);
}

TEST_F(Bench, AdaptersWithoutSerialNumbersAreNamedByTheirPlace) {
    const std::string twoUnnamed = "0403:6001:0600::1-4.2;0403:6001:0600::1-4.3";
    for (const auto& bus : {"auto", "ftdi"}) {
        SCOPED_TRACE(bus);
        const auto r = run(twoUnnamed, {"write", "--bus", bus, "--serial", "/dev/ttyS0"});
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_NE(r.err.find("2 FTDI adapters (ftdi:usb:1-4.2, ftdi:usb:1-4.3)"), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("name one with --bus ftdi:usb:1-4.2 (FT232R at USB 1-4.2"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("SERIAL"), std::string::npos) << "advice with nothing to type";
        EXPECT_TRUE(chips().empty());
    }

    // A chip with no serial number has none to read: that is no missing permission.
    const auto ports = run(twoUnnamed, {"ports", "--json"});
    ASSERT_EQ(ports.exitCode, 0) << ports.err;
    int adapters = 0;
    for (const auto& entry : nlohmann::json::parse(ports.out)) {
        if (entry.at("kind") != "ftdi")
            continue;
        ++adapters;
        EXPECT_TRUE(entry.at("usable").get<bool>()) << entry.dump();
        EXPECT_EQ(entry["details"]["serial number"], "(none)") << entry.dump();
    }
    EXPECT_EQ(adapters, 2);

    const fs::path boards = dir / "boards.jsonl";
    const auto taken = run(twoUnnamed, {"write", "--bus", "ftdi:usb:1-4.3", "--serial",
                                        "/dev/ttyS0", "--log", boards.string()});
    ASSERT_EQ(taken.exitCode, 0) << taken.err;
    const auto written = chips();
    EXPECT_EQ(written.count("1-4.2"), 0u);
    ASSERT_EQ(written.count("1-4.3"), 1u);
    EXPECT_EQ(written.at("1-4.3").bytes, WriteBytes);
    EXPECT_EQ(nlohmann::json::parse(kt::test::ReadLines(boards).at(0))["ports"]["bus"],
              "ftdi:usb:1-4.3");

    const auto gone = run(twoUnnamed, {"write", "--bus", "ftdi:usb:1-9", "--serial", "/dev/ttyS0"});
    EXPECT_EQ(gone.exitCode, 3);
    EXPECT_NE(gone.err.find("no FTDI USB adapter at USB 1-9"), std::string::npos) << gone.err;
    EXPECT_NE(gone.err.find("plugged in: ftdi:usb:1-4.2, ftdi:usb:1-4.3"), std::string::npos)
        << gone.err;
}

} // namespace
