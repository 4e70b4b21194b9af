#include "setup/device_access.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace kt {

namespace fs = std::filesystem;

namespace {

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

std::string octalMode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

} // namespace

std::vector<DeviceHolder> processesHolding(const std::string& device, const SystemRoots& roots) {
    std::vector<DeviceHolder> holders;
    struct stat target {};
    if (::stat(roots.map(device).c_str(), &target) != 0)
        return holders;
    const pid_t self = ::getpid();
    std::error_code ec;
    for (const auto& process : fs::directory_iterator(roots.proc, ec)) {
        const std::string name = process.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit))
            continue;
        const auto pid = static_cast<pid_t>(std::stol(name));
        if (pid == self)
            continue;
        std::error_code fdError;
        for (const auto& fd : fs::directory_iterator(process.path() / "fd", fdError)) {
            struct stat open {};
            if (::stat(fd.path().c_str(), &open) == 0 && sameFile(open, target)) {
                holders.push_back({pid, firstLine(process.path() / "comm")});
                break;
            }
        }
    }
    std::sort(holders.begin(), holders.end(),
              [](const DeviceHolder& a, const DeviceHolder& b) { return a.pid < b.pid; });
    return holders;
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

std::optional<GroupFileEntry> findGroup(const std::string& path, gid_t gid) {
    for (auto& group : readGroupFile(path))
        if (group.gid == gid)
            return std::move(group);
    return std::nullopt;
}

std::string permissionProblem(const std::string& device, const SystemRoots& roots,
                              const LoginIdentity& who) {
    const std::string path = roots.map(device);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || who.uid == 0)
        return {};
    // The kernel's own answer also knows ACLs (udev gives the seat's user one).
    if (who.isThisProcess && ::access(path.c_str(), R_OK | W_OK) == 0)
        return {};
    const auto readWrite = [&st](mode_t read, mode_t write) {
        return (st.st_mode & read) != 0 && (st.st_mode & write) != 0;
    };
    const bool groupMayUse = readWrite(S_IRGRP, S_IWGRP);
    const bool groupInLogin =
        st.st_gid == who.primaryGid || std::find(who.loginGroups.begin(), who.loginGroups.end(),
                                                 st.st_gid) != who.loginGroups.end();
    if ((st.st_uid == who.uid && readWrite(S_IRUSR, S_IWUSR)) || (groupMayUse && groupInLogin) ||
        readWrite(S_IROTH, S_IWOTH))
        return {};

    const auto group = findGroup(roots.etcGroup, st.st_gid);
    const std::string groupName = group ? group->name : std::to_string(st.st_gid);
    if (!groupMayUse || st.st_gid == 0)
        return "no group of users may use " + device + " (group " + groupName + ", mode " +
               octalMode(st.st_mode) + "): give it to group dialout: sudo chgrp dialout " + device +
               " && sudo chmod g+rw " + device +
               " (a udev rule keeps it so after a replug), then sudo usermod -aG dialout " +
               who.user + " and log in again";
    const bool listed = group && std::find(group->members.begin(), group->members.end(),
                                           who.user) != group->members.end();
    if (listed)
        return who.user + " is in group " + groupName +
               " but this login is not yet (the group was added after it): log out and in "
               "again, or run newgrp " +
               groupName + " in this shell";
    return who.user + " is not in group " + groupName + ", which may use " + device +
           ": sudo usermod -aG " + groupName + " " + who.user + ", then log out and in again";
}

DeviceAccess probeDeviceAccess(const std::string& device, const SystemRoots& roots,
                               const LoginIdentity& who) {
    struct stat st {};
    if (::stat(roots.map(device).c_str(), &st) != 0)
        return {false, device + " is missing: plug the adapter in again, then run kt7301 ports"};
    if (auto problem = permissionProblem(device, roots, who); !problem.empty())
        return {false, problem};
    if (const auto holders = processesHolding(device, roots); !holders.empty())
        return {false,
                "in use by process " + describeHolders(holders) + ": close that program first"};
    return {true, {}};
}

} // namespace kt
