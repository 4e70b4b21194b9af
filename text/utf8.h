#pragma once

#include <cstddef>
#include <optional>
#include <string>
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

/// Characters of Unicode's "format" category (Cf): bidi embeddings,
/// overrides and isolates (U+202A..U+202E, U+2066..U+2069), zero-width
/// spaces and joiners, the soft hyphen, the byte order mark, tags. Nothing
/// shows them, yet they reorder or hide what is shown: "bench-1" and
/// "bench-\u202E1" look alike.
bool IsInvisibleFormatting(char32_t c);

/// What can make a text unfit to name something people read and compare (a
/// station, a board's barcode, a job).
enum class NameFault { none, empty, notUtf8, control, invisible, tooLong };

struct NameCheck {
    NameFault fault = NameFault::none;
    char32_t character = 0; ///< the offending character (control, invisible)
};

/// The one check of such a name: valid UTF-8, 1 to `maxChars` characters,
/// no control character and no invisible formatting character. Each front
/// words the fault its own way.
NameCheck CheckName(std::string_view text, std::size_t maxChars);

/// The fault of CheckName in words that follow a name: "empty", "not valid
/// UTF-8", "holds a control character", "holds an invisible formatting
/// character (U+202E)", "longer than N characters"; nothing when it is fine.
std::optional<std::string> NameProblem(std::string_view text, std::size_t maxChars);

/// "U+202E".
std::string CodePointName(char32_t c);

} // namespace kt::text
