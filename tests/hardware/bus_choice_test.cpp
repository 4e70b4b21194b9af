#include "hardware/bus_choice.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using Kind = kt::hardware::BusChoice::Kind;

struct BusCase {
    const char* name;
    const char* text;
    std::optional<Kind> kind; ///< empty: refused
    const char* serialOrError;
    const char* location = "";
};

void PrintTo(const BusCase& c, std::ostream* out) {
    *out << c.name;
}

class BusOption : public testing::TestWithParam<BusCase> {};

TEST_P(BusOption, ParsesAsTheHelpSays) {
    const auto& c = GetParam();
    std::string error;
    const auto choice = kt::hardware::parseBusChoice(c.text, error);
    ASSERT_EQ(choice.has_value(), c.kind.has_value()) << error;
    if (choice) {
        EXPECT_EQ(choice->kind, *c.kind);
        EXPECT_EQ(choice->ftdiSerial, c.serialOrError);
        EXPECT_EQ(choice->ftdiLocation, c.location);
        EXPECT_EQ(kt::hardware::busChoiceText(*choice), c.text) << "named back as it was given";
    } else {
        EXPECT_NE(error.find(c.serialOrError), std::string::npos) << error;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, BusOption,
    testing::Values(BusCase{"Auto", "auto", Kind::Auto, ""},
                    BusCase{"Ppdev", "ppdev", Kind::Ppdev, ""},
                    BusCase{"FirstFtdi", "ftdi", Kind::Ftdi, ""},
                    BusCase{"FtdiBySerial", "ftdi:FT4ABC12", Kind::Ftdi, "FT4ABC12"},
                    BusCase{"SerialKeepsItsColons", "ftdi:A:B", Kind::Ftdi, "A:B"},
                    BusCase{"EmptySerial", "ftdi:", std::nullopt, "serial number"},
                    BusCase{"FtdiByLocation", "ftdi:usb:1-4.2", Kind::Ftdi, "", "1-4.2"},
                    BusCase{"FtdiOnARootPort", "ftdi:usb:3-1", Kind::Ftdi, "", "3-1"},
                    BusCase{"LocationNeedsAPort", "ftdi:usb:1", std::nullopt, "ftdi:usb:1-4.2"},
                    BusCase{"LocationIsNoDevicePath", "ftdi:usb:/dev/bus/usb/001/004", std::nullopt,
                            "USB location"},
                    BusCase{"EmptyLocation", "ftdi:usb:", std::nullopt, "USB location"},
                    BusCase{"Unknown", "usb", std::nullopt,
                            "auto, ppdev, ftdi, ftdi:SERIAL or ftdi:usb:LOCATION"},
                    BusCase{"CaseMatters", "FTDI", std::nullopt, "unknown bus \"FTDI\""},
                    BusCase{"Empty", "", std::nullopt, "unknown bus"}),
    [](const testing::TestParamInfo<BusCase>& row) { return std::string(row.param.name); });

} // namespace
