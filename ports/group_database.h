#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kt::ports {

/// Who belongs to which group, as the system records it now. The system's
/// database also answers for groups kept in LDAP or sssd; tests give a file.
class GroupDatabase {
public:
    virtual ~GroupDatabase() = default;
    /// The name of group `gid`, if the database has one.
    virtual std::optional<std::string> nameOf(gid_t gid) const = 0;
    /// The number of group `name`, if it exists.
    virtual std::optional<gid_t> numberOf(const std::string& name) const = 0;
    /// Every group `user` (whose primary group is `primary`) belongs to now,
    /// the primary one included.
    virtual std::vector<gid_t> groupsOf(const std::string& user, gid_t primary) const = 0;
};

/// The system's group database (getgrgid_r, getgrnam_r, getgrouplist).
std::shared_ptr<const GroupDatabase> systemGroupDatabase();

/// Who is asking: the user, the groups this login holds now (which may lag
/// behind the group database: a group added later needs a new login), and
/// where group membership is recorded.
struct LoginIdentity {
    uid_t uid = 0;
    gid_t primaryGid = 0;
    std::string user;
    std::vector<gid_t> loginGroups;
    /// True when this is the running process's own identity: the kernel's own
    /// access check (which also knows ACLs, e.g. udev's seat access) then counts.
    bool isThisProcess = false;
    std::shared_ptr<const GroupDatabase> groups = systemGroupDatabase();

    /// True when this login holds group `gid` now.
    bool hasGroupNow(gid_t gid) const;

    static LoginIdentity current();
};

} // namespace kt::ports
