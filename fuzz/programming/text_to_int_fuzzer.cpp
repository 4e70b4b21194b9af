// Integer conversion of arbitrary text. TextToInt must agree with a reading
// built on std::from_chars (accepting exactly the same texts, with the same
// values), and every 32-bit value must convert back from its decimal and
// hexadecimal spellings.
#include "fuzz/property.h"
#include "programming/text_to_int.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace {

using kt::fuzz::require;

std::optional<std::uint64_t> unsignedDigits(std::string_view digits, int base) {
    std::uint64_t value = 0;
    const char* end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, value, base);
    // from_chars on an unsigned type takes no sign, no prefix and no blank.
    if (digits.empty() || ec != std::errc{} || ptr != end)
        return std::nullopt;
    return value;
}

std::optional<std::int32_t> referenceReading(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return std::nullopt;
    text.remove_prefix(first);

    for (const std::string_view prefix : {"0x", "0X", "$", "x", "X"}) {
        if (text.starts_with(prefix)) {
            const auto value = unsignedDigits(text.substr(prefix.size()), 16);
            if (!value || *value > 0xFFFF'FFFFu)
                return std::nullopt;
            return std::bit_cast<std::int32_t>(static_cast<std::uint32_t>(*value));
        }
    }
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const auto magnitude = unsignedDigits(text, 10);
    if (!magnitude || *magnitude > (negative ? 2147483648u : 2147483647u))
        return std::nullopt;
    const auto value = static_cast<std::int64_t>(*magnitude);
    return static_cast<std::int32_t>(negative ? -value : value);
}

std::string hexText(std::uint32_t bits, bool upper) {
    std::array<char, 8> buffer{};
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), bits, 16).ptr;
    std::string text(buffer.data(), end);
    if (upper)
        for (char& c : text)
            c = (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c;
    return text;
}

void requireSpellingsConvert(std::int32_t value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    const std::string decimal = std::to_string(value);
    require(kt::programming::TextToInt(decimal) == value, "a decimal spelling converts back");
    require(kt::programming::TextToInt("   " + decimal) == value, "leading blanks are skipped");
    require(!kt::programming::TextToInt(decimal + " "), "a trailing blank is refused");
    for (const char* prefix : {"$", "x", "X", "0x", "0X"}) {
        require(kt::programming::TextToInt(prefix + hexText(bits, false)) == value,
                "a lower-case hexadecimal spelling converts back");
        require(kt::programming::TextToInt(prefix + hexText(bits, true)) == value,
                "an upper-case hexadecimal spelling converts back");
    }
    require(!kt::programming::TextToInt("-$" + hexText(bits, false)),
            "a sign before a hex prefix is refused");
    if (value >= 0)
        require(kt::programming::TextToInt("+" + decimal) == value, "a plus sign is accepted");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto converted = kt::programming::TextToInt(text);
    require(converted == referenceReading(text), "TextToInt agrees with the reference reading");
    if (converted)
        requireSpellingsConvert(*converted);

    if (size >= 4) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, data, sizeof bits);
        requireSpellingsConvert(std::bit_cast<std::int32_t>(bits));
    }
    return 0;
}
