#pragma once

#include <string>

namespace kt::production {

/// "`what`: <the system's text for `error`>", for the operator.
std::string systemError(const std::string& what, int error);

/// Writes all of `text` to `fd`, going on after interrupted or short writes.
/// @return false when a write failed; errno says why.
bool writeAll(int fd, const std::string& text);

} // namespace kt::production
