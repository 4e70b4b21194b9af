#pragma once

#include "ports/group_database.h"

#include <string>

namespace kt::ports {

/// May a login read and write a device node, and if not, why and the fix.
struct NodeAccess {
    bool present = false;
    bool mayReadWrite = false;
    std::string groupName; ///< the node's group, by name where the database has one
    /// Joining the node's group would let a login use it: the group may read
    /// and write it, and it is not root's.
    bool groupMayJoin = false;
    /// When present but not permitted: why, and the steps that fix it.
    std::string problem;
};

/// The one access check. `device` is the node as the user knows it
/// ("/dev/ttyUSB0"), `node` where to look at it (the same path, or one under
/// stand-in roots). Root may; the running process's own login may whatever
/// the kernel grants it (ACLs such as the desktop seat's uaccess included);
/// otherwise the owner, group and mode decide as the kernel would. Where no
/// group may usefully be joined (no group access, or root's group) the fix
/// gives the node to `usualGroup` ("dialout", "lp").
NodeAccess checkNodeAccess(const std::string& device, const std::string& node,
                           const LoginIdentity& login, const std::string& usualGroup);

/// What this login lacks to hold group `group`, with the fix: empty when it
/// holds it now (or is root). `mayUse` names what the group may use, for the
/// message ("/dev/ttyUSB0").
std::string groupMembershipProblem(const std::string& group, const LoginIdentity& login,
                                   const std::string& mayUse = {});

/// For the end of a failed open's message: the access check's problem for
/// `login`, in parentheses; or, when the check finds none, that something
/// beyond owner, group and mode refused it.
std::string permissionHelp(const std::string& device, const LoginIdentity& login,
                           const std::string& usualGroup);

/// The same for the running login.
std::string permissionHelp(const std::string& device, const std::string& usualGroup);

} // namespace kt::ports
