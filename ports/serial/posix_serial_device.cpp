#include "ports/serial/posix_serial_device.h"

#include "ports/cluster.h"
#include "ports/node_access.h"
#include "ports/serial/serial_port_name.h"
#include "ports/serial/termios_settings.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace kt::ports::serial {

namespace {

std::string describe(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

SerialErrc classify(int error) {
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return SerialErrc::NoSuchDevice;
    case ENOTTY:
    case EISDIR:
        return SerialErrc::NotATerminal;
    case EBUSY:
    case EWOULDBLOCK:
        return SerialErrc::InUse;
    default:
        return SerialErrc::System;
    }
}

} // namespace

std::unique_ptr<PosixSerialDevice> PosixSerialDevice::open(const std::string& path,
                                                           std::string& reason) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        const int error = errno;
        reason = describe("Cannot open " + path, error);
        if (error == EACCES || error == EPERM)
            reason += " " + permissionHelp(path, "dialout");
        return nullptr;
    }
    termios current{};
    if (::tcgetattr(fd.get(), &current) != 0) {
        const int error = errno;
        reason = error == ENOTTY ? path + " is not a serial device"
                                 : describe("Cannot read the settings of " + path, error);
        return nullptr;
    }
    // TIOCEXCL alone does not stop root; the advisory lock does, and it is
    // what other careful serial programs check.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        reason = error == EWOULDBLOCK ? path + " is in use by another program"
                                      : describe("Cannot lock " + path, error);
        return nullptr;
    }
    if (::ioctl(fd.get(), TIOCEXCL) != 0) {
        reason = describe("Cannot take " + path + " for exclusive use", errno);
        return nullptr;
    }
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) {
        reason = describe("Cannot create the wake-up event for " + path, errno);
        return nullptr;
    }
    std::unique_ptr<PosixSerialDevice> device(
        new PosixSerialDevice(path, std::move(fd), std::move(wake)));
    // Errors counted before the open belong to nobody: take the first snapshot.
    std::uint32_t ignored = 0;
    if (const SerialStatus status = device->takeLineErrors(ignored); !status.ok()) {
        reason = status.message;
        return nullptr;
    }
    return device;
}

PosixSerialDevice::PosixSerialDevice(std::string path, UniqueFd fd, UniqueFd wake)
    : m_path(std::move(path)), m_fd(std::move(fd)), m_wake(std::move(wake)) {}

SerialStatus PosixSerialDevice::fail(const std::string& what, int error) const {
    return SerialStatus::failure(classify(error), describe(what + " (" + m_path + ")", error));
}

SerialStatus PosixSerialDevice::configure() {
    // Linux keeps fixed receive and transmit buffers per terminal (4096 bytes
    // in the line discipline), so there is no queue size to request.
    termios current{};
    if (::tcgetattr(m_fd.get(), &current) != 0)
        return fail("Cannot read the line settings", errno);
    const termios wanted = serialLineTermios(current);
    if (::tcsetattr(m_fd.get(), TCSANOW, &wanted) != 0)
        return fail("Cannot apply the line settings", errno);
    return SerialStatus::success();
}

SerialStatus PosixSerialDevice::setModemLine(int line, bool raised, const char* lineName) {
    int bits = line;
    if (::ioctl(m_fd.get(), raised ? TIOCMBIS : TIOCMBIC, &bits) != 0) {
        const int error = errno;
        const std::string what = std::string("Cannot ") + (raised ? "raise " : "lower ") + lineName;
        if (error == ENOTTY || error == EINVAL)
            return SerialStatus::failure(
                SerialErrc::NotSupported,
                describe(what + " (" + m_path + " has no modem lines)", error));
        return fail(what, error);
    }
    return SerialStatus::success();
}

SerialStatus PosixSerialDevice::setDtr(bool raised) {
    return setModemLine(TIOCM_DTR, raised, "DTR");
}

SerialStatus PosixSerialDevice::setRts(bool raised) {
    return setModemLine(TIOCM_RTS, raised, "RTS");
}

