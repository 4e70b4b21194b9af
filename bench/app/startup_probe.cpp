// Starts the tool in demo mode, a bare Qt Widgets window built the same way,
// or that window with one label, and exits as soon as the window has been shown and painted.
// bench/startup_compare runs both and compares their start-up time and memory.

#include "app/app_runtime.h"
#include "app/setup_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QStyleFactory>

#include <string_view>
#include <iostream>

namespace {

int showAndQuit(QWidget& window) {
    window.show();
    QApplication::processEvents();
    window.grab(); // painted at least once
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    const auto mode = argc == 2 ? std::string_view(argv[1]) : std::string_view();
    if (mode != "demo" && mode != "bare" && mode != "label") {
        std::cerr << "usage: startup_probe demo|bare|label\n";
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    if (mode != "demo") {
        QMainWindow window;
        window.resize(367, 530);
        // One line of text: what any window that shows text pays for the font database.
        if (mode == "label")
            window.setCentralWidget(new QLabel(QStringLiteral("Status: idle...")));
        return showAndQuit(window);
    }

    std::string error;
    const auto runtime = AppRuntime::create({.simulate = true, .tracePath = {}}, error);
    if (!runtime) {
        std::cerr << error << '\n';
        return 1;
    }
    const auto window = runtime->createMainWindow();
    TfrmSetup setup(runtime->boxes(), window.get());
    return showAndQuit(*window);
}
