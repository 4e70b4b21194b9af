// Starts either the tool in demo mode or a bare Qt Widgets window, built the
// same way, and exits as soon as the window has been shown and painted.
// bench/startup_compare runs both and compares their start-up time and memory.

#include "app/hardware_setup.h"
#include "app/main_window.h"
#include "app/message_boxes.h"
#include "app/qt_event_pump.h"
#include "app/setup_dialog.h"
#include "sim/simulated_meter.h"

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

    kt::SteadyTickSource ticks;
    QtEventPump pump;
    QtMessageBoxes boxes;
    std::string error;
    auto hardware = makeHardware({.simulate = true, .tracePath = {}}, ticks, error);
    if (!hardware) {
        std::cerr << error << '\n';
        return 1;
    }
    TForm1 window(MainWindowParts{std::move(hardware->portAccess),
                                  std::move(hardware->serialLine), ticks, pump, boxes});
    TfrmSetup setup(boxes, &window);
    return showAndQuit(window);
}
