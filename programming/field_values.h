#pragma once

#include "programming/register_image.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kt::programming {

constexpr int WriteFieldCount = 8;
constexpr int SignRowCount = 5;

/// The Write group's values held as plain data: what a front end without
/// windows builds the register image from. Defaults are the window's designed ones.
struct WriteFieldValues {
    std::array<std::string, WriteFieldCount> texts{"0000000", "0000000", "0000000", "0000000",
                                                   "0000000", "1234",    "1234567", "11389"};
    std::array<bool, SignRowCount> signs{true, true, true, true, true};
    bool directionB = true;

    std::string& text(WriteField field) { return texts[static_cast<std::size_t>(field)]; }
    const std::string& text(WriteField field) const {
        return texts[static_cast<std::size_t>(field)];
    }
};

/// Lower-case name of a field, as scripts and records spell it:
/// tariff1..tariff4, total, id_man, id_sys, slope.
std::string_view FieldName(WriteField field);
/// The field with that name; nothing for an unknown one.
std::optional<WriteField> FieldNamed(std::string_view name);

/// The window's maximum input length of each field.
std::size_t FieldMaxLength(WriteField field);

/// kt::programming::RegisterInputs over fixed values. A field the build reports as not a
/// number is remembered rather than shown: the build reads each text just
/// before storing it, so the last field read is the one reported.
class FieldValuesInputs final : public RegisterInputs {
public:
    explicit FieldValuesInputs(const WriteFieldValues& values) : m_values(values) {}

    std::string fieldText(WriteField field) override;
    bool signChecked(int row) override;
    bool directionBChecked() override;
    void reportNotANumber() override;

    /// Fields reported during the builds so far, in build order.
    const std::vector<WriteField>& notANumber() const { return m_notANumber; }

private:
    const WriteFieldValues& m_values;
    WriteField m_lastRead = WriteField::Tariff1;
    std::vector<WriteField> m_notANumber;
};

/// The image the window would build from these values.
RegisterImage RegisterImageFor(const WriteFieldValues& values);

/// The ten words of an image, word 0 first.
std::array<std::uint32_t, RegisterWordsSent> RegisterWords(const RegisterImage& image);

} // namespace kt::programming
