#include "ports/parallel/ppdev_port_access.h"

#include "ports/node_access.h"
#include "ports/parallel/parport_list.h"

#include <fcntl.h>
#include <linux/ppdev.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <system_error>
#include <vector>

namespace kt::ports::parallel {

namespace {

std::string hex(unsigned long value) {
    return hexAddress(value);
}

std::string errnoText(int error) {
    return std::generic_category().message(error);
}

void interruptOnly(int) {}

// The calling thread's kernel id, for a timer signal aimed at this thread alone.
pid_t currentThreadId() {
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

} // namespace

int callWithTimeLimit(std::chrono::milliseconds limit, const std::function<int()>& call) {
    const int sig = SIGRTMAX - 2;

    // No SA_RESTART: the sleeping call must come back with EINTR.
    struct sigaction quiet {};
    quiet.sa_handler = &interruptOnly;
    sigemptyset(&quiet.sa_mask);
    struct sigaction previous {};
    if (::sigaction(sig, &quiet, &previous) != 0)
        return -1;

    sigset_t only{};
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigset_t previousMask{};
    if (const int rc = ::pthread_sigmask(SIG_UNBLOCK, &only, &previousMask); rc != 0) {
        ::sigaction(sig, &previous, nullptr);
        errno = rc;
        return -1;
    }

    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = sig;
    event._sigev_un._tid = currentThreadId();
    timer_t timer{};
    int result = -1;
    int error = 0;
    if (::timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) {
        error = errno;
    } else {
        itimerspec arm{};
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(limit);
        arm.it_value.tv_sec = static_cast<time_t>(secs.count());
        arm.it_value.tv_nsec = static_cast<long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(limit - secs).count());
        if (arm.it_value.tv_sec == 0 && arm.it_value.tv_nsec == 0)
            arm.it_value.tv_nsec = 1; // zero would disarm the timer
        if (::timer_settime(timer, 0, &arm, nullptr) != 0) {
            error = errno;
        } else {
            for (;;) {
                result = call();
                error = result == -1 ? errno : 0;
                if (result != -1 || error != EINTR)
                    break;
                // A one-shot timer reads zero once it has fired: the interruption was ours.
                itimerspec left{};
                if (::timer_gettime(timer, &left) != 0) {
                    error = errno;
                    break;
                }
                if (left.it_value.tv_sec == 0 && left.it_value.tv_nsec == 0) {
                    error = ETIMEDOUT;
                    break;
                }
            }
        }
        // Deleted before the handler goes: a late expiry must not meet the default action.
        ::timer_delete(timer);
    }
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ::sigaction(sig, &previous, nullptr);
    errno = error;
    return error == 0 ? result : -1;
}

PpdevPortAccess::ClaimedPort&
PpdevPortAccess::ClaimedPort::operator=(ClaimedPort&& other) noexcept {
    if (this != &other) {
        release();
        m_fd = std::move(other.m_fd);
        m_base = other.m_base;
        m_device = std::move(other.m_device);
        m_diag = other.m_diag;
    }
    return *this;
}

void PpdevPortAccess::ClaimedPort::release() {
    if (!m_fd)
        return;
    // Closing would drop the claim too; releasing first says so explicitly and
    // lets a failure be seen.
    if (::ioctl(m_fd.get(), PPRELEASE) != 0)
        *m_diag << "kt: releasing " << m_device << " failed: " << errnoText(errno) << '\n';
    m_fd.reset();
}

PpdevPortAccess::PpdevPortAccess(std::filesystem::path procRoot, std::filesystem::path devDir)
    : PpdevPortAccess(std::move(procRoot), std::move(devDir), std::cerr) {}

PpdevPortAccess::PpdevPortAccess(std::filesystem::path procRoot, std::filesystem::path devDir,
                                 std::ostream& diagnostics, LostWritesReport lostWrites)
    : m_procRoot(std::move(procRoot)), m_devDir(std::move(devDir)), m_diag(&diagnostics),
      m_lostWrites(lostWrites) {}

PpdevPortAccess::~PpdevPortAccess() = default;

std::optional<std::uint16_t> PpdevPortAccess::claimedAddress() const {
    if (!m_port)
        return std::nullopt;
    return m_port->base();
}

std::optional<PpdevPortAccess::ClaimedPort> PpdevPortAccess::claim(std::uint16_t base,
                                                                   Failure& failure) const {
    const auto index = kernelPortIndex(base, failure);
    if (!index)
        return std::nullopt;
    const std::string name = "parport" + std::to_string(*index);
    const std::string device = (m_devDir / name).string();
    const std::string where = name + " at " + hex(base);

    // Another driver (lp while printing, another ppdev user) holding the port would
    // make PPCLAIM sleep until it lets go. The kernel names the holder here, so the
    // usual case fails at once with the holder's name; the time-limited claim below
    // covers a holder that turns up between this look and the claim.
    if (const auto active = readFirstLine(m_procRoot / name / "devices" / "active");
        active && !active->empty() && *active != "none") {
        failure = {PortError::Busy,
                   where + " is in use by " + *active +
                       (active->rfind("lp", 0) == 0 ? " (free it: rmmod lp)"
                                                    : " (another program holds it)")};
        return std::nullopt;
    }

    UniqueFd fd(::open(device.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd) {
        failure = openFailure(errno, device, where);
        return std::nullopt;
    }
    const int raw = fd.get();
    if (callWithTimeLimit(kClaimLimit, [raw] { return ::ioctl(raw, PPCLAIM); }) != 0) {
        failure = claimFailure(errno, device, where);
        return std::nullopt;
    }
    // From here on the object releases the claim on every path.
    ClaimedPort claimed(std::move(fd), base, device, *m_diag);

    int forward = 0; // data lines driven by the port
    if (::ioctl(claimed.fd(), PPDATADIR, &forward) != 0) {
        failure = {PortError::SystemError, "setting the data lines of " + device +
                                               " to output failed: " + errnoText(errno)};
        return std::nullopt;
    }
    return claimed;
}

std::optional<unsigned> PpdevPortAccess::kernelPortIndex(std::uint16_t base,
                                                         Failure& failure) const {
    std::error_code ec;
    if (!std::filesystem::is_directory(m_procRoot, ec)) {
        failure = {PortError::DriverNotLoaded, "parallel-port support is not loaded (no " +
                                                   m_procRoot.string() +
                                                   "; load it with: modprobe parport_pc ppdev)"};
        return std::nullopt;
    }
    const auto ports = listKernelParallelPorts(m_procRoot, ec);
    if (ec) {
        failure = {PortError::SystemError, "cannot read the kernel's parallel ports in " +
                                               m_procRoot.string() + ": " + ec.message()};
        return std::nullopt;
    }
    const auto match = std::find_if(ports.begin(), ports.end(),
                                    [base](const KernelParallelPort& p) { return p.base == base; });
    if (match == ports.end()) {
        std::string known;
        for (const auto& p : ports)
            known += (known.empty() ? "" : ", ") + hex(p.base);
        failure = {PortError::NoSuchPort,
                   "no parallel port at I/O address " + hex(base) +
                       " (the kernel lists: " + (known.empty() ? "none" : known) + ")"};
        return std::nullopt;
    }
    return match->index;
}

PpdevPortAccess::Failure PpdevPortAccess::openFailure(int error, const std::string& device,
                                                      const std::string& where) {
    switch (error) {
    case ENOENT:
        return {PortError::NoDeviceNode,
                "no device node " + device + " for " + where + " (load ppdev: modprobe ppdev)"};
    case EACCES:
    case EPERM:
        return {PortError::PermissionDenied,
                "no permission to open " + device + " " + permissionHelp(device, "lp")};
    case ENXIO:
    case ENODEV:
        return {PortError::NoDeviceNode, device + " has no driver behind it (" + errnoText(error) +
                                             "; load ppdev: modprobe ppdev)"};
    default:
        return {PortError::SystemError, "cannot open " + device + ": " + errnoText(error)};
    }
}

PpdevPortAccess::Failure PpdevPortAccess::claimFailure(int error, const std::string& device,
                                                       const std::string& where) {
    switch (error) {
    case ETIMEDOUT:
        return {PortError::Busy, where + " stayed busy for " + std::to_string(kClaimLimit.count()) +
                                     " ms: another driver or program holds it"};
    case ENOTTY:
    case EINVAL:
        return {PortError::NotAParport,
                device + " is not a parallel-port device (claim: " + errnoText(error) + ")"};
    case ENXIO:
        // ppdev cannot register on a port that another driver took exclusively.
        return {PortError::Busy,
                where + " is held exclusively by another driver (" + errnoText(error) + ")"};
    default:
        return {PortError::SystemError, "claiming " + device + " failed: " + errnoText(error)};
    }
}

bool PpdevPortAccess::open(std::uint16_t baseAddress) {
    Failure failure;
    auto claimed = claim(baseAddress, failure);
    if (!claimed) {
        m_error = failure.message;
        m_errorKind = failure.kind;
        m_failedAddress = baseAddress;
        return false;
    }
    m_port = std::move(claimed);
    m_error.clear();
    m_errorKind = PortError::None;
    m_failedAddress.reset();
    m_writeFailureReported = false;
    return true;
}

bool PpdevPortAccess::target(std::uint16_t port) {
    if (m_port && m_port->base() == port) {
        m_failedAddress.reset();
        return true;
    }
    return retarget(port);
}

bool PpdevPortAccess::retarget(std::uint16_t port) {
    if (m_failedAddress == port)
        return false;
    // The old claim is kept until the new one holds, so a failed switch costs nothing
    // when the writes come back to the old address.
    if (open(port))
        return true;
    if (m_lostWrites == LostWritesReport::Diagnostics && m_reportedAddresses.insert(port).second)
        *m_diag << "kt: port writes to " << hex(port) << " dropped: " << m_error << '\n';
    return false;
}

void PpdevPortAccess::checkHighByte(std::uint16_t value) {
    // The byte above the data register is the read-only status register.
    if (value > 0xFF && !m_highByteReported) {
        m_highByteReported = true;
        *m_diag << "kt: high byte of port value " << hex(value)
                << " dropped (the status register cannot be written)\n";
    }
}

void PpdevPortAccess::reportWriteFailure(int error) {
    m_error = "writing to " + m_port->device() + " failed: " + errnoText(error);
    m_errorKind = PortError::SystemError;
    if (m_lostWrites == LostWritesReport::Diagnostics && !m_writeFailureReported) {
        m_writeFailureReported = true;
        *m_diag << "kt: " << m_error << '\n';
    }
}

void PpdevPortAccess::writeWord(std::uint16_t port, std::uint16_t value) {
    checkHighByte(value);
    if (!target(port))
        return;
    unsigned char data = static_cast<unsigned char>(value & 0xFF);
    if (::ioctl(m_port->fd(), PPWDATA, &data) != 0)
        reportWriteFailure(errno);
}

std::optional<std::uint8_t> PpdevPortAccess::readData() {
    if (!m_port)
        return std::nullopt;
    unsigned char data = 0;
    if (::ioctl(m_port->fd(), PPRDATA, &data) != 0) {
        m_error =
            "reading the data register of " + m_port->device() + " failed: " + errnoText(errno);
        m_errorKind = PortError::SystemError;
        return std::nullopt;
    }
    return data;
}

void PpdevPortAccess::writeRepeated(std::uint16_t port, std::uint16_t value, std::uint32_t count) {
    if (count == 0)
        return;
    checkHighByte(value);
    if (!target(port))
        return;
    const int fd = m_port->fd();
    unsigned char data = static_cast<unsigned char>(value & 0xFF);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (::ioctl(fd, PPWDATA, &data) != 0)
            reportWriteFailure(errno);
    }
}

} // namespace kt::ports::parallel
