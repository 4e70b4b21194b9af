// The real window on the FTDI backend through its recording seam, on virtual
// time: the adapter unplugged in the middle of a Write, then a Read.

#include "app/main_window.h"
#include "ports/ftdi/ftdi_port_access.h"
#include "ports/ftdi/recording_ftdi_device.h"
#include "programming/bus_sequence.h"
#include "support/recording_message_boxes.h"
#include "support/scripted_serial_line.h"
#include "support/virtual_time.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace {

// Loses the adapter partway through a Write and then runs a Read on the dead device. The window
// carries on to its usual status texts, while the loss shows in one diagnostic line and in
// lastError().
TEST(FtdiWindow, AnUnplugDuringAWriteIsReportedOnceAndTheWindowKeepsItsTexts) {
    kt::test::VirtualTime time;
    kt::test::RecordingMessageBoxes boxes;
    std::ostringstream diagnostics;
    auto device = std::make_unique<kt::ports::ftdi::RecordingFtdiDevice>();
    device->attached = {kt::ports::ftdi::RecordingFtdiDevice::Attached{}};
    device->failAfterTransfers = 4; // 4, 4, 6 and the bit loop's first 64 KiB arrive
    // Both raw pointers, this one and `access`, are taken before ownership moves on. The window
    // ends up owning the port and the port owns the device, so they are valid as long as the
    // window is.
    auto* chip = device.get();
    auto port = std::make_unique<kt::ports::ftdi::FtdiPortAccess>(std::move(device), std::string{},
                                                                  diagnostics);
    const kt::ports::PortAccess* access = port.get();

    TForm1 window(MainWindowParts{std::move(port), std::make_unique<kt::test::ScriptedSerialLine>(),
                                  time, time, boxes});
    ASSERT_FALSE(window.startAborted()) << access->lastError();
    window.show();

    QTest::mouseClick(window.btnWrite, Qt::LeftButton);
    // The status text does not depend on the transfers arriving, so it cannot be used to tell
    // whether a Write reached the meter.
    EXPECT_EQ(window.lblStatus->text(), "Finished writing!");
    QTest::mouseClick(window.btnRead, Qt::LeftButton); // 21 presses, all lost
    EXPECT_EQ(window.lblStatus->text(), "Finished Reading!");

    EXPECT_TRUE(boxes.shown.empty()) << "no box beyond the designed ones";
    const std::string said = diagnostics.str();
    // One newline means one report, although the rest of the Write and every press of the Read
    // also met the lost device.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("0403:6001"), std::string::npos) << said;
    EXPECT_NE(said.find("unplugged"), std::string::npos) << said;
    // Four transfers that arrive plus the one that fails make 5. A higher count would mean the
    // port kept calling a device it knew was gone.
    EXPECT_EQ(chip->writeCalls, 5u) << "no USB call after the failed one";
    EXPECT_FALSE(access->lastError().empty()) << "a front end can tell the writes were lost";
}

// Pins both the grouping of bytes into USB transfers and their place around the waits. Merging
// transfers across a wait would keep the bytes but lose the delay on the wire.
TEST(FtdiWindow, AWriteOnTheAdapterGoesOutInSixTransfersWithTheWaitsBetweenThem) {
    kt::test::VirtualTime time;
    kt::test::RecordingMessageBoxes boxes;
    auto device = std::make_unique<kt::ports::ftdi::RecordingFtdiDevice>();
    device->attached = {kt::ports::ftdi::RecordingFtdiDevice::Attached{}};
    auto* chip = device.get();
    std::vector<std::size_t> transfersAt; // transfers made when each 1 ms wait ends
    TForm1 window(
        MainWindowParts{std::make_unique<kt::ports::ftdi::FtdiPortAccess>(std::move(device)),
                        std::make_unique<kt::test::ScriptedSerialLine>(), time, time, boxes});
    ASSERT_FALSE(window.startAborted());
    window.show();
    const std::uint32_t t0 = time.now();
    // Samples the count at t0 + 1, + 2 and + 3, the ends of the three waits. The expected 2, 3 and
    // 5 leave the sixth transfer, a single byte, to follow the last wait.
    for (std::uint32_t t = t0 + 1; t < t0 + 4; ++t)
        time.at(t, [&] { transfersAt.push_back(chip->transferCount); });

    QTest::mouseClick(window.btnWrite, Qt::LeftButton);

    std::vector<std::size_t> sizes;
    for (const auto& t : chip->transfers)
        sizes.push_back(t.size());
    // The bit stream is 65,536 + 31,424 = 96,960 bytes, cut at 64 KiB; the four single bytes are
    // the steps around it.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 1, 1, 65'536, 31'424, 1}));
    // By the end of the first wait 4, 4 are out; of the second, 6; of the third, the bits.
    EXPECT_EQ(transfersAt, (std::vector<std::size_t>{2, 3, 5}));
}

} // namespace
