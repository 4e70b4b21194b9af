#include "production/json_lines_recorder.h"

#include "production/file_writes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <random>

namespace kt::production {

namespace {

// Another writer holds the log for one line and its fsync; far longer means it hangs.
constexpr int LogLockWaitMs = 10'000;

std::string lockError(const std::string& path, int cause) {
    return cause == EAGAIN ? "the log " + path + " was held by another writer for more than " +
                                 std::to_string(LogLockWaitMs / 1000) + " s: nothing was written"
                           : systemError("cannot lock the log " + path, cause);
}

} // namespace

std::unique_ptr<JsonLinesRecorder> JsonLinesRecorder::open(const std::string& path,
                                                           std::string& error) {
    // A FIFO would block the open or every line; /dev/null and /dev/full are allowed.
    ports::UniqueFd fd =
        openRegularFile(path, O_WRONLY | O_APPEND | O_CREAT, 0644, "the log", error, true);
    if (!fd)
        return nullptr;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        error = systemError("cannot examine the log " + path, errno);
        return nullptr;
    }
    const ExclusiveFileLock held(fd.get(), LogLockWaitMs);
    if (S_ISREG(st.st_mode) && !held.held()) {
        error = lockError(path, held.error());
        return nullptr;
    }
    if (S_ISREG(st.st_mode) && ::fstat(fd.get(), &st) != 0) {
        error = systemError("cannot examine the log " + path, errno);
        return nullptr;
    }
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
        // Read the last byte through a second descriptor: ours appends only.
        ports::UniqueFd reader(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        char last = '\n';
        if (!reader || ::pread(reader.get(), &last, 1, st.st_size - 1) != 1) {
            error = systemError("cannot read the log " + path, errno);
            return nullptr;
        }
        if (last != '\n' && (!writeAll(fd.get(), "\n") || ::fsync(fd.get()) != 0)) {
            error = systemError("cannot write the log " + path, errno);
            return nullptr;
        }
    }
    return std::unique_ptr<JsonLinesRecorder>(new JsonLinesRecorder(path, std::move(fd)));
}

bool JsonLinesRecorder::record(const nlohmann::json& record, std::string& error) {
    // Invalid UTF-8 (a meter string with stray bytes) is replaced, never a reason to lose the line.
    const std::string line =
        record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    struct stat before {};
    const bool regular = ::fstat(m_fd.get(), &before) == 0 && S_ISREG(before.st_mode);
    // The append and its take-back hold the file alone: the size taken back
    // to is then this line's start, never past another writer's line.
    std::optional<ExclusiveFileLock> held;
    if (regular) {
        held.emplace(m_fd.get(), LogLockWaitMs);
        if (!held->held()) {
            error = lockError(m_path, held->error());
            return false;
        }
        ::fstat(m_fd.get(), &before);
    }
    const auto cutBack = [&](const std::string& what) {
        const int cause = errno;
        // A line is whole or absent: a part of one (a full disk) is taken back.
        if (regular && ::ftruncate(m_fd.get(), before.st_size) == 0)
            ::fsync(m_fd.get());
        error = systemError(what + m_path, cause);
        return false;
    };
    if (!writeAll(m_fd.get(), line))
        return cutBack("cannot write the log ");
    // /dev/null cannot be synced (EINVAL) and keeps nothing anyway.
    if (::fsync(m_fd.get()) != 0 && (regular || errno != EINVAL))
        return cutBack("cannot sync the log ");
    return true;
}

std::string NewRecordId() {
    std::random_device random;
    static constexpr char Hex[] = "0123456789abcdef";
    std::string id;
    for (int part = 0; part < 4; ++part) {
        const std::uint32_t bits = random();
        for (int shift = 28; shift >= 0; shift -= 4)
            id += Hex[(bits >> shift) & 0xFu];
    }
    return id;
}

} // namespace kt::production
