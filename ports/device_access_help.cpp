#include "ports/device_access_help.h"

#include <grp.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

namespace kt {

namespace {

// The name of group `gid`, or its number when the group database has no name for it.
std::string groupName(gid_t gid) {
    std::vector<char> buffer(4096);
    group entry{};
    group* found = nullptr;
    while (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1U << 20))
        buffer.resize(buffer.size() * 2);
    return found ? std::string(found->gr_name) : std::to_string(gid);
}

std::string joinGroup(const std::string& group) {
    return "add the user to group " + group + ": usermod -aG " + group + " USER, then log in again";
}

} // namespace

std::string permissionHelp(const std::string& device, const std::string& usualGroup) {
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0)
        return "(" + joinGroup(usualGroup) + ")";
    const bool groupMayUse = (st.st_mode & S_IRGRP) != 0 && (st.st_mode & S_IWGRP) != 0;
    const std::string group = groupName(st.st_gid);
    if (groupMayUse && st.st_gid != 0)
        return "(" + joinGroup(group) + ")";
    // Joining root's group, or a group without access, would not help.
    return "(no group of users may use " + device + ": give it to group " + usualGroup +
           " (chgrp " + usualGroup + " " + device + "; chmod g+rw " + device + "), then " +
           joinGroup(usualGroup) + ")";
}

} // namespace kt
