// The window on --bus auto over a made-up kernel port list and the FTDI
// seam's fake: it starts on the only adapter, and shows its designed start
// error when there is no bus or more than one adapter to choose from.

#include "app/main_window.h"
#include "hardware/auto_port_access.h"
#include "ports/usb_chip_identity.h"
#include "support/recording_message_boxes.h"
#include "support/scripted_serial_line.h"
#include "support/system_tree.h"
#include "support/virtual_time.h"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace {

using kt::ports::ftdi::RecordingFtdiDevice;

// One row of the table: the buses present when the window is built and the outcome expected.
// `starts` also picks the branch of checks the test runs.
struct WindowCase {
    // Becomes the last part of the GoogleTest name, so it must be unique and hold only letters,
    // digits and underscores.
    const char* name;
    bool parallelAt888;
    int adapters;
    bool starts;
    const char* said; ///< part of what standard error shows
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in a
// failure instead of the struct's raw bytes.
void PrintTo(const WindowCase& c, std::ostream* out) {
    *out << c.name;
}

// Its instances run under the suite name Table/AutoBusWindow, so they stay apart from the plain
// TEST that uses the name AutoBusWindow further down.
class AutoBusWindow : public testing::TestWithParam<WindowCase> {};

TEST_P(AutoBusWindow, StartsOnTheBusAutoTakesOrShowsTheDesignedError) {
    const auto& c = GetParam();
    kt::test::SystemTree tree;
    if (c.parallelAt888)
        tree.addParport(0, 888); // with no /dev node: ppdev cannot open it
    // The tree, chips, clock, boxes and stream are declared before the window and so are destroyed
    // after it. Keep that order, as the window is built from them.
    kt::ports::ftdi::RecordingFtdiDevice chips;
    for (int i = 0; i < c.adapters; ++i)
        chips.attached.push_back(kt::test::fakeChip("FT" + std::to_string(i)));
    kt::test::VirtualTime time;
    kt::test::RecordingMessageBoxes boxes;
    std::ostringstream diag;

    // The bus is chosen while the window is constructed, so only the constructor runs under
    // capture. Both standard error and `diag` are joined below, since the expected text may land
    // in either.
    testing::internal::CaptureStderr();
    TForm1 window(MainWindowParts{std::make_unique<kt::hardware::AutoPortAccess>(
                                      kt::test::fakeBusEnvironment(tree, chips), diag),
                                  std::make_unique<kt::test::ScriptedSerialLine>(), time, time,
                                  boxes});
    const std::string said = testing::internal::GetCapturedStderr() + diag.str();

    EXPECT_EQ(window.startAborted(), !c.starts) << said;
    // `find` looks for a fragment, so a row needs to give only the part of the message that tells
    // its case from the others.
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    if (c.starts) {
        EXPECT_TRUE(boxes.shown.empty());
        window.show();
        QTest::mouseClick(window.btnWrite, Qt::LeftButton);
        // One Write on the adapter sends 1 + 1 + 1 + 65,536 + 31,424 + 1 = 96,964 bytes, the sizes
        // ftdi_window_test.cpp checks one by one. The bound of 96,000 therefore proves that the
        // whole bit stream left, not just the opening bytes.
        EXPECT_GT(chips.bytesWritten, 96'000u) << "the Write went out on the adapter";
    } else {
        // Fatal on purpose: `back()` on an empty list is undefined, so the test must end here if
        // no box was shown.
        ASSERT_FALSE(boxes.shown.empty());
        EXPECT_EQ(boxes.shown.back().text, "Could not open the Parallel port driver!");
        EXPECT_EQ(chips.transferCount, 0u);
    }
}

// The first row has a usable adapter and still fails: a parallel port that is present wins, and
// its failure to open does not fall back to the adapter. With two adapters the message must list
// both, as neither is picked.
INSTANTIATE_TEST_SUITE_P(
    Table, AutoBusWindow,
    testing::Values(
        // A PC with a parallel port behaves as before: its port, its errors.
        WindowCase{"ParallelPortFirst", true, 1, false, "Parallel port: no device node"},
        WindowCase{"OnlyAnAdapter", false, 1, true, "using the FTDI adapter ftdi:FT0"},
        WindowCase{"Nothing", false, 0, false, "Parallel port: --bus auto found no bus"},
        WindowCase{"TwoAdapters", false, 2, false, "(ftdi:FT0, ftdi:FT1)"}),
    [](const testing::TestParamInfo<WindowCase>& row) { return std::string(row.param.name); });

// The serial port the window has open is asked when the bus is chosen (the
// runtime looks its chip up in udev; here the port's name stands for it).
TEST(AutoBusWindow, TheSerialPortInUseIsNeverTakenAsTheBus) {
    // With one adapter the meter's cable is the only candidate and the start must fail. With two,
    // the same exclusion leaves FT1, so the start must succeed where two free adapters would be
    // refused.
    for (const int adapters : {1, 2}) {
        SCOPED_TRACE(adapters);
        kt::test::SystemTree tree;
        kt::ports::ftdi::RecordingFtdiDevice chips;
        // Serial "FT0" and "1-2" match the identity that `meterPort` reports below; that match is
        // what rules this chip out.
        chips.attached = {kt::test::fakeChip("FT0", "1-2")};
        if (adapters == 2)
            chips.attached.push_back(kt::test::fakeChip("FT1", "1-3"));
        kt::test::VirtualTime time;
        kt::test::RecordingMessageBoxes boxes;
        std::ostringstream diag;
        auto line = std::make_unique<kt::test::ScriptedSerialLine>();
        // Taken before `line` is moved into the window. Moving the unique_ptr keeps the object's
        // address, so the pointer stays good while the window owns the line.
        const kt::ports::SerialLine* inUse = line.get();
        auto environment = kt::test::fakeBusEnvironment(tree, chips);
        // Reads CommPort() when it is called, not when it is set up here, so the answer reflects
        // the port the window has open at the time the bus is chosen.
        environment.meterPort = [inUse] {
            kt::ports::MeterPortChip meter{"the serial port in use, " + inUse->CommPort(),
                                           std::nullopt};
            // For any other port name the chip stays empty, and FT0 would not be recognised as the
            // meter's cable.
            if (inUse->CommPort() == "com1")
                meter.chip = kt::ports::UsbChipIdentity{0x0403, 0x6001, "FT0", "1-2"};
            return meter;
        };

        testing::internal::CaptureStderr();
        TForm1 window(MainWindowParts{
            std::make_unique<kt::hardware::AutoPortAccess>(std::move(environment), diag),
            std::move(line), time, time, boxes});
        const std::string said = testing::internal::GetCapturedStderr() + diag.str();

        if (adapters == 1) {
            EXPECT_TRUE(window.startAborted()) << said;
            ASSERT_FALSE(boxes.shown.empty());
            EXPECT_EQ(boxes.shown.back().text, "Could not open the Parallel port driver!");
            EXPECT_NE(said.find("Parallel port: --bus auto found no bus to take"),
                      std::string::npos)
                << said;
            EXPECT_NE(said.find("the only FTDI adapter, ftdi:FT0, is the meter's serial cable "
                                "(the serial port in use, com1)"),
                      std::string::npos)
                << said;
            // Checks the order of work too: the cable must be excluded before any open, not opened
            // and then let go.
            EXPECT_EQ(std::count(chips.calls.begin(), chips.calls.end(), "open"), 0)
                << "the meter's cable was opened";
            EXPECT_EQ(chips.transferCount, 0u);
        } else {
            EXPECT_FALSE(window.startAborted()) << said;
            EXPECT_NE(said.find("using the FTDI adapter ftdi:FT1"), std::string::npos) << said;
            ASSERT_TRUE(chips.openIndex);
            // An index into `attached`, counted from 0, so 1 is FT1.
            EXPECT_EQ(*chips.openIndex, 1u) << "the other adapter";
        }
    }
}

} // namespace
