#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace kt::ports::parallel {

/// One parallel port the kernel knows, as /proc/sys/dev/parport lists it.
struct KernelParallelPort {
    unsigned index = 0;     ///< N of parportN
    unsigned long base = 0; ///< I/O base address as the kernel prints it; may exceed 16 bits
};

/// The kernel's ports under `procRoot` in index order; entries without a
/// readable base address are skipped. A missing or unreadable directory sets `ec`.
std::vector<KernelParallelPort> listKernelParallelPorts(const std::filesystem::path& procRoot,
                                                        std::error_code& ec);

/// The first line of a small text file (a /proc or /sys entry), if it can be read.
std::optional<std::string> readFirstLine(const std::filesystem::path& file);

/// "0x378".
std::string hexAddress(unsigned long value);

} // namespace kt::ports::parallel
