#include "sim/meter_string.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace kt::sim {

namespace {

constexpr std::size_t FirstTariffPosition = 20; // 1-based; the others follow every 11
constexpr std::size_t TariffSpacing = 11;

unsigned nibble(std::uint32_t word, int k) {
    return (word >> (4 * k)) & 0xFu;
}

char nibbleChar(unsigned value) {
    return static_cast<char>('0' + value);
}

char signChar(unsigned signNibble) {
    switch (signNibble) {
    case 0xF:
        return '+';
    case 0x0:
        return '-';
    default:
        return '?';
    }
}

// Copies over the characters in place: the string never changes length.
void put(std::string& s, std::size_t position, std::string_view text) {
    std::ranges::copy(text, s.begin() + static_cast<std::ptrdiff_t>(position - 1));
}

char hexDigit(unsigned v) {
    return static_cast<char>(v < 10 ? '0' + v : 'A' + (v - 10));
}

} // namespace

std::string IdManCharacters(std::uint32_t word5) {
    const unsigned d[4] = {nibble(word5, 3), nibble(word5, 2), nibble(word5, 1), nibble(word5, 0)};
    for (int i = 0; i < 3; ++i) {
        if (d[i] == 1 && d[i + 1] <= 5) {
            std::string out;
            for (int j = 0; j < 4; ++j) {
                if (j == i) {
                    out += nibbleChar(10 + d[i + 1]);
                    ++j;
                } else {
                    out += nibbleChar(d[j]);
                }
            }
            return out;
        }
    }
    return {nibbleChar(d[1]), nibbleChar(d[2]), nibbleChar(d[3])};
}

std::string MeterString(const BusReceiver::Image& image) {
    std::string s(MeterStringLength, ' ');
    put(s, 1, "/");
    put(s, 2, IdManCharacters(image[5]));
    put(s, 5, (image[8] >> 25) & 1u ? "B" : "A");
    put(s, 6, " ");
    for (int k = 7; k >= 0; --k)
        s[7 - 1 + static_cast<std::size_t>(7 - k)] = nibbleChar(nibble(image[6], k));
    for (int k = 4; k >= 0; --k)
        s[15 - 1 + static_cast<std::size_t>(4 - k)] = nibbleChar(nibble(image[8], k));
    for (std::size_t r = 0; r < 5; ++r) {
        const std::size_t at = FirstTariffPosition + r * TariffSpacing;
        s[at - 1] = signChar(nibble(image[r], 7));
        for (int k = 6; k >= 0; --k)
            s[at + static_cast<std::size_t>(6 - k)] = nibbleChar(nibble(image[r], k));
        if (r < 4)
            put(s, at + 8, " | ");
    }
    unsigned check = 0;
    for (std::size_t i = 0; i < 71; ++i)
        check ^= static_cast<unsigned char>(s[i]);
    put(s, 72, "*");
    s[72] = hexDigit((check >> 4) & 0xFu);
    s[73] = hexDigit(check & 0xFu);
    put(s, 75, "!");
    return s;
}

std::string DefaultMeterString() {
    return MeterString(BusReceiver::Image{});
}

} // namespace kt::sim
