#pragma once

// The main window of the KT7301/KT7302 demo tool.
//
// TForm1 owns everything the tool works with:
//   - DLPortIO1, the parallel port access (kt::ports::PortAccess): a real ppdev
//     backend, an FTDI USB adapter in bit-bang mode, the simulated board, or
//     a recording backend in tests. Every output leaves through
//     WritePortWord(ParPortAddr, level).
//   - SerialPortNG1, the receive-only serial line (kt::ports::SerialLine): its thread
//     forms clusters of received characters that join a queue on this thread.
//   - RegImage, the ten register words a Write sends.
// Write (btnWriteClick) runs the Write's port sequence (programming/
// write_sequence), which has RegImage built from the Write group (programming/
// register_image) once the bus is enabled and clocks it out.
// Read (btnReadClick) triggers the meter, catches its 75-character string from
// the serial queue and decodes it into the Read group (readout/).
// Both run start to end inside their click handler and wait only through
// Delay, which keeps the window live; the Setup menu shows frmSetup modally
// and applies its fields. Time, event handling and message boxes are injected
// so that tests run the real window on virtual time.

#include "app/message_boxes.h"
#include "ports/port_access.h"
#include "ports/responsive_delay.h"
#include "ports/serial_line.h"
#include "ports/tick_source.h"
#include "programming/register_image.h"
#include "programming/write_sequence.h"
#include "readout/readout_transaction.h"

#include <QMainWindow>

#include <cstdint>
#include <memory>

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

/// What the main window runs on.
struct MainWindowParts {
    std::unique_ptr<kt::ports::PortAccess> portAccess;
    std::unique_ptr<kt::ports::SerialLine> serialLine;
    const kt::ports::TickSource& ticks;
    kt::ports::EventPump& pump;
    MessageBoxes& boxes;
};

class TForm1 : public QMainWindow,
               private kt::programming::RegisterInputs,
               private kt::programming::WriteHost,
               private kt::readout::ReadoutHost {
    Q_OBJECT

public:
    explicit TForm1(MainWindowParts parts, QWidget* parent = nullptr);
    ~TForm1() override;

    /// True when the start failed (no port access) and the window has closed.
    bool startAborted() const { return m_startAborted; }

    /// Waits at least `ms` milliseconds while the window stays responsive.
    void Delay(std::int32_t ms) override;
    void WritePortWord(std::uint16_t port, std::uint16_t value);

    // Handlers, named after their control and event.
    void FormCreate();
    void FormClose();
    void Exit1Click();
    void btnWriteClick();
    void btnReadClick();
    void btnSetupClick();
    void cboxPortChange();
    void edtTariff1Exit();
    void edtTariff2Exit();
    void edtTariff3Exit();
    void edtTariff4Exit();
    void edtTariffTotalExit();
    void edtIDmanExit();
    void edtIDsysExit();
    void edtSlopeExit();

    void BuildRegImage();
    void PressButton() override;
    void ShowReadout(const std::string& s);

    // Settings fields.
    std::uint16_t ParPortAddr = 888;
    bool PushViaParallel = true;

    // Owned components.
    std::unique_ptr<kt::ports::SerialLine> SerialPortNG1;
    std::unique_ptr<kt::ports::PortAccess> DLPortIO1;
    kt::programming::RegisterImage RegImage{};

    // Controls (owned by the Qt object tree).
    QFrame* Panel1 = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QGroupBox* GroupBox3 = nullptr;
    QFrame* Panel2 = nullptr;
    QFrame* Panel3 = nullptr;
    QFrame* Panel4 = nullptr;
    QFrame* Panel5 = nullptr;
    QFrame* Panel6 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* Label8 = nullptr;
    QLabel* Label9 = nullptr;
    QLabel* Label10 = nullptr;
    QLabel* Label11 = nullptr;
    QLabel* Label12 = nullptr;
    QLabel* Label13 = nullptr;
    QLabel* Label14 = nullptr;
    QLabel* Label15 = nullptr;
    QLabel* Label16 = nullptr;
    QLabel* lblStatus = nullptr;
    QLineEdit* edtTariff1 = nullptr;
    QLineEdit* edtTariff2 = nullptr;
    QLineEdit* edtTariff3 = nullptr;
    QLineEdit* edtTariff4 = nullptr;
    QLineEdit* edtTariffTotal = nullptr;
    QLineEdit* edtIDman = nullptr;
    QLineEdit* edtIDsys = nullptr;
    QLineEdit* edtSlope = nullptr;
    QCheckBox* chkSign1 = nullptr;
    QCheckBox* chkSign2 = nullptr;
    QCheckBox* chkSign3 = nullptr;
    QCheckBox* chkSign4 = nullptr;
    QCheckBox* chkSign5 = nullptr;
    QRadioButton* btnKT7301A = nullptr;
    QRadioButton* btnKT7301B = nullptr;
    QPushButton* btnWrite = nullptr;
    QPushButton* btnRead = nullptr;
    QLineEdit* edtReadTariff1 = nullptr;
    QLineEdit* edtReadTariff2 = nullptr;
    QLineEdit* edtReadTariff3 = nullptr;
    QLineEdit* edtReadTariff4 = nullptr;
    QLineEdit* edtReadTariffTotal = nullptr;
    QLineEdit* edtReadIDMan = nullptr;
    QLineEdit* edtReadIDSys = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QComboBox* cboxPort = nullptr;
    QAction* Exit1 = nullptr;
    QAction* btnSetup = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createControls();
    void createStatusLine();
    void createWriteGroup();
    void createReadGroup();
    void createDataPanel();
    void createMenu();
    void setTabOrder();
    void connectHandlers();

    void enterBusyState(const QString& runningText);
    void showFinished(const QString& endText);
    void enableOperations();
    void checkIsNumber(const QLineEdit* edit);
    void reportSerialOpenFailure(const QString& dialogText);
    void showNotANumber();

    // kt::programming::RegisterInputs: the Write group, read at the moment the build needs it.
    std::string fieldText(kt::programming::WriteField field) override;
    bool signChecked(int row) override;
    bool directionBChecked() override;
    void reportNotANumber() override;
    // kt::programming::WriteHost: the image is built from the Write group once the bus is enabled.
    const kt::programming::RegisterImage& buildImage() override;
    // kt::readout::ReadoutHost: the push-button line's release at the end of a readout.
    void releaseButtonLine() override;

    const kt::ports::TickSource& m_ticks;
    kt::ports::EventPump& m_pump;
    MessageBoxes& m_boxes;
    bool m_startAborted = false;
    bool m_operationRunning = false;
    bool m_closeWhenIdle = false;
};

/// The main window, reachable for the whole run.
extern TForm1* Form1;
