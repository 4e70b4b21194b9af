// The bus-trace reader fed arbitrary files. Whatever it accepts, every write
// it returns stands at a time step the file names, in order, at most one per
// step; whatever it refuses, it says why, in a short message of printable
// UTF-8 whatever the input. The streaming reader gives the same answer
// whichever pieces the bytes come in: all at once, in pieces that split
// lines and tokens anywhere, or read from a file.
#include "fuzz/property.h"
#include "text/quoted_input.h"
#include "trace/vcd_reader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

using kt::text::QuotedInput;
using kt::fuzz::require;

bool isBlank(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

struct TimeSteps {
    std::set<std::uint64_t> times;
    std::size_t count = 0;
};

// Every "#<decimal>" token of the text, wherever it stands.
TimeSteps timeStepsNamed(std::string_view text) {
    TimeSteps steps;
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && isBlank(text[pos]))
            ++pos;
        const std::size_t start = pos;
        while (pos < text.size() && !isBlank(text[pos]))
            ++pos;
        const std::string_view token = text.substr(start, pos - start);
        if (token.size() < 2 || token.front() != '#')
            continue;
        std::uint64_t time = 0;
        const char* end = token.data() + token.size();
        const auto [ptr, ec] = std::from_chars(token.data() + 1, end, time);
        if (ec == std::errc{} && ptr == end) {
            steps.times.insert(time);
            ++steps.count;
        }
    }
    return steps;
}

// The same bytes as a file, without touching the disk.
class MemoryFile {
public:
    explicit MemoryFile(std::string_view text) : m_fd(memfd_create("vcd", MFD_CLOEXEC)) {
        require(m_fd >= 0, "a memory file can be created");
        std::size_t written = 0;
        while (written < text.size()) {
            const ssize_t n = ::write(m_fd, text.data() + written, text.size() - written);
            require(n > 0, "the memory file takes the input");
            written += static_cast<std::size_t>(n);
        }
    }
    ~MemoryFile() { ::close(m_fd); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    std::string path() const { return "/proc/self/fd/" + std::to_string(m_fd); }

private:
    int m_fd;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<kt::trace::TracedWrite> writes;
    std::string error;
    const bool ok = kt::trace::ParseVcdTrace(text, writes, error);

    // Messages quote at most 80 characters of the input, escaped.
    require(error.size() <= 512, "an error message stays short");
    require(QuotedInput(error, error.size()) == error, "an error message is printable UTF-8");
    if (!ok) {
        require(!error.empty(), "a refused dump says why");
    } else {
        const TimeSteps steps = timeStepsNamed(text);
        require(writes.size() <= steps.count, "at most one write per time step");
        for (std::size_t i = 0; i < writes.size(); ++i) {
            require(steps.times.contains(writes[i].time),
                    "a write stands at a time the file names");
            require(i == 0 || writes[i - 1].time <= writes[i].time, "writes come in time order");
        }
    }

    // The same bytes in pieces of a size the input picks.
    const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 13;
    std::vector<kt::trace::TracedWrite> streamed;
    kt::trace::VcdTraceReader reader(
        [&](const kt::trace::TracedWrite& w) { streamed.push_back(w); });
    bool streamedOk = true;
    for (std::size_t at = 0; streamedOk && at < size; at += piece)
        streamedOk = reader.feed(text.substr(at, piece));
    streamedOk = streamedOk && reader.finish();
    require(streamedOk == ok && streamed == writes && reader.error() == error,
            "reading in pieces gives what reading the whole text gives");
    require(writes.empty() || reader.headerRead(), "no write comes before the definitions");

    const MemoryFile file(text);
    std::vector<kt::trace::TracedWrite> writesFromFile;
    std::string errorFromFile;
    require(kt::trace::ReadVcdTrace(file.path(), writesFromFile, errorFromFile) == ok &&
                writesFromFile == writes && errorFromFile == error,
            "reading the file gives what reading its text gives");
    return 0;
}
