// Process entry: reads the options, builds the hardware, creates the two
// windows and runs the event loop.

#include "app/app_runtime.h"
#include "app/setup_dialog.h"
#include "process/standard_descriptors.h"
#include "process/stop_signals.h"

#include <QAction>
#include <QApplication>
#include <QCommandLineParser>
#include <QScreen>
#include <QSocketNotifier>
#include <QStyleFactory>

#include <iostream>
#include <memory>
#include <optional>
#include <string_view>

namespace {

bool asksForHelp(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h" || arg == "-?")
            return true;
    }
    return false;
}

/// The window's own options; --help comes with the parser.
struct WindowOptions {
    QCommandLineOption simulate{
        QStringLiteral("simulate"),
        QStringLiteral("Run against the simulated board and meter instead of the hardware: the "
                       "parallel port at 888 ($378) is the board, serial port \"com1\" (or "
                       "\"meter\") is the meter.")};
    QCommandLineOption trace{
        QStringLiteral("trace"),
        QStringLiteral("Record every parallel-port write as a Value Change Dump in <file>, "
                       "written at the end of each Write and Read."),
        QStringLiteral("file")};
    QCommandLineOption traceVectors{
        QStringLiteral("trace-vectors"),
        QStringLiteral("With --trace: also record the whole level, the port address and a write "
                       "counter as vectors (for GTKWave; sigrok's VCD reader stops at them).")};
    QCommandLineOption bus{
        QStringLiteral("bus"),
        QStringLiteral("Where the board's lines are: \"auto\" (the default: the parallel port "
                       "when the kernel lists one at 888, else the FTDI USB adapter when exactly "
                       "one is plugged in), \"ppdev\" (the parallel port), \"ftdi\" (the "
                       "only FTDI USB adapter plugged in, in bit-bang mode), \"ftdi:<serial>\" "
                       "(the FTDI adapter with that USB serial number) or "
                       "\"ftdi:usb:<location>\" (the one at that USB location, as `kt7301 "
                       "ports` shows it). The chip of the serial port in use is never taken. "
                       "On FTDI the parallel-port address of the setup dialog is not used."),
        QStringLiteral("bus"), QStringLiteral("auto")};

    void addTo(QCommandLineParser& parser) const {
        parser.addOption(simulate);
        parser.addOption(trace);
        parser.addOption(traceVectors);
        parser.addOption(bus);
    }
};

/// The hardware the processed command line asks for; nothing when the options
/// contradict each other, which has then been said on standard error.
std::optional<kt::hardware::HardwareOptions> hardwareOptions(const QCommandLineParser& parser,
                                                             const WindowOptions& given) {
    if (parser.isSet(given.traceVectors) && !parser.isSet(given.trace)) {
        std::cerr << "kt7301-demo: --trace-vectors needs --trace <file>\n";
        return std::nullopt;
    }
    kt::hardware::HardwareOptions options;
    options.simulate = parser.isSet(given.simulate);
    if (parser.isSet(given.trace))
        options.tracePath = parser.value(given.trace).toStdString();
    options.traceVectors = parser.isSet(given.traceVectors);

    std::string error;
    const auto busChoice =
        kt::hardware::parseBusChoice(parser.value(given.bus).toStdString(), error);
    if (!busChoice) {
        std::cerr << "kt7301-demo: --bus: " << error << '\n';
        return std::nullopt;
    }
    options.bus = *busChoice;
    return options;
}

void centreOnScreen(QWidget& window) {
    if (const QScreen* screen = window.screen())
        window.move(screen->availableGeometry().center() - window.frameGeometry().center() +
                    window.pos());
}

/// A stop signal closes the window as File > Exit does.
void exitOnStopSignal(QSocketNotifier& notifier, const kt::process::StopSignals& stopSignals,
                      QWidget& window) {
    QObject::connect(&notifier, &QSocketNotifier::activated, &window, [&] {
        notifier.setEnabled(false); // the pipe stays readable: once is enough
        std::cerr << "kt7301-demo: " << kt::process::StopSignals::name(stopSignals.received())
                  << ": closing as File > Exit does\n";
        if (auto* exit = window.findChild<QAction*>(QStringLiteral("Exit1")))
            exit->trigger();
    });
}

int runWindow(int argc, char* argv[], const kt::process::StopSignals& stopSignals) {
    // Help needs no display, so it is answered before the windowing system starts.
    std::unique_ptr<QCoreApplication> app = asksForHelp(argc, argv)
                                                ? std::make_unique<QCoreApplication>(argc, argv)
                                                : std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kt7301-demo"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("KT7301/KT7302 DEMO: programs the meter board over the parallel port or "
                       "an FTDI USB adapter and reads the meter's data string from a serial "
                       "port."));
    parser.addHelpOption();
    const WindowOptions given;
    given.addTo(parser);
    parser.process(*app);
    // The windows are drawn to pixel positions: one style everywhere keeps them so.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    const auto options = hardwareOptions(parser, given);
    if (!options)
        return 1;
    std::string error;
    const auto runtime = AppRuntime::create(*options, error);
    if (!runtime) {
        std::cerr << "kt7301-demo: " << error << '\n';
        return 1;
    }

    auto window = runtime->createMainWindow();
    Form1 = window.get();
    if (window->startAborted())
        return 1;
    frmSetup = new TfrmSetup(runtime->boxes(), window.get());

    // Centred on the desktop when first shown.
    centreOnScreen(*window);
    QSocketNotifier stopNotifier(stopSignals.fd(), QSocketNotifier::Read);
    exitOnStopSignal(stopNotifier, stopSignals, *window);
    window->show();
    const int status = QApplication::exec();
    frmSetup = nullptr;
    Form1 = nullptr;
    window.reset(); // before the runtime: the simulated meter outlives the serial line
    return status;
}

} // namespace

int main(int argc, char* argv[]) {
    kt::process::ReopenClosedStandardDescriptors();
    kt::process::IgnoreBrokenPipes();
    // SIGINT, SIGTERM and SIGHUP close the window as File > Exit does: the
    // handler only marks the pipe, the event loop picks it up in runWindow.
    // Once everything is closed the process dies by the signal, so that
    // whoever started it sees why it ended.
    kt::process::StopSignals stopSignals;
    const int status = runWindow(argc, argv, stopSignals);
    if (const int signal = stopSignals.received(); signal != 0)
        kt::process::StopSignals::dieBy(signal);
    return status;
}
