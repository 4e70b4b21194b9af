#include "production/label_text.h"

#include <cstdint>

namespace kt::production {

namespace {

// The code point starting at text[at], or nothing for a byte sequence that is
// not valid UTF-8 (overlong forms and surrogates included). Advances `at`.
std::optional<std::uint32_t> nextCodePoint(std::string_view text, std::size_t& at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    std::uint32_t point = 0;
    std::uint32_t least = 0;
    if (lead < 0x80) {
        ++at;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, point = lead & 0x1Fu, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, point = lead & 0x0Fu, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, point = lead & 0x07u, least = 0x10000;
    } else {
        return std::nullopt;
    }
    if (at + length > text.size())
        return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return std::nullopt;
        point = (point << 6) | (byte(at + i) & 0x3Fu);
    }
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
        return std::nullopt;
    at += length;
    return point;
}

} // namespace

std::optional<std::string> LabelTextProblem(std::string_view text, std::size_t maxChars) {
    if (text.empty())
        return "empty";
    std::size_t characters = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto point = nextCodePoint(text, at);
        if (!point)
            return "not valid UTF-8";
        // C0, DEL and C1: they would rearrange a terminal or a report.
        if (*point < 0x20 || (*point >= 0x7F && *point < 0xA0))
            return "holds a control character";
        if (++characters > maxChars)
            return "longer than " + std::to_string(maxChars) + " characters";
    }
    return std::nullopt;
}

} // namespace kt::production
