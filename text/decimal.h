#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace kt::text {

/// The value of a text of decimal digits only: no sign, no blanks, leading
/// zeros allowed. Nothing when the text is empty, holds anything else, or its
/// value is above `max`. The one parser for the counter, port and setting numbers;
/// the window's own integer conversion has rules of its own.
std::optional<std::uint64_t>
ParseDecimal(std::string_view digits,
             std::uint64_t max = std::numeric_limits<std::uint64_t>::max());

} // namespace kt::text
