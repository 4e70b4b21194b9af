#include "production/db/station_name.h"

#include "text/utf8.h"

#include <cstdint>

namespace kt::production::db {

std::string stationNameProblem(std::string_view name) {
    const auto check = text::CheckName(name, kStationNameMaxChars);
    switch (check.fault) {
    case text::NameFault::none:
        return {};
    case text::NameFault::empty:
        return "a station name cannot be empty";
    case text::NameFault::notUtf8:
        return "the station name is not valid UTF-8";
    case text::NameFault::control:
        return "the station name holds a control character (newline, tab, escape...)";
    case text::NameFault::invisible:
        return "the station name holds an invisible formatting character (" +
               text::CodePointName(check.character) + "): it would show as a name it is not";
    case text::NameFault::tooLong:
        return "the station name has more than " + std::to_string(kStationNameMaxChars) +
               " characters";
    }
    return "the station name cannot be used";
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
        if (!one || text::IsControlCharacter(*one) || text::IsInvisibleFormatting(*one))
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
