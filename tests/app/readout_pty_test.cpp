// One Read end to end: a meter stand-in on the far side of a pseudo-terminal,
// the real serial line and its receive thread, real time.

#include "app/main_window.h"
#include "app/qt_event_pump.h"
#include "app/setup_dialog.h"
#include "ports/parallel/recording_port_access.h"
#include "ports/serial/threaded_serial_line.h"
#include "ports/unique_fd.h"
#include "sim/simulated_serial_driver.h"
#include "support/recording_message_boxes.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

namespace {

TEST(ReadoutThroughAPty, OpticalReadCatchesTheMetersString) {
    int master = -1, slave = -1;
    char slaveName[256] = {};
    ASSERT_EQ(::openpty(&master, &slave, slaveName, nullptr, nullptr), 0);
    kt::ports::UniqueFd masterFd(master), slaveFd(slave);

    kt::ports::SteadyTickSource ticks;
    QtEventPump pump;
    kt::test::RecordingMessageBoxes boxes;
    auto port = std::make_unique<kt::ports::parallel::RecordingPortAccess>();
    auto* portSeen = port.get();
    auto line = std::make_unique<kt::ports::serial::ThreadedSerialLine>(
        std::make_unique<kt::sim::SimulatedSerialDriver>(slaveName), ticks, qtUiDispatcher());
    TForm1 window(MainWindowParts{std::move(port), std::move(line), ticks, pump, boxes});
    ASSERT_TRUE(boxes.shown.empty()) << boxes.shown.front().text.toStdString();
    ASSERT_TRUE(window.SerialPortNG1->Active());
    window.PushViaParallel = false;

    std::string s(75, '-');
    s.replace(1, 3, "4:6");
    s.replace(6, 8, "0765432A");
    s.replace(19, 8, "+1234567");
    s.replace(30, 8, "-0000001");
    s.replace(41, 8, "+0000000");
    s.replace(52, 8, "+9999999");
    s.replace(63, 8, "+1234568");
    // The meter answers 300 ms into the readout, paced like the line.
    QTimer::singleShot(300, &window, [&] {
        for (char c : s) {
            ASSERT_EQ(::write(masterFd.get(), &c, 1), 1);
            ::usleep(4167);
        }
    });

    const auto started = std::chrono::steady_clock::now();
    window.btnRead->click();
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_EQ(window.Memo1->toPlainText().toStdString(), s);
    EXPECT_EQ(window.edtReadTariff1->text(), "+1234567");
    EXPECT_EQ(window.edtReadTariff2->text(), "-0000001");
    EXPECT_EQ(window.edtReadTariff3->text(), "+0000000");
    EXPECT_EQ(window.edtReadTariff4->text(), "+9999999");
    EXPECT_EQ(window.edtReadTariffTotal->text(), "+1234568");
    EXPECT_EQ(window.edtReadIDMan->text(), "4106");
    EXPECT_EQ(window.edtReadIDSys->text(), "07654321");
    EXPECT_EQ(portSeen->values(), std::vector<std::uint16_t>{0}) << "optical: no press";
    EXPECT_LT(took, std::chrono::milliseconds(7800)) << "caught before the last cycle";
}

// The meter's port chosen in Setup from the ports present, by its stable
// by-id name (a link longer than 79 characters to a pty): it opens and reads.
TEST(ReadoutThroughAPty, APortChosenInSetupByItsLongStableNameOpensAndReads) {
    int master = -1, slave = -1, firstMaster = -1, firstSlave = -1;
    char slaveName[256] = {};
    char firstName[256] = {};
    ASSERT_EQ(::openpty(&firstMaster, &firstSlave, firstName, nullptr, nullptr), 0);
    ASSERT_EQ(::openpty(&master, &slave, slaveName, nullptr, nullptr), 0);
    kt::ports::UniqueFd firstMasterFd(firstMaster), firstSlaveFd(firstSlave);
    kt::ports::UniqueFd masterFd(master), slaveFd(slave);
    const auto dir =
        std::filesystem::temp_directory_path() / ("kt-by-id-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto link = dir / "usb-Acme_Metering_Optical_Probe_With_A_Long_Name_OP-0000000042-if00";
    std::filesystem::create_symlink(slaveName, link);
    ASSERT_GT(link.string().size(), 79U);

    kt::ports::SteadyTickSource ticks;
    QtEventPump pump;
    kt::test::RecordingMessageBoxes boxes;
    // "com1", which the window opens at start, is the other pty.
    auto line = std::make_unique<kt::ports::serial::ThreadedSerialLine>(
        std::make_unique<kt::sim::SimulatedSerialDriver>(firstName), ticks, qtUiDispatcher());
    TForm1 window(MainWindowParts{std::make_unique<kt::ports::parallel::RecordingPortAccess>(),
                                  std::move(line), ticks, pump, boxes});
    kt::setup::PortEntry probe;
    probe.kind = "serial";
    probe.name = link.string();
    probe.description = "Optical Probe (Acme Metering), serial OP-0000000042, /dev/ttyACM0";
    frmSetup =
        new TfrmSetup(boxes, &window, [&] { return std::vector<kt::setup::PortEntry>{probe}; });
    QTimer::singleShot(0, frmSetup, [] {
        frmSetup->cboxSerialPort->setCurrentIndex(4);
        frmSetup->btnOptical->setChecked(true);
        frmSetup->BitBtn1->click();
    });
    window.btnSetup->trigger();
    EXPECT_EQ(window.SerialPortNG1->CommPort(), link.string());
    EXPECT_TRUE(window.SerialPortNG1->Active()) << window.SerialPortNG1->lastFailure();
    EXPECT_EQ(window.lblStatus->text(), "Port opened!");
    ASSERT_TRUE(boxes.shown.empty()) << boxes.shown.front().text.toStdString();

    std::string s(75, '-');
    s.replace(1, 3, "4:6");
    s.replace(6, 8, "0765432A");
    s.replace(19, 8, "+1234567");
    s.replace(30, 8, "-0000001");
    s.replace(41, 8, "+0000000");
    s.replace(52, 8, "+9999999");
    s.replace(63, 8, "+1234568");
    QTimer::singleShot(300, &window, [&] {
        for (char c : s) {
            ASSERT_EQ(::write(masterFd.get(), &c, 1), 1);
            ::usleep(4167);
        }
    });
    window.btnRead->click();
    EXPECT_EQ(window.Memo1->toPlainText().toStdString(), s);
    EXPECT_EQ(window.edtReadTariff1->text(), "+1234567");

    frmSetup = nullptr; // a child of the window, which deletes it
    std::filesystem::remove_all(dir);
}

} // namespace
