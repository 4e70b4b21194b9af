#pragma once

#include "programming/field_values.h"

#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
} // namespace CLI

namespace kt::cli {

/// The Write group as options, with the window's designed defaults.
struct FieldOptions {
    programming::WriteFieldValues values;
    std::vector<std::string> noSign;
    std::string direction = "B";
};

/// Declares --tariff1..--slope, --no-sign and --direction. The --id-sys
/// option is returned, so that a subcommand can make it exclusive with another.
CLI::Option* addFieldOptions(CLI::App& sub, FieldOptions& options);

/// The values to write, refused as a whole when a field is not a number (as
/// the window's image build sees it), too long for its edit, or the slope is
/// outside 1000..16383. Each problem is one line in `error`, naming the field.
std::optional<programming::WriteFieldValues> checkedFieldValues(const FieldOptions& options,
                                                                std::string& error);

} // namespace kt::cli
