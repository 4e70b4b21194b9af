#include "ports/ftdi/libftdi_device.h"

#include <ftdi.h>
#include <libusb.h>

#include <array>

namespace kt::ports::ftdi {

void LibftdiDevice::FreeContext::operator()(ftdi_context* context) const {
    ftdi_free(context);
}

LibftdiDevice::LibftdiDevice() = default;

LibftdiDevice::~LibftdiDevice() {
    close();
}

bool LibftdiDevice::ensureContext() {
    if (!m_context)
        m_context.reset(ftdi_new());
    return m_context != nullptr;
}

int LibftdiDevice::open(std::uint16_t vendor, std::uint16_t product, const std::string& serial) {
    close();
    if (!ensureContext())
        return kNoContext;
    const int result = ftdi_usb_open_desc(m_context.get(), vendor, product, nullptr,
                                          serial.empty() ? nullptr : serial.c_str());
    m_open = result == 0;
    return result;
}

int LibftdiDevice::openAt(std::uint8_t bus, std::uint8_t address) {
    close();
    if (!ensureContext())
        return kNoContext;
    const int result = ftdi_usb_open_bus_addr(m_context.get(), bus, address);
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

int LibftdiDevice::readPins(std::uint8_t& pins) {
    unsigned char value = 0;
    const int result = ftdi_read_pins(m_context.get(), &value);
    pins = value;
    return result;
}

namespace {

// "1-4.2": the bus, then the port chain from the root hub, as sysfs and lsusb -t name it.
std::string usbLocation(libusb_device* device) {
    std::string out = std::to_string(libusb_get_bus_number(device));
    std::array<std::uint8_t, 7> ports{};
    const int depth = libusb_get_port_numbers(device, ports.data(), static_cast<int>(ports.size()));
    for (int i = 0; i < depth; ++i)
        out += (i == 0 ? "-" : ".") + std::to_string(ports[static_cast<std::size_t>(i)]);
    return out;
}

} // namespace

int LibftdiDevice::listChips(std::uint16_t vendor, std::uint16_t product,
                             std::vector<FtdiListedChip>& chips) {
    if (m_open)
        return -1; // the list would share the open chip's context
    if (!ensureContext())
        return kNoContext;
    ftdi_device_list* list = nullptr;
    const int found = ftdi_usb_find_all(m_context.get(), &list, vendor, product);
    if (found < 0)
        return found;
    for (ftdi_device_list* node = list; node; node = node->next) {
        FtdiListedChip chip;
        chip.vendor = vendor;
        chip.product = product;
        libusb_device_descriptor descriptor{};
        const bool described = libusb_get_device_descriptor(node->dev, &descriptor) == 0;
        if (described)
            chip.release = descriptor.bcdDevice;
        chip.location = usbLocation(node->dev);
        chip.busNumber = libusb_get_bus_number(node->dev);
        chip.deviceAddress = libusb_get_device_address(node->dev);
        std::array<char, 128> description{};
        std::array<char, 128> serial{};
        // A chip with no serial number has no string to fetch, and asking for
        // string 0 fails: that would read as "no permission".
        const bool hasSerial = !described || descriptor.iSerialNumber != 0;
        // Opens the device node for a moment: fails without permission on it.
        chip.stringsResult = ftdi_usb_get_strings(
            m_context.get(), node->dev, nullptr, 0, description.data(),
            static_cast<int>(description.size()), hasSerial ? serial.data() : nullptr,
            hasSerial ? static_cast<int>(serial.size()) : 0);
        if (chip.stringsResult == 0) {
            chip.description = description.data();
            chip.serial = serial.data();
        } else {
            chip.stringsError = errorString();
        }
        chips.push_back(std::move(chip));
    }
    ftdi_list_free(&list);
    return found;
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

} // namespace kt::ports::ftdi
