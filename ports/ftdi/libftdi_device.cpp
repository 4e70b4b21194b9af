#include "ports/ftdi/libftdi_device.h"

#include <ftdi.h>

namespace kt {

void LibftdiDevice::FreeContext::operator()(ftdi_context* context) const {
    ftdi_free(context);
}

LibftdiDevice::LibftdiDevice() = default;

LibftdiDevice::~LibftdiDevice() {
    close();
}

int LibftdiDevice::open(std::uint16_t vendor, std::uint16_t product, const std::string& serial) {
    close();
    if (!m_context)
        m_context.reset(ftdi_new());
    if (!m_context)
        return kNoContext;
    const int result = ftdi_usb_open_desc(m_context.get(), vendor, product, nullptr,
                                          serial.empty() ? nullptr : serial.c_str());
    m_open = result == 0;
    return result;
}

FtdiClock LibftdiDevice::clock() const {
    if (!m_context)
        return FtdiClock::FullSpeed;
    switch (m_context->type) {
    case TYPE_2232H:
    case TYPE_4232H:
    case TYPE_232H:
        return FtdiClock::HighSpeed;
    default:
        return FtdiClock::FullSpeed;
    }
}

int LibftdiDevice::resetBitMode() {
    if (!m_context || !m_context->bitbang_enabled)
        return 0;
    return ftdi_disable_bitbang(m_context.get());
}

int LibftdiDevice::setBaudRate(int baud) {
    return ftdi_set_baudrate(m_context.get(), baud);
}

int LibftdiDevice::setWriteChunkSize(unsigned size) {
    return ftdi_write_data_set_chunksize(m_context.get(), size);
}

int LibftdiDevice::setBitBangMode(std::uint8_t outputs) {
    return ftdi_set_bitmode(m_context.get(), outputs, BITMODE_BITBANG);
}

int LibftdiDevice::write(const std::uint8_t* data, int size) {
    return ftdi_write_data(m_context.get(), data, size);
}

std::string LibftdiDevice::errorString() const {
    if (!m_context)
        return "libusb could not be started";
    const char* text = ftdi_get_error_string(m_context.get());
    return text ? text : "";
}

void LibftdiDevice::close() {
    if (m_open)
        ftdi_usb_close(m_context.get());
    m_open = false;
}

} // namespace kt
