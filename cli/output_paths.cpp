#include "cli/output_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

namespace kt::cli {

namespace {

namespace fs = std::filesystem;

struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string where; // for a file still to be created: its resolved folder and name
};

// The name a dangling link (or a chain of them) would create, else `path` itself.
fs::path followDanglingLinks(fs::path path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        std::error_code why;
        const fs::path target = fs::read_symlink(path, why);
        if (why)
            return path;
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return path;
}

// Nothing for a character device: /dev/null may take every output.
std::optional<FileIdentity> identify(const std::string& path) {
    FileIdentity identity;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISCHR(st.st_mode))
            return std::nullopt;
        identity.exists = true;
        identity.device = st.st_dev;
        identity.inode = st.st_ino;
        return identity;
    }
    const fs::path target = followDanglingLinks(fs::absolute(path));
    fs::path folder = target.parent_path();
    char resolved[PATH_MAX];
    if (::realpath(folder.c_str(), resolved))
        folder = resolved;
    identity.where = (folder / target.filename()).lexically_normal().string();
    return identity;
}

bool sameFile(const FileIdentity& a, const FileIdentity& b) {
    if (a.exists != b.exists)
        return false;
    return a.exists ? a.device == b.device && a.inode == b.inode : a.where == b.where;
}

} // namespace

std::optional<std::string> OutputPathClash(const std::vector<NamedPath>& paths) {
    std::vector<std::pair<const NamedPath*, FileIdentity>> seen;
    for (const auto& named : paths) {
        if (named.path.empty())
            continue;
        const auto identity = identify(named.path);
        if (!identity)
            continue;
        for (const auto& [earlier, earlierIdentity] : seen)
            if (sameFile(earlierIdentity, *identity))
                return earlier->option + " " + earlier->path + " and " + named.option + " " +
                       named.path +
                       " are the same file: one would destroy the other. Give each its own "
                       "file; nothing was opened";
        seen.emplace_back(&named, *identity);
    }
    return std::nullopt;
}

} // namespace kt::cli
