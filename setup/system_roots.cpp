/*
 * Rewrites paths of the running system so that they fall under the configured roots.
 */
#include "setup/system_roots.h"

#include <string_view>

namespace kt::setup {

namespace {

// `path` with `folder` ("/dev") at its start replaced by `root`, if it has it.
bool moveUnder(std::string& path, std::string_view folder, const std::filesystem::path& root) {
    // The character after the folder must be a slash or the end: "/dev/ttyS0" moves, "/devices"
    // does not.
    if (path.compare(0, folder.size(), folder) != 0 ||
        (path.size() > folder.size() && path[folder.size()] != '/'))
        return false;
    path = root.string() + path.substr(folder.size());
    return true;
}

} // namespace

std::string SystemRoots::map(const std::string& path) const {
    std::string mapped = path;
    moveUnder(mapped, "/dev", dev) || moveUnder(mapped, "/proc", proc) ||
        moveUnder(mapped, "/sys", sys);
    return mapped;
}

std::filesystem::path SystemRoots::installed(const std::string& path) const {
    // Joined as text, because operator/ would drop the prefix in front of an absolute path.
    return files.string() + path;
}

const std::vector<std::string>& SystemRoots::udevRuleDirs() {
    static const std::vector<std::string> dirs{"/etc/udev/rules.d", "/run/udev/rules.d",
                                               "/usr/lib/udev/rules.d", "/lib/udev/rules.d",
                                               "/usr/local/lib/udev/rules.d"};
    return dirs;
}

const std::vector<std::string>& SystemRoots::programDirs() {
    static const std::vector<std::string> dirs{"/usr/sbin", "/usr/bin", "/sbin", "/bin"};
    return dirs;
}

} // namespace kt::setup
