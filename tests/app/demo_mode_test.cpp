// Write, then Read, against the simulated board and meter: the real window,
// the real serial line on a pseudo-terminal, real time.

#include "app/main_window.h"
#include "app/qt_event_pump.h"
#include "hardware/hardware_setup.h"
#include "sim/simulated_board.h"
#include "sim/simulated_meter.h"
#include "support/recording_message_boxes.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

class DemoMode : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        auto hw = kt::hardware::makeHardware({.simulate = true, .tracePath = {}}, ticks,
                                             qtUiDispatcher(), error);
        ASSERT_TRUE(hw) << error;
        meter = std::move(hw->meter);
        meter->setAutoSend(std::chrono::milliseconds(0)); // only presses make it send
        board = dynamic_cast<kt::sim::SimulatedBoard*>(hw->portAccess.get());
        ASSERT_NE(board, nullptr);
        window = std::make_unique<TForm1>(MainWindowParts{
            std::move(hw->portAccess), std::move(hw->serialLine), ticks, pump, boxes});
        ASSERT_TRUE(boxes.shown.empty()) << boxes.shown.front().text.toStdString();
    }
    void TearDown() override { window.reset(); }

    void expectReadFields(const char* t1, const char* t2, const char* t3, const char* t4,
                          const char* total, const char* idMan, const char* idSys) {
        EXPECT_EQ(window->edtReadTariff1->text(), t1);
        EXPECT_EQ(window->edtReadTariff2->text(), t2);
        EXPECT_EQ(window->edtReadTariff3->text(), t3);
        EXPECT_EQ(window->edtReadTariff4->text(), t4);
        EXPECT_EQ(window->edtReadTariffTotal->text(), total);
        EXPECT_EQ(window->edtReadIDMan->text(), idMan);
        EXPECT_EQ(window->edtReadIDSys->text(), idSys);
    }

    kt::ports::SteadyTickSource ticks;
    QtEventPump pump;
    kt::test::RecordingMessageBoxes boxes;
    std::unique_ptr<kt::sim::SimulatedMeter> meter; // outlives the window's serial line
    kt::sim::SimulatedBoard* board = nullptr;
    std::unique_ptr<TForm1> window;
};

TEST_F(DemoMode, WhatIsWrittenIsReadBack) {
    window->edtTariff1->setText("1234567");
    window->edtTariff2->setText("7");
    window->edtTariff3->setText("0000000");
    window->edtTariff4->setText("9090909");
    window->edtTariffTotal->setText("0012345");
    window->chkSign2->setChecked(false);
    window->chkSign4->setChecked(false);
    window->edtIDman->setText("1015");
    window->edtIDsys->setText("7654321");
    window->edtSlope->setText("16383");
    window->btnKT7301A->setChecked(true);

    window->btnWrite->click();
    const auto receiver = board->receiver();
    ASSERT_EQ(receiver.acceptedRuns(), 1u);
    ASSERT_TRUE(receiver.latchedImage());
    for (int w = 0; w < 10; ++w)
        EXPECT_EQ((*receiver.latchedImage())[static_cast<std::size_t>(w)],
                  kt::programming::RegisterWord(window->RegImage, w))
            << "word " << w;

    window->btnRead->click();
    expectReadFields("+1234567", "-0000007", "+0000000", "-9090909", "+0012345", "1015",
                     "07654321");
    EXPECT_GE(board->buttonPresses(), 2u);

    // Direction B and the default fields, read back in optical mode.
    window->btnKT7301B->setChecked(true);
    window->edtIDman->setText("1234");
    window->btnWrite->click();
    window->PushViaParallel = false;
    meter->setAutoSend(std::chrono::milliseconds(500));
    const auto pressesBefore = board->buttonPresses();
    window->btnRead->click();
    EXPECT_EQ(board->buttonPresses(), pressesBefore) << "optical: nothing pressed";
    expectReadFields("+1234567", "-0000007", "+0000000", "-9090909", "+0012345", "1234",
                     "07654321");
    EXPECT_TRUE(boxes.shown.empty());
}

struct FaultCase {
    const char* name;
    kt::sim::MeterFault fault;
    unsigned answers;
    bool accepted;
};

class DemoModeFaults : public DemoMode, public testing::WithParamInterface<FaultCase> {};

TEST_P(DemoModeFaults, ReadoutCopesAsItShould) {
    const auto& c = GetParam();
    meter->setFault(c.fault, c.answers);
    window->edtReadTariff1->setText("before");
    window->btnRead->click();
    if (c.accepted) {
        EXPECT_EQ(window->edtReadTariff1->text(), "-0000000") << "the default string";
        EXPECT_EQ(window->Memo1->toPlainText().size(), 75);
    } else {
        EXPECT_EQ(window->Memo1->toPlainText(), "Error reading from device!");
        EXPECT_EQ(window->edtReadTariff1->text(), "before");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Switches, DemoModeFaults,
    testing::Values(FaultCase{"SplitString", kt::sim::MeterFault::SplitByPause, 0, false},
                    FaultCase{"SplitThenGood", kt::sim::MeterFault::SplitByPause, 1, true},
                    FaultCase{"ShortString", kt::sim::MeterFault::ShortString, 0, false},
                    FaultCase{"NoiseFirst", kt::sim::MeterFault::NoiseFirst, 0, true},
                    FaultCase{"NoAnswer", kt::sim::MeterFault::NoAnswer, 0, false}),
    [](const testing::TestParamInfo<FaultCase>& row) { return std::string(row.param.name); });

// The options reach the trace: wires only by default, the vectors on request.
TEST(DemoModeTrace, TheOptionsChooseTheTracesForm) {
    for (const bool vectors : {false, true}) {
        SCOPED_TRACE(vectors ? "with vectors" : "wires only");
        const std::string path = ::testing::TempDir() + "demo_mode_trace.vcd";
        kt::ports::SteadyTickSource ticks;
        std::string error;
        {
            auto hw = kt::hardware::makeHardware(
                {.simulate = true, .tracePath = path, .traceVectors = vectors}, ticks,
                qtUiDispatcher(), error);
            ASSERT_TRUE(hw) << error;
            ASSERT_TRUE(hw->portAccess->open(kt::sim::SimulatedBoard::BaseAddress));
            hw->portAccess->writeWord(kt::sim::SimulatedBoard::BaseAddress, 4);
            hw->portAccess->endOfOperation();
        }
        std::ifstream in(path);
        std::ostringstream text;
        text << in.rdbuf();
        EXPECT_NE(text.str().find("$var wire 1 s strobe $end"), std::string::npos);
        EXPECT_EQ(text.str().find("$var wire 32 n writes") != std::string::npos, vectors);
    }
}

} // namespace
