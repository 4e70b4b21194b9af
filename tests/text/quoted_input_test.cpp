#include "text/quoted_input.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace kt::text {
namespace {

struct QuotedCase {
    const char* name;
    std::string input;
    std::string quoted;
    friend void PrintTo(const QuotedCase& c, std::ostream* os) { *os << c.name; }
};

class Quoted : public ::testing::TestWithParam<QuotedCase> {};

TEST_P(Quoted, IsShortPrintableUtf8) {
    EXPECT_EQ(QuotedInput(GetParam().input, 8), GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, Quoted,
    ::testing::Values(QuotedCase{"Short", "abc", "abc"},
                      QuotedCase{"ExactlyTheLimit", "abcdefgh", "abcdefgh"},
                      QuotedCase{"Long", "abcdefghij", "abcdefgh…"},
                      QuotedCase{"EscapeSequence", "\x1b[2J", "\\x1B[2J"},
                      QuotedCase{"NotUtf8", "a\xff\xfe", "a\\xFF\\xFE"},
                      QuotedCase{"CutNeverInsideACharacter", "abcdefgµx", "abcdefgµ…"},
                      QuotedCase{"TruncatedCharacter", "ab\xc2", "ab\\xC2"},
                      QuotedCase{"OverlongSlash", "\xc0\xaf", "\\xC0\\xAF"},
                      QuotedCase{"C1Control", "\xc2\x85", "\\xC2\\x85"},
                      QuotedCase{"Surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(QuotedInputDefault, ShortValuesComeBackWholeLongOnesAreCutAtWholeCharacters) {
    EXPECT_EQ(QuotedInput(""), "");
    EXPECT_EQ(QuotedInput(std::string(80, 'a')), std::string(80, 'a'));
    EXPECT_EQ(QuotedInput(std::string(81, 'a')), std::string(80, 'a') + "…");
    // 100 two-byte characters: 80 of them stay, no byte of the 81st.
    std::string umlauts;
    for (int i = 0; i < 100; ++i)
        umlauts += "ä";
    EXPECT_EQ(QuotedInput(umlauts), umlauts.substr(0, 160) + "…");
    EXPECT_EQ(QuotedInput(std::string(79, 'a') + "€x"), std::string(79, 'a') + "€…");
}

} // namespace
} // namespace kt::text
