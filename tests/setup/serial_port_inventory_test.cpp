/*
 * Checks how serial devices are turned into the list a user picks from, with made-up facts in
 * place of udev's answers, so no hardware is needed. The facts go into `serialPortEntries`, which
 * drops what is no real port, gives each remaining device a name and asks a callback whether it
 * can be used. The names follow the rule tested directly through `stableSerialNames`: a by-id link
 * if no other listed device has it, else a by-path link, else the node.
 */
#include "setup/serial_port_inventory.h"

#include <gtest/gtest.h>

namespace kt::setup {
namespace {

// The USB fields, the links and the UART type stay unset, so each test adds just what its case is
// about. Without `onHardware` a device is not listed, as tty0 shows.
SerialDeviceFacts tty(const std::string& name) {
    SerialDeviceFacts facts;
    facts.sysname = name;
    facts.devnode = "/dev/" + name;
    facts.onHardware = true;
    return facts;
}

TEST(SerialPortInventory, ListsRealPortsOnlyByTheirStableNames) {
    auto noUart = tty("ttyS1");
    // Type 0 means that no UART answers behind the node, so ttyS1 must not appear.
    noUart.uartType = 0;
    auto uart = tty("ttyS0");
    uart.uartType = 4;
    auto console = tty("tty0");
    console.onHardware = false;
    auto adapter = tty("ttyUSB0");
    adapter.usbVendorId = "067b";
    adapter.usbProductId = "2303";
    // The by-path link stands first, so a choice by mere order would take the wrong one.
    adapter.links = {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0",
                     "/dev/serial/by-id/usb-Prolific_USB-Serial_Controller-if00-port0"};
    auto withoutLinks = tty("ttyUSB1");
    withoutLinks.usbVendorId = "1a86";
    withoutLinks.usbProductId = "7523";

    const auto entries = serialPortEntries(
        {noUart, uart, console, adapter, withoutLinks}, [](const std::string& device) {
            return device == "/dev/ttyUSB1" ? DeviceAccess{false, "in use by process 9 (screen)"}
                                            : DeviceAccess{true, {}};
        });
    // Five devices go in and three come out; ttyS1 and tty0 are dropped. The adapter comes before
    // ttyS0 although it went in after it.
    ASSERT_EQ(entries.size(), 3U);
    EXPECT_EQ(entries[0].name, "/dev/serial/by-id/usb-Prolific_USB-Serial_Controller-if00-port0");
    EXPECT_EQ(entries[0].device, "/dev/ttyUSB0");
    EXPECT_EQ(entries[0].description, "USB serial 067b:2303, /dev/ttyUSB0") << "no model known";
    EXPECT_TRUE(entries[0].usable);
    EXPECT_EQ(entries[1].name, "/dev/ttyS0");
    EXPECT_EQ(entries[1].description, "16550A UART, /dev/ttyS0");
    EXPECT_EQ(entries[2].name, "/dev/ttyUSB1") << "no stable name: the node";
    EXPECT_FALSE(entries[2].usable);
    EXPECT_EQ(entries[2].whyNot, "in use by process 9 (screen)");
}

// Leaves the USB serial number empty, which is what makes two of these cables claim the same by-id
// link.
SerialDeviceFacts ch340(const std::string& name, std::vector<std::string> links) {
    auto facts = tty(name);
    facts.usbVendorId = "1a86";
    facts.usbProductId = "7523";
    facts.links = std::move(links);
    return facts;
}

const std::string Ch340ById = "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0";
const std::string SocketThree = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:3:1.0-port0";
const std::string SocketFour = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:4:1.0-port0";

// Two identical cables without a serial number claim one by-id name, whose
// link reaches only one of them: each goes by its socket instead.
TEST(SerialPortInventory, TwinsThatShareAByIdNameGoByTheirByPathNames) {
    auto ftdi = tty("ttyUSB0");
    ftdi.usbVendorId = "0403";
    ftdi.usbProductId = "6001";
    ftdi.links = {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0",
                  "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KXYZ1-if00-port0"};
    // udev names a socket with and without the USB revision; the plain one is taken.
    const auto first =
        ch340("ttyUSB1",
              {Ch340ById, "/dev/serial/by-path/pci-0000:00:14.0-usbv2-0:3:1.0-port0", SocketThree});
    // The links come in the other order than for the first twin, so their order cannot decide the
    // name.
    const auto second = ch340("ttyUSB2", {SocketFour, Ch340ById});
    // A third twin whose socket udev gave no name keeps its node.
    const auto third = ch340("ttyUSB3", {Ch340ById});

    // One name per device, in the order the devices were given.
    EXPECT_EQ(
        stableSerialNames({ftdi, first, second, third}),
        (std::vector<std::string>{"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KXYZ1-if00-port0",
                                  SocketThree, SocketFour, "/dev/ttyUSB3"}));
    EXPECT_EQ(stableSerialNames({first}), std::vector<std::string>{Ch340ById})
        << "alone, the by-id name is unique and stays the choice";

    // The twins go in swapped, so each name has to stay with its own node through the sorting.
    const auto entries = serialPortEntries({second, ftdi, first}, [](const std::string&) {
        return DeviceAccess{true, {}};
    });
    ASSERT_EQ(entries.size(), 3U);
    EXPECT_EQ(entries[1].name, SocketThree);
    EXPECT_EQ(entries[1].device, "/dev/ttyUSB1");
    EXPECT_EQ(entries[2].name, SocketFour);
    EXPECT_EQ(entries[2].device, "/dev/ttyUSB2");
    // An absent key gives an empty string, which fails the comparison below instead of stopping
    // the test.
    const auto detail = [](const PortEntry& entry, const std::string& key) {
        for (const auto& [k, v] : entry.details)
            if (k == key)
                return v;
        return std::string();
    };
    EXPECT_EQ(detail(entries[2], "by_path"), SocketFour);
    EXPECT_EQ(detail(entries[2], "by_id"), Ch340ById) << "the shared link is still told";
}

} // namespace
} // namespace kt::setup
