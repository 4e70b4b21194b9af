// Renders the main window in demo mode after a Write and a Read, for the README.
// Usage: kt7301-screenshot OUT.png (run with QT_QPA_PLATFORM=offscreen).

#include "app/app_runtime.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleFactory>

#include <iostream>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    if (argc != 2) {
        std::cerr << "usage: kt7301-screenshot OUT.png\n";
        return 2;
    }
    std::string error;
    const auto runtime = AppRuntime::create({.simulate = true, .tracePath = {}}, error);
    if (!runtime) {
        std::cerr << error << '\n';
        return 1;
    }
    const auto window = runtime->createMainWindow();
    Form1 = window.get();
    window->show();

    window->edtTariff1->setText(QStringLiteral("0012345"));
    window->edtTariff2->setText(QStringLiteral("0000678"));
    window->edtTariffTotal->setText(QStringLiteral("0013023"));
    window->btnWrite->click();
    window->btnRead->click();
    QApplication::processEvents();

    const bool saved = window->grab().save(QString::fromLocal8Bit(argv[1]));
    Form1 = nullptr;
    if (!saved || window->edtReadTariff1->text().isEmpty()) {
        std::cerr << "no screenshot: " << (saved ? "the Read caught nothing" : "cannot save")
                  << '\n';
        return 1;
    }
    return 0;
}
