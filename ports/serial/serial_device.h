#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace kt::ports::serial {

/// What went wrong in a serial device call.
enum class SerialErrc {
    None,
    NoSuchDevice, ///< the name names nothing that exists
    NotATerminal, ///< it exists but is not a serial (terminal) device
    InUse,        ///< another user holds the device
    NotSupported, ///< the device has no such function (a pty has no modem lines)
    System,       ///< any other failure of the operating system
};

/// Result of a serial device call: success, or a kind and a message that
/// says what was attempted on which device and why it failed.
struct [[nodiscard]] SerialStatus {
    SerialErrc code = SerialErrc::None;
    std::string message;

    bool ok() const { return code == SerialErrc::None; }
    static SerialStatus success() { return {}; }
    static SerialStatus failure(SerialErrc code, std::string message) {
        return {code, std::move(message)};
    }
};

/// One open serial device, receive side only, as the serial line's receive
/// thread and its user-interface thread use it.
///
/// Threads: readAvailable(), takeLineErrors() and waitForInput() are called
/// by one thread (the receive thread); configure(), setDtr(), setRts() and
/// flush() by another (the user-interface thread), possibly at the same
/// time; interrupt() by any thread. The device is released when destroyed.
class SerialDevice {
public:
    virtual ~SerialDevice() = default;

    enum class Queues { Input, Both };
    enum class WaitResult {
        Input,       ///< characters or a line event are waiting
        Timeout,     ///< the time ran out
        Interrupted, ///< interrupt() was called
        HungUp,      ///< the device went away; later waits sleep their full time
        Failed,      ///< the wait itself failed; the caller must not retry at once
    };

    /// Applies the line settings: 2400 baud, 7 data bits, odd parity, one
    /// stop bit, raw input without handshake, and reads that return at once.
    virtual SerialStatus configure() = 0;

    /// Raises (true) or lowers (false) DTR, respectively RTS.
    virtual SerialStatus setDtr(bool raised) = 0;
    virtual SerialStatus setRts(bool raised) = 0;

    /// Throws away what waits in the device's input (and output) queue.
    virtual SerialStatus flush(Queues which) = 0;

    /// Line-error flags (line_error::*) reported since the previous call;
    /// reading clears them. A device that keeps no error counts gives 0.
    virtual SerialStatus takeLineErrors(std::uint32_t& flags) = 0;

    /// Appends every byte waiting to `out` without blocking; NULs included.
    /// Nothing waiting, or a device that has hung up, appends nothing.
    virtual SerialStatus readAvailable(std::string& out) = 0;

    /// Sleeps until input arrives, interrupt() is called or `timeout` passes.
    /// @warning Returns HungUp once when the device goes away; from then on it
    /// ignores the device and sleeps the full time, so a loop never spins.
    virtual WaitResult waitForInput(std::chrono::milliseconds timeout) = 0;

    /// Makes the current or the next waitForInput() return at once. When it
    /// fails, the wait still ends at its own time-out.
    virtual SerialStatus interrupt() = 0;
};

/// Opens serial devices by port name ("com1", "/dev/ttyUSB0", ...). Callers
/// may call open() from any thread, one call at a time.
class SerialDriver {
public:
    virtual ~SerialDriver() = default;

    /// Opens the device that `name` stands for, exclusively, for reading and
    /// writing. @return the device, or null with `reason` saying why not.
    virtual std::unique_ptr<SerialDevice> open(const std::string& name, std::string& reason) = 0;
};

} // namespace kt::ports::serial
