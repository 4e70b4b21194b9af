#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kt {

/// One port write as a bus trace shows it.
struct TracedWrite {
    std::uint64_t time;                ///< in the dump's time units
    std::optional<std::uint16_t> port; ///< only a dump with vectors records it
    std::uint16_t value;               ///< the whole level, or bits 0..3 from the line wires
    friend bool operator==(const TracedWrite&, const TracedWrite&) = default;
};

/// Reads a bus trace written by kt::TracingPortAccess back into its writes,
/// in either of its forms. With wires only, each toggle of `strobe` is one
/// write, its level read from the four line wires. With vectors, each step of
/// the `writes` counter is one write, with the `level` and `port` it carried;
/// the line wires must agree with `level` and `strobe` must toggle with it.
/// In both forms a line that changes without a write is an error.
/// @return false, with the reason in `error`, for a dump it cannot follow.
bool ParseVcdTrace(std::string_view text, std::vector<TracedWrite>& writes, std::string& error);

/// The same for a file.
bool ReadVcdTrace(const std::string& path, std::vector<TracedWrite>& writes, std::string& error);

} // namespace kt
