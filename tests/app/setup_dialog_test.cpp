#include "support/window_fixture.h"

#include "app/eliding_line_edit.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

namespace {

using SetupDialog = kt::test::WindowFixture;

/// Shows the dialog from the menu; `operate` runs once it is up, and closes it.
void runSetup(TForm1& window, std::function<void(TfrmSetup&)> operate) {
    QTimer::singleShot(0, frmSetup, [operate] { operate(*frmSetup); });
    window.btnSetup->trigger();
}

void clickOk(TfrmSetup& dialog) {
    dialog.BitBtn1->click();
}

TEST_F(SetupDialog, DialogShowsItsDesignedControls) {
    EXPECT_EQ(frmSetup->windowTitle(), "Setup");
    EXPECT_FALSE(frmSetup->isVisible()) << "created hidden";
    EXPECT_EQ(frmSetup->size(), QSize(194, 198));
    EXPECT_EQ(frmSetup->cboxSerialPort->currentText(), "com1");
    EXPECT_EQ(frmSetup->cboxSerialPort->count(), 4);
    EXPECT_TRUE(frmSetup->cboxSerialPort->isEditable());
    EXPECT_EQ(frmSetup->cboxParPort->currentText(), "$378");
    EXPECT_EQ(frmSetup->cboxParPort->itemText(2), "$3BC");
    EXPECT_TRUE(frmSetup->cboxParPort->isEditable());
    EXPECT_EQ(frmSetup->GroupBox2->title(), "Pushbutton ");
    EXPECT_EQ(frmSetup->btnParallel->text(), "Parallel port");
    EXPECT_TRUE(frmSetup->btnParallel->isChecked());
    EXPECT_EQ(frmSetup->btnOptical->text(), "Optical");
    EXPECT_EQ(frmSetup->BitBtn1->text(), "OK");
    EXPECT_TRUE(frmSetup->BitBtn1->isDefault());
    EXPECT_EQ(frmSetup->SerialPortName, "com1");
    EXPECT_EQ(frmSetup->ParPortAddr, 888);
    EXPECT_TRUE(frmSetup->PushViaParallel);
}

struct AddressCase {
    const char* name;
    const char* text;
    std::int32_t dialogField;
    std::uint16_t windowField;
    bool invalid;
};

class SetupAddress : public kt::test::WindowFixture,
                     public testing::WithParamInterface<AddressCase> {};

TEST_P(SetupAddress, OkConvertsTheParallelPortText) {
    const auto& c = GetParam();
    runSetup(*window, [&](TfrmSetup& d) {
        d.cboxParPort->setEditText(c.text);
        clickOk(d);
    });
    EXPECT_EQ(frmSetup->ParPortAddr, c.dialogField);
    EXPECT_EQ(window->ParPortAddr, c.windowField);
    if (c.invalid) {
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_FALSE(boxes.shown[0].errorDialog);
        EXPECT_EQ(boxes.shown[0].text, "Invalid Parallel port!");
        EXPECT_EQ(boxes.shown[0].title, "Error");
    } else {
        EXPECT_TRUE(boxes.shown.empty());
    }
    EXPECT_FALSE(frmSetup->isVisible()) << "the dialog closes on every path";
    EXPECT_EQ(window->lblStatus->text(), "Port opened!");
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SetupAddress,
    testing::Values(AddressCase{"Hex37A", "$37A", 890, 890, false},
                    AddressCase{"Decimal", "888", 888, 888, false},
                    AddressCase{"LeadingBlank", " $378", 888, 888, false},
                    AddressCase{"ZeroX", "0x378", 888, 888, false},
                    AddressCase{"TrailingBlank", "$378 ", 888, 888, true},
                    AddressCase{"LoneDollar", "$", 888, 888, true},
                    AddressCase{"Empty", "", 888, 888, true},
                    AddressCase{"AboveSixteenBits", "$10378", 66424, 888, false},
                    AddressCase{"MinusOne", "-1", -1, 65535, false}),
    [](const testing::TestParamInfo<AddressCase>& row) { return std::string(row.param.name); });

TEST_F(SetupDialog, AFailedConversionKeepsTheAddressOfTheLastGoodOne) {
    runSetup(*window, [](TfrmSetup& d) {
        d.cboxParPort->setEditText("$3BC");
        clickOk(d);
    });
    runSetup(*window, [](TfrmSetup& d) {
        d.cboxParPort->setEditText("nonsense");
        clickOk(d);
    });
    EXPECT_EQ(frmSetup->ParPortAddr, 956);
    EXPECT_EQ(window->ParPortAddr, 956);
}

TEST_F(SetupDialog, WritesGoToTheNewAddress) {
    runSetup(*window, [](TfrmSetup& d) {
        d.cboxParPort->setEditText("$37A");
        clickOk(d);
    });
    window->btnWrite->click();
    ASSERT_EQ(port->writes.size(), 96'964u);
    for (const auto& w : port->writes)
        ASSERT_EQ(w.port, 890);
}

TEST_F(SetupDialog, OpticalMeansNoPressOnTheNextRead) {
    runSetup(*window, [](TfrmSetup& d) {
        d.btnOptical->setChecked(true);
        clickOk(d);
    });
    EXPECT_FALSE(window->PushViaParallel);
    window->btnRead->click();
    EXPECT_EQ(port->values(), std::vector<std::uint16_t>{0});
}

TEST_F(SetupDialog, ClosingWithoutOkAppliesTheOldFieldsAndKeepsTheControls) {
    line->calls.clear();
    runSetup(*window, [](TfrmSetup& d) {
        d.cboxSerialPort->setEditText("com3");
        d.cboxParPort->setEditText("$3BC");
        d.btnOptical->setChecked(true);
        d.reject();
    });
    EXPECT_EQ(window->ParPortAddr, 888);
    EXPECT_TRUE(window->PushViaParallel);
    // The line is open on the unchanged name: no reopen, the control lines set again.
    EXPECT_EQ(line->calls, (std::vector<std::string>{"DTR on", "RTS off"}));
    EXPECT_EQ(window->lblStatus->text(), "Port opened!");
    EXPECT_EQ(frmSetup->cboxSerialPort->currentText(), "com3");
    EXPECT_EQ(frmSetup->cboxParPort->currentText(), "$3BC");
    EXPECT_TRUE(frmSetup->btnOptical->isChecked());
}

TEST_F(SetupDialog, TheSerialNameGoesThroughUnchangedAndAFailedOpenIsReported) {
    line->canOpen = [](const std::string& name) { return name == "com1"; };
    line->calls.clear();
    runSetup(*window, [](TfrmSetup& d) {
        d.cboxSerialPort->setEditText("My Port");
        d.cboxParPort->setEditText("$37A");
        clickOk(d);
    });
    EXPECT_EQ(line->CommPort(), "My Port");
    // The new name closes and reopens, and the failed open is tried once more by Active.
    EXPECT_EQ(line->calls, (std::vector<std::string>{"close", "name My Port", "open failed My Port",
                                                     "open failed My Port"}));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_TRUE(boxes.shown[0].errorDialog);
    EXPECT_EQ(boxes.shown[0].text, "Could not open the Serial port!");
    EXPECT_EQ(window->lblStatus->text(), "idle...");
    EXPECT_EQ(window->ParPortAddr, 890) << "the parallel port settings still apply";
}

TEST_F(SetupDialog, TheSamePortOnAHungUpLineIsOpenedAgain) {
    line->hungUp = true;
    line->calls.clear();
    runSetup(*window, clickOk); // "com1", as the line holds
    EXPECT_EQ(line->calls,
              (std::vector<std::string>{"close", "name com1", "open com1", "DTR on", "RTS off"}));
    EXPECT_EQ(window->lblStatus->text(), "Port opened!");
    EXPECT_TRUE(boxes.shown.empty());

    line->hungUp = true;
    line->canOpen = [](const std::string&) { return false; };
    runSetup(*window, clickOk);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_TRUE(boxes.shown[0].errorDialog);
    EXPECT_EQ(boxes.shown[0].text, "Could not open the Serial port!");
}

kt::setup::PortEntry serialEntry(const std::string& name, const std::string& description) {
    kt::setup::PortEntry entry;
    entry.kind = "serial";
    entry.name = name;
    entry.description = description;
    entry.usable = true;
    return entry;
}

std::vector<QString> items(const QComboBox& combo) {
    std::vector<QString> texts;
    for (int i = 0; i < combo.count(); ++i)
        texts.push_back(combo.itemText(i));
    return texts;
}

const std::string LongById =
    "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_With_A_Long_Product_Name_A10KXYZ1-if00-port0";

TEST_F(SetupDialog, SerialComboListsThePortsPresentAfterItsFourItems) {
    kt::setup::PortEntry parallel = serialEntry("888", "parallel port at 0x378");
    parallel.kind = "parallel";
    serialPorts = {serialEntry(LongById, "FT232R USB UART (FTDI), serial A10KXYZ1, /dev/ttyUSB0"),
                   parallel, serialEntry("/dev/ttyS0", "16550A UART at 0x3F8, /dev/ttyS0")};
    std::vector<QString> listed;
    QString tip;
    runSetup(*window, [&](TfrmSetup& d) {
        listed = items(*d.cboxSerialPort);
        tip = d.cboxSerialPort->itemData(4, Qt::ToolTipRole).toString();
        EXPECT_EQ(d.cboxSerialPort->currentText(), "com1") << "the text stays as it was";
        EXPECT_EQ(d.cboxSerialPort->size(), QSize(65, 21)) << "the box keeps its size";
        // The list shows each port's description beside its name.
        const QString shown = QString::fromStdString(LongById) +
                              "  (FT232R USB UART (FTDI), serial A10KXYZ1, /dev/ttyUSB0)";
        auto* list = d.cboxSerialPort->view();
        EXPECT_GE(list->sizeHintForColumn(0), list->fontMetrics().horizontalAdvance(shown));
        // Choosing a listed port puts its name, without the description, in the edit.
        d.cboxSerialPort->setCurrentIndex(4);
        EXPECT_EQ(d.cboxSerialPort->currentText(), QString::fromStdString(LongById));
        clickOk(d);
    });
    EXPECT_EQ(listed, (std::vector<QString>{"com1", "com2", "com3", "com4",
                                            QString::fromStdString(LongById), "/dev/ttyS0"}));
    EXPECT_EQ(tip, QString::fromStdString(LongById) +
                       "\nFT232R USB UART (FTDI), serial A10KXYZ1, /dev/ttyUSB0");
    EXPECT_EQ(frmSetup->SerialPortName, QString::fromStdString(LongById));
    EXPECT_EQ(line->CommPort(), LongById) << "a path is given whole, past 79 characters";
    EXPECT_EQ(window->lblStatus->text(), "Port opened!");
}

const std::string SocketThree = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:3:1.0-port0";
const std::string SocketFour = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:4:1.0-port0";

void pressKey(QWidget& widget, Qt::Key key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &press);
}

// Two identical cables go by their sockets, whose names differ only near the
// end: the closed box (its drawn size) shows each elided in the middle, with
// the whole name as its tooltip, and hands the whole name on.
TEST_F(SetupDialog, ALongNameShowsElidedInTheMiddleAndIsHandedOnWhole) {
    serialPorts = {serialEntry(SocketThree, "USB Serial (1a86), /dev/ttyUSB1"),
                   serialEntry(SocketFour, "USB Serial (1a86), /dev/ttyUSB2")};
    QString closedThree, closedFour, comboTip, typedTip;
    bool elidedWhileTyping = true, elidedAgainWhenChosen = false;
    runSetup(*window, [&](TfrmSetup& d) {
        EXPECT_TRUE(d.cboxSerialPort->toolTip().isEmpty()) << "com1 fits: no tip";
        d.cboxSerialPort->setCurrentIndex(4);
        closedThree = d.serialEdit->closedText();
        d.cboxSerialPort->setCurrentIndex(5);
        EXPECT_TRUE(d.serialEdit->showsElided());
        closedFour = d.serialEdit->closedText();
        comboTip = d.cboxSerialPort->toolTip();
        // Typing shows the whole text to edit; choosing an item closes it again.
        pressKey(*d.serialEdit, Qt::Key_End);
        elidedWhileTyping = d.serialEdit->showsElided();
        d.cboxSerialPort->setCurrentIndex(4);
        d.cboxSerialPort->setCurrentIndex(5);
        elidedAgainWhenChosen = d.serialEdit->showsElided();
        d.cboxSerialPort->setEditText(QString::fromStdString(SocketFour + "-typed"));
        typedTip = d.cboxSerialPort->toolTip();
        d.cboxSerialPort->setCurrentIndex(5);
        clickOk(d);
    });
    for (const auto& [closed, whole] :
         {std::pair{closedThree, SocketThree}, std::pair{closedFour, SocketFour}}) {
        EXPECT_TRUE(closed.contains(QChar(0x2026))) << closed.toStdString();
        EXPECT_TRUE(
            QString::fromStdString(whole).startsWith(closed.left(closed.indexOf(QChar(0x2026)))))
            << closed.toStdString();
        EXPECT_TRUE(
            QString::fromStdString(whole).endsWith(closed.mid(closed.indexOf(QChar(0x2026)) + 1)))
            << closed.toStdString();
    }
    EXPECT_EQ(comboTip, QString::fromStdString(SocketFour) + "\nUSB Serial (1a86), /dev/ttyUSB2");
    EXPECT_EQ(typedTip, QString::fromStdString(SocketFour + "-typed"))
        << "a long typed name is the tip itself";
    EXPECT_FALSE(elidedWhileTyping);
    EXPECT_TRUE(elidedAgainWhenChosen);
    EXPECT_EQ(frmSetup->SerialPortName, QString::fromStdString(SocketFour));
    EXPECT_EQ(line->CommPort(), SocketFour);
}

TEST_F(SetupDialog, EachShowingListsThePortsPresentThenAndKeepsTheTypedText) {
    serialPorts = {serialEntry("/dev/ttyS0", "16550A UART at 0x3F8, /dev/ttyS0")};
    runSetup(*window, [](TfrmSetup& d) {
        d.cboxSerialPort->setEditText("ttyUSB7");
        d.reject();
    });
    serialPorts = {serialEntry("/dev/ttyACM0", "Optical Probe (Acme), /dev/ttyACM0")};
    std::vector<QString> listed;
    QString text;
    runSetup(*window, [&](TfrmSetup& d) {
        listed = items(*d.cboxSerialPort);
        text = d.cboxSerialPort->currentText();
        d.reject();
    });
    EXPECT_EQ(listed, (std::vector<QString>{"com1", "com2", "com3", "com4", "/dev/ttyACM0"}));
    EXPECT_EQ(text, "ttyUSB7");
}

} // namespace
