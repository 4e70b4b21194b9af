#pragma once

#include "ports/ftdi/ftdi_chip_list.h"
#include "ports/ftdi/ftdi_device.h"
#include "ports/ftdi/ftdi_messages.h"
#include "ports/port_access.h"
#include "ports/port_error.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kt::ports::ftdi {

/// The board's lines on an FTDI USB chip in asynchronous bit-bang mode, for
/// PCs without a parallel port. Each byte written is one level of the pins
/// D0..D3 (the parallel port's data bits 0..3: button, enable, clock, data),
/// held for one tick of the chip's bit-bang clock, kWritesPerSecond a second;
/// the chip repeats nothing by itself, so a run of equal writes is a run of
/// equal bytes.
///
/// Single writes (writeWord: the enable levels, the button) go out at once,
/// each as its own USB transfer, after whatever was held before them, so the
/// waits between them keep their length. The writes of writeRepeated (the bit
/// loop) are held in a buffer and sent kTransferBytes at a time; flushWrites()
/// sends the rest. The I/O address is ignored: the chip has one set of lines.
///
/// A transfer that fails (the adapter unplugged) is kept in lastError() and,
/// unless the caller reports it, said once on the diagnostics stream; the
/// writes after it are dropped.
class FtdiPortAccess final : public PortAccess {
public:
    /// D0..D3 drive; D4..D7 stay inputs.
    static constexpr std::uint8_t kOutputPins = 0x0F;
    /// One write lasts 2 us, as a write to an ISA-timed parallel port does, so
    /// a bus phase of 101 writes holds about 0.2 ms and a Write's 96,964 writes
    /// take about 0.19 s on the lines.
    static constexpr int kWritesPerSecond = 500'000;
    /// Largest transfer: the bit loop's 96,960 levels go out in two.
    static constexpr std::size_t kTransferBytes = 64 * 1024;

    /// @param serial the USB serial number of the chip to use; empty: the first
    ///        chip found, looking for the ids of kFtdiUsbIds in order.
    /// @param diagnostics where dropped high bytes and (with `lostWrites` Diagnostics)
    ///        a failed write are reported.
    FtdiPortAccess(std::unique_ptr<FtdiDevice> device, std::string serial,
                   std::ostream& diagnostics,
                   LostWritesReport lostWrites = LostWritesReport::Diagnostics);
    explicit FtdiPortAccess(std::unique_ptr<FtdiDevice> device, std::string serial = {});
    /// The very chip `chip` that a list found (by its bus number and device
    /// address), whatever other chips share its ids or its serial number.
    FtdiPortAccess(const FtdiListedChip& chip, std::unique_ptr<FtdiDevice> device,
                   std::ostream& diagnostics,
                   LostWritesReport lostWrites = LostWritesReport::Diagnostics);
    ~FtdiPortAccess() override;
    FtdiPortAccess(const FtdiPortAccess&) = delete;
    FtdiPortAccess& operator=(const FtdiPortAccess&) = delete;

    /// Opens the chip and puts D0..D3 into bit-bang output mode; `baseAddress` is ignored.
    bool open(std::uint16_t baseAddress) override;
    std::string lastError() const override { return m_failure.message; }
    PortError lastErrorKind() const { return m_failure.kind; }

    void writeWord(std::uint16_t port, std::uint16_t value) override;
    void writeRepeated(std::uint16_t port, std::uint16_t value, std::uint32_t count) override;
    void flushWrites() override;
    void endOfOperation() override { flushWrites(); }

    /// The value given to ftdi_set_baudrate() (before bit-bang mode is on) for
    /// the chip to clock kWritesPerSecond writes a second.
    static int baudRateFor(FtdiClock clock);
    /// The levels on the chip's pins D0..D7 now (bit-bang mode reads the pins
    /// themselves), after the writes held back have gone out. Nothing when the
    /// chip is not open or the read fails; lastError() then says why.
    std::optional<std::uint8_t> readPins();

    /// The USB ids of the open chip.
    std::optional<FtdiUsbId> openedChip() const { return m_chip; }

private:
    bool openChip();
    void send(const std::uint8_t* data, std::size_t size);
    void fail(FtdiFailure failure);
    void checkHighByte(std::uint16_t value);

    std::unique_ptr<FtdiDevice> m_device;
    std::string m_serial;
    std::optional<FtdiListedChip> m_listed;
    std::ostream* m_diag = nullptr;
    LostWritesReport m_lostWrites = LostWritesReport::Diagnostics;
    std::optional<FtdiUsbId> m_chip;
    std::vector<std::uint8_t> m_held;
    FtdiFailure m_failure;
    bool m_writeFailed = false;
    bool m_closedWriteReported = false;
    bool m_highByteReported = false;
};

} // namespace kt::ports::ftdi
