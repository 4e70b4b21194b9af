#pragma once

#include <string>

namespace kt::production {

/// "`what`: <the system's text for `error`>", for the operator.
std::string systemError(const std::string& what, int error);

/// Writes all of `text` to `fd`, going on after interrupted or short writes.
/// @return false when a write failed; errno says why.
bool writeAll(int fd, const std::string& text);

/// Replaces the file at `path` with `text` whole: written to a temporary file
/// beside it, synced, then renamed over it, so a reader sees the old file or
/// the new one, never a part. @return false with the reason in `error`.
bool replaceFile(const std::string& path, const std::string& text, std::string& error);

} // namespace kt::production
