#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kt::production {

/// Longest board barcode and job name, in characters.
inline constexpr std::size_t kMaxLabelLength = 64;

/// Why `text` cannot name something in the records (a board's barcode, a
/// job): it must be valid UTF-8, 1 to `maxChars` characters, none of them a
/// control character or an invisible formatting character (text::CheckName,
/// the check station names get too). Nothing when it can.
std::optional<std::string> LabelTextProblem(std::string_view text,
                                            std::size_t maxChars = kMaxLabelLength);

} // namespace kt::production
