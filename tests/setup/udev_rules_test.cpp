// The one udev-rules reader: which USB chips a rules file claims, in every
// match form brltty's rules use, comments and continued lines included.

#include "setup/udev_rules.h"

#include <gtest/gtest.h>

namespace kt::setup {
namespace {

// Runs short rules texts through usbRuleMatchesIn and checks which of three chips the returned
// rules match. Each table row holds a text, the expected answer per chip and the line of the first
// rule, and one parameterised test body serves all rows. A chip counts as claimed as soon as one
// returned rule matches it. Two of the chips share a vendor id, which lets a row tell a match on
// the vendor alone from one that also needs the product.
constexpr UsbChipId Ft232r{0x0403, 0x6001};
constexpr UsbChipId Ft232h{0x0403, 0x6014};
constexpr UsbChipId Ch340{0x1a86, 0x7523};

struct RulesCase {
    // Becomes the last part of the test's name, so it must be unique and free of spaces and
    // punctuation, as GoogleTest requires.
    const char* name;
    const char* text;
    // The order must stay that of the vector the test body builds.
    std::vector<bool> claims; ///< FT232R, FT232H, CH340
    int firstLine;            ///< of the first matching rule; 0: none
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RulesCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const RulesCase& c, std::ostream* out) {
    *out << c.name;
}

class UsbRules : public testing::TestWithParam<RulesCase> {};

TEST_P(UsbRules, ClaimExactlyTheChipsTheyName) {
    const auto& c = GetParam();
    const auto rules = usbRuleMatchesIn(c.text, "/usr/lib/udev/rules.d/85-brltty.rules");
    const auto claims = [&](const UsbChipId& chip) {
        for (const auto& rule : rules)
            if (rule.matches(chip))
                return true;
        return false;
    };
    // Comparing all three answers catches a claim too many as well as one too few. The extra
    // parentheses keep the macro from splitting its arguments at the commas inside the braces.
    EXPECT_EQ((std::vector<bool>{claims(Ft232r), claims(Ft232h), claims(Ch340)}), c.claims);
    // Stricter than no chip matching: the reader must return no rule at all for such a text.
    if (c.firstLine == 0) {
        EXPECT_TRUE(rules.empty());
    } else {
        ASSERT_FALSE(rules.empty());
        EXPECT_EQ(rules.front().where(),
                  "/usr/lib/udev/rules.d/85-brltty.rules:" + std::to_string(c.firstLine));
    }
}

// In the glob row, "60[01]1|6014" covers 6001 by its first alternative and 6014 by its second, and
// "1A86" must match 0x1a86 despite its case. The PRODUCT form drops leading zeros, so "403" there
// means 0x0403.
INSTANTIATE_TEST_SUITE_P(
    Forms, UsbRules,
    testing::Values(
        RulesCase{"AttrsWithProduct",
                  "SUBSYSTEM==\"usb\", ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"6001\", "
                  "RUN+=\"brltty\"\n",
                  {true, false, false},
                  1},
        RulesCase{"KernelProductForm",
                  "# Device: 0403:6001\n"
                  "ENV{PRODUCT}==\"403/6001/*\", ENV{BRLTTY_BRAILLE_DRIVER}=\"at\", "
                  "GOTO=\"brltty_usb_run\"\n",
                  {true, false, false},
                  2},
        RulesCase{"CommentedOutMatch",
                  "# ENV{PRODUCT}==\"403/6001/*\", GOTO=\"brltty_usb_run\"\n"
                  "   #ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"6014\"\n"
                  "ENV{PRODUCT}==\"1a86/7523/*\", GOTO=\"brltty_usb_run\"\n",
                  {false, false, true},
                  3},
        RulesCase{"VendorAnywhereInACommentIsNoClaim",
                  "# FTDI (0403) adapters are left to other programs\n",
                  {false, false, false},
                  0},
        RulesCase{"VendorAloneClaimsEveryProduct",
                  "ATTR{idVendor}==\"0403\", RUN+=\"x\"\n",
                  {true, true, false},
                  1},
        RulesCase{"GlobsAlternativesAndCase",
                  "ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"60[01]1|6014\"\n"
                  "ENV{ID_VENDOR_ID}==\"1A86\", ENV{ID_MODEL_ID}==\"75*\"\n",
                  {true, true, true},
                  1},
        RulesCase{"AContinuedRule",
                  "\n\nATTRS{idVendor}==\"0403\", \\\n  ATTRS{idProduct}==\"6014\", "
                  "RUN+=\"x\"\n",
                  {false, true, false},
                  3},
        RulesCase{"AnExclusionClaimsNothing",
                  "ATTRS{idVendor}!=\"0403\", GOTO=\"end\"\n",
                  {false, false, false},
                  0}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace kt::setup
