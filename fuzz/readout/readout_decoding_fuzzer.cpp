// Decoding of received strings of any length and content. A string that is
// not exactly 75 characters long is refused; for one that is, each register
// field is the 8 characters at its fixed position, and each identifier holds
// one decimal number (0..15) per character it was cut from.
#include "fuzz/property.h"
#include "readout/readout_decoding.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using kt::fuzz::require;

bool decimalDigitsOnly(const std::string& text) {
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Each character's low four bits as a decimal number, joined.
std::string lowNibbles(std::string_view characters) {
    std::string text;
    for (const char c : characters) {
        const int n = static_cast<unsigned char>(c) % 16;
        if (n >= 10)
            text += '1';
        text += static_cast<char>('0' + n % 10);
    }
    return text;
}

void checkDecoded(std::string_view s) {
    const auto fields = kt::readout::DecodeReadout(s);
    require(fields.has_value(), "a 75-character string is decoded");
    // Positions counted from 1.
    const auto at = [s](std::size_t first, std::size_t length) {
        return s.substr(first - 1, length);
    };
    require(fields->tariff1 == at(20, 8), "Tariff1 is characters 20-27");
    require(fields->tariff2 == at(31, 8), "Tariff2 is characters 31-38");
    require(fields->tariff3 == at(42, 8), "Tariff3 is characters 42-49");
    require(fields->tariff4 == at(53, 8), "Tariff4 is characters 53-60");
    require(fields->total == at(64, 8), "Total is characters 64-71");

    const auto identifierFits = [](const std::string& text, std::size_t characters) {
        // One or two digits per character.
        return decimalDigitsOnly(text) && text.size() >= characters &&
               text.size() <= 2 * characters;
    };
    require(identifierFits(fields->idMan, 3), "ID man holds 3 numbers from 0 to 15");
    require(identifierFits(fields->idSys, 8), "ID sys holds 8 numbers from 0 to 15");
    require(fields->idMan == lowNibbles(at(2, 3)), "ID man comes from characters 2-4");
    require(fields->idSys == lowNibbles(at(7, 8)), "ID sys comes from characters 7-14");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (size == kt::readout::ReadoutStringLength)
        checkDecoded(input);
    else
        require(!kt::readout::DecodeReadout(input).has_value(),
                "a string of another length is refused");

    // Every input also yields one string of the right length (cut or repeated),
    // so that each run exercises the decoding itself.
    if (size > 0) {
        std::string exact;
        while (exact.size() < kt::readout::ReadoutStringLength)
            exact.append(input.substr(0, kt::readout::ReadoutStringLength - exact.size()));
        checkDecoded(exact);
    }
    return 0;
}