SerialStatus PosixSerialDevice::flush(Queues which) {
    if (::tcflush(m_fd.get(), which == Queues::Input ? TCIFLUSH : TCIOFLUSH) != 0)
        return fail("Cannot flush the queues", errno);
    return SerialStatus::success();
}

SerialStatus PosixSerialDevice::takeLineErrors(std::uint32_t& flags) {
    flags = 0;
    if (!m_countsSupported)
        return SerialStatus::success();
    serial_icounter_struct counts{};
    if (::ioctl(m_fd.get(), TIOCGICOUNT, &counts) != 0) {
        const int error = errno;
        // Drivers without counters (a pseudo-terminal, some USB adapters)
        // cannot report line errors at all.
        if (error == ENOTTY || error == EINVAL) {
            m_countsSupported = false;
            return SerialStatus::success();
        }
        return fail("Cannot read the line-error counters", error);
    }
    // Same order as the line_error bits: 1, 2, 4, 8, 16.
    const ErrorCounts now{counts.buf_overrun, counts.overrun, counts.parity, counts.frame,
                          counts.brk};
    if (m_lastCounts) {
        for (std::size_t i = 0; i < now.size(); ++i)
            if (now[i] != (*m_lastCounts)[i])
                flags |= std::uint32_t{1} << i;
    }
    m_lastCounts = now;
    return SerialStatus::success();
}

SerialStatus PosixSerialDevice::readAvailable(std::string& out) {
    // Bounded so that a flood cannot keep the receive thread here for ever.
    constexpr std::size_t maxPerCall = 64 * 1024;
    char buffer[4096];
    std::size_t total = 0;
    while (total < maxPerCall) {
        const ssize_t got = ::read(m_fd.get(), buffer, sizeof buffer);
        if (got > 0) {
            out.append(buffer, static_cast<std::size_t>(got));
            total += static_cast<std::size_t>(got);
            if (static_cast<std::size_t>(got) < sizeof buffer)
                break;
            continue;
        }
        if (got == 0)
            break; // with VMIN 0 this is "nothing waiting", and also what a hung-up device says
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error == EAGAIN || error == EWOULDBLOCK)
            break;
        return fail("Cannot read", error);
    }
    return SerialStatus::success();
}

SerialDevice::WaitResult PosixSerialDevice::waitForInput(std::chrono::milliseconds timeout) {
    pollfd fds[2] = {{m_wake.get(), POLLIN, 0}, {m_fd.get(), POLLIN, 0}};
    // After a hang-up the device reports itself ready for ever: leave it out.
    const nfds_t count = m_hungUp ? 1 : 2;
    const auto ms =
        static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INT_MAX));
    const int ready = ::poll(fds, count, ms);
    if (ready < 0)
        return errno == EINTR ? WaitResult::Interrupted : WaitResult::Failed;
    if (ready == 0)
        return WaitResult::Timeout;
    if ((fds[0].revents & POLLIN) != 0) {
        std::uint64_t value = 0;
        // EAGAIN means another reader took the count already: still a wake-up.
        if (::read(m_wake.get(), &value, sizeof value) < 0 && errno != EAGAIN)
            return WaitResult::Failed;
        return WaitResult::Interrupted;
    }
    if (count == 2 && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        m_hungUp = true;
        return WaitResult::HungUp;
    }
    return WaitResult::Input;
}

SerialStatus PosixSerialDevice::interrupt() {
    const std::uint64_t one = 1;
    if (::write(m_wake.get(), &one, sizeof one) < 0) {
        const int error = errno;
        // A full counter means a wake-up is pending already.
        if (error != EAGAIN)
            return fail("Cannot wake the receive thread", error);
    }
    return SerialStatus::success();
}

std::unique_ptr<SerialDevice> PosixSerialDriver::open(const std::string& name,
                                                      std::string& reason) {
    const std::string path = serialDevicePath(name);
    if (path.empty()) {
        reason = "No serial port name given";
        return nullptr;
    }
    return PosixSerialDevice::open(path, reason);
}

} // namespace kt::ports::serial
