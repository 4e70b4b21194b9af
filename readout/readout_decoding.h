#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kt::readout {

constexpr std::size_t ReadoutStringLength = 75;

/// The seven Read fields cut out of the meter's 75-character string.
struct ReadoutFields {
    std::string tariff1, tariff2, tariff3, tariff4, total;
    std::string idMan, idSys;
    friend bool operator==(const ReadoutFields&, const ReadoutFields&) = default;
};

/// Register fields: the 8 characters at positions 20, 31, 42, 53 and 64
/// (counted from 1), copied unchanged. Identifiers: positions 2-4 (ID man) and
/// 7-14 (ID sys), each character's low four bits written as a decimal number,
/// joined. Nothing else is validated.
/// @return the fields, or nothing when `s` does not hold exactly 75 characters.
std::optional<ReadoutFields> DecodeReadout(std::string_view s);

/// The identifier rule for one run of characters.
std::string IdentifierText(std::string_view characters);

} // namespace kt::readout
