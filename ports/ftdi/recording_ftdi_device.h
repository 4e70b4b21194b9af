#pragma once

#include "ports/ftdi/ftdi_device.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kt::ports::ftdi {

/// An FtdiDevice in memory for tests and benchmarks: a list of attached chips
/// that open() searches as libftdi would, and a record of every call and of
/// every transfer, in order. Failures are switched on by the fields below.
class RecordingFtdiDevice final : public FtdiDevice {
public:
    struct Attached {
        std::uint16_t vendor = 0x0403;
        std::uint16_t product = 0x6001;
        std::string serial;
        FtdiClock clock = FtdiClock::FullSpeed;
        int openResult = 0; ///< a negative libftdi code makes opening it fail
        std::string openError;
        std::uint16_t release = 0x0600; ///< bcdDevice (0x0600: FT232R)
        std::string description = "FT232R USB UART";
        std::string location = "1-1";
        int stringsResult = 0; ///< a negative code: its strings cannot be read (no permission)
        std::uint8_t bus = 1;
        std::uint8_t address = 0; ///< 0: its place in `attached` plus 2
    };

    int open(std::uint16_t vendor, std::uint16_t product, const std::string& serial) override;
    int openAt(std::uint8_t bus, std::uint8_t address) override;
    FtdiClock clock() const override;
    int resetBitMode() override;
    int setBaudRate(int baud) override;
    int setWriteChunkSize(unsigned size) override;
    int setBitBangMode(std::uint8_t outputs) override;
    int write(const std::uint8_t* data, int size) override;
    int readPins(std::uint8_t& pins) override;
    int listChips(std::uint16_t vendor, std::uint16_t product,
                  std::vector<FtdiListedChip>& chips) override;
    std::string errorString() const override { return m_error; }
    void close() override;

    /// Bytes of every transfer, concatenated in order.
    std::vector<std::uint8_t> stream() const;

    std::vector<Attached> attached;
    /// When false, transfers are only counted (benchmarks).
    bool keepBytes = true;
    /// Transfers after this many fail with `failCode` and `failText`, as an unplugged chip's
    /// do; once one has, reading the pins fails the same way.
    std::optional<std::size_t> failAfterTransfers;
    int failCode = -1;
    std::string failText = "usb bulk write failed";
    /// What setBitBangMode() answers (a negative code: the chip refused).
    int bitBangResult = 0;
    /// What listChips() answers when negative (libusb could not list the bus).
    int listResult = 0;

    /// Virtual time: each transfer moves `virtualTime` on by `writeTime` per byte, as
    /// the chip's FIFO replaying it at its bit-bang rate would. Tests read the
    /// clock instead of the wall clock.
    std::chrono::nanoseconds writeTime{0};
    std::chrono::nanoseconds virtualTime{0};
    /// The pins as readPins() sees them: the last byte written on the outputs,
    /// `inputLevels` on the others, then the stuck ones (shorted to ground or supply).
    std::uint8_t inputLevels = 0xF0;
    std::uint8_t stuckLow = 0;
    std::uint8_t stuckHigh = 0;
    /// Pins shorted together: `follower` reads whatever level `leader` is driven to.
    struct Bridge {
        int follower;
        int leader;
    };
    std::vector<Bridge> bridges;
    int readPinsResult = 0;

    // What the backend did.
    std::vector<std::pair<std::uint16_t, std::uint16_t>> openAttempts;
    std::vector<std::string>
        calls; ///< "open", "reset", "baud", "chunk", "bitbang", "close", in order
    std::vector<std::vector<std::uint8_t>> transfers;
    std::size_t writeCalls = 0; ///< every write(), failed ones included
    std::size_t transferCount = 0;
    std::size_t bytesWritten = 0;
    int baudRate = 0;          ///< as asked
    int effectiveBaudRate = 0; ///< as libftdi would send it: four times `baudRate` in bit-bang mode
    /// libftdi's bit-bang flag: on from setBitBangMode() to resetBitMode(), kept across close and
    /// open.
    bool bitBangFlag = false;
    unsigned chunkSize = 0;
    std::optional<std::uint8_t> bitBangOutputs;
    std::optional<std::size_t> openIndex; ///< which of `attached` is open
    std::uint8_t lastLevel = 0;           ///< the last byte a transfer ended with

private:
    int openIndexed(std::size_t index);
    std::uint8_t addressOf(std::size_t index) const;
    std::string m_error;
    bool m_gone = false; ///< a transfer failed through failAfterTransfers
};

/// Lends a recording device to an owner that would destroy it: every call goes
/// to `target`, which outlives the borrower and keeps the record.
class LentFtdiDevice final : public FtdiDevice {
public:
    explicit LentFtdiDevice(RecordingFtdiDevice& target) : m_target(target) {}
    int open(std::uint16_t v, std::uint16_t p, const std::string& s) override {
        return m_target.open(v, p, s);
    }
    int openAt(std::uint8_t bus, std::uint8_t address) override {
        return m_target.openAt(bus, address);
    }
    FtdiClock clock() const override { return m_target.clock(); }
    int resetBitMode() override { return m_target.resetBitMode(); }
    int setBaudRate(int baud) override { return m_target.setBaudRate(baud); }
    int setWriteChunkSize(unsigned size) override { return m_target.setWriteChunkSize(size); }
    int setBitBangMode(std::uint8_t outputs) override { return m_target.setBitBangMode(outputs); }
    int write(const std::uint8_t* data, int size) override { return m_target.write(data, size); }
    int readPins(std::uint8_t& pins) override { return m_target.readPins(pins); }
    int listChips(std::uint16_t vendor, std::uint16_t product,
                  std::vector<FtdiListedChip>& chips) override {
        return m_target.listChips(vendor, product, chips);
    }
    std::string errorString() const override { return m_target.errorString(); }
    void close() override { m_target.close(); }

private:
    RecordingFtdiDevice& m_target;
};

} // namespace kt::ports::ftdi
