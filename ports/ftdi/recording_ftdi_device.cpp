#include "ports/ftdi/recording_ftdi_device.h"

namespace kt {

int RecordingFtdiDevice::open(std::uint16_t vendor, std::uint16_t product,
                              const std::string& serial) {
    calls.emplace_back("open");
    openAttempts.emplace_back(vendor, product);
    for (std::size_t i = 0; i < attached.size(); ++i) {
        const auto& chip = attached[i];
        if (chip.vendor != vendor || chip.product != product)
            continue;
        if (!serial.empty() && chip.serial != serial)
            continue;
        if (chip.openResult != 0) {
            m_error = chip.openError;
            return chip.openResult;
        }
        openIndex = i;
        m_error = "all fine";
        return 0;
    }
    m_error = "device not found";
    return -3;
}

FtdiClock RecordingFtdiDevice::clock() const {
    return openIndex ? attached[*openIndex].clock : FtdiClock::FullSpeed;
}

int RecordingFtdiDevice::resetBitMode() {
    // As libftdi: nothing to do for a context that never entered bit-bang mode.
    if (bitBangFlag)
        calls.emplace_back("reset");
    bitBangFlag = false;
    return 0;
}

int RecordingFtdiDevice::setBaudRate(int baud) {
    calls.emplace_back("baud");
    baudRate = baud;
    effectiveBaudRate = bitBangFlag ? baud * 4 : baud;
    return 0;
}

int RecordingFtdiDevice::setWriteChunkSize(unsigned size) {
    calls.emplace_back("chunk");
    chunkSize = size;
    return 0;
}

int RecordingFtdiDevice::setBitBangMode(std::uint8_t outputs) {
    calls.emplace_back("bitbang");
    bitBangOutputs = outputs;
    bitBangFlag = bitBangResult == 0;
    if (bitBangResult != 0)
        m_error = "can't enable bitbang mode";
    return bitBangResult;
}

int RecordingFtdiDevice::write(const std::uint8_t* data, int size) {
    ++writeCalls;
    if (!openIndex) {
        m_error = "USB device unavailable";
        return -666;
    }
    if (failAfterTransfers && transferCount >= *failAfterTransfers) {
        m_error = failText;
        return failCode;
    }
    ++transferCount;
    bytesWritten += static_cast<std::size_t>(size);
    if (keepBytes)
        transfers.emplace_back(data, data + size);
    return size;
}

void RecordingFtdiDevice::close() {
    if (openIndex)
        calls.emplace_back("close");
    openIndex.reset();
}

std::vector<std::uint8_t> RecordingFtdiDevice::stream() const {
    std::vector<std::uint8_t> out;
    for (const auto& t : transfers)
        out.insert(out.end(), t.begin(), t.end());
    return out;
}

} // namespace kt
