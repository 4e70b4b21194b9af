#include "support/window_fixture.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QWindow>

namespace {

using kt::test::WindowFixture;
using MainWindow = WindowFixture;

template <typename W> W* find(QWidget* window, const char* name) {
    auto* w = window->findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

TEST_F(MainWindow, ShowsTheDesignedControlsWithTheirTextsAndStates) {
    EXPECT_EQ(window->windowTitle(), "KT7301/KT7302 DEMO");
    EXPECT_EQ(find<QLabel>(window.get(), "lblStatus")->text(), "idle...");
    EXPECT_EQ(find<QLabel>(window.get(), "Label9")->text(), "Status:");
    EXPECT_EQ(find<QGroupBox>(window.get(), "GroupBox1")->title(), "Write");
    EXPECT_EQ(find<QGroupBox>(window.get(), "GroupBox2")->title(), "Read");
    EXPECT_EQ(find<QGroupBox>(window.get(), "GroupBox3")->title(), "Energy Direction");

    struct Edit {
        const char* name;
        const char* label;
        const char* labelText;
        const char* text;
        int maxLength;
    };
    for (const auto& e : {Edit{"edtTariff1", "Label1", "Tariff1:", "0000000", 7},
                          Edit{"edtTariff2", "Label2", "Tariff2:", "0000000", 7},
                          Edit{"edtTariff3", "Label3", "Tariff3:", "0000000", 7},
                          Edit{"edtTariff4", "Label4", "Tariff4:", "0000000", 7},
                          Edit{"edtTariffTotal", "Label5", "Total:", "0000000", 7},
                          Edit{"edtIDman", "Label6", "ID man:", "1234", 4},
                          Edit{"edtIDsys", "Label7", "ID sys:", "1234567", 7},
                          Edit{"edtSlope", "Label8", "Slope:", "11389", 5}}) {
        auto* edit = find<QLineEdit>(window.get(), e.name);
        auto* label = find<QLabel>(window.get(), e.label);
        EXPECT_EQ(edit->text(), e.text) << e.name;
        EXPECT_EQ(edit->maxLength(), e.maxLength) << e.name;
        EXPECT_TRUE(edit->isEnabled()) << e.name;
        EXPECT_EQ(label->text(), e.labelText) << e.label;
        EXPECT_EQ(label->buddy(), edit) << e.label;
    }
    for (const auto& e : {Edit{"edtReadTariff1", "Label10", "Tariff1:", "", 32767},
                          Edit{"edtReadTariff2", "Label11", "Tariff2:", "", 32767},
                          Edit{"edtReadTariff3", "Label12", "Tariff3:", "", 32767},
                          Edit{"edtReadTariff4", "Label13", "Tariff4:", "", 32767},
                          Edit{"edtReadTariffTotal", "Label14", "Total:", "", 32767},
                          Edit{"edtReadIDMan", "Label15", "ID man:", "", 32767},
                          Edit{"edtReadIDSys", "Label16", "ID sys:", "", 32767}}) {
        auto* edit = find<QLineEdit>(window.get(), e.name);
        EXPECT_TRUE(edit->text().isEmpty()) << e.name;
        EXPECT_FALSE(edit->isEnabled()) << e.name;
        EXPECT_EQ(edit->maxLength(), e.maxLength) << e.name;
        EXPECT_EQ(find<QLabel>(window.get(), e.label)->text(), e.labelText);
        EXPECT_EQ(find<QLabel>(window.get(), e.label)->buddy(), edit);
    }
    for (const char* name : {"chkSign1", "chkSign2", "chkSign3", "chkSign4", "chkSign5"}) {
        EXPECT_EQ(find<QCheckBox>(window.get(), name)->text(), "+ Sign");
        EXPECT_TRUE(find<QCheckBox>(window.get(), name)->isChecked());
    }
    EXPECT_EQ(find<QRadioButton>(window.get(), "btnKT7301A")->text(), "KT7301&A");
    EXPECT_FALSE(find<QRadioButton>(window.get(), "btnKT7301A")->isChecked());
    EXPECT_EQ(find<QRadioButton>(window.get(), "btnKT7301B")->text(), "KT7301&B ");
    EXPECT_TRUE(find<QRadioButton>(window.get(), "btnKT7301B")->isChecked());
    EXPECT_EQ(find<QPushButton>(window.get(), "btnWrite")->text(), "Write");
    EXPECT_EQ(find<QPushButton>(window.get(), "btnRead")->text(), "Read");

    auto* memo = find<QPlainTextEdit>(window.get(), "Memo1");
    EXPECT_TRUE(memo->isReadOnly());
    EXPECT_TRUE(memo->toPlainText().isEmpty());
    auto* combo = find<QComboBox>(window.get(), "cboxPort");
    EXPECT_TRUE(combo->isEditable());
    EXPECT_EQ(combo->currentText(), "com1");
    ASSERT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->itemText(2), "com3");
    for (const char* panel : {"Panel1", "Panel2", "Panel3", "Panel4", "Panel5", "Panel6"})
        find<QWidget>(window.get(), panel);

    EXPECT_EQ(window->ParPortAddr, 888);
    EXPECT_TRUE(window->PushViaParallel);
    EXPECT_EQ(port->openedAt, 888);
    EXPECT_TRUE(port->writes.empty()) << "the start writes nothing to the port";
}

TEST_F(MainWindow, HasTheFileAndSetupMenus) {
    const auto menus = window->menuBar()->actions();
    ASSERT_EQ(menus.size(), 2);
    EXPECT_EQ(menus[0]->text(), "&File");
    EXPECT_EQ(menus[0]->menu()->objectName(), "File1");
    EXPECT_EQ(menus[1]->text(), "&Setup");
    EXPECT_EQ(menus[1]->menu()->objectName(), "Setup1");
    ASSERT_EQ(menus[0]->menu()->actions().size(), 1);
    EXPECT_EQ(menus[0]->menu()->actions()[0]->objectName(), "Exit1");
    EXPECT_EQ(menus[0]->menu()->actions()[0]->text(), "E&xit");
    ASSERT_EQ(menus[1]->menu()->actions().size(), 1);
    EXPECT_EQ(menus[1]->menu()->actions()[0]->objectName(), "btnSetup");
    EXPECT_EQ(menus[1]->menu()->actions()[0]->text(), "Setup");
}

TEST_F(MainWindow, TabVisitsTheControlsInTheDesignedOrder) {
    const QStringList expected{
        "btnWrite", "edtTariff1", "edtTariff2", "edtTariff3", "edtTariff4", "edtTariffTotal",
        "chkSign1", "chkSign2",   "chkSign3",   "chkSign4",   "chkSign5",   "edtIDman",
        "edtIDsys", "edtSlope",   "btnKT7301B", "btnRead",    "Memo1",      "cboxPort"};
    QStringList visited;
    QWidget* w = window->btnWrite;
    for (int i = 0; i < expected.size(); ++i) {
        visited << w->objectName();
        do
            w = w->nextInFocusChain();
        while (!(w->focusPolicy() & Qt::TabFocus) || !w->isEnabled() || w->objectName().isEmpty());
    }
    EXPECT_EQ(visited, expected);

    // The memo hands Tab on, so the combo beyond the panel's edge is reachable.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    window->Memo1->setFocus(Qt::TabFocusReason);
    QTest::keyClick(window->Memo1, Qt::Key_Tab);
    EXPECT_TRUE(window->cboxPort->hasFocus());
}

TEST_F(MainWindow, TabEntersTheEnergyDirectionGroupOnTheCheckedButton) {
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QWindow* handle = window->windowHandle();
    const auto tabFrom = [&](QWidget* from, Qt::KeyboardModifiers modifiers) {
        from->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(handle, Qt::Key_Tab, modifiers);
        return QApplication::focusWidget();
    };
    EXPECT_EQ(tabFrom(window->edtSlope, Qt::NoModifier), window->btnKT7301B);
    EXPECT_EQ(tabFrom(window->btnRead, Qt::ShiftModifier), window->btnKT7301B);

    // The operator checks the other one (here without giving it the focus, as
    // a program or a shortcut might): Tab follows.
    window->btnKT7301A->setChecked(true);
    EXPECT_EQ(tabFrom(window->edtSlope, Qt::NoModifier), window->btnKT7301A);
    EXPECT_EQ(tabFrom(window->btnRead, Qt::ShiftModifier), window->btnKT7301A);
    EXPECT_EQ(tabFrom(window->btnKT7301A, Qt::NoModifier), window->btnRead)
        << "one stop in the group";

    // Clicking a button still gives it the focus.
    QTest::mouseClick(window->btnKT7301B, Qt::LeftButton, {}, QPoint(8, 8)); // on the circle
    EXPECT_TRUE(window->btnKT7301B->isChecked());
    EXPECT_TRUE(window->btnKT7301B->hasFocus());
}

TEST_F(MainWindow, CannotBeMadeSmallerThanDesigned) {
    QApplication::processEvents();
    const QSize designed = window->size();
    for (const QSize smaller : {QSize(100, 100), QSize(200, designed.height()),
                                QSize(designed.width(), 300), QSize(0, 0)}) {
        window->resize(smaller);
        QApplication::processEvents();
        EXPECT_EQ(window->size(), designed) << smaller.width() << "x" << smaller.height();
        EXPECT_EQ(window->Panel1->size(), QSize(367, 508));
        EXPECT_EQ(window->GroupBox3->geometry(), QRect(2, 281, 176, 68));
        EXPECT_EQ(window->btnWrite->geometry(), QRect(48, 5, 75, 27));
    }
    // Larger stays possible.
    window->resize(designed + QSize(40, 60));
    QApplication::processEvents();
    EXPECT_EQ(window->size(), designed + QSize(40, 60));
}

TEST_F(MainWindow, TypingStopsAtTheMaximumLength) {
    struct Case {
        QLineEdit* edit;
        int limit;
    };
    for (const auto& c :
         {Case{window->edtIDman, 4}, Case{window->edtSlope, 5}, Case{window->edtTariff1, 7},
          Case{window->edtTariffTotal, 7}, Case{window->edtIDsys, 7}}) {
        c.edit->clear();
        QTest::keyClicks(c.edit, "123456789");
        EXPECT_EQ(c.edit->text(), QString("123456789").left(c.limit))
            << c.edit->objectName().toStdString();
    }
}

TEST_F(MainWindow, PortComboIsOutOfViewUntilTheWindowIsWidened) {
    QApplication::processEvents();
    auto* panel = window->Panel5;
    auto* combo = window->cboxPort;
    EXPECT_EQ(combo->geometry(), QRect(640, 19, 65, 21));
    EXPECT_LT(panel->width(), combo->x()) << "out of view at the designed size";
    EXPECT_TRUE(combo->isEnabled());

    window->resize(760, window->height());
    QApplication::processEvents();
    EXPECT_GT(panel->width(), combo->geometry().right()) << "in view once widened";
    EXPECT_EQ(window->GroupBox2->geometry().right(), window->Panel1->width() - 2)
        << "the Read group keeps to the right-hand side";
}

TEST_F(MainWindow, DesignedSizeKeepsThePanelsWhereTheyWereDrawn) {
    QApplication::processEvents();
    EXPECT_EQ(window->Panel1->size(), QSize(367, 508));
    EXPECT_EQ(window->Panel4->geometry(), QRect(1, 1, 365, 20));
    EXPECT_EQ(window->Panel5->geometry(), QRect(1, 407, 365, 100));
    EXPECT_EQ(window->GroupBox1->geometry(), QRect(1, 21, 180, 386));
    EXPECT_EQ(window->GroupBox2->geometry(), QRect(186, 21, 180, 386));
    EXPECT_EQ(window->btnWrite->geometry(), QRect(48, 5, 75, 27));
    EXPECT_EQ(window->Memo1->geometry(), QRect(1, 25, 363, 74));
    // No caption is clipped with the fonts of this machine.
    for (auto* label : window->findChildren<QLabel*>())
        EXPECT_GE(label->width(), label->sizeHint().width()) << label->objectName().toStdString();
    for (auto* box : window->findChildren<QCheckBox*>())
        EXPECT_GE(box->width(), box->sizeHint().width()) << box->objectName().toStdString();
    for (auto* radio : window->findChildren<QRadioButton*>())
        EXPECT_GE(radio->width(), radio->sizeHint().width()) << radio->objectName().toStdString();
}

TEST_F(MainWindow, StartOpensTheSerialLineOnCom1WithDtrHighAndRtsLow) {
    EXPECT_EQ(line->calls,
              (std::vector<std::string>{"name com1", "open com1", "DTR on", "RTS off"}));
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(MainWindow, StartWithoutTheSerialPortReportsItAndRunsOn) {
    window.reset();
    boxes.shown.clear();
    create(true, [](const std::string&) { return false; });
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_TRUE(boxes.shown[0].errorDialog);
    EXPECT_EQ(boxes.shown[0].text, "Could not open the Serial port (com1)!.");
    EXPECT_FALSE(window->startAborted());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->ParPortAddr, 888);
    EXPECT_TRUE(window->PushViaParallel);
}

TEST_F(MainWindow, StartWithoutPortAccessEndsAfterTheDialogAndShutsTheLine) {
    window.reset();
    boxes.shown.clear();
    create(false);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_TRUE(boxes.shown[0].errorDialog);
    EXPECT_EQ(boxes.shown[0].text, "Could not open the Parallel port driver!");
    EXPECT_TRUE(window->startAborted());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(line->calls, (std::vector<std::string>{"name com1", "open com1", "DTR on", "RTS off",
                                                     "DTR off", "RTS off", "close"}));
    EXPECT_TRUE(port->writes.empty());
}

TEST_F(MainWindow, ClosingLowersDtrThenRtsThenClosesTheLine) {
    line->calls.clear();
    window->Exit1->trigger();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(line->calls, (std::vector<std::string>{"DTR off", "RTS off", "close"}));
    EXPECT_TRUE(port->writes.empty()) << "closing writes nothing to the port";
}

TEST_F(MainWindow, EveryEditOfThePortComboReopensTheLine) {
    line->canOpen = [](const std::string& name) { return name == "com1" || name == "com2"; };
    line->calls.clear();
    window->cboxPort->setCurrentIndex(1);
    EXPECT_EQ(line->calls,
              (std::vector<std::string>{"close", "name com2", "open com2", "DTR on", "RTS off"}));
    EXPECT_TRUE(boxes.shown.empty());

    // Typing "com2x" character by character: each intermediate name is tried.
    line->calls.clear();
    window->cboxPort->lineEdit()->selectAll();
    QTest::keyClicks(window->cboxPort->lineEdit(), "c1");
    EXPECT_EQ(line->calls, (std::vector<std::string>{"close", "name c", "open failed c", "name c1",
                                                     "open failed c1"}));
    EXPECT_EQ(boxes.texts(), (std::vector<QString>{"Could not open the Serial port!.",
                                                   "Could not open the Serial port!."}));
    EXPECT_FALSE(line->Active());
}

// The operator picks the port the combo already shows, by Enter in its text or
// from its list: no text changes, so only a line whose device went away acts.
struct SameChoiceCase {
    const char* name;
    void (*choose)(QComboBox* combo);
    friend void PrintTo(const SameChoiceCase& c, std::ostream* os) { *os << c.name; }
};

class PortComboSameChoice : public WindowFixture,
                            public testing::WithParamInterface<SameChoiceCase> {};

TEST_P(PortComboSameChoice, ReopensOnlyAHungUpLine) {
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    line->calls.clear();
    GetParam().choose(window->cboxPort);
    EXPECT_TRUE(line->calls.empty()) << "a working line is left alone";

    line->hungUp = true;
    GetParam().choose(window->cboxPort);
    EXPECT_EQ(line->calls, (std::vector<std::string>{"close", "open com1", "DTR on", "RTS off"}));
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_FALSE(line->HungUp());

    // Still away: the usual dialog.
    line->hungUp = true;
    line->canOpen = [](const std::string&) { return false; };
    line->calls.clear();
    GetParam().choose(window->cboxPort);
    EXPECT_EQ(line->calls, (std::vector<std::string>{"close", "open failed com1"}));
    EXPECT_EQ(boxes.texts(), std::vector<QString>{"Could not open the Serial port!."});
    EXPECT_EQ(window->cboxPort->currentText(), "com1");
}

INSTANTIATE_TEST_SUITE_P(
    Ways, PortComboSameChoice,
    testing::Values(SameChoiceCase{"EnterInTheText",
                                   [](QComboBox* combo) {
                                       combo->setFocus(Qt::TabFocusReason);
                                       QTest::keyClick(combo->window()->windowHandle(),
                                                       Qt::Key_Return);
                                   }},
                    SameChoiceCase{"FromTheList",
                                   [](QComboBox* combo) {
                                       combo->showPopup();
                                       QApplication::processEvents();
                                       QWidget* popup = QApplication::activePopupWidget();
                                       ASSERT_NE(popup, nullptr);
                                       QTest::keyClick(popup->windowHandle(), Qt::Key_Return);
                                   }}),
    [](const testing::TestParamInfo<SameChoiceCase>& row) { return std::string(row.param.name); });

} // namespace
