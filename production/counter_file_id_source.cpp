#include "production/counter_file_id_source.h"

#include "text/decimal.h"

#include "production/file_writes.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace kt::production {

namespace {

struct flock wholeFileWriteLock() {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0; // the whole file, however long
    return lock;
}

bool tryLock(int fd) {
    struct flock lock = wholeFileWriteLock();
    return ::fcntl(fd, F_SETLK, &lock) == 0;
}

// Polled rather than F_SETLKW when a stop must be noticed: a signal that
// arrives just before F_SETLKW would otherwise be missed until the lock comes.
constexpr int LockRetryMs = 100;

} // namespace

std::optional<std::uint64_t> ParseCounterText(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::nullopt;
    const auto last = text.find_last_not_of(" \t\r\n");
    // Far past any ID sys; keeps the arithmetic small.
    return text::ParseDecimal(std::string_view(text).substr(first, last - first + 1),
                              0xFFFF'FFFFull);
}

std::unique_ptr<CounterFileIdSource> CounterFileIdSource::open(const std::string& path,
                                                               std::uint32_t step,
                                                               std::string& error,
                                                               const Notice& notice, int stopFd) {
    // Every station that reaches the file, by whatever link, must meet the same lock.
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) {
        error = systemError("cannot open the counter file " + path, errno);
        return nullptr;
    }
    const std::string realPath = resolved;
    struct stat st {};
    if (::stat(realPath.c_str(), &st) != 0) {
        error = systemError("cannot examine the counter file " + path, errno);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        error =
            "the counter file " + path + " is " + fileKindName(st.st_mode) + ", not a regular file";
        return nullptr;
    }

    const std::string lockPath = realPath + ".lock";
    UniqueFd lockFd = openRegularFile(lockPath, O_RDWR | O_CREAT | O_NOFOLLOW, 0644,
                                      "the counter's lock file", error);
    if (!lockFd)
        return nullptr;
    if (!tryLock(lockFd.get())) {
        if (errno != EAGAIN && errno != EACCES) {
            error = systemError("cannot lock " + lockPath, errno);
            return nullptr;
        }
        if (notice) {
            struct flock holder = wholeFileWriteLock();
            std::string who = "another process";
            if (::fcntl(lockFd.get(), F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK)
                who = "process " + std::to_string(holder.l_pid);
            notice("waiting for the counter " + path + ": " + who + " holds " + lockPath +
                   " (Ctrl-C stops)");
        }
        if (stopFd < 0) {
            struct flock lock = wholeFileWriteLock();
            while (::fcntl(lockFd.get(), F_SETLKW, &lock) != 0) {
                if (errno != EINTR) {
                    error = systemError("cannot lock " + lockPath, errno);
                    return nullptr;
                }
            }
        } else {
            while (!tryLock(lockFd.get())) {
                if (errno != EAGAIN && errno != EACCES) {
                    error = systemError("cannot lock " + lockPath, errno);
                    return nullptr;
                }
                struct pollfd stop {
                    stopFd, POLLIN, 0
                };
                if (::poll(&stop, 1, LockRetryMs) > 0) {
                    error = "stopped while waiting for the counter " + path;
                    return nullptr;
                }
            }
        }
    }
    return std::unique_ptr<CounterFileIdSource>(
        new CounterFileIdSource(path, realPath, step, std::move(lockFd), notice));
}

bool CounterFileIdSource::assertLock(std::string& error) {
    const std::string lockPath = m_realPath + ".lock";
    struct stat held {
    }, named{};
    if (::fstat(m_lock.get(), &held) != 0 || ::stat(lockPath.c_str(), &named) != 0 ||
        held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
        error = "the counter's lock file " + lockPath +
                " was removed or replaced while this station held it: stopped, so that no "
                "number goes to two boards";
        return false;
    }
    // Taking a lock this process holds succeeds at once; one lost (an NFS
    // server that restarted) is taken again, or refused when another has it.
    if (!tryLock(m_lock.get())) {
        error = systemError("the lock on " + lockPath + " was lost (another station may hold it)",
                            errno);
        return false;
    }
    return true;
}

std::optional<std::uint64_t> CounterFileIdSource::readNumber(std::string& error) const {
    UniqueFd fd = openRegularFile(m_realPath, O_RDONLY | O_NOFOLLOW, 0, "the counter file", error);
    if (!fd)
        return std::nullopt;
    std::string text;
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = systemError("cannot read the counter file " + m_path, errno);
            return std::nullopt;
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > 4096)
            break; // no number is that long
    }
    const auto value = ParseCounterText(text);
    if (!value) {
        error = "the counter file " + m_path + " does not hold a number (decimal digits only)";
        return std::nullopt;
    }
    return value;
}

bool CounterFileIdSource::replaceWith(std::uint64_t number, std::string& error) const {
    // Beside the real file (a link's target), keeping the counter's permissions.
    struct stat real {};
    const mode_t mode = ::stat(m_realPath.c_str(), &real) == 0 ? (real.st_mode & 07777) : 0644;
    return replaceFile(m_realPath, std::to_string(number) + "\n", error, mode);
}

std::optional<std::uint32_t> CounterFileIdSource::reserve(std::string& error) {
    if (m_reserved) {
        error = "ID sys " + std::to_string(*m_reserved) + " from " + m_path + " is still reserved";
        return std::nullopt;
    }
    if (!assertLock(error))
        return std::nullopt;
    const auto value = readNumber(error);
    if (!value)
        return std::nullopt;
    if (*value > MaxIdSys) {
        error = "the counter file " + m_path + " holds " + std::to_string(*value) +
                ", past 9999999: ID sys has seven digits";
        return std::nullopt;
    }
    const std::uint64_t next = *value + m_step;
    if (!replaceWith(next, error)) {
        error = "the counter " + m_path + " could not be advanced, so nothing was sent: " + error;
        return std::nullopt;
    }
    m_reserved = static_cast<std::uint32_t>(*value);
    m_writtenNext = next;
    return m_reserved;
}

bool CounterFileIdSource::commit(std::uint32_t idSys, std::string& error) {
    if (m_reserved != idSys) {
        error = "ID sys " + std::to_string(idSys) + " was not reserved from " + m_path;
        return false;
    }
    m_reserved.reset();
    return true;
}

void CounterFileIdSource::release(std::uint32_t idSys) noexcept {
    if (m_reserved != idSys)
        return;
    m_reserved.reset();
    try {
        std::string error;
        const auto current = assertLock(error) ? readNumber(error) : std::nullopt;
        if (!current) {
            if (m_notice)
                m_notice("ID sys " + std::to_string(idSys) + " stays unused (a gap): " + error);
            return;
        }
        if (*current != m_writtenNext) {
            // Someone set the counter by hand meanwhile: theirs wins.
            if (m_notice)
                m_notice("ID sys " + std::to_string(idSys) + " stays unused (a gap): " + m_path +
                         " was changed to " + std::to_string(*current) + " meanwhile");
            return;
        }
        if (!replaceWith(idSys, error) && m_notice)
            m_notice("ID sys " + std::to_string(idSys) + " stays unused (a gap): " + error);
    } catch (...) {
        // Out of memory while giving a number back: it stays spent, which is safe.
    }
}

} // namespace kt::production
