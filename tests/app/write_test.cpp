#include "programming/bus_sequence.h"
#include "sim/bus_receiver.h"
#include "support/window_fixture.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <random>

namespace {

using Write = kt::test::WindowFixture;
using Words = std::array<std::uint32_t, 10>;

constexpr Words DefaultWords{0xF0000000, 0xF0000000, 0xF0000000, 0xF0000000, 0xF0000000,
                             0x00001234, 0x01234567, 0x00000000, 0x82011389, 0};

std::optional<Words> boardImage(const std::vector<std::uint16_t>& values) {
    kt::sim::BusReceiver board;
    for (auto v : values)
        board.onLevel(static_cast<std::uint8_t>(v));
    return board.latchedImage();
}

struct Snapshot {
    QString status;
    bool writeEnabled, readEnabled, setupEnabled;
    std::size_t writes;
};

TEST_F(Write, SendsTheFramedImageAndKeepsTheButtonsOffForAnotherSecond) {
    window->Memo1->setPlainText("old text");
    const std::uint32_t t0 = time.now();
    std::vector<Snapshot> seen;
    const auto snap = [&] {
        seen.push_back({window->lblStatus->text(), window->btnWrite->isEnabled(),
                        window->btnRead->isEnabled(), window->btnSetup->isEnabled(),
                        port->writes.size()});
    };
    time.at(t0, snap);        // inside the first Delay(1)
    time.at(t0 + 500, snap);  // inside Delay(1000)
    time.at(t0 + 1001, snap); // still inside it: the 1000 ms start after the bits

    QTest::mouseClick(window->btnWrite, Qt::LeftButton);

    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].status, "Writing...");
    EXPECT_FALSE(seen[0].writeEnabled || seen[0].readEnabled || seen[0].setupEnabled);
    EXPECT_EQ(seen[0].writes, 2u) << "levels 4, 4 before the first wait";
    EXPECT_EQ(seen[1].status, "Finished writing!");
    EXPECT_FALSE(seen[1].writeEnabled || seen[1].readEnabled || seen[1].setupEnabled);
    EXPECT_EQ(seen[1].writes, kt::programming::WritesPerWrite);
    EXPECT_FALSE(seen[2].writeEnabled);

    EXPECT_EQ(window->lblStatus->text(), "Finished writing!");
    EXPECT_TRUE(window->btnWrite->isEnabled());
    EXPECT_TRUE(window->btnRead->isEnabled());
    EXPECT_TRUE(window->btnSetup->isEnabled());
    EXPECT_TRUE(window->Memo1->toPlainText().isEmpty()) << "a Write clears the memo";
    EXPECT_EQ(time.now() - t0, 1003u) << "three waits of 1 ms and one of 1000 ms";

    const auto& w = port->writes;
    ASSERT_EQ(w.size(), 96'964u);
    EXPECT_EQ(w[0].value, 4);
    EXPECT_EQ(w[1].value, 4);
    EXPECT_EQ(w[2].value, 6);
    EXPECT_EQ(w.back().value, 4);
    EXPECT_GE(w[2].tick - w[1].tick, 1u) << "enable comes 1 ms after rest";
    EXPECT_GE(w[3].tick - w[2].tick, 1u) << "the first bit 1 ms after enable";
    EXPECT_GE(w.back().tick - w[w.size() - 2].tick, 1u) << "rest 1 ms after the last bit";
    for (const auto& x : w)
        ASSERT_EQ(x.port, 888);
    EXPECT_EQ(boardImage(port->values()), DefaultWords);
    EXPECT_EQ(port->operationsEnded, 1);
}

