#include "app/app_runtime.h"

#include "sim/simulated_meter.h"

std::unique_ptr<AppRuntime> AppRuntime::create(const kt::HardwareOptions& options,
                                               std::string& error) {
    std::unique_ptr<AppRuntime> runtime(new AppRuntime);
    auto hardware = kt::makeHardware(options, runtime->m_ticks, qtUiDispatcher(), error);
    if (!hardware)
        return nullptr;
    runtime->m_hardware = std::move(*hardware);
    return runtime;
}

AppRuntime::~AppRuntime() = default;

std::unique_ptr<TForm1> AppRuntime::createMainWindow() {
    return std::make_unique<TForm1>(MainWindowParts{std::move(m_hardware.portAccess),
                                                    std::move(m_hardware.serialLine), m_ticks,
                                                    m_pump, m_boxes});
}
