// A stand-in for libftdi and the few libusb calls made on its device list,
// preloaded (LD_PRELOAD) into the real kt7301 by the command-line tests: it
// answers for the chips named in KT_FAKE_FTDI_CHIPS and appends what was done
// to each chip to the file KT_FAKE_FTDI_LOG, one line per call:
//
//   KT_FAKE_FTDI_CHIPS="0403:6001:0600:A10KXYZ1:1-2;0403:6014:0900::1-4.2"
//                        vendor:product:bcdDevice:serial (empty: none):location
//   log: "open 1-2", "bitbang 1-2", "write 1-2 65536", "close 1-2"
//
// A chip's device address is its place in the list plus 2, on the bus its
// location starts with. Like the real library, asking for the serial number
// of a chip that has none fails.

#include <ftdi.h>
#include <libusb.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct FakeChip {
    int vendor = 0;
    int product = 0;
    int release = 0;
    std::string serial;
    std::string location;
    std::uint8_t bus = 0;
    std::uint8_t address = 0;
    std::vector<std::uint8_t> ports;
    unsigned char lastLevel = 0;
};

int hex(const std::string& text) {
    return static_cast<int>(std::strtol(text.c_str(), nullptr, 16));
}

std::vector<std::string> split(const std::string& text, char at) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        const auto end = text.find(at, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

std::vector<FakeChip>& chips() {
    static std::vector<FakeChip> list = [] {
        std::vector<FakeChip> out;
        const char* given = std::getenv("KT_FAKE_FTDI_CHIPS");
        if (!given || !*given)
            return out;
        for (const auto& entry : split(given, ';')) {
            const auto f = split(entry, ':');
            if (f.size() != 5)
                continue;
            FakeChip chip;
            chip.vendor = hex(f[0]);
            chip.product = hex(f[1]);
            chip.release = hex(f[2]);
            chip.serial = f[3];
            chip.location = f[4];
            const auto busAndPorts = split(chip.location, '-');
            chip.bus = static_cast<std::uint8_t>(std::atoi(busAndPorts[0].c_str()));
            if (busAndPorts.size() > 1)
                for (const auto& port : split(busAndPorts[1], '.'))
                    chip.ports.push_back(static_cast<std::uint8_t>(std::atoi(port.c_str())));
            chip.address = static_cast<std::uint8_t>(out.size() + 2);
            out.push_back(std::move(chip));
        }
        return out;
    }();
    return list;
}

void record(const std::string& line) {
    const char* path = std::getenv("KT_FAKE_FTDI_LOG");
    if (!path || !*path)
        return;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const std::string text = line + "\n";
    [[maybe_unused]] const auto written = ::write(fd, text.data(), text.size());
    ::close(fd);
}

FakeChip* chipOf(libusb_device* dev) {
    return reinterpret_cast<FakeChip*>(dev);
}

FakeChip* openChip(ftdi_context* ftdi) {
    return reinterpret_cast<FakeChip*>(ftdi->usb_dev);
}

int fail(ftdi_context* ftdi, int code, const char* text) {
    ftdi->error_str = text;
    return code;
}

int openOn(ftdi_context* ftdi, FakeChip& chip) {
    ftdi->usb_dev = reinterpret_cast<libusb_device_handle*>(&chip);
    switch (chip.release) {
    case 0x0700:
        ftdi->type = TYPE_2232H;
        break;
    case 0x0800:
        ftdi->type = TYPE_4232H;
        break;
    case 0x0900:
        ftdi->type = TYPE_232H;
        break;
    case 0x1000:
        ftdi->type = TYPE_230X;
        break;
    default:
        ftdi->type = TYPE_R;
        break;
    }
    record("open " + chip.location);
    return 0;
}

} // namespace

