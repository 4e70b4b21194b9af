#include "ports/parallel/parport_list.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string_view>

namespace kt::ports::parallel {

namespace {

// base-addr reads "888\t1912\n": the base, a tab, the high base, both decimal.
std::optional<unsigned long> parseBaseAddr(const std::string& line) {
    unsigned long value = 0;
    const char* end = line.data() + line.size();
    const auto [ptr, ec] = std::from_chars(line.data(), end, value, 10);
    if (ec != std::errc{} || ptr == line.data())
        return std::nullopt;
    if (ptr != end && *ptr != '\t' && *ptr != ' ')
        return std::nullopt;
    return value;
}

std::optional<unsigned> parportIndex(const std::string& name) {
    constexpr std::string_view prefix = "parport";
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    unsigned index = 0;
    const char* begin = name.data() + prefix.size();
    const char* end = name.data() + name.size();
    const auto [ptr, ec] = std::from_chars(begin, end, index, 10);
    if (ec != std::errc{} || ptr != end)
        return std::nullopt;
    return index;
}

} // namespace

std::string hexAddress(unsigned long value) {
    std::ostringstream out;
    out << "0x" << std::hex << value;
    return out.str();
}

std::optional<std::string> readFirstLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line))
        return std::nullopt;
    return line;
}

std::vector<KernelParallelPort> listKernelParallelPorts(const std::filesystem::path& procRoot,
                                                        std::error_code& ec) {
    std::vector<KernelParallelPort> ports;
    for (std::filesystem::directory_iterator it(procRoot, ec), end; !ec && it != end;
         it.increment(ec)) {
        const auto index = parportIndex(it->path().filename().string());
        if (!index)
            continue;
        const auto line = readFirstLine(it->path() / "base-addr");
        const auto base = line ? parseBaseAddr(*line) : std::nullopt;
        if (base)
            ports.push_back({*index, *base});
    }
    std::sort(
        ports.begin(), ports.end(),
        [](const KernelParallelPort& a, const KernelParallelPort& b) { return a.index < b.index; });
    return ports;
}

} // namespace kt::ports::parallel
