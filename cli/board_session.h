#pragma once

#include "cli/common_options.h"
#include "cli/progress.h"
#include "hardware/hardware_setup.h"
#include "cli/queued_event_pump.h"
#include "programming/field_values.h"
#include "programming/write_sequence.h"
#include "readout/readout_transaction.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kt::cli {

/// The board as the command line drives it: the port access and serial line
/// that kt::hardware::makeHardware builds, the monotonic clock, and a queued event pump
/// whose waits hand the serial line's clusters over, as the window's do.
/// Write and Read run the core's sequences, exactly as the window runs them.
///
/// A stop signal takes effect at the next wait (never inside the bit loop,
/// which has none): the operation leaves the port at the level it ends with
/// (4 after a Write, 0 after a Read's presses) and throws Interrupted.
class BoardSession final : private programming::WriteHost, private readout::ReadoutHost {
public:
    /// Thrown by write(), settle() and read() when a stop signal arrived.
    struct Interrupted {
        int signal;
    };

    /// Opens the parallel port at the settings' address and, when
    /// `withSerial`, the serial line (DTR high, RTS low). Its waits end when
    /// one of `stop` arrives (none: they never do). With `busOptional`
    /// (an optical Read touches the board only to leave its lines low) a
    /// --bus auto that finds no bus at all is no failure: the session runs
    /// without one and says so once on standard error.
    /// @return the session, or null with the reason in `error`.
    static std::unique_ptr<BoardSession> open(const BoardSettings& settings, bool withSerial,
                                              std::string& error,
                                              const process::StopSignals* stop = nullptr,
                                              bool busOptional = false);
    ~BoardSession() override;

    /// One Write of the image built from `values`; returns that image.
    programming::RegisterImage write(const programming::WriteFieldValues& values);
    /// Waits `ms` with the serial line's hand-overs going on.
    void settle(std::int32_t ms);
    /// One Read; the accepted string, or nothing.
    std::optional<std::string> read(bool optical);

    /// Why port writes were lost (an adapter unplugged), empty while all reached the port.
    /// Without a bus nothing was written, so nothing was lost.
    std::string portFailure() const {
        return m_withoutBus ? std::string() : m_hardware.portAccess->lastError();
    }
    /// True when the session runs with no board bus (an optical Read that found none).
    bool withoutBus() const { return m_withoutBus; }
    /// The bus the session drives, as the records name it ("ppdev",
    /// "ftdi:FT4ABC12", "ftdi:usb:1-4.2", "simulated"), or "none".
    std::string busName() const {
        return m_withoutBus ? std::string("none") : m_hardware.busName();
    }
    /// Why the bus trace is not whole (a full disk); empty while it is, or without a trace.
    std::string traceFailure() const;

    /// Sum of the designed waits so far (every Delay asked for), in ms.
    std::int64_t designedWaitsMs() const { return m_designedWaitsMs; }

private:
    explicit BoardSession(const process::StopSignals* stop) : m_pump(stop), m_stop(stop) {}

    void Delay(std::int32_t ms) override;
    const programming::RegisterImage& buildImage() override;
    void PressButton() override;
    void releaseButtonLine() override;
    void pollingCycleBegins(int cycle) override;

    ports::SteadyTickSource m_ticks;
    QueuedEventPump m_pump;
    Progress m_progress;
    hardware::Hardware m_hardware; // after the pump: the serial line goes before it
    std::uint16_t m_address = 888;
    const programming::WriteFieldValues* m_building = nullptr;
    programming::RegisterImage m_image{};
    std::int64_t m_designedWaitsMs = 0;
    bool m_withoutBus = false;
    const process::StopSignals* m_stop = nullptr;
};

} // namespace kt::cli
