#include "setup/serial_port_inventory.h"

#include <algorithm>
#include <charconv>
#include <filesystem>

namespace kt {

namespace {

constexpr std::string_view ByIdFolder = "/dev/serial/by-id/";

bool startsWith(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The serial core's names for the UART types a PC has; others by number.
std::string uartName(int type) {
    switch (type) {
    case 1:
        return "8250";
    case 2:
        return "16450";
    case 3:
        return "16550";
    case 4:
        return "16550A";
    case 5:
        return "Cirrus";
    case 6:
        return "16650";
    case 7:
        return "16650V2";
    case 8:
        return "16750";
    default:
        return "type " + std::to_string(type);
    }
}

bool isUsb(const SerialDeviceFacts& facts) {
    return !facts.usbVendorId.empty();
}

} // namespace

bool isRealSerialPort(const SerialDeviceFacts& facts) {
    if (startsWith(facts.sysname, "ttyS"))
        return facts.uartType.value_or(0) != 0;
    return facts.onHardware && !facts.devnode.empty();
}

std::string stableSerialName(const SerialDeviceFacts& facts) {
    const auto byId =
        std::find_if(facts.links.begin(), facts.links.end(),
                     [](const std::string& link) { return startsWith(link, ByIdFolder); });
    return byId != facts.links.end() ? *byId : facts.devnode;
}

std::optional<UsbChipIdentity> usbChipOf(const SerialDeviceFacts& facts) {
    if (!isUsb(facts))
        return std::nullopt;
    const auto hex = [](const std::string& text, std::uint16_t& value) {
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
        return ec == std::errc() && end == text.data() + text.size();
    };
    UsbChipIdentity chip;
    if (!hex(facts.usbVendorId, chip.vendor) || !hex(facts.usbProductId, chip.product))
        return std::nullopt;
    // The device manager reads the serial number from sysfs, which needs no
    // permission: none there is none on the chip.
    chip.serial = facts.usbSerial;
    chip.location = facts.usbLocation;
    return chip;
}

std::optional<SerialDeviceFacts> findSerialDevice(const std::vector<SerialDeviceFacts>& devices,
                                                  const std::string& path) {
    const auto named = [&](const std::string& name) {
        return std::find_if(devices.begin(), devices.end(), [&](const SerialDeviceFacts& d) {
            return d.devnode == name ||
                   std::find(d.links.begin(), d.links.end(), name) != d.links.end();
        });
    };
    auto found = named(path);
    if (found == devices.end()) {
        std::error_code ec;
        const auto target = std::filesystem::canonical(path, ec);
        if (!ec)
            found = named(target.string());
    }
    if (found == devices.end())
        return std::nullopt;
    return *found;
}

std::string describeSerialPort(const SerialDeviceFacts& facts) {
    std::string text;
    if (isUsb(facts)) {
        text = facts.usbModel.empty() ? "USB serial " + facts.usbVendorId + ":" + facts.usbProductId
                                      : facts.usbModel;
        if (!facts.usbVendor.empty())
            text += " (" + facts.usbVendor + ")";
        if (!facts.usbSerial.empty())
            text += ", serial " + facts.usbSerial;
    } else if (facts.uartType) {
        text = uartName(*facts.uartType) + " UART";
        if (!facts.ioPort.empty())
            text += " at " + facts.ioPort;
    } else {
        text = (facts.driver.empty() ? std::string("serial port") : facts.driver + " port");
    }
    return text + ", " + facts.devnode;
}

std::vector<PortEntry> serialPortEntries(const std::vector<SerialDeviceFacts>& devices,
                                         const AccessProbe& access) {
    std::vector<PortEntry> entries;
    for (const auto& facts : devices) {
        if (!isRealSerialPort(facts))
            continue;
        PortEntry entry;
        entry.kind = "serial";
        entry.name = stableSerialName(facts);
        entry.device = facts.devnode;
        entry.description = describeSerialPort(facts);
        auto add = [&entry](const char* key, const std::string& value) {
            if (!value.empty())
                entry.details.emplace_back(key, value);
        };
        add("driver", facts.driver);
        if (isUsb(facts))
            add("usb_id", facts.usbVendorId + ":" + facts.usbProductId);
        add("vendor", facts.usbVendor);
        add("model", facts.usbModel);
        add("serial", facts.usbSerial);
        if (facts.uartType)
            add("uart", uartName(*facts.uartType));
        add("io_port", facts.ioPort);
        for (const auto& link : facts.links)
            if (startsWith(link, ByIdFolder))
                add("by_id", link);
        entry.chip = usbChipOf(facts);
        const DeviceAccess verdict = access(facts.devnode);
        entry.usable = verdict.usable;
        entry.whyNot = verdict.whyNot;
        entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(),
              [](const PortEntry& a, const PortEntry& b) { return a.name < b.name; });
    return entries;
}

} // namespace kt
