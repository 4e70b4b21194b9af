#include "production/counter_file_id_source.h"

#include "text/decimal.h"

#include "production/file_writes.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// Each advance replaces the file by rename, which would leave every other
// hard link holding the old number, each with a lock of its own: two
// counters handing out the same numbers. Symbolic links lead to one file.
std::string hardLinkRefusal(const std::string& path, nlink_t links) {
    return "the counter file " + path + " has " + std::to_string(links) +
           " hard links: each advance replaces the file, so the other names would keep old "
           "numbers and hand them out again. Keep one name for it and make the others "
           "symbolic links (ln -sf REAL OTHER)";
}

// Far more than any number with leading zeros; a bigger file is no counter.
constexpr std::size_t MaxCounterFileBytes = 64 * 1024;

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
    if (st.st_nlink > 1) {
        error = hardLinkRefusal(path, st.st_nlink);
        return nullptr;
    }

    const std::string lockPath = realPath + ".lock";
    ports::UniqueFd lockFd = openRegularFile(lockPath, O_RDWR | O_CREAT | O_NOFOLLOW, 0644,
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
    ports::UniqueFd fd =
        openRegularFile(m_realPath, O_RDONLY | O_NOFOLLOW, 0, "the counter file", error);
    if (!fd)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        error = systemError("cannot examine the counter file " + m_path, errno);
        return std::nullopt;
    }
    if (st.st_nlink > 1) { // linked since the run began
        error = hardLinkRefusal(m_path, st.st_nlink);
        return std::nullopt;
    }
    // The whole file: leading zeros are a number's too.
    std::string text;
    char buffer[4096];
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
        if (text.size() > MaxCounterFileBytes) {
            error = "the counter file " + m_path + " is larger than " +
                    std::to_string(MaxCounterFileBytes) + " bytes: it holds no number";
            return std::nullopt;
        }
    }
    const auto value = ParseCounterText(text);
    if (!value) {
        error = "the counter file " + m_path + " does not hold a number (decimal digits only)";
        return std::nullopt;
    }
    return value;
}

bool CounterFileIdSource::replaceWith(std::uint64_t number, std::string& error,
                                      bool& renamed) const {
    // Beside the real file (a link's target), keeping the counter's permissions.
    struct stat real {};
    const mode_t mode = ::stat(m_realPath.c_str(), &real) == 0 ? (real.st_mode & 07777) : 0644;
    return replaceFile(m_realPath, std::to_string(number) + "\n", error, mode, &renamed);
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
    if (m_highestSpent && *value <= *m_highestSpent) {
        error = "the counter " + m_path + " was set back to " + std::to_string(*value) +
                " during this run, which already spent ID sys " + std::to_string(*m_highestSpent) +
                ": stopped before the next Write, so that no number goes to two boards. Set it "
                "to " +
                std::to_string(*m_highestSpent + m_step) + " or more to go on";
        return std::nullopt;
    }
    const std::uint64_t next = *value + m_step;
    bool renamed = false;
    if (!replaceWith(next, error, renamed)) {
        error = renamed ? "the counter " + m_path + " was advanced to " + std::to_string(next) +
                              ", but " + error + "; ID sys " + std::to_string(*value) +
                              " stays unused (a gap) and nothing was sent"
                        : "the counter " + m_path +
                              " could not be advanced, so nothing was sent: " + error;
        return std::nullopt;
    }
    m_reserved = static_cast<std::uint32_t>(*value);
    m_writtenNext = next;
    m_spentBefore = m_highestSpent;
    m_highestSpent = std::max<std::uint64_t>(m_highestSpent.value_or(0), *m_reserved);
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
        bool renamed = false;
        const bool givenBack = replaceWith(idSys, error, renamed);
        if (renamed)
            m_highestSpent = m_spentBefore; // the file holds it again: not spent by this run
        if (!givenBack && m_notice)
            m_notice(renamed
                         ? "ID sys " + std::to_string(idSys) + " was given back (" + m_path +
                               " holds it again), but " + error +
                               ": after a power cut it may stay unused (a gap)"
                         : "ID sys " + std::to_string(idSys) + " stays unused (a gap): " + error);
    } catch (...) {
        // Out of memory while giving a number back: it stays spent, which is safe.
    }
}

} // namespace kt::production
