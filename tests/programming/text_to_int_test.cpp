#include "programming/text_to_int.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct Case {
    const char* name;
    std::string text;
    std::optional<std::int32_t> expected;
};

class TextToIntTable : public testing::TestWithParam<Case> {};

TEST_P(TextToIntTable, Converts) {
    EXPECT_EQ(kt::programming::TextToInt(GetParam().text), GetParam().expected)
        << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TextToIntTable,
    testing::Values(
        Case{"Decimal", "1234", 1234}, Case{"LeadingZeros", "0001234", 1234},
        Case{"SingleDigit", "7", 7}, Case{"PlusSign", "+1000", 1000}, Case{"MinusSign", "-12", -12},
        Case{"LeadingBlanks", "   12", 12}, Case{"BlanksThenSign", "  -5", -5},
        Case{"DollarHex", "$378", 888}, Case{"DollarHexUpper", "$37A", 890},
        Case{"DollarHexLower", "$3bc", 956}, Case{"BlankThenDollar", " $378", 888},
        Case{"ZeroXHex", "0x378", 888}, Case{"ZeroXUpper", "0X378", 888}, Case{"XHex", "x10", 16},
        Case{"XUpperHex", "X10", 16}, Case{"HexSlopeMax", "$3FFF", 16383},
        Case{"Int32Max", "2147483647", 2147483647},
        Case{"Int32Min", "-2147483648", std::numeric_limits<std::int32_t>::min()},
        Case{"DecimalOverflow", "2147483648", std::nullopt},
        Case{"NegativeOverflow", "-2147483649", std::nullopt},
        Case{"HexAllOnesIsMinusOne", "$FFFFFFFF", -1},
        Case{"HexHighBitNegative", "$80000000", std::numeric_limits<std::int32_t>::min()},
        Case{"HexLeadingZerosFit", "$000000001", 1},
        Case{"HexOverflow", "$100000000", std::nullopt},
        Case{"HexAboveSixteenBits", "$10378", 66424}, Case{"TrailingBlank", "12 ", std::nullopt},
        Case{"HexTrailingBlank", "$378 ", std::nullopt}, Case{"Empty", "", std::nullopt},
        Case{"OnlyBlanks", "   ", std::nullopt}, Case{"LoneDollar", "$", std::nullopt},
        Case{"LoneZeroX", "0x", std::nullopt}, Case{"LoneX", "x", std::nullopt},
        Case{"LoneSign", "-", std::nullopt}, Case{"SignedHex", "-$10", std::nullopt},
        Case{"HexWithSign", "$-10", std::nullopt}, Case{"Letters", "12a", std::nullopt},
        Case{"HexDigitWithoutPrefix", "1A", std::nullopt},
        Case{"TabIsNotABlank", "\t12", std::nullopt}, Case{"InnerBlank", "1 2", std::nullopt},
        Case{"DoubleSign", "+-1", std::nullopt}, Case{"LoneLetter", "a", std::nullopt},
        Case{"LoneBlank", " ", std::nullopt}),
    [](const testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

} // namespace
