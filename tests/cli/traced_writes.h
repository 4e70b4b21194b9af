#pragma once

#include "trace/vcd_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kt::test {

/// The levels written, in order, as a trace file shows them; none when the
/// file was never created.
inline std::vector<std::uint16_t> tracedLevels(const std::filesystem::path& trace) {
    std::vector<std::uint16_t> levels;
    if (!std::filesystem::exists(trace))
        return levels;
    std::vector<trace::TracedWrite> writes;
    std::string error;
    EXPECT_TRUE(trace::ReadVcdTrace(trace.string(), writes, error)) << error;
    for (const auto& write : writes)
        levels.push_back(write.value);
    return levels;
}

/// Writes seen in a trace file; none when the file was never created.
inline std::size_t tracedWrites(const std::filesystem::path& trace) {
    return tracedLevels(trace).size();
}

} // namespace kt::test
