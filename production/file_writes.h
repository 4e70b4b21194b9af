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
/// `renamed` (if given) tells whether the new file took the name: a failed
/// folder sync after the rename leaves the new text in place, unsynced.
/// @return false with the reason in `error`.
bool replaceFile(const std::string& path, const std::string& text, std::string& error,
                 std::optional<mode_t> mode = std::nullopt, bool* renamed = nullptr);

/// "a FIFO", "a directory", "a character device", ... for what is not a regular file.
std::string fileKindName(mode_t mode);

/// Opens `path` with `flags` (plus O_NONBLOCK and O_CLOEXEC, so that a FIFO
/// never blocks the open) and makes sure it is a regular file, or, when
/// `characterDevicesToo`, a character device (/dev/null, /dev/full). The
/// descriptor is blocking again when returned. `what` names the file in
/// `error` ("the counter file", "the log").
/// @return the descriptor, or an empty one with the reason in `error`.
ports::UniqueFd openRegularFile(const std::string& path, int flags, mode_t mode,
                                const std::string& what, std::string& error,
                                bool characterDevicesToo = false);

/// An exclusive lock on a whole open file (an open-file-description lock:
/// it excludes other processes and other descriptors of this one, over NFS
/// too), held while the object lives. The wait for it is bounded.
class ExclusiveFileLock {
public:
    /// Waits up to `waitMs` for the lock on `fd`.
    ExclusiveFileLock(int fd, int waitMs);
    ~ExclusiveFileLock();
    ExclusiveFileLock(const ExclusiveFileLock&) = delete;
    ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

    bool held() const { return m_held; }
    /// errno of the failure when not held (EAGAIN: another holder kept it too long).
    int error() const { return m_error; }

private:
    int m_fd;
    bool m_held = false;
    int m_error = 0;
};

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
