#pragma once

#include "app/main_window.h"
#include "app/message_boxes.h"
#include "app/qt_event_pump.h"
#include "hardware/hardware_setup.h"

#include <memory>
#include <string>

/// What the main window runs on in a real process: the monotonic clock, the Qt
/// event loop, real message boxes and the hardware the options chose. It
/// outlives the window it makes (the simulated meter must outlive the serial line).
class AppRuntime {
public:
    /// @return the runtime, or null with the reason in `error`.
    static std::unique_ptr<AppRuntime> create(const kt::hardware::HardwareOptions& options,
                                              std::string& error);
    ~AppRuntime();

    /// The main window, given the port access and the serial line; call once.
    std::unique_ptr<TForm1> createMainWindow();

    MessageBoxes& boxes() { return m_boxes; }
    /// The simulated meter in demo mode; null on real hardware.
    kt::sim::SimulatedMeter* meter() { return m_hardware.meter.get(); }

private:
    AppRuntime() = default;

    kt::ports::SteadyTickSource m_ticks;
    QtEventPump m_pump;
    QtMessageBoxes m_boxes;
    kt::hardware::Hardware m_hardware;
};
