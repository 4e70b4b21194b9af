#include "text/utf8.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>

namespace kt::text {

std::optional<char32_t> NextCodePoint(std::string_view text, std::size_t& at) {
    if (at >= text.size())
        return std::nullopt;
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(at);
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    std::size_t length = 0;
    char32_t value = 0;
    char32_t smallest = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1Fu, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0Fu, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07u, smallest = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() - at < length)
        return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return std::nullopt;
        value = (value << 6) | (byte(at + i) & 0x3Fu);
    }
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    at += length;
    return value;
}

bool IsControlCharacter(char32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0x2028 || c == 0x2029;
}

bool IsPrintableText(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto c = NextCodePoint(text, at);
        if (!c || IsControlCharacter(*c))
            return false;
    }
    return true;
}

namespace {

struct Range {
    char32_t first, last;
};

// Unicode 15's general category Cf, whole.
constexpr std::array kFormatCharacters{
    Range{0xAD, 0xAD},       Range{0x600, 0x605},     Range{0x61C, 0x61C},
    Range{0x6DD, 0x6DD},     Range{0x70F, 0x70F},     Range{0x890, 0x891},
    Range{0x8E2, 0x8E2},     Range{0x180E, 0x180E},   Range{0x200B, 0x200F},
    Range{0x202A, 0x202E},   Range{0x2060, 0x2064},   Range{0x2066, 0x206F},
    Range{0xFEFF, 0xFEFF},   Range{0xFFF9, 0xFFFB},   Range{0x110BD, 0x110BD},
    Range{0x110CD, 0x110CD}, Range{0x13430, 0x1343F}, Range{0x1BCA0, 0x1BCA3},
    Range{0x1D173, 0x1D17A}, Range{0xE0001, 0xE0001}, Range{0xE0020, 0xE007F},
};

} // namespace

bool IsInvisibleFormatting(char32_t c) {
    const auto after =
        std::upper_bound(kFormatCharacters.begin(), kFormatCharacters.end(), c,
                         [](char32_t value, const Range& r) { return value < r.first; });
    return after != kFormatCharacters.begin() && c <= std::prev(after)->last;
}

NameCheck CheckName(std::string_view text, std::size_t maxChars) {
    if (text.empty())
        return {NameFault::empty};
    std::size_t characters = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto c = NextCodePoint(text, at);
        if (!c)
            return {NameFault::notUtf8};
        if (IsControlCharacter(*c))
            return {NameFault::control, *c};
        if (IsInvisibleFormatting(*c))
            return {NameFault::invisible, *c};
        if (++characters > maxChars)
            return {NameFault::tooLong};
    }
    return {};
}

std::optional<std::string> NameProblem(std::string_view text, std::size_t maxChars) {
    const auto check = CheckName(text, maxChars);
    switch (check.fault) {
    case NameFault::none:
        return std::nullopt;
    case NameFault::empty:
        return "empty";
    case NameFault::notUtf8:
        return "not valid UTF-8";
    case NameFault::control:
        return "holds a control character";
    case NameFault::invisible:
        return "holds an invisible formatting character (" + CodePointName(check.character) + ")";
    case NameFault::tooLong:
        return "longer than " + std::to_string(maxChars) + " characters";
    }
    return "not a name";
}

std::string CodePointName(char32_t c) {
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(c));
    return name;
}

} // namespace kt::text
