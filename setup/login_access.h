#pragma once

#include "setup/port_inventory.h"
#include "setup/system_roots.h"

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kt {

/// One line of a group file (/etc/group).
struct GroupFileEntry {
    std::string name;
    gid_t gid = 0;
    std::vector<std::string> members;
};

/// The entries of a group file; empty when it cannot be read.
std::vector<GroupFileEntry> readGroupFile(const std::filesystem::path& file);

/// The name of `gid` in `groups`, or its number.
std::string groupNameOf(gid_t gid, const std::vector<GroupFileEntry>& groups);

/// Whether `login` may open `node` for reading and writing, judged from the
/// node's owner, group and mode as the kernel would (root may always).
bool loginMayReadWrite(const std::filesystem::path& node, const LoginIdentity& login);

/// "user in group G, and this login has it": fine; or the step that fixes it
/// (usermod and a new login; or only a new login when the user was added to
/// the group after this login began). `forWhat` names what the group opens.
SetupCheck groupMembershipCheck(const std::string& group, const std::string& forWhat,
                                const LoginIdentity& login,
                                const std::vector<GroupFileEntry>& groups);

} // namespace kt
