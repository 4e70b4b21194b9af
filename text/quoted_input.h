#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kt::text {

/// `input` as a message may quote it: valid UTF-8 with no control
/// characters, and short. Printable characters stay as they are; control
/// characters and bytes that are no UTF-8 become \xNN; past `maxCharacters`
/// the text is cut, never inside a character, and ends with "…".
std::string QuotedInput(std::string_view input, std::size_t maxCharacters = 80);

/// A multi-line message (a server's, with its detail lines) on one line:
/// line breaks and tabs become spaces, trailing blanks and breaks go.
std::string OneLine(std::string text);

} // namespace kt::text
