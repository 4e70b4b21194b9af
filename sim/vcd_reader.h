#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kt::sim {

/// One port write as a bus trace shows it.
struct TracedWrite {
    std::uint64_t time; ///< in the dump's time units
    std::uint16_t port;
    std::uint16_t value;
    friend bool operator==(const TracedWrite&, const TracedWrite&) = default;
};

/// Reads a bus trace written by kt::TracingPortAccess back into its writes,
/// one per step of the `writes` counter, with the `level` and `port` values
/// they carried. Checks that the four line signals agree with `level` and
/// that `strobe` toggles with every write.
/// @return false, with the reason in `error`, for a dump it cannot follow.
bool ParseVcdTrace(std::string_view text, std::vector<TracedWrite>& writes, std::string& error);

/// The same for a file.
bool ReadVcdTrace(const std::string& path, std::vector<TracedWrite>& writes, std::string& error);

} // namespace kt::sim
