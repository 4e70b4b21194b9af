#include "production/file_writes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include <cerrno>
#include <cstring>

namespace kt::production {

std::string systemError(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = EIO; // a device that takes nothing would loop for ever
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool replaceFile(const std::string& path, const std::string& text, std::string& error,
                 std::optional<mode_t> mode, bool* renamed) {
    if (renamed)
        *renamed = false;
    std::string pattern = path + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        error = systemError("cannot create a file beside " + path, errno);
        return false;
    }
    // mkstemp makes the file private: give it the permissions asked for, past the umask.
    if (!mode) {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    bool ok = ::fchmod(fd, *mode) == 0 && writeAll(fd, text) && ::fsync(fd) == 0;
    const int writeError = errno;
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(name.data(), path.c_str()) != 0) {
        error = systemError("cannot write " + path, ok ? errno : writeError);
        ::unlink(name.data());
        return false;
    }
    if (renamed)
        *renamed = true;
    // The rename itself reaches the disk with the folder.
    if (!syncFolderOf(path)) {
        error = systemError("cannot sync the folder of " + path, errno);
        return false;
    }
    return true;
}

std::string fileKindName(mode_t mode) {
    switch (mode & S_IFMT) {
    case S_IFREG:
        return "a regular file";
    case S_IFDIR:
        return "a directory";
    case S_IFIFO:
        return "a FIFO";
    case S_IFSOCK:
        return "a socket";
    case S_IFCHR:
        return "a character device";
    case S_IFBLK:
        return "a block device";
    default:
        return "not a regular file";
    }
}

ports::UniqueFd openRegularFile(const std::string& path, int flags, mode_t mode,
                                const std::string& what, std::string& error,
                                bool characterDevicesToo) {
    ports::UniqueFd fd(::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode));
    struct stat st {};
    if (!fd) {
        const int cause = errno;
        // A FIFO without a reader answers ENXIO: say what the file is, not the errno.
        if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode))
            error = what + " " + path + " is " + fileKindName(st.st_mode) + ", not a regular file";
        else
            error = systemError("cannot open " + what + " " + path, cause);
        return {};
    }
    if (::fstat(fd.get(), &st) != 0) {
        error = systemError("cannot examine " + what + " " + path, errno);
        return {};
    }
    if (!S_ISREG(st.st_mode) && !(characterDevicesToo && S_ISCHR(st.st_mode))) {
        error = what + " " + path + " is " + fileKindName(st.st_mode) + ", not a regular file" +
                ((flags & O_ACCMODE) == O_RDONLY ? "" : ": it cannot be kept whole");
        return {};
    }
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
        error = systemError("cannot use " + what + " " + path, errno);
        return {};
    }
    return fd;
}

ExclusiveFileLock::ExclusiveFileLock(int fd, int waitMs) : m_fd(fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET; // l_start 0, l_len 0: the whole file, however long
    // Polled: F_OFD_SETLKW would wait without bound for a holder that hangs.
    constexpr int StepMs = 5;
    for (int waited = 0;; waited += StepMs) {
        if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) {
            m_held = true;
            return;
        }
        if ((errno != EAGAIN && errno != EACCES && errno != EINTR) || waited >= waitMs) {
            m_error = errno == EACCES ? EAGAIN : errno;
            return;
        }
        ::usleep(StepMs * 1000);
    }
}

ExclusiveFileLock::~ExclusiveFileLock() {
    if (!m_held)
        return;
    struct flock unlock {};
    unlock.l_type = F_UNLCK;
    unlock.l_whence = SEEK_SET;
    ::fcntl(m_fd, F_OFD_SETLK, &unlock);
}

std::optional<std::string> readRegularFile(const std::string& path, const std::string& what,
                                           std::size_t maxBytes, std::string& error) {
    const ports::UniqueFd fd = openRegularFile(path, O_RDONLY | O_NOCTTY, 0, what, error);
    if (!fd)
        return std::nullopt;
    std::string text;
    std::vector<char> chunk(4096);
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = systemError("cannot read " + what + " " + path, errno);
            return std::nullopt;
        }
        if (n == 0)
            return text;
        text.append(chunk.data(), static_cast<std::size_t>(n));
        if (text.size() > maxBytes) {
            error = what + " " + path + " is longer than " + std::to_string(maxBytes) + " bytes";
            return std::nullopt;
        }
    }
}

bool syncFolderOf(const std::string& path) {
    auto dir = std::filesystem::path(path).parent_path();
    if (dir.empty())
        dir = ".";
    ports::UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dirFd && ::fsync(dirFd.get()) == 0;
}

} // namespace kt::production
