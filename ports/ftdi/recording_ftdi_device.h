#pragma once

#include "ports/ftdi/ftdi_device.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kt {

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
    };

    int open(std::uint16_t vendor, std::uint16_t product, const std::string& serial) override;
    FtdiClock clock() const override;
    int resetBitMode() override;
    int setBaudRate(int baud) override;
    int setWriteChunkSize(unsigned size) override;
    int setBitBangMode(std::uint8_t outputs) override;
    int write(const std::uint8_t* data, int size) override;
    std::string errorString() const override { return m_error; }
    void close() override;

    /// Bytes of every transfer, concatenated in order.
    std::vector<std::uint8_t> stream() const;

    std::vector<Attached> attached;
    /// When false, transfers are only counted (benchmarks).
    bool keepBytes = true;
    /// Transfers after this many fail with `failCode` and `failText`, as an unplugged chip's do.
    std::optional<std::size_t> failAfterTransfers;
    int failCode = -1;
    std::string failText = "usb bulk write failed";
    /// What setBitBangMode() answers (a negative code: the chip refused).
    int bitBangResult = 0;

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

private:
    std::string m_error;
};

} // namespace kt
