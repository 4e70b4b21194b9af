#pragma once

#include "programming/field_values.h"
#include "readout/readout_decoding.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kt::production {

/// How the meter's string shows one written field: the Read field it lands
/// in, and the text expected there for the values written. One table of these
/// (ExpectedTextRules) is all that verify knows about the meter's string; fit
/// it there to a meter whose string differs.
struct ExpectedTextRule {
    std::string_view field;                           ///< tariff1..tariff4, total, id_man, id_sys
    std::string readout::ReadoutFields::*reported;    ///< where the Read shows it
    std::string (*expected)(const programming::WriteFieldValues&); ///< the text it should show
    std::string_view rule;                            ///< the rule in words, for people
};

std::span<const ExpectedTextRule> ExpectedTextRules();

struct Mismatch {
    std::string field;
    std::string expected;
    std::string reported;
};

struct VerifyResult {
    bool ok = true;
    std::vector<Mismatch> mismatches; ///< in the order of the rules
};

/// Compares what the meter reported with what was written, field by field.
/// `written` holds texts of decimal digits only, within the fields' lengths.
VerifyResult Verify(const programming::WriteFieldValues& written,
                    const readout::ReadoutFields& reported);

} // namespace kt::production
