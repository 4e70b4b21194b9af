#pragma once

#include "ports/unique_fd.h"

#include <sys/types.h>

#include <optional>
#include <string>

namespace kt::production {

/// "`what`: <the system's text for `error`>", for the operator.
std::string systemError(const std::string& what, int error);

/// Writes all of `text` to `fd`, going on after interrupted or short writes.
/// @return false when a write failed; errno says why.
bool writeAll(int fd, const std::string& text);

/// Replaces the file at `path` with `text` whole: written to a temporary file
/// beside it, synced, renamed over it, and the folder synced, so a reader sees
/// the old file or the new one, never a part, and the new one survives a power
/// cut. `mode` (else 0666 less the umask) is the new file's permissions.
/// @return false with the reason in `error`.
bool replaceFile(const std::string& path, const std::string& text, std::string& error,
                 std::optional<mode_t> mode = std::nullopt);

/// "a FIFO", "a directory", "a character device", ... for what is not a regular file.
std::string fileKindName(mode_t mode);

/// Opens `path` with `flags` (plus O_NONBLOCK and O_CLOEXEC, so that a FIFO
/// never blocks the open) and makes sure it is a regular file, or, when
/// `characterDevicesToo`, a character device (/dev/null, /dev/full). The
/// descriptor is blocking again when returned. `what` names the file in
/// `error` ("the counter file", "the log").
/// @return the descriptor, or an empty one with the reason in `error`.
UniqueFd openRegularFile(const std::string& path, int flags, mode_t mode, const std::string& what,
                         std::string& error, bool characterDevicesToo = false);

/// Reads the whole of a small regular file, opened as openRegularFile does:
/// a FIFO, a folder or a device is refused at once instead of blocking, and a
/// file longer than `maxBytes` is refused rather than read in part.
/// @return the contents, or nothing with the reason in `error`.
std::optional<std::string> readRegularFile(const std::string& path, const std::string& what,
                                           std::size_t maxBytes, std::string& error);

/// fsyncs the folder that holds `path`, so that a rename into it lasts.
/// @return false when that failed; errno says why.
bool syncFolderOf(const std::string& path);

} // namespace kt::production
