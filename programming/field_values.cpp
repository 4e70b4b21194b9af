#include "programming/field_values.h"

namespace kt::programming {

namespace {
constexpr std::array<std::string_view, WriteFieldCount> Names{
    "tariff1", "tariff2", "tariff3", "tariff4", "total", "id_man", "id_sys", "slope"};
constexpr std::array<std::size_t, WriteFieldCount> MaxLengths{7, 7, 7, 7, 7, 4, 7, 5};
} // namespace

std::string_view FieldName(WriteField field) {
    return Names[static_cast<std::size_t>(field)];
}

std::optional<WriteField> FieldNamed(std::string_view name) {
    for (std::size_t i = 0; i < Names.size(); ++i)
        if (Names[i] == name)
            return static_cast<WriteField>(i);
    return std::nullopt;
}

std::size_t FieldMaxLength(WriteField field) {
    return MaxLengths[static_cast<std::size_t>(field)];
}

std::string FieldValuesInputs::fieldText(WriteField field) {
    m_lastRead = field;
    return m_values.text(field);
}

bool FieldValuesInputs::signChecked(int row) {
    return m_values.signs[static_cast<std::size_t>(row)];
}

bool FieldValuesInputs::directionBChecked() {
    return m_values.directionB;
}

void FieldValuesInputs::reportNotANumber() {
    m_notANumber.push_back(m_lastRead);
}

RegisterImage RegisterImageFor(const WriteFieldValues& values) {
    RegisterImage image{};
    FieldValuesInputs inputs(values);
    BuildRegImage(image, inputs);
    return image;
}

std::array<std::uint32_t, RegisterWordsSent> RegisterWords(const RegisterImage& image) {
    std::array<std::uint32_t, RegisterWordsSent> words{};
    for (int w = 0; w < RegisterWordsSent; ++w)
        words[static_cast<std::size_t>(w)] = RegisterWord(image, w);
    return words;
}

} // namespace kt::programming
