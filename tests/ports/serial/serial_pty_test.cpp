// The serial line on real pseudo-terminals, in real time. Margins are wide:
// these tests check behaviour, the benchmarks measure timing.

#include "hardware/hardware_setup.h"
#include "ports/serial/posix_serial_device.h"
#include "ports/serial/threaded_serial_line.h"

#include "serial_test_support.h"
#include "support/denied_device.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kt::ports::serial {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// ---------------------------------------------------------------------------
// Opening.

struct RefusedCase {
    const char* name;
    std::string path;
};
void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class PosixSerialOpenRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(PosixSerialOpenRefused, GivesNoDeviceAndAReason) {
    std::string reason;
    PosixSerialDriver driver;
    EXPECT_EQ(driver.open(GetParam().path, reason), nullptr);
    EXPECT_FALSE(reason.empty());
}

std::string regularFile() {
    const auto path = std::filesystem::temp_directory_path() / "kt_serial_test_regular_file";
    std::ofstream(path) << "not a terminal\n";
    return path.string();
}

INSTANTIATE_TEST_SUITE_P(
    NotSerialDevices, PosixSerialOpenRefused,
    ::testing::Values(RefusedCase{"regular_file", regularFile()},
                      RefusedCase{"directory", std::filesystem::temp_directory_path().string()},
                      RefusedCase{"dev_null", "/dev/null"},
                      RefusedCase{"missing_device", "/dev/kt-no-such-serial-port"},
                      RefusedCase{"missing_com_port", "com250"}, RefusedCase{"empty_name", ""}),
    [](const auto& row) { return std::string(row.param.name); });

// A user outside the device's group learns which group to join and how.
TEST(PosixSerialOpen, PermissionDeniedNamesTheGroupOfTheDevice) {
    const auto group = test::givableGroup();
    if (!group)
        GTEST_SKIP() << "no group to give the device to";
    std::string path = (std::filesystem::temp_directory_path() / "kt-serial-XXXXXX").string();
    const int fd = ::mkstemp(path.data());
    ASSERT_GE(fd, 0);
    ::close(fd);
    test::giveTo(path, *group, 0060);

    const auto reason = test::runDenied([&] {
        std::string why;
        PosixSerialDriver driver;
        return driver.open(path, why) ? std::string("opened") : why;
    });
    std::filesystem::remove(path);

    ASSERT_TRUE(reason.has_value());
    EXPECT_EQ(*reason, "Cannot open " + path + ": Permission denied " +
                           test::deniedHelp(path, *group, "0060"));
}

