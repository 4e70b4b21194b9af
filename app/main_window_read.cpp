// Read: trigger the meter, catch its string, show its fields.

#include "app/main_window.h"

#include "readout/readout_decoding.h"

#include <QLineEdit>
#include <QPlainTextEdit>

void TForm1::btnReadClick() {
    enterBusyState(QStringLiteral("Reading..."));
    const auto meterString = kt::readout::CatchMeterString(*SerialPortNG1, PushViaParallel, *this);
    showFinished(QStringLiteral("Finished Reading!"));
    enableOperations();

    if (meterString) {
        ShowReadout(*meterString);
    } else {
        Memo1->clear();
        Memo1->appendPlainText(QStringLiteral("Error reading from device!"));
    }
}

void TForm1::PressButton() {
    kt::readout::PressButtonOnPort(*DLPortIO1, ParPortAddr, *this);
}

void TForm1::releaseButtonLine() {
    WritePortWord(ParPortAddr, kt::readout::ButtonReleasedLevel);
}

void TForm1::ShowReadout(const std::string& s) {
    Memo1->clear();
    // One byte per character, shown as received.
    Memo1->appendPlainText(QString::fromLatin1(s));
    const auto fields = kt::readout::DecodeReadout(s);
    if (!fields)
        return; // the readout accepts 75-character strings only: never taken
    const auto text = [](const std::string& field) { return QString::fromLatin1(field); };
    edtReadTariff1->setText(text(fields->tariff1));
    edtReadTariff2->setText(text(fields->tariff2));
    edtReadTariff3->setText(text(fields->tariff3));
    edtReadTariff4->setText(text(fields->tariff4));
    edtReadTariffTotal->setText(text(fields->total));
    edtReadIDMan->setText(text(fields->idMan));
    edtReadIDSys->setText(text(fields->idSys));
}
