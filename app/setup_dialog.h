#pragma once

#include "app/message_boxes.h"
#include "setup/port_inventory.h"

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

class ElidingLineEdit;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

/// The setup dialog: proposes the serial port, the parallel port's address and
/// the push-button mode. Created once, hidden; its controls keep what the
/// operator left in them between showings. The main window applies the three
/// fields after the dialog has closed.
class TfrmSetup : public QDialog {
    Q_OBJECT

public:
    /// The serial ports present now, for the serial combo box.
    using SerialPortLister = std::function<std::vector<kt::setup::PortEntry>()>;

    /// `serialPorts` defaults to the device manager's list of this machine.
    explicit TfrmSetup(MessageBoxes& boxes, QWidget* parent = nullptr,
                       SerialPortLister serialPorts = {});

    void FormCreate();
    void BitBtn1Click();
    /// Before each showing: the serial combo box lists, after its four designed
    /// items, the serial ports present now by the names the programs take,
    /// each with its description in the list and, as its tooltip, its whole
    /// name and description. The typed text stays.
    void listPresentSerialPorts();

    // Fields: what the last OK took.
    bool PushViaParallel = true;
    QString SerialPortName;
    std::int32_t ParPortAddr = 0;

    QFrame* Panel1 = nullptr;
    QFrame* Panel2 = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QComboBox* cboxSerialPort = nullptr;
    /// The serial box's edit: a long name shows elided in the middle while
    /// not being edited; the box's tooltip then holds it whole.
    ElidingLineEdit* serialEdit = nullptr;
    QComboBox* cboxParPort = nullptr;
    QRadioButton* btnParallel = nullptr;
    QRadioButton* btnOptical = nullptr;
    QPushButton* BitBtn1 = nullptr;

private:
    void showWholeSerialNameAsTip();

    MessageBoxes& m_boxes;
    SerialPortLister m_serialPorts;
};

/// The setup dialog, reachable for the whole run.
extern TfrmSetup* frmSetup;
