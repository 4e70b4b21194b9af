#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kt {

/// Where the setup checks look. The defaults are the running system; tests
/// point them at stand-in trees.
struct SystemRoots {
    std::string proc = "/proc";
    std::string dev = "/dev";
    std::string sys = "/sys";
    std::string etcGroup = "/etc/group";
    /// Prefix for installed programs and udev rules (/usr/sbin/ModemManager,
    /// /usr/lib/udev/rules.d, ...); empty on the running system.
    std::string files;

    /// `path` as seen under these roots: a /dev or /proc path moves to the
    /// stand-in folder; any other path stays as it is.
    std::string map(const std::string& path) const;
};

/// Who is asking: the user, and the groups this login holds now (which may
/// lag behind /etc/group: a group added later needs a new login).
struct LoginIdentity {
    uid_t uid = 0;
    gid_t primaryGid = 0;
    std::string user;
    std::vector<gid_t> loginGroups;
    /// True when this is the running process's own identity: the kernel's own
    /// access check (which also knows ACLs, e.g. udev's seat access) then counts.
    bool isThisProcess = false;

    static LoginIdentity current();
};

} // namespace kt
