/*
 * Turns the raw facts about terminal devices into the port list and its names. serialPortEntries
 * drives the path: it filters with isRealSerialPort, names the survivors together through
 * stableSerialNames, then describes each one, attaches its USB chip and asks the access probe
 * about its node. The functions keep no state and take their facts as arguments; only
 * findSerialDevice looks at the file system, and only when no node or link matches as text.
 */
#include "setup/serial_port_inventory.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>

namespace kt::setup {

namespace {

constexpr std::string_view ByIdFolder = "/dev/serial/by-id/";
constexpr std::string_view ByPathFolder = "/dev/serial/by-path/";

// A text shorter than the prefix compares unequal, so no length check is needed.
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

// The vendor id doubles as the mark of a USB port: whoever fills the facts must leave it empty for
// other ports.
bool isUsb(const SerialDeviceFacts& facts) {
    return !facts.usbVendorId.empty();
}

// The device's link in `folder`. udev may give several by-path links to one
// port (with and without the USB revision, "usb-0:3" and "usbv2-0:3"); the
// shortest, then the first in order, so that the choice does not depend on
// the order udev lists them in.
std::optional<std::string> linkIn(const SerialDeviceFacts& facts, std::string_view folder) {
    std::optional<std::string> chosen;
    for (const auto& link : facts.links)
        if (startsWith(link, folder) && (!chosen || link.size() < chosen->size() ||
                                         (link.size() == chosen->size() && link < *chosen)))
            chosen = link;
    return chosen;
}

} // namespace

// A ttyS port whose type is unknown counts as having no UART and is left out. Other terminals also
// need a node, since that is the name of last resort.
bool isRealSerialPort(const SerialDeviceFacts& facts) {
    if (startsWith(facts.sysname, "ttyS"))
        return facts.uartType.value_or(0) != 0;
    return facts.onHardware && !facts.devnode.empty();
}

std::vector<std::string> stableSerialNames(const std::vector<SerialDeviceFacts>& devices) {
    // The claims are counted over all devices before any name is given, because the first of two
    // identical cables cannot know yet that a second follows. With two claims on one by-id link,
    // both cables fall back to their by-path links; with one, the link is used.
    std::map<std::string, int> claims;
    for (const auto& facts : devices)
        if (const auto byId = linkIn(facts, ByIdFolder))
            ++claims[*byId];
    std::vector<std::string> names;
    for (const auto& facts : devices) {
        const auto byId = linkIn(facts, ByIdFolder);
        const auto byPath = linkIn(facts, ByPathFolder);
        if (byId && claims[*byId] == 1)
            names.push_back(*byId);
        else if (byPath)
            names.push_back(*byPath);
        else
            names.push_back(facts.devnode);
    }
    return names;
}

std::optional<ports::UsbChipIdentity> usbChipOf(const SerialDeviceFacts& facts) {
    if (!isUsb(facts))
        return std::nullopt;
    // The whole text must be hexadecimal digits that fit 16 bits: "0403" gives 0x0403, while an
    // empty text, "0x0403" or "0403\n" is rejected.
    const auto hex = [](const std::string& text, std::uint16_t& value) {
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
        return ec == std::errc() && end == text.data() + text.size();
    };
    ports::UsbChipIdentity chip;
    // One unreadable id means no chip at all, so a half-filled identity is never compared with
    // another.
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
    // The text match comes first and needs no file system. Only a path udev does not list, such as
    // a hand-made link to /dev/ttyUSB0, is resolved and looked up again by its target.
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

// Examples: "FT232R USB UART (FTDI), serial A1, /dev/ttyUSB0" for an adapter, "16550A UART at
// 0x3F8, /dev/ttyS0" for a built-in port. Empty facts drop out with their punctuation.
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
    std::vector<SerialDeviceFacts> ports;
    std::copy_if(devices.begin(), devices.end(), std::back_inserter(ports), isRealSerialPort);
    // Names are made from the filtered list, so names[i] belongs to ports[i] and a port that is
    // not listed cannot claim a link.
    const auto names = stableSerialNames(ports);
    std::vector<PortEntry> entries;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const SerialDeviceFacts& facts = ports[i];
        PortEntry entry;
        entry.kind = "serial";
        entry.name = names[i];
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
        if (const auto byPath = linkIn(facts, ByPathFolder))
            add("by_path", *byPath);
        entry.chip = usbChipOf(facts);
        // The probe gets the device node, not the name shown, which may be a link.
        const DeviceAccess verdict = access(facts.devnode);
        entry.usable = verdict.usable;
        entry.whyNot = verdict.whyNot;
        entries.push_back(std::move(entry));
    }
    // Sorting waits until the entries are complete, as names and ports are matched by index before
    // it. The order is plain text order: /dev/ttyUSB10 comes before /dev/ttyUSB2.
    std::sort(entries.begin(), entries.end(),
              [](const PortEntry& a, const PortEntry& b) { return a.name < b.name; });
    return entries;
}

} // namespace kt::setup
