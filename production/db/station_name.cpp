#include "production/db/station_name.h"

#include "text/utf8.h"

#include <cstdint>

namespace kt::production::db {

std::string stationNameProblem(std::string_view name) {
    if (name.empty())
        return "a station name cannot be empty";
    std::size_t characters = 0;
    for (std::size_t at = 0; at < name.size();) {
        const auto one = text::NextCodePoint(name, at);
        if (!one)
            return "the station name is not valid UTF-8";
        if (text::IsControlCharacter(*one))
            return "the station name holds a control character (newline, tab, escape...)";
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
        const std::size_t start = at;
        const auto one = text::NextCodePoint(text, at);
        if (!one)
            ++at; // a byte that is no UTF-8 counts as one character
        if (!one || text::IsControlCharacter(*one))
            shown += '?';
        else
            shown.append(text.substr(start, at - start));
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
