#include "production/counter_file_id_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace kt::production {

namespace {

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
        done += static_cast<std::size_t>(n);
    }
    return true;
}

struct flock wholeFileWriteLock() {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0; // the whole file, however long
    return lock;
}

} // namespace

std::optional<std::uint64_t> ParseCounterText(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::nullopt;
    const auto last = text.find_last_not_of(" \t\r\n");
    std::uint64_t value = 0;
    for (std::size_t i = first; i <= last; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFF'FFFFull)
            return std::nullopt; // far past any ID sys; keeps the arithmetic small
    }
    return value;
}

std::unique_ptr<CounterFileIdSource> CounterFileIdSource::open(const std::string& path,
                                                               std::uint32_t step,
                                                               std::string& error,
                                                               const WaitNotice& notice) {
    const std::string lockPath = path + ".lock";
    UniqueFd lockFd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!lockFd) {
        error = systemError("cannot open the counter's lock file " + lockPath, errno);
        return nullptr;
    }
    struct flock lock = wholeFileWriteLock();
    if (::fcntl(lockFd.get(), F_SETLK, &lock) != 0) {
        if (errno != EAGAIN && errno != EACCES) {
            error = systemError("cannot lock " + lockPath, errno);
            return nullptr;
        }
        if (notice) {
            struct flock holder = wholeFileWriteLock();
            std::string who = "another process";
            if (::fcntl(lockFd.get(), F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK)
                who = "process " + std::to_string(holder.l_pid);
            notice("waiting for the counter " + path + ": " + who + " holds " + lockPath);
        }
        lock = wholeFileWriteLock();
        while (::fcntl(lockFd.get(), F_SETLKW, &lock) != 0) {
            if (errno != EINTR) {
                error = systemError("cannot lock " + lockPath, errno);
                return nullptr;
            }
        }
    }
    return std::unique_ptr<CounterFileIdSource>(
        new CounterFileIdSource(path, step, std::move(lockFd)));
}

std::optional<std::uint32_t> CounterFileIdSource::reserve(std::string& error) {
    UniqueFd fd(::open(m_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        error = systemError("cannot open the counter file " + m_path, errno);
        return std::nullopt;
    }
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
    if (*value > MaxIdSys) {
        error = "the counter file " + m_path + " holds " + std::to_string(*value) +
                ", past 9999999: ID sys has seven digits";
        return std::nullopt;
    }
    m_reserved = static_cast<std::uint32_t>(*value);
    return m_reserved;
}

bool CounterFileIdSource::commit(std::uint32_t idSys, std::string& error) {
    if (m_reserved != idSys) {
        error = "ID sys " + std::to_string(idSys) + " was not reserved from " + m_path;
        return false;
    }
    const std::string next = std::to_string(std::uint64_t{idSys} + m_step) + "\n";
    const std::string tmpPath = m_path + ".tmp";
    {
        UniqueFd tmp(::open(tmpPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!tmp) {
            error = systemError("cannot create " + tmpPath, errno);
            return false;
        }
        if (!writeAll(tmp.get(), next) || ::fsync(tmp.get()) != 0) {
            error = systemError("cannot write " + tmpPath, errno);
            return false;
        }
    }
    if (::rename(tmpPath.c_str(), m_path.c_str()) != 0) {
        error = systemError("cannot replace " + m_path, errno);
        return false;
    }
    // The rename itself lasts only once the directory is on disk.
    auto dir = std::filesystem::path(m_path).parent_path();
    if (dir.empty())
        dir = ".";
    UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd || ::fsync(dirFd.get()) != 0) {
        error = systemError("cannot sync the directory of " + m_path, errno);
        return false;
    }
    m_reserved.reset();
    return true;
}

void CounterFileIdSource::release(std::uint32_t idSys) noexcept {
    if (m_reserved == idSys)
        m_reserved.reset(); // FILE still holds it: the next board gets it
}

} // namespace kt::production