TEST_F(Write, FaultyFieldsAreReportedInOrderBeforeAnyBitAndTheImageStillGoesOut) {
    window->edtTariff1->setText("-12");
    window->edtSlope->setText("");
    std::vector<std::uint16_t> levelWhileShown;
    boxes.whileShown = [&] { levelWhileShown.push_back(port->writes.back().value); };

    QTest::mouseClick(window->btnWrite, Qt::LeftButton);

    ASSERT_EQ(boxes.shown.size(), 2u);
    for (const auto& box : boxes.shown) {
        EXPECT_FALSE(box.errorDialog) << "the plain message box";
        EXPECT_EQ(box.text, "Please make sure that all fields contain only numbers!");
        EXPECT_EQ(box.title, "Error");
    }
    EXPECT_EQ(levelWhileShown, (std::vector<std::uint16_t>{6, 6})) << "bus enabled, no bit yet";
    ASSERT_EQ(port->writes.size(), 96'964u);
    Words expected = DefaultWords;
    expected[0] = 0xF0000012;
    expected[8] = 0x82000000;
    EXPECT_EQ(boardImage(port->values()), expected);
}

TEST_F(Write, BoardReceivesWhatTheFieldsSay) {
    std::mt19937 random(7);
    const auto digits = [&](int n) {
        QString s;
        for (int i = 0; i < n; ++i)
            s += QChar('0' + static_cast<int>(random() % 10));
        return s;
    };
    QLineEdit* registers[] = {window->edtTariff1, window->edtTariff2, window->edtTariff3,
                              window->edtTariff4, window->edtTariffTotal};
    QCheckBox* signs[] = {window->chkSign1, window->chkSign2, window->chkSign3, window->chkSign4,
                          window->chkSign5};
    for (int run = 0; run < 4; ++run) {
        Words expected{};
        for (int i = 0; i < 5; ++i) {
            const auto text = digits(1 + static_cast<int>(random() % 7));
            registers[i]->setText(text);
            const bool sign = random() % 2;
            signs[i]->setChecked(sign);
            expected[static_cast<std::size_t>(i)] =
                text.toUInt(nullptr, 16) | (sign ? 0xF0000000u : 0u);
        }
        const auto idMan = digits(4), idSys = digits(7), slope = digits(5);
        window->edtIDman->setText(idMan);
        window->edtIDsys->setText(idSys);
        window->edtSlope->setText(slope);
        const bool b = random() % 2;
        (b ? window->btnKT7301B : window->btnKT7301A)->setChecked(true);
        expected[5] = idMan.toUInt(nullptr, 16);
        expected[6] = idSys.toUInt(nullptr, 16);
        expected[8] = 0x80000000u | (b ? 1u << 25 : 0u) | slope.toUInt(nullptr, 16);

        port->writes.clear();
        QTest::mouseClick(window->btnWrite, Qt::LeftButton);
        ASSERT_EQ(port->writes.size(), 96'964u);
        EXPECT_EQ(boardImage(port->values()), expected) << "run " << run;
        EXPECT_TRUE(boxes.shown.empty());
    }
}

TEST_F(Write, TheBitLoopIsFlushedOnceBeforeTheWaitThatFollowsIt) {
    QTest::mouseClick(window->btnWrite, Qt::LeftButton);

    // A backend that buffers the bit loop (FTDI) must have it on the lines
    // before Delay(1) starts, or the wait before the final level would shrink.
    ASSERT_EQ(port->flushes.size(), 1u);
    const auto& flush = port->flushes.front();
    EXPECT_EQ(flush.afterWrites, 3u + 320u * 3u * kt::programming::WritesPerPhase)
        << "right after the bits";
    const auto& rest = port->writes.back();
    EXPECT_EQ(rest.value, kt::programming::bus_level::Rest);
    EXPECT_GE(rest.tick - flush.tick, 1u) << "the wait lies between the flush and level 4";
}

TEST_F(Write, ExitDuringAWriteShutsTheLineAtOnceAndClosesWhenTheWriteIsDone) {
    const std::uint32_t t0 = time.now();
    std::vector<std::string> callsAtExit;
    bool visibleAfterExit = false;
    time.at(t0, [&] {
        line->calls.clear();
        window->Exit1->trigger();
        callsAtExit = line->calls;
        visibleAfterExit = window->isVisible();
    });
    QTest::mouseClick(window->btnWrite, Qt::LeftButton);

    EXPECT_EQ(callsAtExit, (std::vector<std::string>{"DTR off", "RTS off", "close"}));
    EXPECT_TRUE(visibleAfterExit) << "the window stays while the Write runs on";
    EXPECT_EQ(port->writes.size(), 96'964u) << "the rest of the sequence is still written";
    EXPECT_EQ(port->writes.back().value, 4);
    EXPECT_FALSE(window->isVisible()) << "the window closes when the Write is done";
}

} // namespace