extern "C" {

ftdi_context* ftdi_new(void) {
    return static_cast<ftdi_context*>(std::calloc(1, sizeof(ftdi_context)));
}

void ftdi_free(ftdi_context* ftdi) {
    std::free(ftdi);
}

int ftdi_usb_find_all(ftdi_context* /*ftdi*/, ftdi_device_list** devlist, int vendor, int product) {
    int found = 0;
    ftdi_device_list** tail = devlist;
    *devlist = nullptr;
    for (auto& chip : chips()) {
        if ((vendor || product) && (chip.vendor != vendor || chip.product != product))
            continue;
        auto* node = static_cast<ftdi_device_list*>(std::calloc(1, sizeof(ftdi_device_list)));
        node->dev = reinterpret_cast<libusb_device*>(&chip);
        *tail = node;
        tail = &node->next;
        ++found;
    }
    return found;
}

void ftdi_list_free(ftdi_device_list** devlist) {
    for (ftdi_device_list* node = *devlist; node;) {
        ftdi_device_list* next = node->next;
        std::free(node);
        node = next;
    }
    *devlist = nullptr;
}

int ftdi_usb_get_strings(ftdi_context* ftdi, libusb_device* dev, char* manufacturer, int mnf_len,
                         char* description, int desc_len, char* serial, int serial_len) {
    const FakeChip& chip = *chipOf(dev);
    const auto put = [](char* to, int len, const std::string& text) {
        if (to && len > 0) {
            std::strncpy(to, text.c_str(), static_cast<std::size_t>(len) - 1);
            to[len - 1] = '\0';
        }
    };
    put(manufacturer, mnf_len, "FTDI");
    put(description, desc_len, chip.release == 0x0900 ? "Single RS232-HS" : "FT232R USB UART");
    if (serial) {
        if (chip.serial.empty())
            return fail(ftdi, -9, "unable to fetch serial number");
        put(serial, serial_len, chip.serial);
    }
    return 0;
}

int libusb_get_device_descriptor(libusb_device* dev, libusb_device_descriptor* desc) {
    const FakeChip& chip = *chipOf(dev);
    std::memset(desc, 0, sizeof *desc);
    desc->idVendor = static_cast<std::uint16_t>(chip.vendor);
    desc->idProduct = static_cast<std::uint16_t>(chip.product);
    desc->bcdDevice = static_cast<std::uint16_t>(chip.release);
    desc->iManufacturer = 1;
    desc->iProduct = 2;
    desc->iSerialNumber = chip.serial.empty() ? 0 : 3;
    return 0;
}

std::uint8_t libusb_get_bus_number(libusb_device* dev) {
    return chipOf(dev)->bus;
}

std::uint8_t libusb_get_device_address(libusb_device* dev) {
    return chipOf(dev)->address;
}

int libusb_get_port_numbers(libusb_device* dev, std::uint8_t* ports, int len) {
    const auto& chain = chipOf(dev)->ports;
    const int n = static_cast<int>(chain.size());
    if (n > len)
        return LIBUSB_ERROR_OVERFLOW;
    std::copy(chain.begin(), chain.end(), ports);
    return n;
}

int ftdi_usb_open_desc(ftdi_context* ftdi, int vendor, int product, const char* /*description*/,
                       const char* serial) {
    for (auto& chip : chips()) {
        if (chip.vendor != vendor || chip.product != product)
            continue;
        if (serial && chip.serial != serial)
            continue;
        return openOn(ftdi, chip);
    }
    return fail(ftdi, -3, "device not found");
}

int ftdi_usb_open_bus_addr(ftdi_context* ftdi, std::uint8_t bus, std::uint8_t addr) {
    for (auto& chip : chips())
        if (chip.bus == bus && chip.address == addr)
            return openOn(ftdi, chip);
    return fail(ftdi, -3, "device not found");
}

int ftdi_usb_close(ftdi_context* ftdi) {
    if (FakeChip* chip = openChip(ftdi))
        record("close " + chip->location);
    ftdi->usb_dev = nullptr;
    return 0;
}

int ftdi_set_baudrate(ftdi_context* /*ftdi*/, int /*baudrate*/) {
    return 0;
}

int ftdi_write_data_set_chunksize(ftdi_context* /*ftdi*/, unsigned int /*chunksize*/) {
    return 0;
}

int ftdi_set_bitmode(ftdi_context* ftdi, unsigned char /*bitmask*/, unsigned char /*mode*/) {
    FakeChip* chip = openChip(ftdi);
    if (!chip)
        return fail(ftdi, -2, "USB device unavailable");
    ftdi->bitbang_enabled = 1;
    record("bitbang " + chip->location);
    return 0;
}

int ftdi_disable_bitbang(ftdi_context* ftdi) {
    ftdi->bitbang_enabled = 0;
    return 0;
}

int ftdi_write_data(ftdi_context* ftdi, const unsigned char* buf, int size) {
    FakeChip* chip = openChip(ftdi);
    if (!chip)
        return fail(ftdi, -666, "USB device unavailable");
    if (size > 0)
        chip->lastLevel = buf[size - 1];
    record("write " + chip->location + " " + std::to_string(size));
    return size;
}

int ftdi_read_pins(ftdi_context* ftdi, unsigned char* pins) {
    FakeChip* chip = openChip(ftdi);
    if (!chip)
        return fail(ftdi, -1, "USB device unavailable");
    *pins = static_cast<unsigned char>((chip->lastLevel & 0x0F) | 0xF0);
    return 0;
}

const char* ftdi_get_error_string(ftdi_context* ftdi) {
    return ftdi && ftdi->error_str ? ftdi->error_str : "";
}

} // extern "C"
