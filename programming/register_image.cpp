#include "programming/register_image.h"

#include "programming/text_to_int.h"

namespace kt::programming {

namespace {

constexpr int SignFirstCell = 28;
constexpr int SlopeWord = 8;
constexpr int DirectionCell = 25;
constexpr int FixedFlagCell = 31;
constexpr int CellsSent = 32;

void setCell(RegisterImage& image, int w, int cell) {
    image[static_cast<std::size_t>(w)][static_cast<std::size_t>(cell)] = 1;
}

} // namespace

bool StoreDigits(RegisterImage& image, std::string_view text, int w, int firstCell) {
    if (!TextToInt(text))
        return false;
    const int length = static_cast<int>(text.size());
    for (int k = 0; k < length; ++k) {
        // One character converts only when it is a decimal digit.
        const auto digit = TextToInt(text.substr(static_cast<std::size_t>(length - 1 - k), 1));
        if (!digit)
            return false;
        for (int j = 0; j < 4; ++j) {
            const int cell = firstCell + 4 * k + j;
            // Too long a text never spills beyond the cells its word sends.
            if ((*digit >> j & 1) && cell < CellsSent)
                setCell(image, w, cell);
        }
    }
    return true;
}

void BuildRegImage(RegisterImage& image, RegisterInputs& inputs) {
    image = {};
    for (int row = 0; row < 5; ++row) {
        if (inputs.signChecked(row))
            for (int cell = SignFirstCell; cell < CellsSent; ++cell)
                setCell(image, row, cell);
    }

    const auto store = [&](WriteField field, int w) {
        if (!StoreDigits(image, inputs.fieldText(field), w, 0))
            inputs.reportNotANumber();
    };
    store(WriteField::Tariff1, 0);
    store(WriteField::Tariff2, 1);
    store(WriteField::Tariff3, 2);
    store(WriteField::Tariff4, 3);
    store(WriteField::Total, 4);
    store(WriteField::IdMan, 5);
    store(WriteField::IdSys, 6);
    setCell(image, SlopeWord, FixedFlagCell);
    store(WriteField::Slope, SlopeWord);
    if (inputs.directionBChecked())
        setCell(image, SlopeWord, DirectionCell);
}

std::uint32_t RegisterWord(const RegisterImage& image, int w) {
    std::uint32_t word = 0;
    const auto& cells = image[static_cast<std::size_t>(w)];
    for (int c = 0; c < CellsSent; ++c)
        if (cells[static_cast<std::size_t>(c)] == 1)
            word |= 1u << c;
    return word;
}

RegisterImage RegisterImageOf(const std::array<std::uint32_t, RegisterWordsSent>& words) {
    RegisterImage image{};
    for (std::size_t w = 0; w < words.size(); ++w)
        for (std::size_t c = 0; c < static_cast<std::size_t>(CellsSent); ++c)
            image[w][c] = static_cast<std::int32_t>((words[w] >> c) & 1u);
    return image;
}

} // namespace kt::programming
