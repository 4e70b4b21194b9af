// The controls of the main window at their designed places and states.

#include "app/designed_widgets.h"
#include "app/edge_layout.h"
#include "app/main_window.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

namespace {

constexpr QSize DesignedClient{367, 508};

QLabel* makeLabel(QWidget* parent, const char* name, const QString& text, QPoint at) {
    auto* label = named(new QLabel(text, parent), name);
    label->move(at);
    label->adjustSize();
    return label;
}

QLineEdit* makeEdit(QWidget* parent, const char* name, QRect at, const QString& text,
                    QLabel* label) {
    auto* edit = named(new QLineEdit(text, parent), name);
    edit->setGeometry(at);
    // Screen readers and automation name an edit by its row label.
    label->setBuddy(edit);
    return edit;
}

QCheckBox* makeSignBox(QWidget* parent, const char* name, int top) {
    auto* box = named(new QCheckBox(QStringLiteral("+ Sign"), parent), name);
    box->setGeometry(120, top, 56, 17);
    box->setChecked(true);
    return box;
}

/// Tab enters a group of radio buttons on its checked one. Qt does so once a
/// button of the group has had the focus; this holds from the start and after
/// any change of the checked button.
void tabLandsOnTheChecked(const QList<QRadioButton*>& radios) {
    const auto follow = [radios] {
        for (auto* radio : radios)
            radio->setFocusPolicy(radio->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
    };
    for (auto* radio : radios)
        QObject::connect(radio, &QAbstractButton::toggled, radio, follow);
    follow();
}

} // namespace

void TForm1::createControls() {
    setWindowTitle(QStringLiteral("KT7301/KT7302 DEMO"));
    // Minimise and close, no maximise: the window is sizeable by its border only.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFont(designedFont());

    Panel1 = named(new QFrame(this), "Panel1");
    setCentralWidget(Panel1);
    auto* panel1Layout = new EdgeLayout(Panel1, 1);

    GroupBox1 = named(new QGroupBox(QStringLiteral("Write"), Panel1), "GroupBox1");
    GroupBox2 = named(new QGroupBox(QStringLiteral("Read"), Panel1), "GroupBox2");
    Panel4 = makePanel(Panel1, "Panel4");
    Panel5 = makePanel(Panel1, "Panel5");
    panel1Layout->addDocked(Panel4, EdgeLayout::Dock::Top, {1, 1, 365, 20});
    panel1Layout->addDocked(Panel5, EdgeLayout::Dock::Bottom, {1, 407, 365, 100});
    panel1Layout->addDocked(GroupBox1, EdgeLayout::Dock::Left, {1, 21, 180, 386});
    panel1Layout->addDocked(GroupBox2, EdgeLayout::Dock::Right, {186, 21, 180, 386});

    createStatusLine();
    createWriteGroup();
    createReadGroup();
    createDataPanel();
    createMenu();
    setTabOrder();
    // Below the designed size the groups and buttons would overlap.
    const QSize designed(DesignedClient.width(),
                         DesignedClient.height() + menuBar()->sizeHint().height());
    setMinimumSize(designed);
    resize(designed);
}

void TForm1::createStatusLine() {
    Label9 = makeLabel(Panel4, "Label9", QStringLiteral("Status:"), {16, 2});
    lblStatus = makeLabel(Panel4, "lblStatus", QStringLiteral("idle..."), {56, 2});
    lblStatus->setMinimumWidth(300);
}

void TForm1::createWriteGroup() {
    auto* writeLayout = new EdgeLayout(GroupBox1, 2);
    Panel2 = makePanel(GroupBox1, "Panel2");
    GroupBox3 = named(new QGroupBox(QStringLiteral("Energy Direction"), GroupBox1), "GroupBox3");
    writeLayout->addDocked(Panel2, EdgeLayout::Dock::Bottom, {2, 349, 176, 35});
    writeLayout->addDocked(GroupBox3, EdgeLayout::Dock::Bottom, {2, 281, 176, 68});
    btnWrite = named(new QPushButton(QStringLiteral("Write"), Panel2), "btnWrite");
    auto* writeButtonLayout = new EdgeLayout(Panel2, 0);
    writeButtonLayout->addDocked(btnWrite, EdgeLayout::Dock::Stretch, {48, 5, 75, 27}, {176, 35});

    Label1 = makeLabel(GroupBox1, "Label1", QStringLiteral("Tariff1:"), {16, 23});
    Label2 = makeLabel(GroupBox1, "Label2", QStringLiteral("Tariff2:"), {16, 56});
    Label3 = makeLabel(GroupBox1, "Label3", QStringLiteral("Tariff3:"), {16, 89});
    Label4 = makeLabel(GroupBox1, "Label4", QStringLiteral("Tariff4:"), {16, 122});
    Label5 = makeLabel(GroupBox1, "Label5", QStringLiteral("Total:"), {16, 156});
    Label6 = makeLabel(GroupBox1, "Label6", QStringLiteral("ID man:"), {16, 189});
    Label7 = makeLabel(GroupBox1, "Label7", QStringLiteral("ID sys:"), {16, 222});
    Label8 = makeLabel(GroupBox1, "Label8", QStringLiteral("Slope:"), {16, 255});
    const QString zeros = QStringLiteral("0000000");
    edtTariff1 = makeEdit(GroupBox1, "edtTariff1", {64, 16, 49, 21}, zeros, Label1);
    edtTariff2 = makeEdit(GroupBox1, "edtTariff2", {64, 50, 49, 21}, zeros, Label2);
    edtTariff3 = makeEdit(GroupBox1, "edtTariff3", {64, 83, 49, 21}, zeros, Label3);
    edtTariff4 = makeEdit(GroupBox1, "edtTariff4", {64, 117, 49, 21}, zeros, Label4);
    edtTariffTotal = makeEdit(GroupBox1, "edtTariffTotal", {64, 150, 49, 21}, zeros, Label5);
    edtIDman = makeEdit(GroupBox1, "edtIDman", {64, 184, 33, 21}, QStringLiteral("1234"), Label6);
    edtIDsys =
        makeEdit(GroupBox1, "edtIDsys", {64, 217, 49, 21}, QStringLiteral("1234567"), Label7);
    edtSlope = makeEdit(GroupBox1, "edtSlope", {64, 251, 41, 21}, QStringLiteral("11389"), Label8);
    chkSign1 = makeSignBox(GroupBox1, "chkSign1", 24);
    chkSign2 = makeSignBox(GroupBox1, "chkSign2", 57);
    chkSign3 = makeSignBox(GroupBox1, "chkSign3", 91);
    chkSign4 = makeSignBox(GroupBox1, "chkSign4", 124);
    chkSign5 = makeSignBox(GroupBox1, "chkSign5", 157);

    btnKT7301A = named(new QRadioButton(QStringLiteral("KT7301&A"), GroupBox3), "btnKT7301A");
    btnKT7301A->setGeometry(16, 24, 81, 17);
    btnKT7301B = named(new QRadioButton(QStringLiteral("KT7301&B "), GroupBox3), "btnKT7301B");
    btnKT7301B->setGeometry(16, 48, 153, 17);
    btnKT7301B->setChecked(true);
    tabLandsOnTheChecked({btnKT7301A, btnKT7301B});
}

// Results only, so the edits are disabled.
void TForm1::createReadGroup() {
    auto* readLayout = new EdgeLayout(GroupBox2, 2);
    Panel3 = makePanel(GroupBox2, "Panel3");
    readLayout->addDocked(Panel3, EdgeLayout::Dock::Bottom, {2, 349, 176, 35});
    btnRead = named(new QPushButton(QStringLiteral("Read"), Panel3), "btnRead");
    btnRead->setGeometry(53, 5, 75, 25);

    Label10 = makeLabel(GroupBox2, "Label10", QStringLiteral("Tariff1:"), {24, 23});
    Label11 = makeLabel(GroupBox2, "Label11", QStringLiteral("Tariff2:"), {24, 56});
    Label12 = makeLabel(GroupBox2, "Label12", QStringLiteral("Tariff3:"), {24, 89});
    Label13 = makeLabel(GroupBox2, "Label13", QStringLiteral("Tariff4:"), {24, 122});
    Label14 = makeLabel(GroupBox2, "Label14", QStringLiteral("Total:"), {24, 156});
    Label15 = makeLabel(GroupBox2, "Label15", QStringLiteral("ID man:"), {24, 189});
    Label16 = makeLabel(GroupBox2, "Label16", QStringLiteral("ID sys:"), {24, 222});
    edtReadTariff1 = makeEdit(GroupBox2, "edtReadTariff1", {72, 16, 57, 21}, {}, Label10);
    edtReadTariff2 = makeEdit(GroupBox2, "edtReadTariff2", {72, 50, 57, 21}, {}, Label11);
    edtReadTariff3 = makeEdit(GroupBox2, "edtReadTariff3", {72, 83, 57, 21}, {}, Label12);
    edtReadTariff4 = makeEdit(GroupBox2, "edtReadTariff4", {72, 117, 57, 21}, {}, Label13);
    edtReadTariffTotal = makeEdit(GroupBox2, "edtReadTariffTotal", {72, 150, 57, 21}, {}, Label14);
    edtReadIDMan = makeEdit(GroupBox2, "edtReadIDMan", {72, 184, 33, 21}, {}, Label15);
    edtReadIDSys = makeEdit(GroupBox2, "edtReadIDSys", {72, 217, 49, 21}, {}, Label16);
    for (auto* edit : {edtReadTariff1, edtReadTariff2, edtReadTariff3, edtReadTariff4,
                       edtReadTariffTotal, edtReadIDMan, edtReadIDSys})
        edit->setEnabled(false);
}

// The combo lies beyond the panel's designed width: it comes into view only
// when the window is widened, yet Tab reaches it.
void TForm1::createDataPanel() {
    auto* dataLayout = new EdgeLayout(Panel5, 1);
    Panel6 = makePanel(Panel5, "Panel6");
    auto* header = new QLabel(QStringLiteral("Data string received:"), Panel6);
    header->setAlignment(Qt::AlignCenter);
    auto* headerLayout = new EdgeLayout(Panel6, 1);
    headerLayout->addDocked(header, EdgeLayout::Dock::Fill, {});
    Memo1 = named(new QPlainTextEdit(Panel5), "Memo1");
    Memo1->setReadOnly(true);
    Memo1->setTabChangesFocus(true); // Tab goes on to the port combo
    dataLayout->addDocked(Panel6, EdgeLayout::Dock::Top, {1, 1, 363, 24});
    dataLayout->addDocked(Memo1, EdgeLayout::Dock::Fill, {1, 25, 363, 74});
    cboxPort = named(new QComboBox(Panel5), "cboxPort");
    cboxPort->setEditable(true);
    cboxPort->addItems({QStringLiteral("com1"), QStringLiteral("com2"), QStringLiteral("com3")});
    cboxPort->setEditText(QStringLiteral("com1"));
    cboxPort->setGeometry(640, 19, 65, 21);
}

void TForm1::createMenu() {
    auto* file = named(menuBar()->addMenu(QStringLiteral("&File")), "File1");
    Exit1 = named(file->addAction(QStringLiteral("E&xit")), "Exit1");
    auto* setup = named(menuBar()->addMenu(QStringLiteral("&Setup")), "Setup1");
    btnSetup = named(setup->addAction(QStringLiteral("Setup")), "btnSetup");
}

void TForm1::setTabOrder() {
    const QList<QWidget*> order{btnWrite,       edtTariff1, edtTariff2, edtTariff3, edtTariff4,
                                edtTariffTotal, chkSign1,   chkSign2,   chkSign3,   chkSign4,
                                chkSign5,       edtIDman,   edtIDsys,   edtSlope,   btnKT7301A,
                                btnKT7301B,     btnRead,    Memo1,      cboxPort};
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}