TEST(PosixSerialOpen, DeviceIsExclusiveUntilReleased) {
    test::PtyPair pty;
    PosixSerialDriver driver;
    std::string reason;
    auto first = driver.open(pty.slavePath(), reason);
    ASSERT_NE(first, nullptr) << reason;

    EXPECT_EQ(driver.open(pty.slavePath(), reason), nullptr);
    EXPECT_THAT(reason, HasSubstr("in use"));

    // Another program, too (root is not stopped by exclusive mode alone).
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        const bool locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::_exit(locked ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other process got the device";

    first.reset();
    EXPECT_NE(driver.open(pty.slavePath(), reason), nullptr) << reason;
}

TEST(PosixSerialDevice, PtyHasNoModemLinesAndNoErrorCounters) {
    test::PtyPair pty;
    std::string reason;
    auto device = PosixSerialDevice::open(pty.slavePath(), reason);
    ASSERT_NE(device, nullptr) << reason;
    EXPECT_TRUE(device->configure().ok());
    const SerialStatus dtr = device->setDtr(true);
    EXPECT_EQ(dtr.code, SerialErrc::NotSupported);
    EXPECT_THAT(dtr.message, HasSubstr("DTR"));
    std::uint32_t flags = 99;
    EXPECT_TRUE(device->takeLineErrors(flags).ok());
    EXPECT_EQ(flags, 0U);
}

TEST(PosixSerialDevice, BytesPassUnchangedAndInterruptWakesTheWait) {
    test::PtyPair pty;
    std::string reason;
    auto device = PosixSerialDevice::open(pty.slavePath(), reason);
    ASSERT_NE(device, nullptr) << reason;
    ASSERT_TRUE(device->configure().ok());

    const std::string bytes("A\r\n\0\x7f\x03\x11\x13Z", 9); // CR, LF, NUL, DEL, ^C, XON, XOFF
    pty.write(bytes);
    EXPECT_EQ(device->waitForInput(2s), SerialDevice::WaitResult::Input);
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (got.size() < bytes.size() && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(device->readAvailable(got).ok());
        if (got.size() < bytes.size())
            (void)device->waitForInput(100ms);
    }
    EXPECT_EQ(got, bytes);

    ASSERT_TRUE(device->interrupt().ok());
    EXPECT_EQ(device->waitForInput(5s), SerialDevice::WaitResult::Interrupted);
    EXPECT_EQ(device->waitForInput(10ms), SerialDevice::WaitResult::Timeout);
}

TEST(PosixSerialDevice, HangUpIsReportedOnceThenWaitsSleep) {
    test::PtyPair pty;
    std::string reason;
    auto device = PosixSerialDevice::open(pty.slavePath(), reason);
    ASSERT_NE(device, nullptr) << reason;
    ASSERT_TRUE(device->configure().ok());
    pty.closeMaster();
    EXPECT_EQ(device->waitForInput(2s), SerialDevice::WaitResult::HungUp);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(device->waitForInput(50ms), SerialDevice::WaitResult::Timeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms);
    std::string got;
    EXPECT_TRUE(device->readAvailable(got).ok());
    EXPECT_THAT(got, IsEmpty());
}

// A real UART driver keeps the settings that a pty would silently change.
TEST(PosixSerialDevice, SettingsStickOnARealSerialPort) {
    std::string reason;
    auto device = PosixSerialDevice::open("/dev/ttyS0", reason);
    if (!device)
        GTEST_SKIP() << "no usable /dev/ttyS0: " << reason;
    ASSERT_TRUE(device->configure().ok());
    const int fd = ::open("/dev/ttyS0", O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        GTEST_SKIP() << "cannot look at /dev/ttyS0 a second time";
    termios t{};
    const int got = ::tcgetattr(fd, &t);
    ::close(fd);
    ASSERT_EQ(got, 0);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS7));
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD), static_cast<tcflag_t>(PARENB | PARODD));
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0U);
    EXPECT_EQ(t.c_iflag & INPCK, 0U);
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B2400));
    std::uint32_t flags = 99;
    EXPECT_TRUE(device->takeLineErrors(flags).ok());
    EXPECT_EQ(flags, 0U);
}

// ---------------------------------------------------------------------------
// The whole line on a pty.

class PtyLineTest : public ::testing::Test {
protected:
    void SetUp() override { line = makeLine(); }

    std::unique_ptr<ThreadedSerialLine> makeLine() {
        return std::make_unique<ThreadedSerialLine>(
            std::make_unique<PosixSerialDriver>(), ticks, ui.dispatcher(),
            [this](const std::string& text) { reports.push_back(text); },
            [this](ThreadedSerialLine::Presence p, const std::string&) { presence.push_back(p); });
    }
    void open(const test::PtyPair& p) { open(p.slavePath()); }
    void open(const std::string& name) {
        line->setCommPort(name);
        line->setActive(true);
        line->setDTRState(true);
        line->setRTSState(false);
        ASSERT_TRUE(line->Active()) << line->lastFailure();
    }
    // Takes clusters off the queue as they arrive, for `period`.
    std::vector<Cluster> collectFor(std::chrono::milliseconds period) {
        std::vector<Cluster> got;
        ui.pumpUntil(
            [&] {
                drain(got);
                return false;
            },
            period);
        drain(got);
        return got;
    }
    std::vector<Cluster> collect(std::size_t count, std::chrono::milliseconds timeout = 5s) {
        std::vector<Cluster> got;
        ui.pumpUntil(
            [&] {
                drain(got);
                return got.size() >= count;
            },
            timeout);
        return got;
    }
    void drain(std::vector<Cluster>& got) {
        while (line->PendingClusterSize() >= 0) {
            const auto error = static_cast<std::uint32_t>(line->PendingClusterError());
            got.push_back({line->TakePendingCluster(), error});
        }
    }

    test::PtyPair pty;
    test::UiQueue ui;
    SteadyTickSource ticks;
    std::vector<std::string> reports;
    std::vector<ThreadedSerialLine::Presence> presence;
    std::unique_ptr<ThreadedSerialLine> line;
};

