#include "production/json_lines_recorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <random>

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

} // namespace

std::unique_ptr<JsonLinesRecorder> JsonLinesRecorder::open(const std::string& path,
                                                           std::string& error) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!fd) {
        error = systemError("cannot open the log " + path, errno);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        error = systemError("cannot examine the log " + path, errno);
        return nullptr;
    }
    if (st.st_size > 0) {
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
    if (!writeAll(m_fd.get(), line)) {
        error = systemError("cannot write the log " + m_path, errno);
        return false;
    }
    if (::fsync(m_fd.get()) != 0) {
        error = systemError("cannot sync the log " + m_path, errno);
        return false;
    }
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
