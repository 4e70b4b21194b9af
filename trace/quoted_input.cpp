#include "trace/quoted_input.h"

#include <cstdint>
#include <cstdio>

namespace kt {

namespace {

/// Length of the well-formed, printable UTF-8 character of two or more bytes
/// at the start of `s` (no overlong forms, no surrogates, nothing above
/// U+10FFFF, no C1 control); 0 when there is none.
std::size_t multiByteCharacter(std::string_view s) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    const auto continuation = [&](std::size_t i) {
        return i < s.size() && (byte(i) & 0xC0u) == 0x80u;
    };
    const std::uint8_t b0 = byte(0);
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        // U+0080..U+009F are control characters too.
        if (!continuation(1) || (b0 == 0xC2 && byte(1) < 0xA0))
            return 0;
        return 2;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (!continuation(1) || !continuation(2))
            return 0;
        if ((b0 == 0xE0 && byte(1) < 0xA0) || (b0 == 0xED && byte(1) > 0x9F))
            return 0;
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (!continuation(1) || !continuation(2) || !continuation(3))
            return 0;
        if ((b0 == 0xF0 && byte(1) < 0x90) || (b0 == 0xF4 && byte(1) > 0x8F))
            return 0;
        return 4;
    }
    return 0;
}

} // namespace

std::string QuotedInput(std::string_view input, std::size_t maxCharacters) {
    std::string out;
    std::size_t characters = 0;
    std::size_t i = 0;
    while (i < input.size()) {
        if (characters == maxCharacters) {
            out += "…";
            break;
        }
        const auto b = static_cast<std::uint8_t>(input[i]);
        if (b >= 0x20 && b < 0x7F) {
            out += input[i];
            ++i;
        } else if (const std::size_t n = b >= 0x80 ? multiByteCharacter(input.substr(i)) : 0;
                   n > 0) {
            out.append(input.substr(i, n));
            i += n;
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(b));
            out += escaped;
            ++i;
        }
        ++characters;
    }
    return out;
}

} // namespace kt
