#pragma once

#include "ports/ftdi/ftdi_device.h"

#include <memory>

struct ftdi_context;

namespace kt::ports::ftdi {

/// FtdiDevice through libftdi1 and libusb: one ftdi_context, created on the
/// first open() and freed with the object.
class LibftdiDevice final : public FtdiDevice {
public:
    LibftdiDevice();
    ~LibftdiDevice() override;
    LibftdiDevice(const LibftdiDevice&) = delete;
    LibftdiDevice& operator=(const LibftdiDevice&) = delete;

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
    std::string errorString() const override;
    void close() override;

private:
    bool ensureContext();
    struct FreeContext {
        void operator()(ftdi_context* context) const;
    };
    std::unique_ptr<ftdi_context, FreeContext> m_context;
    bool m_open = false;
};

} // namespace kt::ports::ftdi
