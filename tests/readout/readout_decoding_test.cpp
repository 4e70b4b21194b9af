#include "readout/readout_decoding.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string workedExample() {
    // Unread positions hold hyphens; positions are 1-based in the comments.
    std::string s(75, '-');
    s.replace(1, 3, "123");       // 2-4   ID man
    s.replace(6, 8, "01234567");  // 7-14  ID sys
    s.replace(19, 8, "00012345"); // 20-27 Tariff1
    s.replace(30, 8, "00000678"); // 31-38 Tariff2
    s.replace(41, 8, "00000000"); // 42-49 Tariff3
    s.replace(52, 8, "00000009"); // 53-60 Tariff4
    s.replace(63, 8, "00054321"); // 64-71 Total
    return s;
}

TEST(DecodeReadout, WorkedExample) {
    EXPECT_EQ(kt::readout::DecodeReadout(workedExample()),
              (kt::readout::ReadoutFields{"00012345", "00000678", "00000000", "00000009",
                                          "00054321", "123", "01234567"}));
}

TEST(DecodeReadout, RegisterFieldsAreCopiedUnchecked) {
    auto s = workedExample();
    s.replace(19, 8, " 1a-+.Z ");
    EXPECT_EQ(kt::readout::DecodeReadout(s)->tariff1, " 1a-+.Z ");
}

TEST(DecodeReadout, ColonAndCapitalAInIdentifiers) {
    auto s = workedExample();
    s[3] = ':'; // position 4
    s[6] = 'A'; // position 7
    const auto fields = kt::readout::DecodeReadout(s);
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->idMan, "1210");
    EXPECT_EQ(fields->idSys, "11234567");
}

TEST(DecodeReadout, RefusesAStringOfAnyOtherLength) {
    const auto good = workedExample();
    for (const std::size_t length : {0u, 1u, 13u, 63u, 70u, 74u, 76u, 150u}) {
        auto s = good;
        s.resize(length, '0');
        EXPECT_EQ(kt::readout::DecodeReadout(s), std::nullopt) << length << " characters";
    }
}

TEST(DecodeReadout, UnreadPositionsNeverReachAField) {
    const auto expected = kt::readout::DecodeReadout(workedExample());
    const std::size_t unread[] = {0,  4,  5,  14, 15, 16, 17, 18, 27, 28, 29, 38,
                                  39, 40, 49, 50, 51, 60, 61, 62, 71, 72, 73, 74};
    static_assert(std::size(unread) == 24);
    for (std::size_t i : unread) {
        auto s = workedExample();
        s[i] = '7';
        EXPECT_EQ(kt::readout::DecodeReadout(s), expected) << "position " << i + 1;
    }
}

struct IdentifierCase {
    char character;
    const char* text;
};

class IdentifierRule : public testing::TestWithParam<IdentifierCase> {};

TEST_P(IdentifierRule, LowFourBitsAsADecimalNumber) {
    EXPECT_EQ(kt::readout::IdentifierText(std::string(1, GetParam().character)), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Characters, IdentifierRule,
                         testing::Values(IdentifierCase{'0', "0"}, IdentifierCase{'5', "5"},
                                         IdentifierCase{'9', "9"}, IdentifierCase{':', "10"},
                                         IdentifierCase{';', "11"}, IdentifierCase{'<', "12"},
                                         IdentifierCase{'=', "13"}, IdentifierCase{'>', "14"},
                                         IdentifierCase{'?', "15"}, IdentifierCase{' ', "0"},
                                         IdentifierCase{'A', "1"}, IdentifierCase{'\x7f', "15"}),
                         [](const testing::TestParamInfo<IdentifierCase>& row) {
                             return "Code" + std::to_string(static_cast<int>(row.param.character));
                         });

TEST(IdentifierRule, JoinsWithoutSeparatorsAndKeepsLeadingZeros) {
    EXPECT_EQ(kt::readout::IdentifierText("0<3"), "0123");
    EXPECT_EQ(kt::readout::IdentifierText("00000000"), "00000000");
}

} // namespace
