#include "ports/ftdi/ftdi_port_access.h"

#include <algorithm>
#include <iostream>

namespace kt::ports::ftdi {

namespace {
// Bit-bang write clock per baud-rate tick (FTDI's bit-bang application notes;
// the high-speed chips run their divider from a 12 MHz reference).
constexpr int FullSpeedWritesPerBaud = 16;
constexpr int HighSpeedWritesPerBaud = 5;
} // namespace

FtdiPortAccess::FtdiPortAccess(std::unique_ptr<FtdiDevice> device, std::string serial,
                               std::ostream& diagnostics, LostWritesReport lostWrites)
    : m_device(std::move(device)), m_serial(std::move(serial)), m_diag(&diagnostics),
      m_lostWrites(lostWrites) {
    m_held.reserve(kTransferBytes);
}

FtdiPortAccess::FtdiPortAccess(std::unique_ptr<FtdiDevice> device, std::string serial)
    : FtdiPortAccess(std::move(device), std::move(serial), std::cerr) {}

FtdiPortAccess::FtdiPortAccess(const FtdiListedChip& chip, std::unique_ptr<FtdiDevice> device,
                               std::ostream& diagnostics, LostWritesReport lostWrites)
    : FtdiPortAccess(std::move(device), chip.serial, diagnostics, lostWrites) {
    m_listed = chip;
}

FtdiPortAccess::~FtdiPortAccess() {
    flushWrites();
    m_device->close();
}

int FtdiPortAccess::baudRateFor(FtdiClock clock) {
    return kWritesPerSecond /
           (clock == FtdiClock::HighSpeed ? HighSpeedWritesPerBaud : FullSpeedWritesPerBaud);
}

bool FtdiPortAccess::open(std::uint16_t /*baseAddress*/) {
    if (m_chip && !m_writeFailed)
        return true;
    m_device->close();
    m_chip.reset();
    if (!openChip())
        return false;

    // The rate first: once bit-bang mode is on, libftdi would multiply it by
    // four. A reopen (after a failed write) finds the flag still on from the
    // first open, so bit-bang mode is left before the rate is set.
    const auto check = [&](const char* what, int result) {
        if (result < 0) {
            m_failure = ftdiSetupFailure(what, result, m_device->errorString(), *m_chip, m_serial);
            m_device->close();
            m_chip.reset();
            return false;
        }
        return true;
    };
    if (!check("the bit mode", m_device->resetBitMode()) ||
        !check("the bit-bang rate", m_device->setBaudRate(baudRateFor(m_device->clock()))) ||
        !check("the transfer size",
               m_device->setWriteChunkSize(static_cast<unsigned>(kTransferBytes))) ||
        !check("bit-bang mode", m_device->setBitBangMode(kOutputPins)))
        return false;

    m_failure = {};
    m_writeFailed = false;
    m_held.clear();
    return true;
}

bool FtdiPortAccess::openChip() {
    if (m_listed) {
        const auto id = std::find_if(kFtdiUsbIds.begin(), kFtdiUsbIds.end(), [&](const auto& i) {
            return i.vendor == m_listed->vendor && i.product == m_listed->product;
        });
        const FtdiUsbId known = id != kFtdiUsbIds.end()
                                    ? *id
                                    : FtdiUsbId{m_listed->vendor, m_listed->product, "FTDI chip"};
        const int result = m_device->openAt(m_listed->busNumber, m_listed->deviceAddress);
        if (result == 0) {
            m_chip = known;
            return true;
        }
        auto failure = ftdiOpenFailure(result, m_device->errorString(), known, m_serial);
        m_failure = failure ? std::move(*failure)
                            : ftdiListedChipGone(ftdiBusName(*m_listed), m_listed->location);
        return false;
    }
    for (const auto& id : kFtdiUsbIds) {
        const int result = m_device->open(id.vendor, id.product, m_serial);
        if (result == 0) {
            m_chip = id;
            return true;
        }
        if (auto failure = ftdiOpenFailure(result, m_device->errorString(), id, m_serial)) {
            m_failure = std::move(*failure);
            return false;
        }
    }
    m_failure = ftdiNoDevice(m_serial);
    return false;
}

void FtdiPortAccess::checkHighByte(std::uint16_t value) {
    if (value > 0xFF && !m_highByteReported) {
        m_highByteReported = true;
        *m_diag << "kt: high byte of port value " << value
                << " dropped (the FTDI adapter drives one byte)\n";
    }
}

void FtdiPortAccess::writeWord(std::uint16_t /*port*/, std::uint16_t value) {
    checkHighByte(value);
    flushWrites();
    const auto level = static_cast<std::uint8_t>(value & 0xFF);
    send(&level, 1);
}

void FtdiPortAccess::writeRepeated(std::uint16_t /*port*/, std::uint16_t value,
                                   std::uint32_t count) {
    if (count == 0)
        return;
    checkHighByte(value);
    if (m_writeFailed)
        return; // nothing more reaches the chip: keep the bytes out of the buffer
    const auto level = static_cast<std::uint8_t>(value & 0xFF);
    std::size_t left = count;
    while (left > 0) {
        const std::size_t n = std::min(left, kTransferBytes - m_held.size());
        m_held.insert(m_held.end(), n, level);
        left -= n;
        if (m_held.size() == kTransferBytes)
            flushWrites();
    }
}

void FtdiPortAccess::flushWrites() {
    if (m_held.empty())
        return;
    send(m_held.data(), m_held.size());
    m_held.clear();
}

std::optional<std::uint8_t> FtdiPortAccess::readPins() {
    flushWrites();
    if (!m_chip || m_writeFailed)
        return std::nullopt;
    std::uint8_t pins = 0;
    const int result = m_device->readPins(pins);
    if (result < 0) {
        m_failure = ftdiReadFailure(result, m_device->errorString(), *m_chip, m_serial);
        return std::nullopt;
    }
    return pins;
}

void FtdiPortAccess::send(const std::uint8_t* data, std::size_t size) {
    if (m_writeFailed)
        return;
    if (!m_chip) {
        if (!m_closedWriteReported) {
            m_closedWriteReported = true;
            *m_diag << "kt: port writes before the FTDI adapter was opened are dropped\n";
        }
        return;
    }
    const int result = m_device->write(data, static_cast<int>(size));
    if (result != static_cast<int>(size))
        fail(ftdiWriteFailure(result, m_device->errorString(), *m_chip, m_serial));
}

void FtdiPortAccess::fail(FtdiFailure failure) {
    m_writeFailed = true;
    m_failure = std::move(failure);
    if (m_lostWrites == LostWritesReport::Diagnostics)
        *m_diag << "kt: " << m_failure.message << '\n';
}

} // namespace kt::ports::ftdi
