#include "ports/ftdi/recording_ftdi_device.h"

namespace kt::ports::ftdi {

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
        return openIndexed(i);
    }
    m_error = "device not found";
    return -3;
}

int RecordingFtdiDevice::openAt(std::uint8_t bus, std::uint8_t address) {
    calls.emplace_back("open");
    for (std::size_t i = 0; i < attached.size(); ++i)
        if (attached[i].bus == bus && addressOf(i) == address) {
            openAttempts.emplace_back(attached[i].vendor, attached[i].product);
            return openIndexed(i);
        }
    m_error = "device not found";
    return -3;
}

int RecordingFtdiDevice::openIndexed(std::size_t index) {
    const auto& chip = attached[index];
    if (chip.openResult != 0) {
        m_error = chip.openError;
        return chip.openResult;
    }
    openIndex = index;
    m_error = "all fine";
    return 0;
}

std::uint8_t RecordingFtdiDevice::addressOf(std::size_t index) const {
    return attached[index].address != 0 ? attached[index].address
                                        : static_cast<std::uint8_t>(index + 2);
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
        m_gone = true;
        m_error = failText;
        return failCode;
    }
    ++transferCount;
    bytesWritten += static_cast<std::size_t>(size);
    virtualTime += writeTime * size;
    if (size > 0)
        lastLevel = data[size - 1];
    if (keepBytes)
        transfers.emplace_back(data, data + size);
    return size;
}

int RecordingFtdiDevice::readPins(std::uint8_t& pins) {
    if (!openIndex) {
        m_error = "USB device unavailable";
        return -666;
    }
    if (m_gone) {
        m_error = failText;
        return failCode;
    }
    if (readPinsResult != 0) {
        m_error = "read pins failed";
        return readPinsResult;
    }
    const std::uint8_t outputs = bitBangOutputs.value_or(0);
    auto driven = static_cast<std::uint8_t>((lastLevel & outputs) | (inputLevels & ~outputs));
    const std::uint8_t wired = driven;
    for (const auto& bridge : bridges) {
        const auto bit = static_cast<std::uint8_t>(1U << bridge.follower);
        const bool high = (wired >> bridge.leader) & 1U;
        driven = static_cast<std::uint8_t>(high ? driven | bit : driven & ~bit);
    }
    pins = static_cast<std::uint8_t>((driven & ~stuckLow) | stuckHigh);
    return 0;
}

int RecordingFtdiDevice::listChips(std::uint16_t vendor, std::uint16_t product,
                                   std::vector<FtdiListedChip>& chips) {
    calls.emplace_back("list");
    if (listResult != 0) {
        m_error = "libusb_get_device_list() failed";
        return listResult;
    }
    int found = 0;
    for (std::size_t i = 0; i < attached.size(); ++i) {
        const auto& chip = attached[i];
        if (chip.vendor != vendor || chip.product != product)
            continue;
        FtdiListedChip listed;
        listed.vendor = chip.vendor;
        listed.product = chip.product;
        listed.release = chip.release;
        listed.location = chip.location;
        listed.stringsResult = chip.stringsResult;
        listed.busNumber = chip.bus;
        listed.deviceAddress = addressOf(i);
        if (chip.stringsResult == 0) {
            listed.serial = chip.serial;
            listed.description = chip.description;
        } else {
            listed.stringsError = "libusb_open() failed";
        }
        chips.push_back(std::move(listed));
        ++found;
    }
    return found;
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

} // namespace kt::ports::ftdi
