// Write: the register image from the Write group, clocked out over the bus;
// and the checks of the Write group's entry fields.

#include "app/main_window.h"

#include "programming/text_to_int.h"
#include "programming/write_sequence.h"

#include <QAction>
#include <QCheckBox>
#include <QEvent>
#include <QFocusEvent>
#include <QLineEdit>
#include <QRadioButton>

namespace {
const QString NotANumber = QStringLiteral("Please make sure that all fields contain only numbers!");
const QString ErrorTitle = QStringLiteral("Error");
} // namespace

void TForm1::btnWriteClick() {
    enterBusyState(QStringLiteral("Writing..."));

    // Bus at rest, enabled, the image built from the fields, its bits, at rest again.
    kt::programming::RunWriteSequence(*DLPortIO1, ParPortAddr, *this);

    showFinished(QStringLiteral("Finished writing!"));
    Delay(1000);
    enableOperations();
}

void TForm1::BuildRegImage() {
    kt::programming::BuildRegImage(RegImage, *this);
}

const kt::programming::RegisterImage& TForm1::buildImage() {
    BuildRegImage();
    return RegImage;
}

std::string TForm1::fieldText(kt::programming::WriteField field) {
    const QLineEdit* edits[] = {edtTariff1,     edtTariff2, edtTariff3, edtTariff4,
                                edtTariffTotal, edtIDman,   edtIDsys,   edtSlope};
    return edits[static_cast<int>(field)]->text().toStdString();
}

bool TForm1::signChecked(int row) {
    const QCheckBox* boxes[] = {chkSign1, chkSign2, chkSign3, chkSign4, chkSign5};
    return boxes[row]->isChecked();
}

bool TForm1::directionBChecked() {
    return btnKT7301B->isChecked();
}

void TForm1::reportNotANumber() {
    showNotANumber();
}

void TForm1::showNotANumber() {
    m_boxes.plainMessageBox(this, NotANumber, ErrorTitle);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    // Leaving a field for another control of this window checks it; losing the
    // focus to another window, a menu or the menu bar (Alt, F10, Alt+letter)
    // does not, since none of them is a control of the window.
    if (event->type() == QEvent::FocusOut) {
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason &&
            reason != Qt::MenuBarFocusReason) {
            const std::pair<QObject*, void (TForm1::*)()> exitHandlers[] = {
                {edtTariff1, &TForm1::edtTariff1Exit},
                {edtTariff2, &TForm1::edtTariff2Exit},
                {edtTariff3, &TForm1::edtTariff3Exit},
                {edtTariff4, &TForm1::edtTariff4Exit},
                {edtTariffTotal, &TForm1::edtTariffTotalExit},
                {edtIDman, &TForm1::edtIDmanExit},
                {edtIDsys, &TForm1::edtIDsysExit},
                {edtSlope, &TForm1::edtSlopeExit}};
            for (const auto& [edit, handler] : exitHandlers)
                if (watched == edit)
                    (this->*handler)();
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::checkIsNumber(const QLineEdit* edit) {
    if (!kt::programming::TextToInt(edit->text().toStdString()))
        showNotANumber();
}

void TForm1::edtTariff1Exit() {
    checkIsNumber(edtTariff1);
}
void TForm1::edtTariff2Exit() {
    checkIsNumber(edtTariff2);
}
void TForm1::edtTariff3Exit() {
    checkIsNumber(edtTariff3);
}
void TForm1::edtTariff4Exit() {
    checkIsNumber(edtTariff4);
}
void TForm1::edtTariffTotalExit() {
    checkIsNumber(edtTariffTotal);
}
void TForm1::edtIDmanExit() {
    checkIsNumber(edtIDman);
}
void TForm1::edtIDsysExit() {
    checkIsNumber(edtIDsys);
}

void TForm1::edtSlopeExit() {
    const auto slope = kt::programming::TextToInt(edtSlope->text().toStdString());
    if (!slope) {
        showNotANumber();
        return;
    }
    // The text is read again for each bound: a message box in between could
    // let the operator change it.
    const QString outOfRange = QStringLiteral("Slope must be between 1000 and 16383!");
    if (*slope < 1000)
        m_boxes.plainMessageBox(this, outOfRange, ErrorTitle);
    else if (auto again = kt::programming::TextToInt(edtSlope->text().toStdString());
             again && *again > 16383)
        m_boxes.plainMessageBox(this, outOfRange, ErrorTitle);
}
