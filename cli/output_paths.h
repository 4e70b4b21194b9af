#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kt::cli {

/// A file a command writes (or reads while others are written), by the option that names it.
struct NamedPath {
    std::string option; ///< "--log", "--trace", ...
    std::string path;   ///< empty: not given
};

/// The first two of `paths` that lead to one file, as a usage error naming
/// both options; nothing when all are distinct. Files are compared by
/// identity (device and inode, after following links), so a symbolic or hard
/// link is caught as well as the same name; a path that does not exist yet is
/// compared by its resolved folder and name (a link that leads nowhere is
/// followed to where it would create the file). Character devices
/// (/dev/null) may be shared.
std::optional<std::string> OutputPathClash(const std::vector<NamedPath>& paths);

} // namespace kt::cli
