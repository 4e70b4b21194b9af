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

std::string registerText(const programming::WriteFieldValues& v, programming::WriteField field,
                         int row) {
    return (v.signs[static_cast<std::size_t>(row)] ? "+" : "-") + zeroPadded(v.text(field), 7);
}

std::string idManText(const programming::WriteFieldValues& v) {
    // Four digits, three characters of 0..15 each: the leftmost neighbouring
    // pair "1, then 0..5" travels as one character (10..15) and reads back as
    // the same two digits. With no such pair the thousands digit is lost.
    const std::string d = zeroPadded(v.text(programming::WriteField::IdMan), 4);
    for (std::size_t i = 0; i + 1 < d.size(); ++i)
        if (d[i] == '1' && d[i + 1] <= '5')
            return d;
    return d.substr(1);
}

constexpr std::array Rules{
    ExpectedTextRule{"tariff1", &readout::ReadoutFields::tariff1,
                     [](const programming::WriteFieldValues& v) {
                         return registerText(v, programming::WriteField::Tariff1, 0);
                     },
                     "\"+\" when its sign is on, \"-\" when off, then the seven digits with "
                     "leading zeros"},
    ExpectedTextRule{"tariff2", &readout::ReadoutFields::tariff2,
                     [](const programming::WriteFieldValues& v) {
                         return registerText(v, programming::WriteField::Tariff2, 1);
                     },
                     "as tariff1"},
    ExpectedTextRule{"tariff3", &readout::ReadoutFields::tariff3,
                     [](const programming::WriteFieldValues& v) {
                         return registerText(v, programming::WriteField::Tariff3, 2);
                     },
                     "as tariff1"},
    ExpectedTextRule{"tariff4", &readout::ReadoutFields::tariff4,
                     [](const programming::WriteFieldValues& v) {
                         return registerText(v, programming::WriteField::Tariff4, 3);
                     },
                     "as tariff1"},
    ExpectedTextRule{"total", &readout::ReadoutFields::total,
                     [](const programming::WriteFieldValues& v) {
                         return registerText(v, programming::WriteField::Total, 4);
                     },
                     "as tariff1"},
    ExpectedTextRule{"id_man", &readout::ReadoutFields::idMan, &idManText,
                     "the four digits with leading zeros when they hold a pair \"1, then 0 to 5\" "
                     "(that pair travels as one character); otherwise only the lower three "
                     "digits (three characters carry four digits no other way)"},
    ExpectedTextRule{"id_sys", &readout::ReadoutFields::idSys,
                     [](const programming::WriteFieldValues& v) {
                         return zeroPadded(v.text(programming::WriteField::IdSys), 8);
                     },
                     "the digits with leading zeros to eight (one character per digit of the "
                     "32-bit word)"},
};

} // namespace

std::span<const ExpectedTextRule> ExpectedTextRules() {
    return Rules;
}

VerifyResult Verify(const programming::WriteFieldValues& written,
                    const readout::ReadoutFields& reported) {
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
