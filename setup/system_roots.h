#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kt::setup {

/// Where every setup check and port list looks. The defaults are the running
/// system; tests point them at stand-in trees.
struct SystemRoots {
    std::filesystem::path proc = "/proc";
    std::filesystem::path dev = "/dev";
    std::filesystem::path sys = "/sys"; ///< module/<name>, class/ppdev
    /// Prefix for installed files (programs, udev rules, systemd units);
    /// empty on the running system.
    std::filesystem::path files;

    /// `path` as seen under these roots: a /dev, /proc or /sys path moves to
    /// the stand-in folder; any other path stays as it is.
    std::string map(const std::string& path) const;
    /// An installed file's path ("/usr/sbin/brltty") under the files prefix.
    std::filesystem::path installed(const std::string& path) const;
    /// The kernel's list of parallel ports.
    std::filesystem::path procParport() const { return proc / "sys/dev/parport"; }

    /// Where udev reads rules, as the running system names them: the
    /// administrator's, then the packages'. Read them through installed().
    static const std::vector<std::string>& udevRuleDirs();
    /// Where installed programs are looked for.
    static const std::vector<std::string>& programDirs();
};

} // namespace kt::setup
