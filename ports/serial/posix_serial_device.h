#pragma once

#include "ports/serial/serial_device.h"
#include "ports/unique_fd.h"

#include <array>
#include <memory>
#include <optional>
#include <string>

namespace kt::ports::serial {

/// A serial device through the POSIX terminal interface (Linux): the device
/// file, taken exclusively, plus an event descriptor that wakes a waiting
/// thread. Every call into the operating system lives in this class's file.
class PosixSerialDevice final : public SerialDevice {
public:
    /// Opens `path` with O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, refuses
    /// anything that is not a terminal, and takes it for itself with an
    /// advisory lock (which holds against root too) and exclusive mode.
    /// @return the device, or null with `reason` saying why not.
    static std::unique_ptr<PosixSerialDevice> open(const std::string& path, std::string& reason);

    SerialStatus configure() override;
    SerialStatus setDtr(bool raised) override;
    SerialStatus setRts(bool raised) override;
    SerialStatus flush(Queues which) override;
    SerialStatus takeLineErrors(std::uint32_t& flags) override;
    SerialStatus readAvailable(std::string& out) override;
    WaitResult waitForInput(std::chrono::milliseconds timeout) override;
    SerialStatus interrupt() override;

    const std::string& path() const { return m_path; }

    /// The kernel's cumulative error counts, in line_error bit order
    /// (buffer overrun, overrun, parity, framing, break).
    using ErrorCounts = std::array<int, 5>;

private:
    PosixSerialDevice(std::string path, UniqueFd fd, UniqueFd wake);

    SerialStatus setModemLine(int line, bool raised, const char* lineName);
    SerialStatus fail(const std::string& what, int error) const;

    std::string m_path;
    UniqueFd m_fd;
    UniqueFd m_wake;
    // Receive thread only (see SerialDevice).
    bool m_hungUp = false;
    std::optional<ErrorCounts> m_lastCounts;
    bool m_countsSupported = true;
};

/// Opens serial devices by port name, turning names into device paths with
/// serialDevicePath().
class PosixSerialDriver final : public SerialDriver {
public:
    std::unique_ptr<SerialDevice> open(const std::string& name, std::string& reason) override;
};

} // namespace kt::ports::serial
