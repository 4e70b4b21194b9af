/*
 * Gathers the facts about terminal devices from libudev and hands them to the udev-free code that
 * names and lists ports. allTtys enumerates the devices and factsOf copies what is needed into
 * plain strings, so nothing returned depends on a udev object. serialDeviceFromUdev looks up one
 * device by number and falls back to the full list. Each public call opens its own udev context or
 * goes through one that does, so no state is shared between calls.
 */
#include "setup/serial_port_list.h"

#include "setup/device_access.h"

#include <libudev.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>

namespace kt::setup {

namespace {

// One deleter serves the three handle types by overload. Callers declare the context before the
// devices made from it, so it is released last.
struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
};
using Udev = std::unique_ptr<udev, UdevDeleter>;
using UdevDevice = std::unique_ptr<udev_device, UdevDeleter>;
using UdevEnumerate = std::unique_ptr<udev_enumerate, UdevDeleter>;

// libudev returns null for a value it does not have, and a std::string must not be built from
// null.
std::string text(const char* value) {
    return value ? std::string(value) : std::string();
}

// Trailing newlines and blanks must go, because usbChipOf rejects an id with anything after its
// digits.
std::string attribute(udev_device* device, const char* name) {
    std::string value = text(udev_device_get_sysattr_value(device, name));
    while (!value.empty() && (value.back() == '\n' || value.back() == ' '))
        value.pop_back();
    return value;
}

// udev's names use "_" for blanks ("FT232R_USB_UART").
std::string readable(std::string name) {
    for (auto& c : name)
        if (c == '_')
            c = ' ';
    return name;
}

SerialDeviceFacts factsOf(udev_device* tty) {
    SerialDeviceFacts facts;
    facts.sysname = text(udev_device_get_sysname(tty));
    facts.devnode = text(udev_device_get_devnode(tty));
    // Parents are owned by the child: no unref.
    udev_device* parent = udev_device_get_parent(tty);
    facts.onHardware = parent != nullptr;
    // The climb starts at the tty itself and stops at the first ancestor that reports a driver, so
    // a driver further up, such as that of a hub, is not taken.
    for (udev_device* up = tty; up && facts.driver.empty(); up = udev_device_get_parent(up))
        facts.driver = text(udev_device_get_driver(up));
    // A missing attribute leaves uartType unset, which is different from 0: unset is "not
    // reported", 0 is "no UART".
    if (const std::string type = attribute(tty, "type"); !type.empty()) {
        try {
            facts.uartType = std::stoi(type);
        } catch (const std::exception&) {
            // Not a number: not the serial core's attribute.
        }
    }
    facts.ioPort = attribute(tty, "port");
    // The DEVLINKS property lists the same links as udev's link list, blank-separated.
    std::istringstream links(text(udev_device_get_property_value(tty, "DEVLINKS")));
    for (std::string link; links >> link;)
        facts.links.push_back(link);
    facts.modemManagerIgnores =
        text(udev_device_get_property_value(tty, "ID_MM_DEVICE_IGNORE")) == "1";
    // Without a USB device among the ancestors, every USB field stays empty, and that is how the
    // rest of the code recognises a port that is not USB. The result is a parent owned by `tty`,
    // so it is not released here.
    if (udev_device* usb =
            udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device")) {
        // For the ids and the texts below, the device's own sysfs attribute comes first and udev's
        // property fills in only when it is empty.
        facts.usbVendorId = attribute(usb, "idVendor");
        if (facts.usbVendorId.empty())
            facts.usbVendorId = text(udev_device_get_property_value(tty, "ID_VENDOR_ID"));
        facts.usbProductId = attribute(usb, "idProduct");
        if (facts.usbProductId.empty())
            facts.usbProductId = text(udev_device_get_property_value(tty, "ID_MODEL_ID"));
        // The USB device's own name in sysfs is its place: "1-4.2".
        facts.usbLocation = text(udev_device_get_sysname(usb));
        facts.usbVendor = attribute(usb, "manufacturer");
        if (facts.usbVendor.empty())
            facts.usbVendor = readable(text(udev_device_get_property_value(tty, "ID_VENDOR")));
        facts.usbModel = attribute(usb, "product");
        if (facts.usbModel.empty())
            facts.usbModel = readable(text(udev_device_get_property_value(tty, "ID_MODEL")));
        facts.usbSerial = attribute(usb, "serial");
        if (facts.usbSerial.empty())
            facts.usbSerial = text(udev_device_get_property_value(tty, "ID_SERIAL_SHORT"));
    }
    return facts;
}

// The device's number; from its "dev" attribute ("188:0") where udev gives
// none, as under umockdev.
dev_t deviceNumber(udev_device* device) {
    if (const dev_t number = udev_device_get_devnum(device); number != 0)
        return number;
    unsigned major = 0, minor = 0;
    // Both numbers must be read: "188:0" gives major 188, minor 0. Anything else gives 0, which
    // callers must take as "no number".
    if (std::sscanf(attribute(device, "dev").c_str(), "%u:%u", &major, &minor) == 2)
        return makedev(major, minor);
    return 0;
}

// Every tty udev knows, in its order.
std::vector<UdevDevice> allTtys(udev* context) {
    std::vector<UdevDevice> ttys;
    UdevEnumerate scan(udev_enumerate_new(context));
    // A failed scan looks the same to the caller as a system with no ttys: an empty list.
    if (!scan || udev_enumerate_add_match_subsystem(scan.get(), "tty") < 0 ||
        udev_enumerate_scan_devices(scan.get()) < 0)
        return ttys;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(scan.get())) {
        UdevDevice tty(udev_device_new_from_syspath(context, udev_list_entry_get_name(entry)));
        // A device unplugged between the scan and this look-up gives null and is left out.
        if (tty)
            ttys.push_back(std::move(tty));
    }
    return ttys;
}

} // namespace

