// kt7301 ports and kt7301 doctor as a user runs them: the real program over a
// made-up device tree (umockdev shows it to libudev), and over real ptys; and
// the long stable names of USB serial ports, which are paths used whole.

#include "kt7301_runner.h"
#include "umockdev_test_bed.h"

#include "ports/unique_fd.h"
#include "sim/simulated_meter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using kt::test::inTestBed;
using kt::test::RunKt7301;
using kt::test::ScratchDir;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(Kt7301Ports, ListsExactlyTheSerialPortsOfTheDeviceTree) {
    ASSERT_TRUE(fs::exists(UMOCKDEV_RUN)) << "umockdev-run is missing: scripts/install-deps.sh";
    ScratchDir dir;
    const auto r = RunKt7301({"ports", "--json"}, dir.path(), {}, inTestBed());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto list = nlohmann::json::parse(r.out);
    // The USB adapter and the ACM meter by their stable names, the two CH340s
    // that share one by-id name by their sockets, the UART; not ttyS1 (a port
    // with no UART) and not the virtual console tty0.
    const nlohmann::json expected = nlohmann::json::parse(R"([
      {"kind": "serial", "name": "/dev/serial/by-id/usb-Acme_Metering_Optical_Probe_OP-0042-if00",
       "device": "/dev/ttyACM0", "usable": true,
       "description": "Optical Probe (Acme Metering), serial OP-0042, /dev/ttyACM0",
       "details": {"driver": "cdc_acm", "usb_id": "2341:8037", "vendor": "Acme Metering",
                   "model": "Optical Probe", "serial": "OP-0042",
                   "by_id": "/dev/serial/by-id/usb-Acme_Metering_Optical_Probe_OP-0042-if00"}},
      {"kind": "serial", "name": "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KXYZ1-if00-port0",
       "device": "/dev/ttyUSB0", "usable": true,
       "description": "FT232R USB UART (FTDI), serial A10KXYZ1, /dev/ttyUSB0",
       "details": {"driver": "ftdi_sio", "usb_id": "0403:6001", "vendor": "FTDI",
                   "model": "FT232R USB UART", "serial": "A10KXYZ1",
                   "by_id": "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KXYZ1-if00-port0",
                   "by_path": "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"}},
      {"kind": "serial", "name": "/dev/serial/by-path/pci-0000:00:14.0-usb-0:4:1.0-port0",
       "device": "/dev/ttyUSB1", "usable": true,
       "description": "USB Serial (1a86), /dev/ttyUSB1",
       "details": {"driver": "ch341-uart", "usb_id": "1a86:7523", "vendor": "1a86",
                   "model": "USB Serial",
                   "by_id": "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0",
                   "by_path": "/dev/serial/by-path/pci-0000:00:14.0-usb-0:4:1.0-port0"}},
      {"kind": "serial", "name": "/dev/serial/by-path/pci-0000:00:14.0-usb-0:5:1.0-port0",
       "device": "/dev/ttyUSB2", "usable": true,
       "description": "USB Serial (1a86), /dev/ttyUSB2",
       "details": {"driver": "ch341-uart", "usb_id": "1a86:7523", "vendor": "1a86",
                   "model": "USB Serial",
                   "by_id": "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0",
                   "by_path": "/dev/serial/by-path/pci-0000:00:14.0-usb-0:5:1.0-port0"}},
      {"kind": "serial", "name": "/dev/ttyS0", "device": "/dev/ttyS0", "usable": true,
       "description": "16550A UART at 0x3F8, /dev/ttyS0",
       "details": {"driver": "serial", "uart": "16550A", "io_port": "0x3F8"}}
    ])");
    EXPECT_EQ(list, expected) << list.dump(2);
}

TEST(Kt7301Ports, TextNamesEachPortAsTheOptionsTakeIt) {
    ScratchDir dir;
    const auto r = RunKt7301({"ports"}, dir.path(), {}, inTestBed());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::istringstream lines(r.out);
    std::vector<std::string> names;
    for (std::string kind, name, rest; lines >> kind >> name && std::getline(lines, rest);)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{
                         "/dev/serial/by-id/usb-Acme_Metering_Optical_Probe_OP-0042-if00",
                         "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KXYZ1-if00-port0",
                         "/dev/serial/by-path/pci-0000:00:14.0-usb-0:4:1.0-port0",
                         "/dev/serial/by-path/pci-0000:00:14.0-usb-0:5:1.0-port0", "/dev/ttyS0"}))
        << r.out;
    EXPECT_THAT(r.out, HasSubstr("serial   /dev/serial/by-path/pci-0000:00:14.0-usb-0:5:1.0-port0  "
                                 "USB Serial (1a86), /dev/ttyUSB2\n"));
}

// A by-id name that two identical cables claim reaches one of them only:
// doctor warns and names each by its socket; a by-path name is fine.
TEST(Kt7301Doctor, ASharedByIdNameIsAWarningThatNamesEachPortBySocket) {
    ScratchDir dir;
    const auto shared = RunKt7301({"doctor", "--bus", "ppdev", "--serial",
                                   "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0"},
                                  dir.path(), {}, inTestBed());
    EXPECT_THAT(
        shared.out,
        HasSubstr("\nwarn  serial port /dev/serial/by-id/usb-1a86_USB_Serial-if00-port0 "
                  "present: USB Serial (1a86), /dev/ttyUSB1; 2 ports claim this name, and "
                  "it reaches this one only: give --serial the name of the one the meter "
                  "is on: /dev/serial/by-path/pci-0000:00:14.0-usb-0:4:1.0-port0 "
                  "(/dev/ttyUSB1) or /dev/serial/by-path/pci-0000:00:14.0-usb-0:5:1.0-port0 "
                  "(/dev/ttyUSB2)\n"))
        << shared.out;
    const auto bySocket = RunKt7301({"doctor", "--bus", "ppdev", "--serial",
                                     "/dev/serial/by-path/pci-0000:00:14.0-usb-0:5:1.0-port0"},
                                    dir.path(), {}, inTestBed());
    EXPECT_THAT(
        bySocket.out,
        HasSubstr("\nok    serial port /dev/serial/by-path/pci-0000:00:14.0-usb-0:5:1.0-port0 "
                  "present: USB Serial (1a86), /dev/ttyUSB2\n"))
        << bySocket.out;
}

