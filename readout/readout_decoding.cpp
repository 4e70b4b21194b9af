#include "readout/readout_decoding.h"

namespace kt::readout {

namespace {
std::string at(std::string_view s, std::size_t firstPosition, std::size_t length) {
    return std::string(s.substr(firstPosition - 1, length));
}
} // namespace

std::string IdentifierText(std::string_view characters) {
    std::string text;
    for (char c : characters)
        text += std::to_string(static_cast<unsigned char>(c) & 15u);
    return text;
}

std::optional<ReadoutFields> DecodeReadout(std::string_view s) {
    if (s.size() != ReadoutStringLength)
        return std::nullopt;
    return ReadoutFields{at(s, 20, 8),
                         at(s, 31, 8),
                         at(s, 42, 8),
                         at(s, 53, 8),
                         at(s, 64, 8),
                         IdentifierText(s.substr(1, 3)),
                         IdentifierText(s.substr(6, 8))};
}

} // namespace kt::readout
