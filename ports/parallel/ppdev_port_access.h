#pragma once

#include "ports/port_access.h"
#include "ports/port_error.h"
#include "ports/unique_fd.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <set>
#include <string>

namespace kt::ports::parallel {

/// Parallel-port output through the kernel's ppdev driver (/dev/parportN).
/// The operator's I/O address is mapped to a port by the kernel's own list in
/// /proc, so ports of PCI cards (e.g. at 0x3010) work as well as 0x378.
/// Every write is one PPWDATA ioctl, issued at once and in order.
class PpdevPortAccess final : public PortAccess {
public:
    static constexpr const char* kProcRoot = "/proc/sys/dev/parport";
    static constexpr const char* kDevDir = "/dev";
    /// Longest time a claim may wait for another holder of the port.
    static constexpr std::chrono::milliseconds kClaimLimit{500};

    /// @param procRoot the kernel's parport list; @param devDir where parportN nodes are;
    /// @param diagnostics where dropped writes are reported (once per address),
    ///        unless `lostWrites` leaves that to the caller reading lastError().
    explicit PpdevPortAccess(std::filesystem::path procRoot = kProcRoot,
                             std::filesystem::path devDir = kDevDir);
    PpdevPortAccess(std::filesystem::path procRoot, std::filesystem::path devDir,
                    std::ostream& diagnostics,
                    LostWritesReport lostWrites = LostWritesReport::Diagnostics);
    ~PpdevPortAccess() override;

    PpdevPortAccess(const PpdevPortAccess&) = delete;
    PpdevPortAccess& operator=(const PpdevPortAccess&) = delete;

    /// Claims the port whose base address is `baseAddress` and sets its data
    /// lines to drive. Never waits longer than kClaimLimit.
    bool open(std::uint16_t baseAddress) override;
    std::string lastError() const override { return m_error; }
    PortError lastErrorKind() const { return m_errorKind; }

    /// Writes the low byte to the data register of the port at `port`; the high
    /// byte (status register, read-only) is dropped and reported once if non-zero.
    /// A write to another address than the claimed port's moves the claim there;
    /// when that fails the writes are dropped and the reason reported once per address.
    void writeWord(std::uint16_t port, std::uint16_t value) override;
    void writeRepeated(std::uint16_t port, std::uint16_t value, std::uint32_t count) override;

    /// The claimed port's data register read back (PPRDATA): with the data lines
    /// driven it shows the levels the port puts out. Nothing when no port is claimed
    /// or the read fails (lastError() says why).
    std::optional<std::uint8_t> readData();

    /// Base address of the claimed port, if any.
    std::optional<std::uint16_t> claimedAddress() const;

private:
    /// An open, claimed /dev/parportN; released and closed when destroyed.
    class ClaimedPort {
    public:
        ClaimedPort(UniqueFd fd, std::uint16_t base, std::string device, std::ostream& diag)
            : m_fd(std::move(fd)), m_base(base), m_device(std::move(device)), m_diag(&diag) {}
        ClaimedPort(ClaimedPort&&) noexcept = default;
        ClaimedPort& operator=(ClaimedPort&&) noexcept;
        ClaimedPort(const ClaimedPort&) = delete;
        ClaimedPort& operator=(const ClaimedPort&) = delete;
        ~ClaimedPort() { release(); }

        int fd() const { return m_fd.get(); }
        std::uint16_t base() const { return m_base; }
        const std::string& device() const { return m_device; }

    private:
        void release();

        UniqueFd m_fd;
        std::uint16_t m_base = 0;
        std::string m_device;
        std::ostream* m_diag = nullptr;
    };

    struct Failure {
        PortError kind = PortError::None;
        std::string message;
    };

    /// Claims the port at `base`, or says why not.
    std::optional<ClaimedPort> claim(std::uint16_t base, Failure& failure) const;
    /// N of the kernel's parportN at `base`, or why there is none.
    std::optional<unsigned> kernelPortIndex(std::uint16_t base, Failure& failure) const;
    /// Why opening `device` failed with `error`, with what to do about it.
    static Failure openFailure(int error, const std::string& device, const std::string& where);
    /// Why claiming the opened `device` failed with `error`.
    static Failure claimFailure(int error, const std::string& device, const std::string& where);
    /// Makes `port` the claimed port; false (writes to drop) when it cannot be.
    bool target(std::uint16_t port);
    bool retarget(std::uint16_t port);
    void checkHighByte(std::uint16_t value);
    void reportWriteFailure(int error);

    std::filesystem::path m_procRoot;
    std::filesystem::path m_devDir;
    std::ostream* m_diag = nullptr;
    LostWritesReport m_lostWrites = LostWritesReport::Diagnostics;

    std::optional<ClaimedPort> m_port;
    std::string m_error;
    PortError m_errorKind = PortError::None;
    /// Address whose claim failed last; writes to it are dropped without retrying
    /// until the writes go elsewhere.
    std::optional<std::uint16_t> m_failedAddress;
    std::set<std::uint16_t> m_reportedAddresses;
    bool m_highByteReported = false;
    bool m_writeFailureReported = false;
};

/// Runs `call`, a system call that may sleep interruptibly (PPCLAIM does while
/// another driver holds the port), and interrupts it once `limit` has passed by
/// a signal sent to the calling thread alone. Calls interrupted by other signals
/// before the limit are repeated.
/// @return the call's result, or -1 with errno ETIMEDOUT when the limit cut it short.
/// @warning For the duration of the call a no-op handler is installed for one
/// real-time signal (SIGRTMAX - 2) and that signal is unblocked in this thread;
/// both are restored before returning.
int callWithTimeLimit(std::chrono::milliseconds limit, const std::function<int()>& call);

} // namespace kt::ports::parallel