TEST_F(PtyLineTest, MeterStringArrivesAsOneCluster) {
    open(pty);
    const std::string text = test::meterLikeString();
    pty.writePaced(text);
    EXPECT_THAT(collect(1), ElementsAre(Cluster{text, 0}));
    EXPECT_THAT(collectFor(800ms), IsEmpty());
}

TEST_F(PtyLineTest, NulCharactersAreDroppedAndNotCounted) {
    open(pty);
    pty.writePaced(std::string("\0AB\0\0CD\0", 8));
    const auto got = collect(1);
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0].text, "ABCD");
}

TEST_F(PtyLineTest, PauseOf400msSplitsTheString) {
    open(pty);
    const std::string text = test::meterLikeString();
    pty.writePaced(text.substr(0, 40));
    std::this_thread::sleep_for(400ms);
    pty.writePaced(text.substr(40));
    const auto got = collect(2);
    ASSERT_EQ(got.size(), 2U);
    EXPECT_EQ(got[0].text + got[1].text, text);
    EXPECT_NE(got[0].text.size(), 75U);
    EXPECT_NE(got[1].text.size(), 75U);
}

TEST_F(PtyLineTest, ClearInputQueueDropsWaitingCharactersButNotTheQueue) {
    open(pty);
    pty.write("first");
    line->setReadRequest(true);
    ASSERT_TRUE(ui.pumpUntil([&] { return line->PendingClusterSize() == 5; }, 5s));

    pty.writePaced(std::string(40, 'x'), 1ms); // 40 characters: 430 ms allowance
    std::this_thread::sleep_for(30ms);
    line->ClearInputQueue();
    ui.pumpFor(1000ms);
    EXPECT_EQ(line->TakePendingCluster(), "first");
    EXPECT_EQ(line->PendingClusterSize(), -1);

    pty.write("after");
    line->setReadRequest(true);
    EXPECT_THAT(collect(1), ElementsAre(Cluster{"after", 0}));
}

TEST_F(PtyLineTest, OtherEndClosingMidStringNeitherCrashesNorSpins) {
    open(pty);
    pty.writePaced(test::meterLikeString().substr(0, 30));
    pty.closeMaster();

    const auto cpuBefore = test::threadCpuTime(line->receiveThreadHandle());
    const auto got = collectFor(1500ms);
    const auto cpuUsed = test::threadCpuTime(line->receiveThreadHandle()) - cpuBefore;
    // Sleeping passes use well under 1 % of the 1.5 s; a spinning thread uses all of it.
    EXPECT_LT(cpuUsed, 150ms);
    EXPECT_TRUE(line->Active()); // a vanished device does not close the line
    EXPECT_THAT(reports, ::testing::Contains(HasSubstr("hung up")));
    // What had been read before the hang-up is still handed over.
    std::string joined;
    for (const auto& c : got)
        joined += c.text;
    EXPECT_EQ(joined, test::meterLikeString().substr(0, joined.size()));

    line->setActive(false);
    EXPECT_FALSE(line->Active());

    test::PtyPair second;
    open(second);
    second.writePaced("again");
    line->setReadRequest(true);
    EXPECT_THAT(collect(1), ElementsAre(Cluster{"again", 0}));
}

TEST_F(PtyLineTest, SecondLineCannotOpenAHeldDevice) {
    open(pty);
    auto other = makeLine();
    other->setCommPort(pty.slavePath());
    other->setActive(true);
    EXPECT_FALSE(other->Active());
    EXPECT_THAT(other->lastFailure(), HasSubstr("in use"));

    line->setActive(false);
    other->setActive(true);
    EXPECT_TRUE(other->Active()) << other->lastFailure();
}

TEST_F(PtyLineTest, MissingDeviceOrRegularFileLeavesTheLineClosed) {
    for (const std::string& name : {std::string("/dev/kt-no-such-serial-port"), regularFile()}) {
        SCOPED_TRACE(name);
        line->setCommPort(name);
        line->setActive(true);
        EXPECT_FALSE(line->Active());
        EXPECT_FALSE(line->lastFailure().empty());
    }
}

TEST_F(PtyLineTest, ModemLineFailuresOnAPtyLeaveTheLineOpen) {
    open(pty);
    EXPECT_THAT(line->lastFailure(), HasSubstr("RTS"));
    EXPECT_FALSE(reports.empty());
    line->setActive(false);
    EXPECT_FALSE(line->Active());
}

