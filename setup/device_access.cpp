/*
 * Answers whether a device can be opened now and which processes have it open. processesHolding
 * compares the device with each open file listed under the proc root, and probeDeviceAccess uses
 * it last, after presence and permission. Paths go through SystemRoots for the lookup, while
 * messages keep the name the caller gave.
 */
#include "setup/device_access.h"

#include "ports/node_access.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace kt::setup {

namespace fs = std::filesystem;

namespace {

// Character devices are the same when their device numbers agree, even if the two nodes are
// different files; anything else needs the same file system and inode.
bool sameFile(const struct stat& a, const struct stat& b) {
    if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode))
        return a.st_rdev == b.st_rdev;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string firstLine(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

} // namespace

DeviceHolders processesHolding(const std::string& device, const SystemRoots& roots) {
    DeviceHolders found;
    auto& holders = found.processes;
    struct stat target {};
    // With no device there is nothing to compare, so the result is empty and unseen stays 0.
    if (::stat(roots.map(device).c_str(), &target) != 0)
        return found;
    const pid_t self = ::getpid();
    std::error_code ec;
    for (const auto& process : fs::directory_iterator(roots.proc, ec)) {
        const std::string name = process.path().filename().string();
        // Only all-digit names are processes; entries such as meminfo or self are passed over,
        // which also keeps stol from throwing on them.
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit))
            continue;
        const auto pid = static_cast<pid_t>(std::stol(name));
        if (pid == self)
            continue;
        std::error_code fdError;
        for (const auto& fd : fs::directory_iterator(process.path() / "fd", fdError)) {
            struct stat open {};
            // stat follows the fd link to the open file itself. One match is enough, so a process
            // holding the device twice is listed once.
            if (::stat(fd.path().c_str(), &open) == 0 && sameFile(open, target)) {
                holders.push_back({pid, firstLine(process.path() / "comm")});
                break;
            }
        }
        // A process that ended meanwhile is gone; one we may not look into is unseen.
        if (fdError == std::errc::permission_denied)
            ++found.unseen;
    }
    // Directory order is unspecified; sorting keeps the text of describeHolders stable.
    std::sort(holders.begin(), holders.end(),
              [](const DeviceHolder& a, const DeviceHolder& b) { return a.pid < b.pid; });
    return found;
}

std::string describeHolders(const std::vector<DeviceHolder>& holders) {
    std::string text;
    for (const auto& holder : holders) {
        if (!text.empty())
            text += ", ";
        text += std::to_string(holder.pid) + " (" + holder.command + ")";
    }
    return text;
}

DeviceAccess probeDeviceAccess(const std::string& device, const SystemRoots& roots,
                               const ports::LoginIdentity& who) {
    struct stat st {};
    if (::stat(roots.map(device).c_str(), &st) != 0)
        return {false, device + " is missing: plug the adapter in again, then run kt7301 ports"};
    if (const auto access = ports::checkNodeAccess(device, roots.map(device), who, "dialout");
        !access.mayReadWrite)
        return {false, access.problem};
    // Comes last because a holder matters only for a device that exists and that this login may
    // use.
    if (const auto holders = processesHolding(device, roots).processes; !holders.empty())
        return {false,
                "in use by process " + describeHolders(holders) + ": close that program first"};
    return {true, {}};
}

} // namespace kt::setup
