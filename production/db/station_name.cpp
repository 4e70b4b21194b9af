#include "production/db/station_name.h"

#include <cstdint>
#include <optional>

namespace kt::production::db {
namespace {

struct Decoded {
    char32_t codePoint;
    std::size_t length;
};

// One UTF-8 character at the start of `text`; nothing for a malformed,
// overlong or surrogate sequence.
std::optional<Decoded> decodeOne(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80)
        return Decoded{lead, 1};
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
    if (text.size() < length)
        return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return std::nullopt;
        value = (value << 6) | (byte(i) & 0x3Fu);
    }
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    return Decoded{value, length};
}

bool isControl(char32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0x2028 || c == 0x2029;
}

} // namespace

std::string stationNameProblem(std::string_view name) {
    if (name.empty())
        return "a station name cannot be empty";
    std::size_t characters = 0;
    for (std::size_t at = 0; at < name.size();) {
        const auto one = decodeOne(name.substr(at));
        if (!one)
            return "the station name is not valid UTF-8";
        if (isControl(one->codePoint))
            return "the station name holds a control character (newline, tab, escape...)";
        at += one->length;
        ++characters;
    }
    if (characters > kStationNameMaxChars)
        return "the station name has " + std::to_string(characters) + " characters, more than " +
               std::to_string(kStationNameMaxChars);
    return {};
}

std::string_view cutAtCharacter(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes)
        return text;
    std::size_t end = maxBytes;
    // Back up over continuation bytes to the start of the character that would be cut.
    while (end > 0 && (static_cast<std::uint8_t>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

std::string shownInMessage(std::string_view text, std::size_t maxChars) {
    std::string shown;
    std::size_t characters = 0;
    for (std::size_t at = 0; at < text.size();) {
        if (characters == maxChars)
            return shown + "...";
        const auto one = decodeOne(text.substr(at));
        const std::size_t length = one ? one->length : 1;
        if (!one || isControl(one->codePoint))
            shown += '?';
        else
            shown.append(text.substr(at, length));
        at += length;
        ++characters;
    }
    return shown;
}

std::string applicationName(std::string_view station) {
    // NAMEDATALEN - 1: the server cuts longer names at a byte, maybe inside a character.
    constexpr std::size_t kServerLimit = 63;
    return std::string(cutAtCharacter("kt7301 " + std::string(station), kServerLimit));
}

} // namespace kt::production::db
