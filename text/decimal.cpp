#include "text/decimal.h"

#include <charconv>

namespace kt::text {

std::optional<std::uint64_t> ParseDecimal(std::string_view digits, std::uint64_t max) {
    // from_chars alone would take a prefix of "12x"; the whole text must be digits.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc{} || end != digits.data() + digits.size() || value > max)
        return std::nullopt;
    return value;
}

} // namespace kt::text
