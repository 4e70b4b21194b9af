#include "support/window_fixture.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QWindow>

namespace {

const QString Numbers = "Please make sure that all fields contain only numbers!";
const QString SlopeRange = "Slope must be between 1000 and 16383!";

struct Case {
    const char* name;
    const char* field;
    const char* text;
    std::vector<QString> messages;
};

class EntryChecks : public kt::test::WindowFixture, public testing::WithParamInterface<Case> {};

TEST_P(EntryChecks, LeavingTheFieldWarnsOnlyAndKeepsTheText) {
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    auto* edit = window->findChild<QLineEdit*>(GetParam().field);
    ASSERT_NE(edit, nullptr);
    edit->setText(GetParam().text);
    edit->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(edit->hasFocus());

    window->btnWrite->setFocus(Qt::TabFocusReason);

    EXPECT_EQ(boxes.texts(), GetParam().messages);
    for (const auto& box : boxes.shown) {
        EXPECT_FALSE(box.errorDialog);
        EXPECT_EQ(box.title, "Error");
    }
    EXPECT_EQ(edit->text(), GetParam().text);
    EXPECT_TRUE(window->btnWrite->hasFocus()) << "the focus is not moved back";
    EXPECT_TRUE(port->writes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Fields, EntryChecks,
    testing::Values(Case{"TariffWithLetter", "edtTariff1", "12a", {Numbers}},
                    Case{"EmptyTariff", "edtTariff2", "", {Numbers}},
                    Case{"TrailingBlank", "edtTariff3", "12 ", {Numbers}},
                    Case{"NegativeIsANumber", "edtTariff4", "-123", {}},
                    Case{"LeadingBlankIsANumber", "edtTariffTotal", " 123", {}},
                    Case{"IdManLetters", "edtIDman", "ab", {Numbers}},
                    Case{"IdSysGood", "edtIDsys", "1234567", {}},
                    Case{"IdSysHexIsANumber", "edtIDsys", "$FF", {}},
                    Case{"SlopeBelow", "edtSlope", "999", {SlopeRange}},
                    Case{"SlopeLowest", "edtSlope", "1000", {}},
                    Case{"SlopeHighest", "edtSlope", "16383", {}},
                    Case{"SlopeAbove", "edtSlope", "16384", {SlopeRange}},
                    Case{"SlopeFarAbove", "edtSlope", "99999", {SlopeRange}},
                    Case{"SlopeNegative", "edtSlope", "-1", {SlopeRange}},
                    Case{"SlopeNotANumberOnlyOnce", "edtSlope", "abc", {Numbers}},
                    Case{"SlopeHexAtTheTop", "edtSlope", "$3FFF", {}},
                    Case{"SlopeHexAbove", "edtSlope", "$4000", {SlopeRange}}),
    [](const testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

using EntryCheckFocus = kt::test::WindowFixture;

TEST_F(EntryCheckFocus, EachExitChecksAgainButLosingTheWindowDoesNot) {
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    window->edtTariff1->setText("x");
    for (int i = 0; i < 2; ++i) {
        window->edtTariff1->setFocus(Qt::TabFocusReason);
        window->edtTariff2->setFocus(Qt::TabFocusReason);
    }
    EXPECT_EQ(boxes.shown.size(), 2u);

    window->edtTariff1->setFocus(Qt::TabFocusReason);
    QFocusEvent windowLost(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(window->edtTariff1, &windowLost);
    EXPECT_EQ(boxes.shown.size(), 2u);
}

TEST_F(EntryCheckFocus, AMessageDuringAWriteHoldsTheWaitUntilDismissed) {
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    const std::uint32_t t0 = time.now();
    window->edtSlope->setText("5");
    window->edtSlope->setFocus(Qt::TabFocusReason);
    // 100 ms into the 1000 ms wait the operator tabs away; the box stays up 3 s.
    time.at(t0 + 100, [&] {
        boxes.whileShown = [&] { time.setNow(time.now() + 3000); };
        window->edtTariff1->setFocus(Qt::TabFocusReason);
    });
    window->btnWrite->click(); // a mouse click would take the focus first
    EXPECT_EQ(boxes.texts(), std::vector<QString>{SlopeRange});
    EXPECT_GE(time.now() - t0, 3100u);
    EXPECT_LT(time.now() - t0, 3200u) << "the wait returns at its first check after the box";
}

// The menu bar is no control of the window: entering it from the keyboard
// leaves no field. Keys go in through the window, as the platform delivers them.
struct MenuKeyCase {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    bool opensAMenu;
    bool entersTheMenuBar; // the platform's style decides for F10
    friend void PrintTo(const MenuKeyCase& c, std::ostream* os) { *os << c.name; }
};

class EntryCheckMenuBar : public kt::test::WindowFixture,
                          public testing::WithParamInterface<MenuKeyCase> {};

TEST_P(EntryCheckMenuBar, EnteringTheMenuBarChecksNothingButLeavingForAFieldStillDoes) {
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QWindow* handle = window->windowHandle();
    window->edtTariff1->setText("12a");
    window->edtTariff1->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(window->edtTariff1->hasFocus());

    const auto& key = GetParam();
    QTest::keyClick(handle, key.key, key.modifiers);
    QApplication::processEvents();
    if (key.opensAMenu) {
        EXPECT_NE(qobject_cast<QMenu*>(QApplication::activePopupWidget()), nullptr);
    }
    if (key.entersTheMenuBar) {
        EXPECT_TRUE(window->menuBar()->hasFocus() || QApplication::activePopupWidget());
    }
    EXPECT_TRUE(boxes.shown.empty());

    // Out of the menus again: back in the field, still unchecked.
    for (int i = 0; i < 2 && (QApplication::activePopupWidget() || window->menuBar()->hasFocus());
         ++i) {
        QWidget* target = QApplication::activePopupWidget();
        QTest::keyClick(target ? target->windowHandle() : handle, Qt::Key_Escape);
        QApplication::processEvents();
    }
    EXPECT_TRUE(window->edtTariff1->hasFocus());
    EXPECT_TRUE(boxes.shown.empty());

    // Tab leaves it for another control: now it is checked.
    QTest::keyClick(handle, Qt::Key_Tab);
    EXPECT_TRUE(window->edtTariff2->hasFocus());
    EXPECT_EQ(boxes.texts(), std::vector<QString>{Numbers});
}

INSTANTIATE_TEST_SUITE_P(
    Keys, EntryCheckMenuBar,
    testing::Values(MenuKeyCase{"Alt", Qt::Key_Alt, Qt::AltModifier, false, true},
                    MenuKeyCase{"AltF", Qt::Key_F, Qt::AltModifier, true, true},
                    MenuKeyCase{"AltS", Qt::Key_S, Qt::AltModifier, true, true},
                    MenuKeyCase{"F10", Qt::Key_F10, Qt::NoModifier, false, false}),
    [](const testing::TestParamInfo<MenuKeyCase>& row) { return std::string(row.param.name); });

TEST_F(EntryCheckFocus, AClickOnAnotherEditChecks) {
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    window->edtIDman->setText("1a2");
    window->edtIDman->setFocus(Qt::TabFocusReason);
    QTest::mouseClick(window->edtSlope, Qt::LeftButton);
    EXPECT_TRUE(window->edtSlope->hasFocus());
    EXPECT_EQ(boxes.texts(), std::vector<QString>{Numbers});
}

} // namespace
