#include "app/main_window.h"

#include "app/setup_dialog.h"
#include "ports/serial/serial_port_name.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <iostream>

TForm1* Form1 = nullptr;

TForm1::TForm1(MainWindowParts parts, QWidget* parent)
    : QMainWindow(parent), SerialPortNG1(std::move(parts.serialLine)),
      DLPortIO1(std::move(parts.portAccess)), m_ticks(parts.ticks), m_pump(parts.pump),
      m_boxes(parts.boxes) {
    createControls();
    connectHandlers();
    FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::connectHandlers() {
    connect(btnWrite, &QPushButton::clicked, this, &TForm1::btnWriteClick);
    connect(btnRead, &QPushButton::clicked, this, &TForm1::btnReadClick);
    connect(btnSetup, &QAction::triggered, this, &TForm1::btnSetupClick);
    connect(Exit1, &QAction::triggered, this, &TForm1::Exit1Click);
    connect(cboxPort, &QComboBox::editTextChanged, this, &TForm1::cboxPortChange);
    // Choosing the name the combo already shows changes no text; on a line
    // whose device has gone away it is the way to ask for it back at once.
    connect(cboxPort, &QComboBox::activated, this, [this] {
        if (SerialPortNG1->HungUp() &&
            kt::ports::serial::commPortName(cboxPort->currentText().toStdString()) ==
                SerialPortNG1->CommPort())
            cboxPortChange();
    });
    for (auto* edit : {edtTariff1, edtTariff2, edtTariff3, edtTariff4, edtTariffTotal, edtIDman,
                       edtIDsys, edtSlope})
        edit->installEventFilter(this);
}

void TForm1::FormCreate() {
    edtTariff1->setMaxLength(7);
    edtTariff2->setMaxLength(7);
    edtTariff3->setMaxLength(7);
    edtTariff4->setMaxLength(7);
    edtTariffTotal->setMaxLength(7);
    edtIDman->setMaxLength(4);
    edtIDsys->setMaxLength(7);
    edtSlope->setMaxLength(5);

    SerialPortNG1->setCommPort("com1");
    SerialPortNG1->setActive(true);
    SerialPortNG1->setDTRState(true);
    SerialPortNG1->setRTSState(false);
    if (!SerialPortNG1->Active())
        reportSerialOpenFailure(QStringLiteral("Could not open the Serial port (com1)!."));

    ParPortAddr = 888;
    if (!DLPortIO1->open(ParPortAddr)) {
        std::cerr << "Parallel port: " << DLPortIO1->lastError() << '\n';
        m_boxes.errorDialog(this, QStringLiteral("Could not open the Parallel port driver!"));
        m_startAborted = true;
        Exit1Click();
    }
    PushViaParallel = true;
}

void TForm1::FormClose() {
    SerialPortNG1->setDTRState(false);
    SerialPortNG1->setRTSState(false);
    SerialPortNG1->setActive(false);
}

void TForm1::Exit1Click() {
    close();
}

void TForm1::closeEvent(QCloseEvent* event) {
    FormClose();
    if (m_operationRunning) {
        // The operation runs to its end inside its handler; the window stays
        // up meanwhile and closes when the handler returns.
        m_closeWhenIdle = true;
        event->ignore();
        return;
    }
    event->accept();
}

void TForm1::Delay(std::int32_t ms) {
    kt::ports::responsiveDelay(ms, m_ticks, m_pump);
}

void TForm1::WritePortWord(std::uint16_t port, std::uint16_t value) {
    DLPortIO1->writeWord(port, value);
}

void TForm1::enterBusyState(const QString& runningText) {
    m_operationRunning = true;
    lblStatus->setText(runningText);
    btnWrite->setEnabled(false);
    btnRead->setEnabled(false);
    btnSetup->setEnabled(false);
    Memo1->clear();
}

void TForm1::showFinished(const QString& endText) {
    DLPortIO1->endOfOperation();
    lblStatus->setText(endText);
}

void TForm1::enableOperations() {
    btnWrite->setEnabled(true);
    btnRead->setEnabled(true);
    btnSetup->setEnabled(true);
    m_operationRunning = false;
    if (m_closeWhenIdle)
        close();
}

void TForm1::cboxPortChange() {
    SerialPortNG1->setActive(false);
    SerialPortNG1->setCommPort(
        kt::ports::serial::commPortName(cboxPort->currentText().toStdString()));
    SerialPortNG1->setActive(true);
    SerialPortNG1->setDTRState(true);
    SerialPortNG1->setRTSState(false);
    if (!SerialPortNG1->Active())
        reportSerialOpenFailure(QStringLiteral("Could not open the Serial port!."));
}

void TForm1::reportSerialOpenFailure(const QString& dialogText) {
    // The dialog's text is the operator's; the reason is for whoever sets up the machine.
    std::cerr << "Serial port: " << SerialPortNG1->lastFailure() << '\n';
    m_boxes.errorDialog(this, dialogText);
}

void TForm1::btnSetupClick() {
    frmSetup->listPresentSerialPorts();
    // Whichever way the dialog closed, its fields are applied.
    frmSetup->exec();

    SerialPortNG1->setCommPort(
        kt::ports::serial::commPortName(frmSetup->SerialPortName.toStdString()));
    SerialPortNG1->setActive(true);
    SerialPortNG1->setDTRState(true);
    SerialPortNG1->setRTSState(false);
    if (SerialPortNG1->Active())
        lblStatus->setText(QStringLiteral("Port opened!"));
    else
        reportSerialOpenFailure(QStringLiteral("Could not open the Serial port!"));

    ParPortAddr = static_cast<std::uint16_t>(frmSetup->ParPortAddr & 0xFFFF);
    PushViaParallel = frmSetup->PushViaParallel;
}
