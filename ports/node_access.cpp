#include "ports/node_access.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace kt::ports {

namespace {

std::string octalMode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

bool modeGrants(const struct stat& st, const LoginIdentity& login) {
    const auto readWrite = [&st](mode_t read, mode_t write) {
        return (st.st_mode & read) != 0 && (st.st_mode & write) != 0;
    };
    // The kernel looks at one class only: the owner's bits, else the group's, else the others'.
    if (st.st_uid == login.uid)
        return readWrite(S_IRUSR, S_IWUSR);
    if (login.hasGroupNow(st.st_gid))
        return readWrite(S_IRGRP, S_IWGRP);
    return readWrite(S_IROTH, S_IWOTH);
}

std::string membershipProblem(gid_t gid, const std::string& name, const LoginIdentity& login,
                              const std::string& mayUse) {
    if (login.uid == 0 || login.hasGroupNow(gid))
        return {};
    const auto listed =
        login.groups ? login.groups->groupsOf(login.user, login.primaryGid) : std::vector<gid_t>{};
    if (std::find(listed.begin(), listed.end(), gid) != listed.end())
        return login.user + " is in group " + name +
               " but this login is not yet (the group was added after it): log out and in "
               "again, or run newgrp " +
               name + " in this shell";
    return login.user + " is not in group " + name +
           (mayUse.empty() ? std::string() : ", which may use " + mayUse) + ": sudo usermod -aG " +
           name + " " + login.user + ", then log out and in again";
}

} // namespace

NodeAccess checkNodeAccess(const std::string& device, const std::string& node,
                           const LoginIdentity& login, const std::string& usualGroup) {
    NodeAccess access;
    struct stat st {};
    if (::stat(node.c_str(), &st) != 0)
        return access;
    access.present = true;
    const auto name = login.groups ? login.groups->nameOf(st.st_gid) : std::nullopt;
    access.groupName = name.value_or(std::to_string(st.st_gid));
    access.groupMayJoin =
        (st.st_mode & S_IRGRP) != 0 && (st.st_mode & S_IWGRP) != 0 && st.st_gid != 0;
    if (login.uid == 0 || (login.isThisProcess && ::access(node.c_str(), R_OK | W_OK) == 0) ||
        modeGrants(st, login)) {
        access.mayReadWrite = true;
        return access;
    }
    if (st.st_uid == login.uid) {
        // The kernel judges the owner by the owner's bits alone.
        access.problem = login.user + " owns " + device + ", but its mode " +
                         octalMode(st.st_mode) +
                         " gives the owner no read and write: sudo chmod u+rw " + device;
        return access;
    }
    if (!access.groupMayJoin) {
        // Joining root's group, or a group without access, would not help.
        access.problem = "no group of users may use " + device + " (group " + access.groupName +
                         ", mode " + octalMode(st.st_mode) + "): give it to group " + usualGroup +
                         ": sudo chgrp " + usualGroup + " " + device + " && sudo chmod g+rw " +
                         device + " (a udev rule keeps it so after a replug), then sudo " +
                         "usermod -aG " + usualGroup + " " + login.user + " and log in again";
        return access;
    }
    access.problem = membershipProblem(st.st_gid, access.groupName, login, device);
    return access;
}

std::string groupMembershipProblem(const std::string& group, const LoginIdentity& login,
                                   const std::string& mayUse) {
    if (login.uid == 0)
        return {};
    const auto gid = login.groups ? login.groups->numberOf(group) : std::nullopt;
    if (!gid)
        return "there is no group " + group + " on this system: create it (sudo groupadd " + group +
               "), add the user (sudo usermod -aG " + group + " " + login.user +
               ") and log in again";
    return membershipProblem(*gid, group, login, mayUse);
}

std::string permissionHelp(const std::string& device, const LoginIdentity& login,
                           const std::string& usualGroup) {
    const NodeAccess access = checkNodeAccess(device, device, login, usualGroup);
    if (!access.present)
        return "(" + device + " is gone: plug it in again)";
    if (!access.problem.empty())
        return "(" + access.problem + ")";
    return "(owner, group and mode let " + login.user +
           " read and write it, so something else refused: a security module, or the driver)";
}

std::string permissionHelp(const std::string& device, const std::string& usualGroup) {
    return permissionHelp(device, LoginIdentity::current(), usualGroup);
}

} // namespace kt::ports
