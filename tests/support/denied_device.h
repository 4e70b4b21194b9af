#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace kt::test {

/// A group other than root's that the current user may give a file to: as
/// root any named group, otherwise the user's own.
inline std::optional<std::string> givableGroup() {
    if (::geteuid() != 0) {
        const group* own = ::getgrgid(::getegid());
        return own && own->gr_gid != 0 ? std::optional<std::string>(own->gr_name) : std::nullopt;
    }
    for (const char* name : {"dialout", "lp", "tty", "users"})
        if (::getgrnam(name) != nullptr)
            return name;
    return std::nullopt;
}

/// Gives `file` to `group` with mode `mode`. Throws when it cannot.
inline void giveTo(const std::filesystem::path& file, const std::string& group, mode_t mode) {
    const struct group* g = ::getgrnam(group.c_str());
    if (g == nullptr || ::chown(file.c_str(), static_cast<uid_t>(-1), g->gr_gid) != 0 ||
        ::chmod(file.c_str(), mode) != 0)
        throw std::runtime_error("cannot give " + file.string() + " to group " + group);
}

/// Runs `attempt` in a child process as a user who is denied what the group
/// bits grant: root becomes nobody (in no group); any other user stays itself,
/// as the owner bits of a file it owns are the ones that count for it.
/// @return the text `attempt` gave, or nothing when the child failed.
inline std::optional<std::string> runDenied(const std::function<std::string()>& attempt) {
    int fds[2];
    if (::pipe(fds) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0)
        return std::nullopt;
    if (child == 0) {
        ::close(fds[0]);
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(2);
        const std::string text = attempt();
        const bool written =
            ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(written ? 0 : 3);
    }
    ::close(fds[1]);
    std::string text;
    std::array<char, 512> buffer{};
    for (ssize_t got; (got = ::read(fds[0], buffer.data(), buffer.size())) > 0;)
        text.append(buffer.data(), static_cast<std::size_t>(got));
    ::close(fds[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return text;
}

/// What the access check says, in parentheses, to the user runDenied runs as
/// about `file` (given to `group` with `mode`, and no rights for the owner):
/// nobody is not in the group; any other user owns the file.
inline std::string deniedHelp(const std::string& file, const std::string& group,
                              const std::string& mode) {
    if (::geteuid() == 0)
        return "(nobody is not in group " + group + ", which may use " + file +
               ": sudo usermod -aG " + group + " nobody, then log out and in again)";
    const passwd* me = ::getpwuid(::geteuid());
    return "(" + std::string(me ? me->pw_name : "?") + " owns " + file + ", but its mode " + mode +
           " gives the owner no read and write: sudo chmod u+rw " + file + ")";
}

} // namespace kt::test
