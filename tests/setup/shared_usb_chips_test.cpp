// A serial port's USB chip, found by any name the operator gives, and the
// entries of `kt7301 ports` that are one chip tied together.

#include "setup/serial_port_inventory.h"
#include "setup/shared_usb_chips.h"

#include <gtest/gtest.h>

namespace kt::setup {
namespace {

// Checks the two steps that meet in a USB chip's identity: turning a serial device's text facts
// into a chip, and pairing port entries whose chips coincide. The first test looks a device up by
// name and reads its chip, then spoils single facts of the same cable for the edge cases. The
// second hands a mixed list to markSharedUsbChips, which writes its findings into the entries
// themselves. Devices and entries are built in memory.
SerialDeviceFacts meterCable() {
    SerialDeviceFacts facts;
    facts.sysname = "ttyUSB0";
    facts.devnode = "/dev/ttyUSB0";
    facts.onHardware = true;
    facts.links = {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KXYZ1-if00-port0",
                   "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"};
    facts.usbVendorId = "0403";
    facts.usbProductId = "6001";
    facts.usbSerial = "A10KXYZ1";
    facts.usbLocation = "1-2";
    return facts;
}

TEST(SerialPortChip, IsFoundByItsNodeAndEachLinkAndCarriesItsIdentity) {
    SerialDeviceFacts uart;
    uart.sysname = "ttyS0";
    uart.devnode = "/dev/ttyS0";
    // The plain UART stands first, so a lookup that simply returned the first device would fail
    // for each of the cable's names.
    const std::vector<SerialDeviceFacts> devices{uart, meterCable()};
    for (const auto& name :
         {"/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KXYZ1-if00-port0",
          "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"}) {
        SCOPED_TRACE(name);
        const auto found = findSerialDevice(devices, name);
        ASSERT_TRUE(found);
        const auto chip = usbChipOf(*found);
        ASSERT_TRUE(chip);
        // The facts hold hexadecimal text without a prefix: "0403" must become 0x0403, which is
        // 1027, not decimal 403.
        EXPECT_EQ(chip->vendor, 0x0403);
        EXPECT_EQ(chip->product, 0x6001);
        EXPECT_EQ(chip->serial, "A10KXYZ1");
        EXPECT_EQ(chip->location, "1-2");
    }
    EXPECT_FALSE(usbChipOf(*findSerialDevice(devices, "/dev/ttyS0"))) << "no USB chip behind it";
    EXPECT_FALSE(findSerialDevice(devices, "/dev/ttyUSB7"));

    auto noSerial = meterCable();
    noSerial.usbSerial.clear();
    // The serial is optional, and an absent value would not compare equal to "". The entry at 1-3
    // in the next test uses std::nullopt for a serial that could not be read.
    EXPECT_EQ(usbChipOf(noSerial)->serial, "") << "none, which is known: not unreadable";
    auto badId = meterCable();
    // The bad letter comes third, so a parser that stopped there and kept 0x04 would be caught as
    // well.
    badId.usbVendorId = "04g3";
    EXPECT_FALSE(usbChipOf(badId)) << "an id that is no number names no chip";
}

PortEntry entry(const std::string& kind, const std::string& name,
                std::optional<ports::UsbChipIdentity> chip) {
    PortEntry e;
    e.kind = kind;
    e.name = name;
    e.chip = std::move(chip);
    return e;
}

TEST(SharedUsbChips, TiesAnAdapterToItsSerialPortAndNothingElse) {
    const std::string cable = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KXYZ1-if00-port0";
    // The checks below go by index, so keep the order. Entries 0 and 3 agree in ids, serial and
    // location; 1 and 4 agree in ids and location, but 1 has no serial to compare; 2 matches no
    // other entry; 5 has no chip.
    std::vector<PortEntry> entries{
        entry("ftdi", "ftdi:A10KXYZ1", ports::UsbChipIdentity{0x0403, 0x6001, "A10KXYZ1", "1-2"}),
        entry("ftdi", "ftdi:usb:1-3", ports::UsbChipIdentity{0x0403, 0x6001, std::nullopt, "1-3"}),
        entry("ftdi", "ftdi:FT4ABC12", ports::UsbChipIdentity{0x0403, 0x6014, "FT4ABC12", "1-4.2"}),
        entry("serial", cable, ports::UsbChipIdentity{0x0403, 0x6001, "A10KXYZ1", "1-2"}),
        entry("serial", "/dev/ttyUSB1", ports::UsbChipIdentity{0x0403, 0x6001, "B77", "1-3"}),
        entry("serial", "/dev/ttyS0", std::nullopt),
    };
    markSharedUsbChips(entries);
    // A missing key gives an empty string, so a check against a real name fails instead of reading
    // past the details.
    const auto detail = [](const PortEntry& e, const std::string& key) {
        for (const auto& [k, v] : e.details)
            if (k == key)
                return v;
        return std::string();
    };
    // The mark goes both ways: each entry of a pair names the other.
    EXPECT_EQ(detail(entries[0], "same_chip_as"), cable);
    EXPECT_EQ(detail(entries[3], "same_chip_as"), "ftdi:A10KXYZ1");
    EXPECT_NE(
        entries[0].sameChip.find("is the same USB chip at USB 1-2 as the serial port " + cable),
        std::string::npos)
        << entries[0].sameChip;
    // Its serial number unreadable, the adapter at 1-3 may be ttyUSB1: said so, not settled.
    EXPECT_EQ(detail(entries[1], "may_be_same_chip_as"), "/dev/ttyUSB1");
    EXPECT_NE(entries[4].sameChip.find("may be the same USB chip at USB 1-3"), std::string::npos)
        << entries[4].sameChip;
    EXPECT_NE(entries[4].sameChip.find("its serial number cannot be read"), std::string::npos);
    // Sharing vendor 0x0403 with its neighbours is not enough, since product, serial and location
    // all differ.
    EXPECT_TRUE(entries[2].sameChip.empty()) << entries[2].sameChip;
    EXPECT_TRUE(entries[5].sameChip.empty());
    EXPECT_TRUE(entries[5].details.empty());
}

} // namespace
} // namespace kt::setup
