// Which FTDI chip --bus ftdi (named or not) takes among those listed, with the
// meter's serial cable among them or not.

#include "hardware/ftdi_chip_choice.h"

#include <gtest/gtest.h>

namespace {

using kt::hardware::BusChoice;
using kt::ports::MeterPortChip;
using kt::ports::ftdi::FtdiChipList;
using kt::ports::ftdi::FtdiListedChip;
using Kind = kt::hardware::BusChoice::Kind;

// Builds a listed chip as the rows need it. A stringsResult other than 0 stands for a failed read
// of the USB strings.
kt::ports::ftdi::FtdiListedChip chip(const std::string& serial, const std::string& location,
                                     std::uint16_t product = 0x6001, int stringsResult = 0) {
    FtdiListedChip c;
    c.vendor = 0x0403;
    c.product = product;
    // The release goes with the product: 0x6014 is the FT232H and gets 0x0900, while the default
    // 0x6001 is the FT232R and gets 0x0600. The reports name the chips by these types.
    c.release = product == 0x6014 ? 0x0900 : 0x0600;
    // A failed read leaves no serial number, whatever the caller passed, so a row cannot hold both
    // an error and a readable serial.
    c.serial = stringsResult == 0 ? serial : std::string();
    c.location = location;
    c.stringsResult = stringsResult;
    return c;
}

// The meter read on an FT232R cable, serial A10KXYZ1, at 1-2.
const kt::ports::MeterPortChip Meter{"--serial /dev/ttyUSB0",
                                     kt::ports::UsbChipIdentity{0x0403, 0x6001, "A10KXYZ1", "1-2"}};
// A serial port without a USB chip behind it has no identity to compare, so no adapter can be
// ruled out as its cable.
const kt::ports::MeterPortChip NoUsbMeter{"--serial /dev/ttyS0", std::nullopt};

// The bus is written as kind, serial number and location; {Kind::Ftdi, {}, "1-2"} leaves the
// serial empty and names a place.
struct PickCase {
    const char* name;
    std::vector<kt::ports::ftdi::FtdiListedChip> chips;
    kt::hardware::BusChoice bus;
    kt::ports::MeterPortChip meter;
    const char* taken;                ///< location of the chip taken; "" none
    std::vector<const char*> reports; ///< all in the report
};

void PrintTo(const PickCase& c, std::ostream* out) {
    *out << c.name;
}

class FtdiChipPick : public testing::TestWithParam<PickCase> {};

TEST_P(FtdiChipPick, TakesOnlyWhatCannotBeTheMeterCableAndNeverGuesses) {
    const auto& c = GetParam();
    kt::ports::ftdi::FtdiChipList list;
    list.chips = c.chips;
    const auto pick = kt::hardware::pickFtdiChip(list, c.bus, c.meter);
    // An empty taken means that no chip may be picked. Stopping on a mismatch also keeps the code
    // from going on with a wrong verdict.
    ASSERT_EQ(pick.chip.has_value(), *c.taken != '\0') << pick.report;
    if (pick.chip) {
        // Compared by location because some rows hold chips with an empty or a shared serial
        // number, which would not tell them apart.
        EXPECT_EQ(pick.chip->location, c.taken);
    }
    // The report is checked for picks and refusals alike: it says what is used and spared, or why
    // nothing was taken.
    for (const char* part : c.reports)
        EXPECT_NE(pick.report.find(part), std::string::npos) << part << " in: " << pick.report;
}

// The meter's cable is ruled out first, then a chip is taken only if exactly one is left. The same
// two chips show both steps: with Meter, A10KXYZ1 drops out and the chip at 1-4.2 is taken; with
// NoUsbMeter both remain and none is. Naming the cable by serial number or place does not override
// the rule, and a chip that only may be the cable is refused too. Where serial numbers are empty
// or shared, the report offers locations, since a serial could not single out one chip.
INSTANTIATE_TEST_SUITE_P(
    Table, FtdiChipPick,
    testing::Values(
        PickCase{"OnlyTheMeterCable",
                 {chip("A10KXYZ1", "1-2")},
                 {Kind::Ftdi},
                 Meter,
                 "",
                 {"the only FTDI adapter, ftdi:A10KXYZ1, is the meter's serial cable (--serial "
                  "/dev/ttyUSB0)"}},
        PickCase{"TheMeterCableAndAnother",
                 {chip("A10KXYZ1", "1-2"), chip("FT4ABC12", "1-4.2", 0x6014)},
                 {Kind::Ftdi},
                 Meter,
                 "1-4.2",
                 {"using the FTDI adapter ftdi:FT4ABC12, FT232H at USB 1-4.2",
                  "leaving ftdi:A10KXYZ1 alone: it is the meter's serial cable"}},
        PickCase{"TheMeterCableNamed",
                 {chip("A10KXYZ1", "1-2"), chip("FT4ABC12", "1-4.2", 0x6014)},
                 {Kind::Ftdi, "A10KXYZ1"},
                 Meter,
                 "",
                 {"ftdi:A10KXYZ1 is the meter's serial cable (--serial /dev/ttyUSB0)",
                  "plugged in: ftdi:A10KXYZ1, ftdi:FT4ABC12"}},
        PickCase{"TheMeterCableNamedByItsPlace",
                 {chip("A10KXYZ1", "1-2")},
                 {Kind::Ftdi, {}, "1-2"},
                 Meter,
                 "",
                 {"ftdi:usb:1-2 is the meter's serial cable"}},
        // Same ids and place, serial unreadable: it may be the cable, so it is not taken.
        PickCase{
            "MayBeTheMeterCable",
            {chip("", "1-2", 0x6001, -4)},
            {Kind::Ftdi},
            Meter,
            "",
            {"ftdi:usb:1-2, may be the meter's serial cable", "its serial number cannot be read"}},
        PickCase{"ASerialPortOnNoUsbChipSparesNothing",
                 {chip("A10KXYZ1", "1-2")},
                 {Kind::Ftdi},
                 NoUsbMeter,
                 "1-2",
                 {"using the FTDI adapter ftdi:A10KXYZ1"}},
        PickCase{"TwoAreNeverGuessed",
                 {chip("A10KXYZ1", "1-2"), chip("FT4ABC12", "1-4.2", 0x6014)},
                 {Kind::Ftdi},
                 NoUsbMeter,
                 "",
                 {"2 FTDI adapters (ftdi:A10KXYZ1, ftdi:FT4ABC12)",
                  "name one with --bus ftdi:A10KXYZ1 (FT232R at USB 1-2",
                  " or --bus ftdi:FT4ABC12 (FT232H at USB 1-4.2"}},
        PickCase{"TwoWithoutSerialsAreNamedByPlace",
                 {chip("", "1-4.2"), chip("", "1-4.3")},
                 {Kind::Ftdi},
                 NoUsbMeter,
                 "",
                 {"--bus ftdi:usb:1-4.2 (FT232R at USB 1-4.2", " or --bus ftdi:usb:1-4.3"}},
        PickCase{"APlaceNamesOne",
                 {chip("", "1-4.2"), chip("", "1-4.3")},
                 {Kind::Ftdi, {}, "1-4.3"},
                 NoUsbMeter,
                 "1-4.3",
                 {"using the FTDI adapter ftdi:usb:1-4.3"}},
        PickCase{"ASharedSerialIsNamedByPlace",
                 {chip("SAME", "1-4.2"), chip("SAME", "1-4.3")},
                 {Kind::Ftdi, "SAME"},
                 NoUsbMeter,
                 "",
                 {"2 FTDI adapters answer to ftdi:SAME",
                  "--bus ftdi:usb:1-4.2 or --bus ftdi:usb:1-4.3"}},
        PickCase{"ASerialNotPluggedIn",
                 {chip("FT4ABC12", "1-4.2", 0x6014)},
                 {Kind::Ftdi, "NOPE"},
                 NoUsbMeter,
                 "",
                 {"serial number \"NOPE\"", "plugged in: ftdi:FT4ABC12"}},
        PickCase{"NothingPluggedIn",
                 {},
                 {Kind::Ftdi},
                 Meter,
                 "",
                 {"no FTDI USB adapter found", "0403:6001"}}),
    [](const testing::TestParamInfo<PickCase>& row) { return std::string(row.param.name); });

} // namespace
