#include "cli/field_options.h"

#include "text/quoted_input.h"
#include "programming/text_to_int.h"

#include <CLI/CLI.hpp>

namespace kt::cli {

namespace {

std::string optionName(programming::WriteField field) {
    std::string name(FieldName(field));
    for (char& c : name)
        if (c == '_')
            c = '-';
    return "--" + name;
}

constexpr programming::WriteField AllFields[] = {
    programming::WriteField::Tariff1, programming::WriteField::Tariff2,
    programming::WriteField::Tariff3, programming::WriteField::Tariff4,
    programming::WriteField::Total,   programming::WriteField::IdMan,
    programming::WriteField::IdSys,   programming::WriteField::Slope};

} // namespace

CLI::Option* addFieldOptions(CLI::App& sub, FieldOptions& options) {
    CLI::Option* idSys = nullptr;
    for (const programming::WriteField field : AllFields) {
        auto* option =
            sub.add_option(optionName(field), options.values.text(field),
                           "Up to " + std::to_string(FieldMaxLength(field)) +
                               " decimal digits (default " + options.values.text(field) + ")")
                ->option_text("TEXT");
        if (field == programming::WriteField::IdSys)
            idSys = option;
    }
    sub.add_option("--no-sign", options.noSign,
                   "Turn the \"+ Sign\" box of FIELD off (repeatable); every box is on without it")
        ->option_text("FIELD")
        ->check(CLI::IsMember({"tariff1", "tariff2", "tariff3", "tariff4", "total"}))
        ->take_all()
        ->allow_extra_args(false);
    sub.add_option("--direction", options.direction, "Energy direction variant (default B)")
        ->option_text("A|B")
        ->check(CLI::IsMember({"A", "B"}));
    return idSys;
}

std::optional<programming::WriteFieldValues> checkedFieldValues(const FieldOptions& options,
                                                                std::string& error) {
    programming::WriteFieldValues values = options.values;
    for (const auto& name : options.noSign)
        values.signs[static_cast<std::size_t>(*programming::FieldNamed(name))] = false;
    values.directionB = options.direction == "B";

    std::vector<bool> bad(programming::WriteFieldCount, false);
    std::string problems;
    const auto refuse = [&](programming::WriteField field, const std::string& why) {
        if (bad[static_cast<std::size_t>(field)])
            return;
        bad[static_cast<std::size_t>(field)] = true;
        problems += optionName(field) + " \"" + text::QuotedInput(values.text(field)) +
                    "\": " + why + "\n";
    };

    // What the window's build would report goes through the very same build.
    programming::FieldValuesInputs inputs(values);
    programming::RegisterImage image{};
    programming::BuildRegImage(image, inputs);
    for (const programming::WriteField field : inputs.notANumber())
        refuse(field, "not a number (decimal digits only)");
    for (const programming::WriteField field : AllFields)
        if (values.text(field).size() > FieldMaxLength(field))
            refuse(field, "longer than " + std::to_string(FieldMaxLength(field)) + " digits");
    if (const auto slope = programming::TextToInt(values.text(programming::WriteField::Slope));
        slope && (*slope < 1000 || *slope > 16383))
        refuse(programming::WriteField::Slope, "Slope must be between 1000 and 16383!");

    if (!problems.empty()) {
        problems.pop_back();
        error = problems;
        return std::nullopt;
    }
    return values;
}

} // namespace kt::cli
