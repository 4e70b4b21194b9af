#pragma once

#include <string>

namespace kt {

/// What a user who may not open `device` can do about it, in parentheses, for
/// the end of an error message: join the group that owns the device (read from
/// the device itself, `usualGroup` when it cannot be read), with the command,
/// and log in again. A device whose group has no read and write access, or
/// belongs to root's group, needs the group given to it first; the help says so.
std::string permissionHelp(const std::string& device, const std::string& usualGroup);

} // namespace kt
