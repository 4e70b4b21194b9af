#include "production/verify_rules.h"

#include <gtest/gtest.h>

namespace {

using kt::production::Verify;
using kt::programming::WriteField;

kt::readout::ReadoutFields fieldsOf(const char* s) {
    return *kt::readout::DecodeReadout(s);
}

// What the simulated meter sends after a Write of the window's defaults.
constexpr const char* DefaultsString =
    "/<34B 0123456711389+0000000 | +0000000 | +0000000 | +0000000 | +0000000*5F!";
// Before any Write: the string of an all-zero image.
constexpr const char* PowerUpString =
    "/000A 0000000000000-0000000 | -0000000 | -0000000 | -0000000 | -0000000*53!";

TEST(Verify, TheDefaultsComeBackAsWritten) {
    const auto result = Verify({}, fieldsOf(DefaultsString));
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.mismatches.empty());
}

TEST(Verify, AnUnlatchedBoardNamesEveryFieldThatDiffers) {
    const auto result = Verify({}, fieldsOf(PowerUpString));
    EXPECT_FALSE(result.ok);
    std::vector<std::string> fields;
    for (const auto& m : result.mismatches)
        fields.push_back(m.field);
    EXPECT_EQ(fields, (std::vector<std::string>{"tariff1", "tariff2", "tariff3", "tariff4", "total",
                                                "id_man", "id_sys"}));
    EXPECT_EQ(result.mismatches[5].expected, "1234");
    EXPECT_EQ(result.mismatches[5].reported, "000");
    EXPECT_EQ(result.mismatches[6].expected, "01234567");
    EXPECT_EQ(result.mismatches[6].reported, "00000000");
    EXPECT_EQ(result.mismatches[0].expected, "+0000000");
    EXPECT_EQ(result.mismatches[0].reported, "-0000000");
}

struct RuleCase {
    const char* name;
    kt::programming::WriteField field;
    const char* text;
    bool signOff;
    const char* expected;
};

class ExpectedText : public testing::TestWithParam<RuleCase> {};

TEST_P(ExpectedText, FollowsTheMetersString) {
    const auto& c = GetParam();
    kt::programming::WriteFieldValues values;
    values.text(c.field) = c.text;
    if (c.signOff)
        values.signs[static_cast<std::size_t>(c.field)] = false;
    for (const auto& rule : kt::production::ExpectedTextRules())
        if (rule.field == kt::programming::FieldName(c.field)) {
            EXPECT_EQ(rule.expected(values), c.expected);
        }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ExpectedText,
    testing::Values(RuleCase{"TariffPaddedWithSign", kt::programming::WriteField::Tariff1, "12",
                             false, "+0000012"},
                    RuleCase{"TariffSignOff", WriteField::Tariff3, "1234567", true, "-1234567"},
                    RuleCase{"TotalLeadingZerosKept", WriteField::Total, "0001", false, "+0000001"},
                    RuleCase{"IdSysEightDigits", WriteField::IdSys, "42", false, "00000042"},
                    RuleCase{"IdManPairCarriesAllFour", WriteField::IdMan, "1234", false, "1234"},
                    RuleCase{"IdManPairAtTheEnd", WriteField::IdMan, "12", false, "0012"},
                    RuleCase{"IdManPair15", WriteField::IdMan, "2015", false, "2015"},
                    RuleCase{"IdManNoPairDropsThousands", WriteField::IdMan, "5678", false, "678"},
                    RuleCase{"IdManSixteenIsNoPair", WriteField::IdMan, "1699", false, "699"},
                    RuleCase{"IdManZero", WriteField::IdMan, "0", false, "000"}),
    [](const testing::TestParamInfo<RuleCase>& row) { return std::string(row.param.name); });

} // namespace

#include "sim/meter_string.h"

namespace {

TEST(Verify, IdManRuleAgreesWithTheSimulatedMeterForEveryValue) {
    for (unsigned n = 0; n < 10000; ++n) {
        char digits[5];
        std::snprintf(digits, sizeof digits, "%04u", n);
        kt::programming::WriteFieldValues values;
        values.text(kt::programming::WriteField::IdMan) = digits;
        const std::uint32_t word =
            kt::programming::RegisterWords(kt::programming::RegisterImageFor(values))[5];
        const std::string sent = kt::sim::IdManCharacters(word);
        const std::string reported = kt::readout::IdentifierText(sent);
        for (const auto& rule : kt::production::ExpectedTextRules())
            if (rule.field == "id_man") {
                ASSERT_EQ(rule.expected(values), reported) << "ID man " << digits;
            }
    }
}

} // namespace
