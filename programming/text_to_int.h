#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kt::programming {

/// The signed 32-bit value of a text, or nothing when the text is not a number.
///
/// Leading spaces are skipped. Then either an optional "+" or "-" and one or
/// more decimal digits within the int32 range, or one of the prefixes "$", "x",
/// "X", "0x", "0X" (no sign) and one or more hexadecimal digits whose value fits
/// in 32 bits (8000_0000 and above give the negative number with the same bits).
/// Nothing may follow the digits, not even a blank.
std::optional<std::int32_t> TextToInt(std::string_view text);

} // namespace kt::programming
