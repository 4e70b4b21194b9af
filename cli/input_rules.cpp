#include "cli/input_rules.h"

#include "text/quoted_input.h"

namespace kt::cli {

CLI::Validator NonEmptyPath() {
    return CLI::Validator(
        [](std::string& value) -> std::string {
            return value.empty() ? "an empty path (is a shell variable unset?)" : "";
        },
        "", "non-empty path");
}

CLI::Validator DecimalNumber() {
    return CLI::Validator(
        [](std::string& value) -> std::string {
            if (!value.empty() && value.find_first_not_of("0123456789") == std::string::npos)
                return "";
            return "\"" + text::QuotedInput(value) + "\": not a number (decimal digits only)";
        },
        "", "decimal number");
}

} // namespace kt::cli
