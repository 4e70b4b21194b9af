#pragma once

#include <CLI/CLI.hpp>

namespace kt::cli {

/// Refuses an empty value for an option that names a file: an unset shell
/// variable ("--log $LOG") must not silently mean "no log".
CLI::Validator NonEmptyPath();

/// Numeric options take decimal digits only (no sign, no 0x, no exponent):
/// "010" is ten, never eight, and "1e3" is refused, not read as 1.
CLI::Validator DecimalNumber();

} // namespace kt::cli
