#include "sim/meter_string.h"

#include "bus_fixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <ostream>
#include <string>

namespace kt::sim {
namespace {

using test::Words;

// What the readout shows: register fields copied from fixed positions, the
// identifiers through the low four bits of each character.
struct Shown {
    std::array<std::string, 5> registers;
    std::string idMan;
    std::string idSys;
    friend bool operator==(const Shown&, const Shown&) = default;
};

std::string IdentifierRule(const std::string& s, std::size_t first, std::size_t last) {
    std::string out;
    for (std::size_t p = first; p <= last; ++p)
        out += std::to_string(static_cast<unsigned char>(s[p - 1]) & 15u);
    return out;
}

Shown Decode(const std::string& s) {
    Shown shown;
    for (std::size_t r = 0; r < 5; ++r)
        shown.registers[r] = s.substr(20 - 1 + 11 * r, 8);
    shown.idMan = IdentifierRule(s, 2, 4);
    shown.idSys = IdentifierRule(s, 7, 14);
    return shown;
}

struct StringCase {
    const char* name;
    Words words;
    std::array<const char*, 5> registers;
    const char* idMan;
    const char* idSys;
    friend void PrintTo(const StringCase& c, std::ostream* os) { *os << c.name; }
};

class MeterStringTest : public ::testing::TestWithParam<StringCase> {};

TEST_P(MeterStringTest, ReadsBackWhatWasWritten) {
    const auto& c = GetParam();
    const std::string s = MeterString(c.words);
    ASSERT_EQ(s.size(), MeterStringLength);

    const Shown shown = Decode(s);
    for (std::size_t r = 0; r < 5; ++r)
        EXPECT_EQ(shown.registers[r], c.registers[r]) << "register " << r;
    EXPECT_EQ(shown.idMan, c.idMan);
    EXPECT_EQ(shown.idSys, c.idSys);

    for (const char ch : s)
        EXPECT_TRUE(ch >= 0x20 && ch <= 0x7E) << "not printable 7-bit: " << int(ch);
}

constexpr std::array<const char*, 5> AllPlusZero{"+0000000", "+0000000", "+0000000", "+0000000",
                                                 "+0000000"};
constexpr std::array<const char*, 5> AllMinusZero{"-0000000", "-0000000", "-0000000", "-0000000",
                                                  "-0000000"};

Words WithIds(std::uint32_t idMan, std::uint32_t idSys) {
    Words w = test::DefaultWords;
    w[5] = idMan;
    w[6] = idSys;
    return w;
}

INSTANTIATE_TEST_SUITE_P(
    Images, MeterStringTest,
    ::testing::Values(
        StringCase{"DefaultFields", test::DefaultWords, AllPlusZero, "1234", "01234567"},
        StringCase{"Mixed",
                   test::MixedWords,
                   {"+0012345", "-0000678", "+9876543", "-0000009", "+0054321"},
                   "0012",
                   "07654321"},
        StringCase{"NothingLatchedYet", Words{}, AllMinusZero, "000", "00000000"},
        // A sign nibble the window never writes.
        StringCase{"OddSignNibble",
                   Words{0x70000001},
                   {"?0000001", "-0000000", "-0000000", "-0000000", "-0000000"},
                   "000",
                   "00000000"},
        // ID man: the pair 1x (x <= 5) travels as one character, wherever it is.
        StringCase{"IdManPairFirst", WithIds(0x1534, 0), AllPlusZero, "1534", "00000000"},
        StringCase{"IdManPairMiddle", WithIds(0x9104, 0), AllPlusZero, "9104", "00000000"},
        StringCase{"IdManPairLast", WithIds(0x2015, 0), AllPlusZero, "2015", "00000000"},
        StringCase{"IdManOnes", WithIds(0x1111, 0), AllPlusZero, "1111", "00000000"},
        // No pair: the thousands digit cannot travel.
        StringCase{"IdManNoPair", WithIds(0x5678, 0), AllPlusZero, "678", "00000000"},
        StringCase{"IdManSixteen", WithIds(0x1699, 0), AllPlusZero, "699", "00000000"},
        // ID sys: one character per nibble, non-decimal nibbles as 10..15.
        StringCase{"IdSysAllNines", WithIds(0x1234, 0x09999999), AllPlusZero, "1234", "09999999"},
        StringCase{"IdSysHexNibbles", WithIds(0x1234, 0xFEDCBA98), AllPlusZero, "1234",
                   "15141312111098"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(MeterString, DefaultStringIsTheDocumentedOne) {
    EXPECT_EQ(DefaultMeterString(),
              "/000A 0000000000000-0000000 | -0000000 | -0000000 | -0000000 | -0000000*53!");
}

TEST(MeterString, UnreadPositionsCarryDirectionSlopeAndChecksum) {
    Words b = test::DefaultWords; // word 8 = 82011389: direction B, slope 11389
    Words a = b;
    a[8] = 0x80016383;
    const std::string sb = MeterString(b);
    const std::string sa = MeterString(a);
    EXPECT_EQ(sb.substr(4, 1), "B");
    EXPECT_EQ(sa.substr(4, 1), "A");
    EXPECT_EQ(sb.substr(14, 5), "11389");
    EXPECT_EQ(sa.substr(14, 5), "16383");

    for (const std::string& s : {sa, sb}) {
        unsigned check = 0;
        for (std::size_t i = 0; i < 71; ++i)
            check ^= static_cast<unsigned char>(s[i]);
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", check);
        EXPECT_EQ(s.substr(71, 4), std::string("*") + hex + "!") << s;
        EXPECT_EQ(s[0], '/');
    }
    // Only unread positions differ: every field reads the same.
    EXPECT_NE(sa, sb);
    EXPECT_EQ(Decode(sa), Decode(sb));
}

} // namespace
} // namespace kt::sim
