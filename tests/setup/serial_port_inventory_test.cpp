#include "setup/serial_port_inventory.h"

#include <gtest/gtest.h>

namespace kt {
namespace {

SerialDeviceFacts tty(const std::string& name) {
    SerialDeviceFacts facts;
    facts.sysname = name;
    facts.devnode = "/dev/" + name;
    facts.onHardware = true;
    return facts;
}

TEST(SerialPortInventory, ListsRealPortsOnlyByTheirStableNames) {
    auto noUart = tty("ttyS1");
    noUart.uartType = 0;
    auto uart = tty("ttyS0");
    uart.uartType = 4;
    auto console = tty("tty0");
    console.onHardware = false;
    auto adapter = tty("ttyUSB0");
    adapter.usbVendorId = "067b";
    adapter.usbProductId = "2303";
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

} // namespace
} // namespace kt
