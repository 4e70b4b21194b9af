#include "app/setup_dialog.h"

#include "app/designed_widgets.h"
#include "app/edge_layout.h"
#include "app/eliding_line_edit.h"
#include "programming/text_to_int.h"
#include "setup/serial_port_list.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyledItemDelegate>

TfrmSetup* frmSetup = nullptr;

namespace {

constexpr int DesignedSerialItems = 4;
constexpr int DescriptionRole = Qt::UserRole + 1;

/// Shows a listed port's description beside its name in the drop-down list;
/// the item's text, which choosing it puts in the edit, is the name alone.
class DescribedItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        const QString description = index.data(DescriptionRole).toString();
        if (!description.isEmpty())
            option->text += QStringLiteral("  (") + description + QStringLiteral(")");
    }
};

QComboBox* makeCombo(QWidget* parent, const char* name, QRect at, const QStringList& items) {
    auto* combo = named(new QComboBox(parent), name);
    combo->setEditable(true);
    combo->addItems(items);
    combo->setEditText(items.front());
    combo->setGeometry(at);
    return combo;
}

} // namespace

TfrmSetup::TfrmSetup(MessageBoxes& boxes, QWidget* parent, SerialPortLister serialPorts)
    : QDialog(parent), m_boxes(boxes), m_serialPorts(std::move(serialPorts)) {
    if (!m_serialPorts)
        m_serialPorts = [] { return kt::setup::ListSerialPorts(); };
    setObjectName(QStringLiteral("frmSetup"));
    setWindowTitle(QStringLiteral("Setup"));
    // A fixed dialog border with only the system menu and its close button.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFont(designedFont());

    auto* dialogLayout = new EdgeLayout(this, 0);
    Panel1 = makePanel(this, "Panel1");
    Panel2 = makePanel(this, "Panel2");
    dialogLayout->addDocked(Panel2, EdgeLayout::Dock::Bottom, {0, 157, 194, 41});
    dialogLayout->addDocked(Panel1, EdgeLayout::Dock::Fill, {0, 0, 194, 157});

    auto* panelLayout = new EdgeLayout(Panel1, 1);
    GroupBox1 = named(new QGroupBox(QStringLiteral("Port setup"), Panel1), "GroupBox1");
    GroupBox2 = named(new QGroupBox(QStringLiteral("Pushbutton "), Panel1), "GroupBox2");
    panelLayout->addDocked(GroupBox1, EdgeLayout::Dock::Top, {1, 1, 192, 80});
    panelLayout->addDocked(GroupBox2, EdgeLayout::Dock::Fill, {1, 81, 192, 75});

    Label1 = named(new QLabel(QStringLiteral("Serial port:"), GroupBox1), "Label1");
    Label1->move(16, 24);
    Label2 = named(new QLabel(QStringLiteral("Parallel port:"), GroupBox1), "Label2");
    Label2->move(16, 48);
    cboxSerialPort = makeCombo(GroupBox1, "cboxSerialPort", {88, 16, 65, 21},
                               {QStringLiteral("com1"), QStringLiteral("com2"),
                                QStringLiteral("com3"), QStringLiteral("com4")});
    serialEdit = new ElidingLineEdit(cboxSerialPort);
    cboxSerialPort->setLineEdit(serialEdit);
    cboxSerialPort->setEditText(QStringLiteral("com1"));
    connect(cboxSerialPort, &QComboBox::currentTextChanged, this,
            [this] { showWholeSerialNameAsTip(); });
    cboxParPort =
        makeCombo(GroupBox1, "cboxParPort", {88, 48, 65, 21},
                  {QStringLiteral("$378"), QStringLiteral("$37A"), QStringLiteral("$3BC")});
    cboxSerialPort->setItemDelegate(new DescribedItemDelegate(cboxSerialPort));
    for (auto* label : {Label1, Label2})
        label->adjustSize();
    Label1->setBuddy(cboxSerialPort);
    Label2->setBuddy(cboxParPort);

    btnParallel =
        named(new QRadioButton(QStringLiteral("Parallel port"), GroupBox2), "btnParallel");
    btnParallel->setGeometry(40, 24, 113, 17);
    btnParallel->setChecked(true);
    btnOptical = named(new QRadioButton(QStringLiteral("Optical"), GroupBox2), "btnOptical");
    btnOptical->setGeometry(40, 48, 113, 17);

    BitBtn1 = named(new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton),
                                    QStringLiteral("OK"), Panel2),
                    "BitBtn1");
    BitBtn1->setGeometry(56, 8, 75, 25);
    BitBtn1->setDefault(true);
    connect(BitBtn1, &QPushButton::clicked, this, [this] {
        BitBtn1Click();
        accept();
    });

    QWidget::setTabOrder(cboxSerialPort, cboxParPort);
    QWidget::setTabOrder(cboxParPort, btnParallel);
    QWidget::setTabOrder(btnParallel, btnOptical);
    QWidget::setTabOrder(btnOptical, BitBtn1);
    setFixedSize(194, 198);
    FormCreate();
}

void TfrmSetup::FormCreate() {
    SerialPortName = QStringLiteral("com1");
    ParPortAddr = 888;
    PushViaParallel = true;
}

void TfrmSetup::BitBtn1Click() {
    SerialPortName = cboxSerialPort->currentText();
    if (const auto address = kt::programming::TextToInt(cboxParPort->currentText().toStdString()))
        ParPortAddr = *address;
    else
        m_boxes.plainMessageBox(this, QStringLiteral("Invalid Parallel port!"),
                                QStringLiteral("Error"));
    PushViaParallel = btnParallel->isChecked();
}

void TfrmSetup::listPresentSerialPorts() {
    // Changing the items may change the edit's text; the operator's text stays.
    const QString typed = cboxSerialPort->currentText();
    while (cboxSerialPort->count() > DesignedSerialItems)
        cboxSerialPort->removeItem(cboxSerialPort->count() - 1);
    for (const auto& entry : m_serialPorts()) {
        if (entry.kind != "serial")
            continue;
        const int at = cboxSerialPort->count();
        const QString name = QString::fromStdString(entry.name);
        cboxSerialPort->addItem(name);
        const QString description = QString::fromStdString(entry.description);
        cboxSerialPort->setItemData(at, description, DescriptionRole);
        cboxSerialPort->setItemData(at, name + QLatin1Char('\n') + description, Qt::ToolTipRole);
    }
    cboxSerialPort->setEditText(typed);
    showWholeSerialNameAsTip();
    // The names are long: the list opens as wide as they need, the box keeps its size.
    auto* list = cboxSerialPort->view();
    list->setMinimumWidth(list->sizeHintForColumn(0));
}

void TfrmSetup::showWholeSerialNameAsTip() {
    // A listed port's tip (its whole name and what it is); else the whole text
    // where the box shows it elided.
    const QString text = cboxSerialPort->currentText();
    const int listed = cboxSerialPort->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    QString tip = listed >= DesignedSerialItems
                      ? cboxSerialPort->itemData(listed, Qt::ToolTipRole).toString()
                      : QString();
    if (tip.isEmpty() && serialEdit->elides())
        tip = text;
    cboxSerialPort->setToolTip(tip);
}