// ---------------------------------------------------------------------------
// A port that goes away and comes back under the same name, as a USB adapter
// does: the name is a symbolic link to a pty, pointed at a new pty once the
// old one's other end has closed.

class ReturningPortTest : public PtyLineTest {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "kt-port-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        portName = (dir / "port").string();
        pointAt(pty);
        PtyLineTest::SetUp();
        open(portName);
    }
    void TearDown() override {
        line.reset();
        std::filesystem::remove_all(dir);
    }
    // Replaces the link in one step, as udev does.
    void pointAt(const test::PtyPair& p) {
        std::filesystem::create_symlink(p.slavePath(), dir / "port.new");
        std::filesystem::rename(dir / "port.new", portName);
    }
    void goAway() {
        pty.closeMaster();
        ASSERT_TRUE(ui.pumpUntil([&] { return !presence.empty(); }, 5s));
        EXPECT_THAT(presence, ElementsAre(ThreadedSerialLine::Presence::Lost));
        EXPECT_TRUE(line->Active());
        EXPECT_TRUE(line->HungUp());
    }

    std::filesystem::path dir;
    std::string portName;
    test::PtyPair second;
};

TEST_F(ReturningPortTest, LineReadsTheNextStringWithoutAnyAction) {
    goAway();
    pointAt(second);

    const auto cpuBefore = test::threadCpuTime(line->receiveThreadHandle());
    ASSERT_TRUE(ui.pumpUntil([&] { return presence.size() == 2; }, 5s));
    const auto cpuUsed = test::threadCpuTime(line->receiveThreadHandle()) - cpuBefore;
    EXPECT_EQ(presence[1], ThreadedSerialLine::Presence::Back);
    // About a second of waiting for the next attempt: a spinning thread uses all of it.
    EXPECT_LT(cpuUsed, 150ms);
    EXPECT_FALSE(line->HungUp());

    const std::string text = test::meterLikeString();
    second.writePaced(text);
    EXPECT_THAT(collect(1), ElementsAre(Cluster{text, 0}));
}

TEST_F(ReturningPortTest, ChoosingTheSameNameAgainReopensAtOnce) {
    goAway();
    pointAt(second);
    ASSERT_TRUE(line->HungUp()) << "the thread's own attempt comes a second after the loss";

    // The setup dialog's sequence with the name the line holds.
    line->setCommPort(portName);
    line->setActive(true);
    line->setDTRState(true);
    line->setRTSState(false);
    EXPECT_TRUE(line->Active()) << line->lastFailure();
    EXPECT_FALSE(line->HungUp());

    const std::string text = test::meterLikeString();
    second.writePaced(text);
    EXPECT_THAT(collect(1), ElementsAre(Cluster{text, 0}));
}

// The hardware both front ends build logs the loss and the return on standard error.
TEST_F(ReturningPortTest, HardwareSaysOnStandardErrorWhenThePortGoesAndComesBack) {
    line->setActive(false); // the fixture's line lets go of the port
    std::string error;
    auto hardware =
        hardware::makeHardware(hardware::HardwareOptions{}, ticks, ui.dispatcher(), error);
    ASSERT_TRUE(hardware.has_value()) << error;
    SerialLine& hwLine = *hardware->serialLine;
    hwLine.setCommPort(portName);
    hwLine.setActive(true);
    ASSERT_TRUE(hwLine.Active()) << hwLine.lastFailure();

    std::ostringstream log;
    struct Restore {
        std::streambuf* old;
        ~Restore() { std::cerr.rdbuf(old); }
    } restore{std::cerr.rdbuf(log.rdbuf())};
    const auto lines = [&] {
        const std::string text = log.str();
        return std::count(text.begin(), text.end(), '\n');
    };

    pty.closeMaster();
    ASSERT_TRUE(ui.pumpUntil([&] { return lines() == 1; }, 5s));
    EXPECT_TRUE(hwLine.HungUp());
    pointAt(second);
    ASSERT_TRUE(ui.pumpUntil([&] { return lines() == 2; }, 5s));
    EXPECT_FALSE(hwLine.HungUp());
    ui.pumpFor(300ms);
    EXPECT_EQ(log.str(), "Serial port: " + portName +
                             " went away (unplugged, or its other end closed); trying to reopen "
                             "it every second\nSerial port: " +
                             portName + " is back\n");
}

} // namespace
} // namespace kt::ports::serial
