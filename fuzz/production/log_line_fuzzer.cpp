// A station's log is read back for the barcode look-up and `db sync`: any
// bytes (a torn line, a line of 300 MB, an array nested 100,000 deep) give
// lines within the cap, every line accounted for once, and a parse that
// never crashes.
#include "production/log_lines.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    constexpr std::size_t Cap = 256; // small, so that the fuzzer reaches it
    std::istringstream in(bytes);
    kt::production::LogLineReader lines(in, Cap);
    std::size_t returned = 0;
    std::size_t lastNumber = 0;
    for (std::string line; lines.next(line);) {
        if (line.size() > Cap || line.find('\n') != std::string::npos ||
            lines.lineNumber() <= lastNumber)
            std::abort();
        lastNumber = lines.lineNumber();
        ++returned;
        const auto json = kt::production::ParseLogLine(line);
        (void)kt::production::IsPassedBoardLine(json);
        if (!json.is_discarded() &&
            kt::production::JsonNestingDepth(line, kt::production::kMaxLogLineDepth) >
                kt::production::kMaxLogLineDepth)
            std::abort(); // too deep, yet parsed
    }
    std::size_t total = 0;
    for (const char c : bytes)
        total += c == '\n' ? 1 : 0;
    if (!bytes.empty() && bytes.back() != '\n')
        ++total; // a last line without its end
    if (returned + lines.skipped().size() != total)
        std::abort();
    return 0;
}
