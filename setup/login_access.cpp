#include "setup/login_access.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>

namespace kt {

namespace {

std::vector<std::string> splitOn(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        parts.push_back(part);
    if (!text.empty() && text.back() == separator)
        parts.emplace_back();
    return parts;
}

} // namespace

std::vector<GroupFileEntry> readGroupFile(const std::filesystem::path& file) {
    std::vector<GroupFileEntry> entries;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        // name:password:gid:member,member
        const auto fields = splitOn(line, ':');
        if (fields.size() < 3 || fields[0].empty())
            continue;
        GroupFileEntry entry;
        entry.name = fields[0];
        unsigned long gid = 0;
        const auto& number = fields[2];
        const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), gid);
        if (ec != std::errc{} || ptr != number.data() + number.size())
            continue;
        entry.gid = static_cast<gid_t>(gid);
        if (fields.size() > 3 && !fields[3].empty())
            entry.members = splitOn(fields[3], ',');
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::string groupNameOf(gid_t gid, const std::vector<GroupFileEntry>& groups) {
    for (const auto& g : groups)
        if (g.gid == gid)
            return g.name;
    return std::to_string(gid);
}

bool loginMayReadWrite(const std::filesystem::path& node, const LoginIdentity& login) {
    struct stat st {};
    if (::stat(node.c_str(), &st) != 0)
        return false;
    if (login.uid == 0)
        return true;
    mode_t need = S_IROTH | S_IWOTH;
    if (st.st_uid == login.uid)
        need = S_IRUSR | S_IWUSR;
    else if (st.st_gid == login.primaryGid ||
             std::find(login.loginGroups.begin(), login.loginGroups.end(), st.st_gid) !=
                 login.loginGroups.end())
        need = S_IRGRP | S_IWGRP;
    return (st.st_mode & need) == need;
}

SetupCheck groupMembershipCheck(const std::string& group, const std::string& forWhat,
                                const LoginIdentity& login,
                                const std::vector<GroupFileEntry>& groups) {
    SetupCheck check{"user " + login.user + " in group " + group + " (" + forWhat + ")", false, {}};
    if (login.uid == 0) {
        check.ok = true;
        check.detail = "running as root, which may open every device";
        return check;
    }
    const auto entry = std::find_if(groups.begin(), groups.end(),
                                    [&](const GroupFileEntry& g) { return g.name == group; });
    if (entry == groups.end()) {
        check.detail = "there is no group " + group + " on this system: create it (sudo groupadd " +
                       group + "), add the user (sudo usermod -aG " + group + " " + login.user +
                       ") and log in again";
        return check;
    }
    const bool listed =
        entry->gid == login.primaryGid ||
        std::find(entry->members.begin(), entry->members.end(), login.user) != entry->members.end();
    const bool inThisLogin =
        entry->gid == login.primaryGid ||
        std::find(login.loginGroups.begin(), login.loginGroups.end(), entry->gid) != login.loginGroups.end();
    if (inThisLogin) {
        check.ok = true;
        check.detail = login.user + " is in group " + group + ", and this login has it";
    } else if (listed) {
        check.detail = login.user + " was added to group " + group +
                       " after this login began, so this login does not have it yet: log out "
                       "and in again (or start a shell with it: newgrp " +
                       group + ")";
    } else {
        check.detail = login.user + " is not in group " + group + ": sudo usermod -aG " + group +
                       " " + login.user + ", then log out and in again";
    }
    return check;
}

} // namespace kt
