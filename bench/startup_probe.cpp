// Starts either the tool in demo mode or a bare Qt Widgets window, built the
// same way, and exits as soon as the window has been shown and painted.
// bench/startup_compare runs both and compares their start-up time and memory.

#include "app/app_runtime.h"
#include "app/setup_dialog.h"

#include <QApplication>
#include <QMainWindow>
#include <QStyleFactory>

#include <cstring>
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
    if (argc != 2 || (std::strcmp(argv[1], "demo") != 0 && std::strcmp(argv[1], "bare") != 0)) {
        std::cerr << "usage: startup_probe demo|bare\n";
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    if (std::strcmp(argv[1], "bare") == 0) {
        QMainWindow window;
        window.resize(367, 530);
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
