// The register image built from arbitrary field texts, as the Write group's
// edits could hold them (any length, any character). Input: a first line of
// six flags ('1' = checked: the five "+ Sign" boxes, then the second energy
// direction), then the eight field texts, one per line, in build order.
//
// Every cell must hold 0 or 1, word 10 and cell 32 stay clear, each word
// carries exactly its fixed bits plus the BCD nibbles of the digits that
// were stored, and a field is reported exactly when it is not a number made
// of decimal digits only.
#include "fuzz/property.h"
#include "programming/register_image.h"
#include "programming/text_to_int.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using kt::fuzz::require;
using kt::programming::WriteField;

constexpr std::size_t FieldCount = 8;
// The register word each field goes to, in build order.
constexpr std::array<int, FieldCount> FieldWord{0, 1, 2, 3, 4, 5, 6, 8};

struct Script {
    std::array<bool, 5> sign{};
    bool directionB = false;
    std::array<std::string, FieldCount> texts;
};

Script scriptOf(std::string_view input) {
    Script script;
    const auto takeLine = [&input] {
        const auto end = input.find('\n');
        const std::string_view line = input.substr(0, end);
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
        return line;
    };
    const std::string_view flags = takeLine();
    for (std::size_t i = 0; i < 5; ++i)
        script.sign[i] = i < flags.size() && flags[i] == '1';
    script.directionB = flags.size() > 5 && flags[5] == '1';
    for (auto& text : script.texts)
        text = std::string(takeLine());
    return script;
}

class ScriptedInputs final : public kt::programming::RegisterInputs {
public:
    explicit ScriptedInputs(const Script& script) : m_script(script) {}

    std::string fieldText(WriteField field) override {
        const auto i = static_cast<std::size_t>(field);
        ++reads[i];
        return m_script.texts[i];
    }
    bool signChecked(int row) override { return m_script.sign.at(static_cast<std::size_t>(row)); }
    bool directionBChecked() override { return m_script.directionB; }
    void reportNotANumber() override { ++reports; }

    std::array<int, FieldCount> reads{};
    int reports = 0;

private:
    const Script& m_script;
};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Decimal digits only, and within the int32 range: the texts a Write takes whole.
bool plainNumber(std::string_view text) {
    if (text.empty())
        return false;
    for (const char c : text)
        if (!isDigit(c))
            return false;
    const auto significant = text.find_first_not_of('0');
    if (significant == std::string_view::npos)
        return true;
    const std::string_view digits = text.substr(significant);
    constexpr std::string_view Int32Max = "2147483647";
    return digits.size() < Int32Max.size() ||
           (digits.size() == Int32Max.size() && digits <= Int32Max);
}

// The BCD nibbles a text leaves in its word: the digits right of its rightmost
// non-digit, lowest nibble first, when the text converts at all.
std::uint32_t storedNibbles(std::string_view text) {
    if (!kt::programming::TextToInt(text))
        return 0;
    std::uint32_t word = 0;
    for (std::size_t k = 0; k < text.size() && k < 8; ++k) {
        const char c = text[text.size() - 1 - k];
        if (!isDigit(c))
            break;
        word |= static_cast<std::uint32_t>(c - '0') << (4 * k);
    }
    return word;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Script script = scriptOf(std::string_view(reinterpret_cast<const char*>(data), size));
    ScriptedInputs inputs(script);

    kt::programming::RegisterImage image;
    for (auto& word : image)
        word.fill(2); // a build starts from a clear image, whatever was there
    kt::programming::BuildRegImage(image, inputs);

    for (const auto& word : image)
        for (const std::int32_t cell : word)
            require(cell == 0 || cell == 1, "every cell holds 0 or 1");
    for (const std::int32_t cell : image[10])
        require(cell == 0, "word 10 is never set");
    for (const auto& word : image)
        require(word[32] == 0, "cell 32 is never set");

    std::array<std::uint32_t, kt::programming::RegisterWordsSent> expected{};
    for (std::size_t row = 0; row < 5; ++row)
        if (script.sign[row])
            expected[row] |= 0xF000'0000u;
    expected[8] |= 1u << 31;
    if (script.directionB)
        expected[8] |= 1u << 25;
    int expectedReports = 0;
    for (std::size_t i = 0; i < FieldCount; ++i) {
        require(inputs.reads[i] == 1, "each field is read once");
        expected[static_cast<std::size_t>(FieldWord[i])] |= storedNibbles(script.texts[i]);
        if (!plainNumber(script.texts[i]))
            ++expectedReports;
    }
    require(inputs.reports == expectedReports,
            "exactly the fields that are not plain numbers are reported");
    for (int w = 0; w < kt::programming::RegisterWordsSent; ++w)
        require(kt::programming::RegisterWord(image, w) == expected[static_cast<std::size_t>(w)],
                "each word holds its fixed bits and the stored digits only");
    return 0;
}
