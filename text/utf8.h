#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

// UTF-8 as the programs check and quote what people and files give them:
// station names, barcodes, job names, request parameters, trace names.
namespace kt::text {

/// The character that starts at `text[at]`, and `at` moved past it; nothing
/// (and `at` unchanged) for bytes that are no well-formed UTF-8: a stray or
/// missing continuation byte, an overlong form, a surrogate, or a value past
/// U+10FFFF.
std::optional<char32_t> NextCodePoint(std::string_view text, std::size_t& at);

/// C0, DEL, C1, and the line and paragraph separators: characters that would
/// rearrange a terminal, a log line or a report.
bool IsControlCharacter(char32_t c);

/// Valid UTF-8 without a control character (empty text included).
bool IsPrintableText(std::string_view text);

} // namespace kt::text
