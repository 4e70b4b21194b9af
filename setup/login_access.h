#pragma once

#include "ports/group_database.h"
#include "setup/port_inventory.h"

#include <string>

namespace kt::setup {

/// The doctor's line "user U in group G (forWhat)": fine when this login holds
/// the group; else the step that fixes it (usermod and a new login, or only a
/// new login when the user was added after this login began). When the device
/// opens without the group (`opensAnyway`: an ACL such as the desktop seat's
/// uaccess, or a node open to all) the line is information, not a failure.
SetupCheck groupMembershipCheck(const std::string& group, const std::string& forWhat,
                                const ports::LoginIdentity& login, bool opensAnyway);

} // namespace kt::setup
