#include "text/decimal.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace kt::text {
namespace {

struct DecimalCase {
    const char* name;
    std::string text;
    std::uint64_t max;
    std::optional<std::uint64_t> value;
    friend void PrintTo(const DecimalCase& c, std::ostream* os) { *os << c.name; }
};

constexpr auto kAny = std::numeric_limits<std::uint64_t>::max();

class Decimal : public ::testing::TestWithParam<DecimalCase> {};

TEST_P(Decimal, IsDigitsOnlyAndWithinItsLimit) {
    EXPECT_EQ(ParseDecimal(GetParam().text, GetParam().max), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Decimal,
    ::testing::Values(
        DecimalCase{"Zero", "0", kAny, 0}, DecimalCase{"LeadingZeros", "007", kAny, 7},
        DecimalCase{"FiveThousandLeadingZeros", std::string(5000, '0') + "1000", kAny, 1000},
        DecimalCase{"Empty", "", kAny, std::nullopt}, DecimalCase{"Plus", "+1", kAny, std::nullopt},
        DecimalCase{"Minus", "-1", kAny, std::nullopt},
        DecimalCase{"LeadingBlank", " 1", kAny, std::nullopt},
        DecimalCase{"TrailingBlank", "1 ", kAny, std::nullopt},
        DecimalCase{"TrailingLetter", "12x", kAny, std::nullopt},
        DecimalCase{"Hex", "0x10", kAny, std::nullopt},
        DecimalCase{"Largest", "18446744073709551615", kAny, kAny},
        DecimalCase{"Overflow", "18446744073709551616", kAny, std::nullopt},
        DecimalCase{"AtTheLimit", "3600", 3600, 3600},
        DecimalCase{"PastTheLimit", "3601", 3600, std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace kt::text
