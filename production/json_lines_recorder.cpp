#include "production/json_lines_recorder.h"

#include "production/file_writes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <random>

namespace kt::production {

std::unique_ptr<JsonLinesRecorder> JsonLinesRecorder::open(const std::string& path,
                                                           std::string& error) {
    // A FIFO would block the open or every line; /dev/null and /dev/full are allowed.
    UniqueFd fd =
        openRegularFile(path, O_WRONLY | O_APPEND | O_CREAT, 0644, "the log", error, true);
    if (!fd)
        return nullptr;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        error = systemError("cannot examine the log " + path, errno);
        return nullptr;
    }
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
        // Read the last byte through a second descriptor: ours appends only.
        UniqueFd reader(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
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
    if (::fsync(m_fd.get()) != 0)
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
