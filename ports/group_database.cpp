#include "ports/group_database.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kt::ports {

namespace {

// The group database's entries can be long (big groups from a directory
// service): the buffer grows until the answer fits.
template <typename Lookup>
std::optional<group> findGroup(std::vector<char>& buffer, Lookup lookup) {
    group entry{};
    group* found = nullptr;
    buffer.resize(4096);
    while (lookup(&entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1U << 22))
        buffer.resize(buffer.size() * 2);
    return found ? std::optional<group>(entry) : std::nullopt;
}

class SystemGroupDatabase final : public GroupDatabase {
public:
    std::optional<std::string> nameOf(gid_t gid) const override {
        std::vector<char> buffer;
        const auto entry = findGroup(buffer, [gid](group* g, char* b, std::size_t n, group** r) {
            return ::getgrgid_r(gid, g, b, n, r);
        });
        return entry ? std::optional<std::string>(entry->gr_name) : std::nullopt;
    }
    std::optional<gid_t> numberOf(const std::string& name) const override {
        std::vector<char> buffer;
        const auto entry = findGroup(buffer, [&name](group* g, char* b, std::size_t n, group** r) {
            return ::getgrnam_r(name.c_str(), g, b, n, r);
        });
        return entry ? std::optional<gid_t>(entry->gr_gid) : std::nullopt;
    }
    std::vector<gid_t> groupsOf(const std::string& user, gid_t primary) const override {
        std::vector<gid_t> groups(64);
        int count = static_cast<int>(groups.size());
        while (::getgrouplist(user.c_str(), primary, groups.data(), &count) < 0 &&
               count > static_cast<int>(groups.size()))
            groups.resize(static_cast<std::size_t>(count));
        groups.resize(count > 0 ? std::min(static_cast<std::size_t>(count), groups.size()) : 0U);
        return groups;
    }
};

} // namespace

std::shared_ptr<const GroupDatabase> systemGroupDatabase() {
    static const auto database = std::make_shared<const SystemGroupDatabase>();
    return database;
}

bool LoginIdentity::hasGroupNow(gid_t gid) const {
    return gid == primaryGid ||
           std::find(loginGroups.begin(), loginGroups.end(), gid) != loginGroups.end();
}

LoginIdentity LoginIdentity::current() {
    LoginIdentity who;
    who.uid = ::getuid();
    who.primaryGid = ::getgid();
    who.isThisProcess = true;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(who.uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        who.user = found->pw_name;
    else
        who.user = std::to_string(who.uid);
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        who.loginGroups.resize(static_cast<std::size_t>(count));
        const int got = ::getgroups(count, who.loginGroups.data());
        who.loginGroups.resize(got > 0 ? static_cast<std::size_t>(got) : 0U);
    }
    return who;
}

} // namespace kt::ports