/// A pty whose slave side a `sleep` process holds open, as another program would.
class HeldPty {
public:
    HeldPty() {
        int m = -1, s = -1;
        char name[256] = {};
        if (::openpty(&m, &s, name, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        master = kt::ports::UniqueFd(m);
        kt::ports::UniqueFd slave(s);
        path = name;
        ::fcntl(slave.get(), F_SETFD, 0); // the child inherits it; this process lets go
        char program[] = "sleep";
        char seconds[] = "60";
        char* argv[] = {program, seconds, nullptr};
        if (::posix_spawnp(&holder, "sleep", nullptr, nullptr, argv, environ) != 0)
            throw std::runtime_error("cannot start sleep");
    }
    ~HeldPty() { release(); }
    void release() {
        if (holder > 0) {
            ::kill(holder, SIGKILL);
            ::waitpid(holder, nullptr, 0);
            holder = -1;
        }
    }

    kt::ports::UniqueFd master;
    std::string path;
    pid_t holder = -1;
};

TEST(Kt7301Doctor, NamesTheProcessThatHoldsThePortAndFails) {
    ScratchDir dir;
    HeldPty pty;
    const auto held = RunKt7301({"doctor", "--serial", pty.path}, dir.path());
    EXPECT_EQ(held.exitCode, 1) << held.out;
    EXPECT_THAT(held.out,
                HasSubstr("FAIL  " + pty.path +
                          " not in use by another program: open "
                          "in process " +
                          std::to_string(pty.holder) + " (sleep): close that program (or kill " +
                          std::to_string(pty.holder) + ") first\n"));

    pty.release();
    const auto free = RunKt7301({"doctor", "--serial", pty.path, "--json"}, dir.path());
    const auto checks = nlohmann::json::parse(free.out);
    bool allOk = true;
    for (const auto& check : checks) {
        allOk = allOk && check.at("ok").get<bool>();
        if (check.at("what") == pty.path + " not in use by another program") {
            EXPECT_TRUE(check.at("ok").get<bool>()) << check.dump();
        }
    }
    // A pty keeps 8 bits without parity: the line settings fail, and say so.
    EXPECT_FALSE(allOk);
    EXPECT_EQ(free.exitCode, 1);
    EXPECT_THAT(free.out, HasSubstr("the driver does not keep 7 data bits, odd parity"));
}

// A login that may not look into root's processes cannot say that no one
// holds the port: here root's `sleep` holds it, unseen by nobody.
TEST(Kt7301Doctor, AsAnotherUserItSaysWhatItCouldNotSeeInsteadOfNoOne) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run doctor as another user";
    ScratchDir dir;
    fs::permissions(dir.path(), fs::perms(0777));
    HeldPty pty;
    ASSERT_EQ(::chmod(pty.path.c_str(), 0666), 0);
    const auto r =
        RunKt7301({"doctor", "--serial", pty.path}, dir.path(), {},
                  {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    EXPECT_THAT(r.out, HasSubstr("warn  " + pty.path +
                                 " not in use by another program: no process this login can "
                                 "look into has it open; the open files of "))
        << r.out << r.err;
    EXPECT_THAT(r.out, Not(HasSubstr("no other process has it open")));
}

TEST(Kt7301Doctor, AMissingPortFailsWithTheWayToFindTheRightName) {
    ScratchDir dir;
    const std::string missing = (dir.path() / "serial/by-id/usb-gone-if00-port0").string();
    const auto r = RunKt7301({"doctor", "--serial", missing}, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    // The bus's checks come first and depend on this machine; the missing port
    // is the one serial check, the others need the device.
    EXPECT_THAT(r.out,
                EndsWith("\nFAIL  serial port " + missing + " present: no device " + missing +
                         ": plug the optical head in, run kt7301 ports and give the name "
                         "it lists with --serial\n"));
    EXPECT_EQ(r.out.find("serial port"), r.out.rfind("serial port")) << r.out;
}

// The stable by-id names are often longer than 79 characters; a path is used whole.
TEST(Kt7301LongSerialPath, AnOpticalReadThroughAByIdLinkLongerThan79Characters) {
    ScratchDir dir;
    std::string error;
    auto meter = kt::sim::SimulatedMeter::create(error);
    ASSERT_TRUE(meter) << error;
    meter->setAutoSend(std::chrono::milliseconds(400));
    const fs::path byId = dir.path() / "serial/by-id";
    fs::create_directories(byId);
    const fs::path link =
        byId / "usb-Acme_Metering_Optical_Probe_With_A_Long_Product_Name_OP-0000000042-if00-port0";
    fs::create_symlink(meter->slavePath(), link);
    ASSERT_GT(link.string().size(), 79U);

    const auto r = RunKt7301(
        {"read", "--simulate", "--optical", "--json", "--serial", link.string()}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto result = r.json();
    EXPECT_EQ(result.at("read").at("string"), meter->currentString());
}

} // namespace
