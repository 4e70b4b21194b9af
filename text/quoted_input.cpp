#include "text/quoted_input.h"

#include "text/utf8.h"

#include <cstdint>
#include <cstdio>

namespace kt::text {

std::string QuotedInput(std::string_view input, std::size_t maxCharacters) {
    std::string out;
    std::size_t characters = 0;
    std::size_t i = 0;
    while (i < input.size()) {
        if (characters == maxCharacters) {
            out += "…";
            break;
        }
        std::size_t next = i;
        if (const auto c = NextCodePoint(input, next); c && !IsControlCharacter(*c)) {
            out.append(input.substr(i, next - i));
            i = next;
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X",
                          static_cast<unsigned>(static_cast<std::uint8_t>(input[i])));
            out += escaped;
            ++i;
        }
        ++characters;
    }
    return out;
}

std::string OneLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r'))
        text.pop_back();
    for (char& c : text)
        if (c == '\n' || c == '\r' || c == '\t')
            c = ' ';
    return text;
}

} // namespace kt::text
