// When two records name one USB chip: never on a name alone.

#include "ports/usb_chip_identity.h"

#include <gtest/gtest.h>

namespace {

using kt::ports::SameChip;
using kt::ports::UsbChipIdentity;

struct SameCase {
    const char* name;
    kt::ports::UsbChipIdentity other;
    kt::ports::SameChip expected;
    // The text whyCannotTell() must give. Only the rows that expect CannotTell set it.
    const char* why = "";
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SameCase.
void PrintTo(const SameCase& c, std::ostream* out) {
    *out << c.name;
}

// The meter's FT232R cable, as udev describes it.
const kt::ports::UsbChipIdentity Cable{0x0403, 0x6001, "A10KXYZ1", "1-4.2"};

class SameUsbChip : public testing::TestWithParam<SameCase> {};

TEST_P(SameUsbChip, NeedsIdsPlaceAndSerialToAgree) {
    const auto& c = GetParam();
    EXPECT_EQ(kt::ports::sameChip(Cable, c.other), c.expected);
    EXPECT_EQ(kt::ports::sameChip(c.other, Cable), c.expected) << "either way round";
    EXPECT_EQ(kt::ports::whyCannotTell(Cable, c.other), c.why);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SameUsbChip,
    testing::Values(
        SameCase{"AllAgree", {0x0403, 0x6001, "A10KXYZ1", "1-4.2"}, kt::ports::SameChip::Yes},
        SameCase{"SameSerialElsewhere", {0x0403, 0x6001, "A10KXYZ1", "1-4.3"}, SameChip::No},
        SameCase{"OtherIds", {0x0403, 0x6014, "A10KXYZ1", "1-4.2"}, SameChip::No},
        SameCase{"OtherSerialSamePlace", {0x0403, 0x6001, "B20", "1-4.2"}, SameChip::No},
        SameCase{"NoSerialAgainstASerial", {0x0403, 0x6001, "", "1-4.2"}, SameChip::No},
        SameCase{"SerialUnreadable",
                 {0x0403, 0x6001, std::nullopt, "1-4.2"},
                 SameChip::CannotTell,
                 "its serial number cannot be read"},
        SameCase{"PlaceUnknown",
                 {0x0403, 0x6001, "A10KXYZ1", ""},
                 SameChip::CannotTell,
                 "where it is plugged in is not known"}),
    [](const testing::TestParamInfo<SameCase>& row) { return std::string(row.param.name); });

// With equal ids and no serial on either side the place decides: 1-4.2 against 1-4.2 is Yes,
// against 1-4.3 No. Lacking a serial on both sides counts as agreement, not as CannotTell.
TEST(SameUsbChip, TwoChipsWithoutSerialNumbersAreToldApartByTheirPlace) {
    const kt::ports::UsbChipIdentity a{0x0403, 0x6001, "", "1-4.2"};
    EXPECT_EQ(kt::ports::sameChip(a, {0x0403, 0x6001, "", "1-4.2"}), kt::ports::SameChip::Yes);
    EXPECT_EQ(kt::ports::sameChip(a, {0x0403, 0x6001, "", "1-4.3"}), kt::ports::SameChip::No);
}

} // namespace
