// The expected-text rules of verify: how each written field comes back in the
// meter's 75-character string, as the Read decodes it. Fit this table, and
// only it, to a meter whose string differs.

#include "production/verify_rules.h"

#include <array>

namespace kt::production {

namespace {

std::string zeroPadded(const std::string& digits, std::size_t width) {
    return digits.size() >= width ? digits.substr(digits.size() - width)
                                  : std::string(width - digits.size(), '0') + digits;
}

std::string registerText(const WriteFieldValues& v, WriteField field, int row) {
    return (v.signs[static_cast<std::size_t>(row)] ? "+" : "-") + zeroPadded(v.text(field), 7);
}

std::string idManText(const WriteFieldValues& v) {
    // Four digits, three characters of 0..15 each: the leftmost neighbouring
    // pair "1, then 0..5" travels as one character (10..15) and reads back as
    // the same two digits. With no such pair the thousands digit is lost.
    const std::string d = zeroPadded(v.text(WriteField::IdMan), 4);
    for (std::size_t i = 0; i + 1 < d.size(); ++i)
        if (d[i] == '1' && d[i + 1] <= '5')
            return d;
    return d.substr(1);
}

constexpr std::array Rules{
    ExpectedTextRule{
        "tariff1", &ReadoutFields::tariff1,
        [](const WriteFieldValues& v) { return registerText(v, WriteField::Tariff1, 0); },
        "\"+\" when its sign is on, \"-\" when off, then the seven digits with "
        "leading zeros"},
    ExpectedTextRule{
        "tariff2", &ReadoutFields::tariff2,
        [](const WriteFieldValues& v) { return registerText(v, WriteField::Tariff2, 1); },
        "as tariff1"},
    ExpectedTextRule{
        "tariff3", &ReadoutFields::tariff3,
        [](const WriteFieldValues& v) { return registerText(v, WriteField::Tariff3, 2); },
        "as tariff1"},
    ExpectedTextRule{
        "tariff4", &ReadoutFields::tariff4,
        [](const WriteFieldValues& v) { return registerText(v, WriteField::Tariff4, 3); },
        "as tariff1"},
    ExpectedTextRule{
        "total", &ReadoutFields::total,
        [](const WriteFieldValues& v) { return registerText(v, WriteField::Total, 4); },
        "as tariff1"},
    ExpectedTextRule{"id_man", &ReadoutFields::idMan, &idManText,
                     "the four digits with leading zeros when they hold a pair \"1, then 0 to 5\" "
                     "(that pair travels as one character); otherwise only the lower three "
                     "digits (three characters carry four digits no other way)"},
    ExpectedTextRule{
        "id_sys", &ReadoutFields::idSys,
        [](const WriteFieldValues& v) { return zeroPadded(v.text(WriteField::IdSys), 8); },
        "the digits with leading zeros to eight (one character per digit of the "
        "32-bit word)"},
};

} // namespace

std::span<const ExpectedTextRule> ExpectedTextRules() {
    return Rules;
}

VerifyResult Verify(const WriteFieldValues& written, const ReadoutFields& reported) {
    VerifyResult result;
    for (const auto& rule : Rules) {
        std::string expected = rule.expected(written);
        const std::string& got = reported.*rule.reported;
        if (got != expected) {
            result.ok = false;
            result.mismatches.push_back({std::string(rule.field), std::move(expected), got});
        }
    }
    return result;
}

} // namespace kt::production
