#include "app/app_runtime.h"

#include "setup/serial_port_list.h"
#include "sim/simulated_meter.h"

std::unique_ptr<AppRuntime> AppRuntime::create(const kt::hardware::HardwareOptions& options,
                                               std::string& error) {
    std::unique_ptr<AppRuntime> runtime(new AppRuntime);
    auto hardware = kt::hardware::makeHardware(options, runtime->m_ticks, qtUiDispatcher(), error);
    if (!hardware)
        return nullptr;
    runtime->m_hardware = std::move(*hardware);
    // The serial port the window has open (com1 at start, then Setup's) is
    // never taken as the board's bus when the bus is chosen.
    if (auto* chooser = runtime->m_hardware.busChooser) {
        const kt::ports::SerialLine* line = runtime->m_hardware.serialLine.get();
        chooser->setMeterPort([line] {
            const std::string port = line->CommPort();
            return kt::setup::meterPortChip(port, "the serial port in use, " + port);
        });
    }
    return runtime;
}

AppRuntime::~AppRuntime() = default;

std::unique_ptr<TForm1> AppRuntime::createMainWindow() {
    return std::make_unique<TForm1>(MainWindowParts{std::move(m_hardware.portAccess),
                                                    std::move(m_hardware.serialLine), m_ticks,
                                                    m_pump, m_boxes});
}
