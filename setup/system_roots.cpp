#include "setup/system_roots.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace kt {

namespace {

// `path` with `folder` ("/dev") at its start replaced by `root`, if it has it.
bool moveUnder(std::string& path, std::string_view folder, const std::string& root) {
    if (path.compare(0, folder.size(), folder) != 0 ||
        (path.size() > folder.size() && path[folder.size()] != '/'))
        return false;
    path = root + path.substr(folder.size());
    return true;
}

} // namespace

std::string SystemRoots::map(const std::string& path) const {
    std::string mapped = path;
    moveUnder(mapped, "/dev", dev) || moveUnder(mapped, "/proc", proc) ||
        moveUnder(mapped, "/sys", sys);
    return mapped;
}

LoginIdentity LoginIdentity::current() {
    LoginIdentity who;
    who.uid = ::getuid();
    who.primaryGid = ::getgid();
    who.isThisProcess = true;
    std::string buffer(16384, '\0');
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

} // namespace kt