std::vector<SerialDeviceFacts> serialDevicesFromUdev() {
    std::vector<SerialDeviceFacts> devices;
    Udev context(udev_new());
    if (!context)
        return devices;
    for (const auto& tty : allTtys(context.get()))
        devices.push_back(factsOf(tty.get()));
    return devices;
}

std::optional<SerialDeviceFacts> serialDeviceFromUdev(const std::string& path) {
    struct stat st {};
    // stat follows links, so a by-id link yields the number of the node it leads to. A path that
    // is no character device ends the search here.
    if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return std::nullopt;
    Udev context(udev_new());
    if (!context)
        return std::nullopt;
    if (UdevDevice tty(udev_device_new_from_devnum(context.get(), 'c', st.st_rdev)); tty)
        return factsOf(tty.get());
    // A stand-in device manager (umockdev) answers no look-up by number: the
    // tty with that number from the list, else the one whose node or link
    // the path is.
    const auto ttys = allTtys(context.get());
    for (const auto& tty : ttys)
        if (st.st_rdev != 0 && deviceNumber(tty.get()) == st.st_rdev)
            return factsOf(tty.get());
    for (const auto& tty : ttys) {
        SerialDeviceFacts facts = factsOf(tty.get());
        if (facts.devnode == path ||
            std::find(facts.links.begin(), facts.links.end(), path) != facts.links.end())
            return facts;
    }
    return std::nullopt;
}

ports::MeterPortChip meterPortChip(const std::string& path, std::string shownAs) {
    ports::MeterPortChip meter{std::move(shownAs), std::nullopt};
    // The chip stays unset both when udev does not list the port and when the port is not on USB.
    if (const auto facts = findSerialDevice(serialDevicesFromUdev(), path))
        meter.chip = usbChipOf(*facts);
    return meter;
}

std::vector<PortEntry> ListSerialPorts(const SystemRoots& roots, const ports::LoginIdentity& who) {
    // The lambda refers to `roots` and `who` by reference, which holds because serialPortEntries
    // calls it only before it returns.
    return serialPortEntries(serialDevicesFromUdev(), [&](const std::string& device) {
        return probeDeviceAccess(device, roots, who);
    });
}

} // namespace kt::setup
